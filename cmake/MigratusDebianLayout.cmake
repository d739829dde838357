# Runs in cpack before the Debian package is made (CPACK_PRE_BUILD_SCRIPTS), in the staged tree:
# compresses the manual pages as Debian's policy asks (gzip -9n, no time stamp), and adds the
# copyright file, made from LICENSE in Debian's machine-readable format, and the changelog,
# compressed. The package's version has no Debian revision: a native package, whose changelog is
# changelog.gz.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.1")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
endforeach()

file(GLOB doc_folders LIST_DIRECTORIES true
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/migratus")
if(NOT doc_folders)
  message(FATAL_ERROR "no share/doc/migratus in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
list(GET doc_folders 0 doc)

# LICENSE: its copyright line, then the licence's text.
file(STRINGS "${CPACK_MIGRATUS_LICENSE_FILE}" license_lines)
set(copyright_holder "")
set(license_text "")
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(copyright_holder "${CMAKE_MATCH_1}")
  elseif(copyright_holder AND NOT line STREQUAL "")
    string(APPEND license_text " ${line}\n")
  elseif(copyright_holder AND NOT license_text STREQUAL "")
    string(APPEND license_text " .\n")
  endif()
endforeach()
if(copyright_holder STREQUAL "" OR license_text STREQUAL "")
  message(FATAL_ERROR "${CPACK_MIGRATUS_LICENSE_FILE} has no copyright line or licence text")
endif()
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: migratus

Files: *
Copyright: ${copyright_holder}
License: Expat

License: Expat
${license_text}")

file(COPY_FILE "${CPACK_MIGRATUS_DEB_CHANGELOG}" "${doc}/changelog")
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot compress ${doc}/changelog")
endif()
