# `cmake --build build --target package`: a Debian package of the system
# layout (/usr/lib/lv2, /usr/lib/vst3, /usr/bin, manual, completion), whatever
# layout `cmake --install` is configured for. Its files are a component of
# their own that a plain install leaves out.
qor_install_layout(system deb EXCLUDE_FROM_ALL)

# Debian wants its own copyright and changelog formats in the package's doc folder.
set(qor_deb_doc "${PROJECT_BINARY_DIR}/deb-doc")
string(TIMESTAMP qor_year "%Y" UTC)
file(WRITE "${qor_deb_doc}/copyright" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qor-direv
Source: https://qor.audio

Files: *
Copyright: ${qor_year} QOR Audio
License: GPL-3+
 QOR DIREV is free software: you can redistribute it and/or modify it under
 the terms of the GNU General Public License as published by the Free Software
 Foundation, either version 3 of the License, or (at your option) any later
 version.
 .
 The binaries are built on JUCE 7 (GPL-3), its VST3 SDK headers (GPL-3) and
 link the FLAC and Ogg Vorbis libraries.
 .
 On Debian systems, the complete text of the GNU General Public License
 version 3 can be found in /usr/share/common-licenses/GPL-3.
")
install(FILES "${qor_deb_doc}/copyright" DESTINATION share/doc/qor-direv COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES CHANGELOG.md DESTINATION share/doc/qor-direv COMPONENT deb EXCLUDE_FROM_ALL)

# A Debian-format changelog naming this version; the history is CHANGELOG.md.
string(TIMESTAMP qor_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(qor_changelog "qor-direv (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; see /usr/share/doc/qor-direv/CHANGELOG.md.

 -- QOR Audio <plugins@qor.audio>  ${qor_changelog_date}
")
# Written only when the version changes, so each configure does not make a new package.
set(qor_changelog_file "${qor_deb_doc}/changelog")
if(NOT EXISTS "${qor_changelog_file}.gz" OR NOT QOR_CHANGELOG_VERSION STREQUAL PROJECT_VERSION)
    file(WRITE "${qor_changelog_file}" "${qor_changelog}")
    file(ARCHIVE_CREATE OUTPUT "${qor_changelog_file}.gz" PATHS "${qor_changelog_file}" FORMAT raw COMPRESSION GZip
         COMPRESSION_LEVEL 9 MTIME 0)
    set(QOR_CHANGELOG_VERSION "${PROJECT_VERSION}" CACHE INTERNAL "version the Debian changelog names")
endif()
install(FILES "${qor_changelog_file}.gz" DESTINATION share/doc/qor-direv COMPONENT deb EXCLUDE_FROM_ALL)

# CPack strips what install(TARGETS) installs; the plug-in modules and the
# Standalone are copied from JUCE's artefact folders, so strip them here, the
# way Debian's own tools do.
set(qor_strip_code [[
    foreach(file IN ITEMS "lib/lv2/QOR DIREV.lv2/libQOR DIREV.so"
                          "lib/vst3/QOR DIREV.vst3/Contents/x86_64-linux/QOR DIREV.so"
                          "bin/qor-direv-standalone" "bin/qor-direv")
        execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note --strip-unneeded
                                "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${file}"
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "could not strip ${file}")
        endif()
    endforeach()
]])
string(CONFIGURE "${qor_strip_code}" qor_strip_code @ONLY)
install(CODE "${qor_strip_code}" COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qor-direv)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "QOR Audio")
set(CPACK_PACKAGE_CONTACT "QOR Audio <plugins@qor.audio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "three-band compressor plug-in (LV2, VST3) and audio file renderer")
# CPack puts the summary first and indents these lines; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "QOR DIREV splits a mono or stereo signal at two crossovers into low, mid and
high bands, compresses each band with its own threshold and ratio, and sums
them again. Nine parameters, five factory presets and a fixed editor window.

This package contains the LV2 and VST3 plug-ins for audio hosts, the
standalone program (qor-direv-standalone), and qor-direv, a command-line
renderer that runs audio files through the same processor.")
# JUCE opens the X11 libraries itself when a window opens, so dpkg-shlibdeps
# cannot see them; the editor needs the first two and uses the others.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxrender1, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jalv, lilv-utils")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://qor.audio")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)                 # qor-direv_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)                  # dependencies from the binaries (dpkg-shlibdeps)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}")
include(CPack)
