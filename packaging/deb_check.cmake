# Makes the .deb from a build with cpack, as a packager would, and checks it:
# what it holds and says of itself, that the program it installs runs and
# asks for its settings file, and that the sample settings file it carries
# (and its CR LF copy for the Windows zip) makes that program do its whole job
# on a small collection.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DSOURCE_DIR=<checkout> -DVERSION=<x.y>
#         -DMAKE_SAMPLE=<make_sample> -DSETTINGS_CRLF=<PELKO.CFG> -P deb_check.cmake
cmake_minimum_required(VERSION 3.20)
find_program(DPKG_DEB dpkg-deb)
find_program(SETSID setsid)
find_program(GZIP gzip)
foreach(tool DPKG_DEB SETSID GZIP)
  if(NOT ${tool})
    string(TOLOWER ${tool} name)
    string(REPLACE "_" "-" name ${name})
    message("SKIPPED: ${name} is not installed (Debian: dpkg, util-linux, gzip), so the .deb cannot be checked")
    return()
  endif()
endforeach()

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake
                WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("cpack -G DEB failed (${status}):\n${out}")
endif()
file(GLOB debs ${WORK_DIR}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  fail("cpack made ${count} .deb files in ${WORK_DIR}, not one: ${debs}")
endif()
set(deb ${debs})

# What the package holds: the program, executable, in usr/bin; the manual
# page gzipped and nothing else under man1; the README and the sample settings.
execute_process(COMMAND ${DPKG_DEB} -c ${deb} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("dpkg-deb -c ${deb} failed")
endif()
foreach(entry "-rwxr-xr-x root/root +[0-9]+ [^\n]* \\./usr/bin/pelko\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* \\./usr/share/man/man1/pelko\\.1\\.gz\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* \\./usr/share/doc/pelko/pelko\\.cfg\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* \\./usr/share/doc/pelko/README\\.md\n")
  if(NOT listing MATCHES "${entry}")
    fail("${deb} holds no entry like \"${entry}\":\n${listing}")
  endif()
endforeach()
string(REGEX MATCHALL "\\./usr/share/man/man1/[^\n]+" pages "${listing}")
if(NOT pages STREQUAL "./usr/share/man/man1/pelko.1.gz")
  fail("the manual pages in ${deb} are ${pages}, not pelko.1.gz alone")
endif()

# What it says of itself.
execute_process(COMMAND ${DPKG_DEB} -I ${deb} OUTPUT_VARIABLE info RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("dpkg-deb -I ${deb} failed")
endif()
foreach(field "\n Package: pelko\n" "\n Version: ${VERSION}\n" "\n Section: utils\n"
              "\n Architecture: [a-z0-9]+\n" "\n Maintainer: [^\n]+ <[^\n]+@[^\n]+>\n"
              "\n Depends: [^\n]*libc6 \\(>= [0-9.]+\\)[^\n]*\n"
              "\n Description: [^\n]+\n  [^\n]+\n")
  if(NOT info MATCHES "${field}")
    fail("the control data of ${deb} has no line like \"${field}\":\n${info}")
  endif()
endforeach()

# Installed, the program runs: with no settings file beside it, it says so on
# standard output and exits 1.
set(root ${WORK_DIR}/root)
execute_process(COMMAND ${DPKG_DEB} -x ${deb} ${root} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("dpkg-deb -x ${deb} failed")
endif()
execute_process(COMMAND ${GZIP} -dc ${root}/usr/share/man/man1/pelko.1.gz
                OUTPUT_FILE ${WORK_DIR}/pelko.1 RESULT_VARIABLE status)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/pelko.1 ${SOURCE_DIR}/doc/pelko.1
                RESULT_VARIABLE differs)
if(NOT status EQUAL 0 OR differs)
  fail("the manual page in ${deb} does not unpack to doc/pelko.1")
endif()
execute_process(COMMAND ${SETSID} -w ${root}/usr/bin/pelko INPUT_FILE /dev/null
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(expected "Pelko error - unable to open config file ${root}/usr/bin/pelko.CFG\n")
if(NOT status EQUAL 1 OR NOT out STREQUAL expected)
  fail("the installed program, with no settings file, exited ${status} with\n${out}${err}\n"
       "instead of 1 with\n${expected}")
endif()

# The sample settings, as the .deb has them (LF) and as the zip has them
# (CR LF, named PELKO.CFG), beside the installed program in a small
# collection: C:\PELKO\FILES.DAT is found, moved files are looked for (Y),
# the alternative extension is ZIP, no drive is skipped, files that stay
# missing are flagged (Y), and C:\INCOMING\ is searched.
function(record_bytes filebase index offset length result)
  math(EXPR at "${index} * 567 + ${offset}")
  file(READ ${filebase} hex OFFSET ${at} LIMIT ${length} HEX)
  set(${result} ${hex} PARENT_SCOPE)
endfunction()
foreach(variant "lf;${root}/usr/share/doc/pelko/pelko.cfg;pelko.cfg"
                "crlf;${SETTINGS_CRLF};PELKO.CFG")
  list(GET variant 0 name)
  list(GET variant 1 settings)
  list(GET variant 2 settings_name)
  set(run ${WORK_DIR}/run-${name})
  execute_process(COMMAND ${MAKE_SAMPLE} ${root}/usr/bin/pelko ${run} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("make_sample failed: ${status}")
  endif()
  file(REMOVE ${run}/pelko.cfg)
  file(COPY_FILE ${settings} ${run}/${settings_name})
  execute_process(COMMAND ${SETSID} -w ${run}/pelko INPUT_FILE /dev/null WORKING_DIRECTORY ${run}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    fail("with ${settings} as ${settings_name} the installed program exited ${status}:\n${out}${err}")
  endif()
  set(filebase ${run}/drives/c/pelko/files.dat)
  file(STRINGS ${filebase} texts)
  foreach(text "C:\\FILES\\GAMES\\DOOM.ZIP" "C:\\INCOMING\\TETRIS.ARJ")
    if(NOT text IN_LIST texts)
      fail("with ${settings}, no record points at ${text}")
    endif()
  endforeach()
  # Records 241 PKZIP.EXE (grown to 2345 bytes), 243 TETRIS.ARJ (moved, kept),
  # 244 LHA.LZH (in C:\ARCHIVE\, which is not searched), 245 GONE.TXT, 246 on Q:.
  record_bytes(${filebase} 241 15 4 size)
  record_bytes(${filebase} 243 0 1 tetris)
  record_bytes(${filebase} 244 0 1 lha)
  record_bytes(${filebase} 245 0 1 gone)
  record_bytes(${filebase} 246 0 1 on_q)
  if(NOT size STREQUAL "29090000" OR NOT tetris STREQUAL "00" OR NOT lha STREQUAL "01"
     OR NOT gone STREQUAL "01" OR NOT on_q STREQUAL "01")
    fail("with ${settings}: PKZIP size ${size}, flags TETRIS ${tetris} LHA ${lha} GONE ${gone} "
         "Q: ${on_q}; expected 29090000, 00, 01, 01, 01")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "${deb}: contents, control data, the installed program and the sample settings all as they should be")
