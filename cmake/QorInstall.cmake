# Where `cmake --install` puts the plug-ins, programs, manual and completion.
#   user   (default): ~/.lv2, ~/.vst3, ~/.local/bin, ~/.local/share/...
#                     "~" is the home folder of whoever runs the install
#   system:           <prefix>/lib/lv2, <prefix>/lib/vst3, <prefix>/bin, <prefix>/share/...
#                     (the prefix is /usr)
# `cmake --install build --prefix DIR` puts the same layout under DIR.
set(QOR_INSTALL_LAYOUT "user" CACHE STRING "Install layout: user or system")
set_property(CACHE QOR_INSTALL_LAYOUT PROPERTY STRINGS user system)

# The folders of each layout, relative to its prefix.
set(qor_user_lv2  ".lv2")
set(qor_user_vst3 ".vst3")
set(qor_user_bin  ".local/bin")
set(qor_user_share ".local/share")
set(qor_system_lv2  "lib/lv2")
set(qor_system_vst3 "lib/vst3")
set(qor_system_bin  "bin")
set(qor_system_share "share")
# The release archive's tree (scripts/make-dist.sh; its install.sh maps lv2/
# and vst3/ to the plug-in folders, the rest under ~/.local or /usr/local).
set(qor_dist_lv2  "lv2")
set(qor_dist_vst3 "vst3")
set(qor_dist_bin  "bin")
set(qor_dist_share "share")

if(QOR_INSTALL_LAYOUT STREQUAL "user")
    # Resolved when the install runs, not now: configuring as one user and
    # installing as another must not write into the first one's home.
    set(qor_default_prefix "~")
elseif(QOR_INSTALL_LAYOUT STREQUAL "system")
    set(qor_default_prefix "/usr")
else()
    message(FATAL_ERROR "QOR_INSTALL_LAYOUT must be user or system, not \"${QOR_INSTALL_LAYOUT}\"")
endif()

# A prefix nobody chose follows the layout; one given with
# -DCMAKE_INSTALL_PREFIX stays.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
   OR (DEFINED QOR_LAYOUT_PREFIX AND CMAKE_INSTALL_PREFIX STREQUAL QOR_LAYOUT_PREFIX))
    # STRING, not PATH: CMake would turn a PATH "~" into the home of whoever configures.
    set(CMAKE_INSTALL_PREFIX "${qor_default_prefix}" CACHE STRING "Install prefix (~: the installing user's home)" FORCE)
    set(QOR_LAYOUT_PREFIX "${qor_default_prefix}" CACHE INTERNAL "the prefix the layout chose")
else()
    unset(QOR_LAYOUT_PREFIX CACHE)
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Runs first in the install script: "~" becomes the installing user's home.
install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "~")
        if("$ENV{HOME}" STREQUAL "")
            message(FATAL_ERROR "HOME is not set: give the install a prefix (cmake --install BUILD --prefix DIR)")
        endif()
        set(CMAKE_INSTALL_PREFIX "$ENV{HOME}")
    endif()
]] COMPONENT qor-direv)

set(qor_artefacts "${PROJECT_BINARY_DIR}/source/QorDirev_artefacts/$<CONFIG>")

# The install rules of one layout, in one component.
function(qor_install_layout layout component)
    set(extra ${ARGN})
    set(lv2 "${qor_${layout}_lv2}")
    set(vst3 "${qor_${layout}_vst3}")
    set(bin "${qor_${layout}_bin}")
    set(share "${qor_${layout}_share}")

    install(DIRECTORY "${qor_artefacts}/LV2/QOR DIREV.lv2"   DESTINATION "${lv2}"  USE_SOURCE_PERMISSIONS COMPONENT ${component} ${extra})
    install(DIRECTORY "${qor_artefacts}/VST3/QOR DIREV.vst3" DESTINATION "${vst3}" USE_SOURCE_PERMISSIONS COMPONENT ${component} ${extra})
    install(PROGRAMS  "${qor_artefacts}/Standalone/QOR DIREV" DESTINATION "${bin}" RENAME qor-direv-standalone COMPONENT ${component} ${extra})
    install(TARGETS   qor-direv RUNTIME DESTINATION "${bin}" COMPONENT ${component} ${extra})
    install(FILES "${QOR_MAN_PAGE}" "${QOR_STANDALONE_MAN_PAGE}" DESTINATION "${share}/man/man1" COMPONENT ${component} ${extra})
    install(FILES "${QOR_COMPLETION}" DESTINATION "${share}/bash-completion/completions" RENAME qor-direv
            COMPONENT ${component} ${extra})
endfunction()

# `cmake --install`: the configured layout. Tests install this component
# alone, so they write install_manifest_qor-direv.txt and leave the
# install_manifest.txt of a real install alone.
qor_install_layout(${QOR_INSTALL_LAYOUT} qor-direv)
install(FILES LICENSE CHANGELOG.md DESTINATION "${qor_${QOR_INSTALL_LAYOUT}_share}/doc/qor-direv" COMPONENT qor-direv)

# The release archive's files: a component of their own, outside plain installs.
qor_install_layout(dist dist EXCLUDE_FROM_ALL)
install(FILES LICENSE CHANGELOG.md DESTINATION share/doc/qor-direv COMPONENT dist EXCLUDE_FROM_ALL)

# `cmake --build build --target dist`: build/qor-direv-<version>-linux-x86_64.tar.gz,
# made in a build tree of its own with the static libraries (QOR_STATIC_DEPS).
if(qor_on_linux AND NOT QOR_STATIC_DEPS)
    add_custom_target(dist
        COMMAND "${PROJECT_SOURCE_DIR}/scripts/make-dist.sh" "${PROJECT_BINARY_DIR}"
        USES_TERMINAL VERBATIM)
endif()

include(QorPackage)
