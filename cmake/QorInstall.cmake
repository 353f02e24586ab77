# Where `cmake --install` puts the plug-ins and programs.
#   user   (default): ~/.lv2, ~/.vst3 and ~/.local/bin (the prefix is $HOME)
#   system:           <prefix>/lib/lv2, <prefix>/lib/vst3 and <prefix>/bin (the prefix is /usr)
# `cmake --install build --prefix DIR` puts the same layout under DIR.
set(QOR_INSTALL_LAYOUT "user" CACHE STRING "Install layout: user or system")
set_property(CACHE QOR_INSTALL_LAYOUT PROPERTY STRINGS user system)

if(QOR_INSTALL_LAYOUT STREQUAL "user")
    set(qor_default_prefix "$ENV{HOME}")
    set(QOR_INSTALL_LV2_DIR  ".lv2")
    set(QOR_INSTALL_VST3_DIR ".vst3")
    set(QOR_INSTALL_BIN_DIR  ".local/bin")
elseif(QOR_INSTALL_LAYOUT STREQUAL "system")
    set(qor_default_prefix "/usr")
    set(QOR_INSTALL_LV2_DIR  "lib/lv2")
    set(QOR_INSTALL_VST3_DIR "lib/vst3")
    set(QOR_INSTALL_BIN_DIR  "bin")
else()
    message(FATAL_ERROR "QOR_INSTALL_LAYOUT must be user or system, not \"${QOR_INSTALL_LAYOUT}\"")
endif()

# A prefix nobody chose follows the layout; one given with
# -DCMAKE_INSTALL_PREFIX stays.
if(qor_default_prefix STREQUAL "")
    set(qor_default_prefix "/usr/local")
endif()
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
   OR (DEFINED QOR_LAYOUT_PREFIX AND CMAKE_INSTALL_PREFIX STREQUAL QOR_LAYOUT_PREFIX))
    set(CMAKE_INSTALL_PREFIX "${qor_default_prefix}" CACHE PATH "Install prefix" FORCE)
    set(QOR_LAYOUT_PREFIX "${qor_default_prefix}" CACHE INTERNAL "the prefix the layout chose")
else()
    unset(QOR_LAYOUT_PREFIX CACHE)
endif()

set(qor_artefacts "${PROJECT_BINARY_DIR}/source/QorDirev_artefacts/$<CONFIG>")

install(DIRECTORY "${qor_artefacts}/LV2/QOR DIREV.lv2"   DESTINATION "${QOR_INSTALL_LV2_DIR}"  USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${qor_artefacts}/VST3/QOR DIREV.vst3" DESTINATION "${QOR_INSTALL_VST3_DIR}" USE_SOURCE_PERMISSIONS)
install(PROGRAMS  "${qor_artefacts}/Standalone/QOR DIREV" DESTINATION "${QOR_INSTALL_BIN_DIR}" RENAME qor-direv-standalone)
install(TARGETS   qor-direv RUNTIME DESTINATION "${QOR_INSTALL_BIN_DIR}")
