# Run by cpack once the files of a .deb are staged, to put them as Debian
# keeps them: the program stripped of its symbols and of the .comment and .note
# sections (as dh_strip does), the manual page and the changelog gzipped with
# gzip -9n (no name or time inside, so the same text always gives the same
# bytes).
cmake_minimum_required(VERSION 3.20)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(PELKO_GZIP gzip)
if(NOT PELKO_GZIP)
  message(FATAL_ERROR "gzip is needed to compress the manual page and changelog for the .deb")
endif()
if(NOT CPACK_PELKO_STRIP)
  message(FATAL_ERROR "no strip program for the target was found when the build was configured")
endif()

set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE programs "${staged}/*/bin/*")
if(NOT programs)
  message(FATAL_ERROR "no program staged under ${staged}")
endif()
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_PELKO_STRIP} --remove-section=.comment --remove-section=.note
                          "${program}"
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_PELKO_STRIP} failed on ${program}: ${errors}")
  endif()
endforeach()

file(GLOB_RECURSE pages "${staged}/*/share/man/man1/*.1")
file(GLOB_RECURSE changelogs "${staged}/*/share/doc/*/changelog")
if(NOT pages OR NOT changelogs)
  message(FATAL_ERROR "no manual page or changelog staged under ${staged}")
endif()
foreach(text ${pages} ${changelogs})
  file(REMOVE "${text}.gz")
  execute_process(COMMAND ${PELKO_GZIP} -9n "${text}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${text}: ${status}")
  endif()
endforeach()
