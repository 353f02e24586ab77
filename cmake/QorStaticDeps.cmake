# -DQOR_STATIC_DEPS=ON (the release archive's build, cmake/QorDist.cmake):
# binaries that need nothing a desktop lacks. The C++ runtime, png, jpeg,
# zlib, freetype (with brotli and bzip2) and the FLAC/Vorbis/Ogg codecs are
# linked from Debian's static libraries. libsndfile stays shared: Debian ships
# no libsndfile.a, nor static mpg123 and lame for its MP3 support, so the
# archive carries private copies of it and its codec libraries, found through
# qor-direv's RPATH (cmake/QorDist.cmake copies them).
# Included before the targets are made (the link line's tail and runtime
# flags); qor_static_deps_finish(), called after them, rewrites their links.

set(qor_static_libdir "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
# Linked as shared libraries whatever else is static.
set(qor_keep_shared sndfile asound m c dl rt pthread X11 Xext)
# Static archives name their own dependencies nowhere a linker reads; these
# come last on every link line, after the archives that need them.
set(qor_static_tail brotlidec brotlicommon bz2 png16 vorbis ogg z)

# The archive to link for lib<name>: Debian's own, or for those whose code
# reaches the C library's stdio streams directly (not allowed in a shared
# object), a copy with the streams renamed to packaging/dist/static-compat.c's.
set(qor_stdio_archives png16 jpeg bz2)
function(qor_static_archive name out)
    set(archive "${qor_static_libdir}/lib${name}.a")
    if(name IN_LIST qor_stdio_archives)
        set(copy "${PROJECT_BINARY_DIR}/static-libs/lib${name}.a")
        if(NOT EXISTS "${copy}" OR "${archive}" IS_NEWER_THAN "${copy}")
            file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/static-libs")
            execute_process(COMMAND "${CMAKE_OBJCOPY}" --redefine-sym stdin=qor_static_stdin
                                    --redefine-sym stdout=qor_static_stdout --redefine-sym stderr=qor_static_stderr
                                    "${archive}" "${copy}"
                            RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR "objcopy could not make ${copy}")
            endif()
        endif()
        set(archive "${copy}")
    endif()
    set(${out} "${archive}" PARENT_SCOPE)
endfunction()

function(qor_static_library_for item out)
    set(${out} "${item}" PARENT_SCOPE)
    if(item MATCHES "^(.*/)?lib([^/]+)\\.(so|a)$")
        set(name "${CMAKE_MATCH_2}")
    elseif(item MATCHES "^-l([^/]+)$")
        set(name "${CMAKE_MATCH_1}")
    elseif(item MATCHES "^[A-Za-z0-9_+]+$" AND NOT TARGET "${item}")
        set(name "${item}")
    else()
        return()
    endif()
    if(name IN_LIST qor_keep_shared)
        return()
    endif()
    # Left shared when there is none (JUCE's unused curl and web view
    # targets); scripts/check-dist.sh holds the binaries to their allowed list.
    if(NOT EXISTS "${qor_static_libdir}/lib${name}.a")
        return()
    endif()
    qor_static_archive(${name} archive)
    set(${out} "${archive}" PARENT_SCOPE)
endfunction()

function(qor_static_rewrite_target target)
    get_target_property(type ${target} TYPE)
    # Whatever links the renamed archives needs their stream pointers.
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/packaging/dist/static-compat.c")
    endif()
    foreach(property INTERFACE_LINK_LIBRARIES LINK_LIBRARIES)
        if(property STREQUAL LINK_LIBRARIES AND type STREQUAL INTERFACE_LIBRARY)
            continue()
        endif()
        get_target_property(items ${target} ${property})
        if(NOT items)
            continue()
        endif()
        set(rewritten "")
        foreach(item IN LISTS items)
            qor_static_library_for("${item}" item)
            list(APPEND rewritten "${item}")
        endforeach()
        set_property(TARGET ${target} PROPERTY ${property} "${rewritten}")
    endforeach()
endfunction()

function(qor_static_rewrite_directory dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(aliased ${target} ALIASED_TARGET)
        if(NOT aliased)
            qor_static_rewrite_target(${target})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        qor_static_rewrite_directory("${subdir}")
    endforeach()
endfunction()

# pkg-config's libraries (JUCE's png, jpeg, freetype; the codecs) resolve to
# static archives where Debian has them; the rewrite below catches the plain
# names (-lz) JUCE's modules give.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .so)

# Last on every link line, in every directory made after this.
set(qor_tail "")
foreach(name IN LISTS qor_static_tail)
    qor_static_archive(${name} archive)
    string(APPEND qor_tail " ${archive}")
endforeach()
# The C++ runtime from GCC's static library.
foreach(lang C CXX)
    set(CMAKE_${lang}_STANDARD_LIBRARIES "${CMAKE_${lang}_STANDARD_LIBRARIES}${qor_tail} -lm -static-libstdc++ -static-libgcc")
endforeach()

function(qor_static_deps_finish)
    qor_static_rewrite_directory("${PROJECT_SOURCE_DIR}")
    # What the static archives define stays out of the plug-ins' exported
    # symbols, so a host's own copies never mix with these.
    foreach(target QorDirev_LV2 QorDirev_VST3 QorDirev_Standalone qor-direv)
        if(TARGET ${target})
            target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
        endif()
    endforeach()
    # libsndfile and its codecs from the folder the archive installs next to
    # bin/; DT_RPATH, not RUNPATH, so the codec libraries libsndfile itself
    # needs are found there too.
    set_target_properties(qor-direv PROPERTIES
        INSTALL_RPATH "\$ORIGIN/../lib/qor-direv" BUILD_WITH_INSTALL_RPATH ON)
    target_link_options(qor-direv PRIVATE "LINKER:--disable-new-dtags")
endfunction()
