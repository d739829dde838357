# Runs in cpack before the Debian package is made (CPACK_PRE_BUILD_SCRIPTS), in the staged tree:
# compresses the manual pages as Debian's policy asks (gzip -9n, no time stamp).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.1")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
endforeach()
