# Which JUCE to build with, in this order:
#   -DQOR_JUCE_DIR=<JUCE source tree>   that tree, built along with the project
#   an installed JUCE (-DJUCE_DIR=<prefix>/lib/cmake/JUCE-x.y.z, or Debian's package)
#   none found                          JUCE ${QOR_JUCE_FETCH_TAG}, fetched at configure time
# Sets QOR_JUCE_SYSTEM_CODECS when JUCE's FLAC and Vorbis sources are missing
# (Debian strips them) and the system libraries must stand in.
set(QOR_JUCE_MIN_VERSION 7.0.5)
set(QOR_JUCE_FETCH_TAG   8.0.12)
set(QOR_JUCE_DIR "" CACHE PATH "A JUCE source tree to build with instead of an installed JUCE")

# JUCE's CMake builds its helper tool in a configure of its own and hands it
# the compiler launcher as one argument, which a launcher with arguments of its
# own (cmake -E env ... ccache) does not survive: ccache alone does for that.
macro(qor_plain_launcher_for_juce)
    set(qor_c_launcher "${CMAKE_C_COMPILER_LAUNCHER}")
    set(qor_cxx_launcher "${CMAKE_CXX_COMPILER_LAUNCHER}")
    if(CCACHE_PROGRAM)
        set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
        set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    else()
        unset(CMAKE_C_COMPILER_LAUNCHER)
        unset(CMAKE_CXX_COMPILER_LAUNCHER)
    endif()
endmacro()

macro(qor_restore_launcher)
    set(CMAKE_C_COMPILER_LAUNCHER ${qor_c_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${qor_cxx_launcher})
endmacro()

function(qor_check_juce_version version where)
    if(version STREQUAL "")
        message(FATAL_ERROR "Cannot tell the version of the JUCE at ${where}")
    endif()
    if(version VERSION_LESS QOR_JUCE_MIN_VERSION)
        message(FATAL_ERROR "JUCE ${version} at ${where} is too old: QOR DIREV needs JUCE ${QOR_JUCE_MIN_VERSION} or newer")
    endif()
endfunction()

if(QOR_JUCE_DIR)
    get_filename_component(qor_juce_tree "${QOR_JUCE_DIR}" ABSOLUTE)
    if(NOT EXISTS "${qor_juce_tree}/CMakeLists.txt" OR NOT IS_DIRECTORY "${qor_juce_tree}/modules/juce_core")
        message(FATAL_ERROR "QOR_JUCE_DIR=${QOR_JUCE_DIR} is not a JUCE source tree")
    endif()
    # Read the version before building anything of it.
    file(STRINGS "${qor_juce_tree}/CMakeLists.txt" qor_juce_project REGEX "^project\\(JUCE VERSION ")
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" JUCE_VERSION "${qor_juce_project}")
    qor_check_juce_version("${JUCE_VERSION}" "${qor_juce_tree}")
    qor_plain_launcher_for_juce()
    add_subdirectory("${qor_juce_tree}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
    qor_restore_launcher()
    set(qor_juce_where "${qor_juce_tree} (source tree)")
else()
    # No version here: JUCE's package accepts only its exact version, so a
    # requested 7.0.5 would skip a JUCE 8 given through JUCE_DIR.
    find_package(JUCE CONFIG QUIET)
    if(JUCE_FOUND)
        qor_check_juce_version("${JUCE_VERSION}" "${JUCE_DIR}")
        set(qor_juce_where "${JUCE_DIR} (installed)")
    else()
        include(FetchContent)
        FetchContent_Declare(JUCE
            GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
            GIT_TAG        ${QOR_JUCE_FETCH_TAG}
            GIT_SHALLOW    ON)
        qor_plain_launcher_for_juce()
        FetchContent_MakeAvailable(JUCE)
        qor_restore_launcher()
        set(JUCE_VERSION ${QOR_JUCE_FETCH_TAG})
        set(qor_juce_where "${juce_SOURCE_DIR} (fetched)")
    endif()
endif()

if(NOT EXISTS "${JUCE_MODULES_DIR}/juce_audio_formats/codecs/flac")
    set(QOR_JUCE_SYSTEM_CODECS ON)
else()
    set(QOR_JUCE_SYSTEM_CODECS OFF)
endif()

message(STATUS "JUCE ${JUCE_VERSION}: ${qor_juce_where}")
