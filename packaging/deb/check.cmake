# Checks the .deb the package preset made (cmake --workflow --preset package):
# what it holds and says of itself; installed with dpkg into a scratch root,
# that its program runs, finds no settings beside itself in /usr/bin, and does
# its whole job on a small collection through a link in the collection's
# folder with the sample settings it carries (and with their CR LF copy, as
# the Windows zip has them); that lintian finds nothing to say; and that it
# is removed again without a trace.
#   cmake -DPACKAGE_DIR=<build-package> -DWORK_DIR=<scratch> -DSOURCE_DIR=<checkout>
#         -DVERSION=<x.y> -DARCH=<amd64|arm64|...> -DMAKE_SAMPLE=<make_sample>
#         -DSETTINGS_CRLF=<PELKO.CFG> [-DRUNNER=<emulator command>] -P check.cmake
cmake_minimum_required(VERSION 3.20)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

foreach(tool dpkg dpkg-deb setsid gzip lintian)
  string(TOUPPER ${tool} variable)
  string(REPLACE "-" "_" variable ${variable})
  find_program(${variable} ${tool})
  if(NOT ${variable})
    fail("${tool} is not installed (Debian: dpkg, util-linux, gzip, lintian); "
         "tests/run.sh installs it when run as root")
  endif()
endforeach()

file(GLOB debs ${PACKAGE_DIR}/pelko_${VERSION}_${ARCH}.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  fail("no pelko_${VERSION}_${ARCH}.deb in ${PACKAGE_DIR}: make it first with "
       "cmake --workflow --preset <package preset> (tests/run.sh does)")
endif()
set(deb ${debs})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# What the package holds: the program, executable, in usr/bin; the manual
# page gzipped and nothing else under man1; the documents and examples.
execute_process(COMMAND ${DPKG_DEB} -c ${deb} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("dpkg-deb -c ${deb} failed")
endif()
set(doc "\\./usr/share/doc/pelko")
foreach(entry "-rwxr-xr-x root/root +[0-9]+ [^\n]* \\./usr/bin/pelko\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* \\./usr/share/man/man1/pelko\\.1\\.gz\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* ${doc}/pelko\\.cfg\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* ${doc}/README\\.md\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* ${doc}/copyright\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* ${doc}/changelog\\.gz\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* ${doc}/examples/pelko@\\.service\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* ${doc}/examples/pelko@\\.timer\n"
              "-rw-r--r-- root/root +[0-9]+ [^\n]* ${doc}/examples/pelko\\.cron\n")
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
              "\n Architecture: ${ARCH}\n" "\n Maintainer: [^\n]+ <[^\n]+@[^\n]+>\n"
              "\n Depends: [^\n]*libc6 \\(>= [0-9.]+\\)[^\n]*\n"
              "\n Description: [^\n]+\n  [^\n]+\n")
  if(NOT info MATCHES "${field}")
    fail("the control data of ${deb} has no line like \"${field}\":\n${info}")
  endif()
endforeach()

# lintian: no error, no warning, and none of the notes on hardening or on
# what a stripped program should not carry.
execute_process(COMMAND ${LINTIAN} --fail-on error,warning --display-info ${deb}
                OUTPUT_VARIABLE verdict ERROR_VARIABLE lintian_errors RESULT_VARIABLE status)
string(REGEX REPLACE "running with root privileges is not recommended!\n" "" lintian_errors
       "${lintian_errors}")
if(NOT status EQUAL 0 OR NOT verdict STREQUAL "" OR NOT lintian_errors STREQUAL "")
  fail("lintian on ${deb} (exit ${status}):\n${verdict}${lintian_errors}")
endif()

# Installed with dpkg into a scratch root (a database of its own, the
# dependencies taken as met).
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
file(TOUCH ${root}/var/lib/dpkg/status)
set(dpkg_root ${DPKG} --root=${root} --log=/dev/null --force-depends --force-architecture)
execute_process(COMMAND ${dpkg_root} -i ${deb} OUTPUT_VARIABLE out ERROR_VARIABLE out
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("dpkg --root=${root} -i ${deb} failed (${status}):\n${out}")
endif()

execute_process(COMMAND ${GZIP} -dc ${root}/usr/share/man/man1/pelko.1.gz
                OUTPUT_FILE ${WORK_DIR}/pelko.1 RESULT_VARIABLE status)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/pelko.1 ${SOURCE_DIR}/doc/pelko.1
                RESULT_VARIABLE differs)
if(NOT status EQUAL 0 OR differs)
  fail("the manual page in ${deb} does not unpack to doc/pelko.1")
endif()
execute_process(COMMAND ${GZIP} -dc ${root}/usr/share/doc/pelko/changelog.gz
                OUTPUT_VARIABLE changelog RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT changelog MATCHES "^pelko \\(${VERSION}\\) ")
  fail("the changelog in ${deb} does not start with version ${VERSION}:\n${changelog}")
endif()
file(READ ${root}/usr/share/doc/pelko/copyright copyright)
foreach(text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
             "\nFiles: *\n" "\nLicense: Expat\n"
             "\n Permission is hereby granted, free of charge, to any person obtaining a copy\n"
             "\n .\n THE SOFTWARE IS PROVIDED \"AS IS\"")
  string(FIND "${copyright}" "${text}" at)
  if(at EQUAL -1)
    fail("the copyright file in ${deb} has no \"${text}\":\n${copyright}")
  endif()
endforeach()

# With no settings file beside it in /usr/bin, the program says so on
# standard output and exits 1.
execute_process(COMMAND ${SETSID} -w ${RUNNER} ${root}/usr/bin/pelko INPUT_FILE /dev/null
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(expected "Pelko error - unable to open config file ${root}/usr/bin/pelko.CFG\n")
if(NOT status EQUAL 1 OR NOT out STREQUAL expected)
  fail("the installed program, with no settings file, exited ${status} with\n${out}${err}\n"
       "instead of 1 with\n${expected}")
endif()

# The sample settings, as the .deb has them (LF) and as the zip has them
# (CR LF, named PELKO.CFG), in a small collection whose pelko is a link to the
# installed program: C:\PELKO\FILES.DAT is found, moved files are looked for
# (Y), the alternative extension is ZIP, no drive is skipped, files that stay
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
  set(run ${WORK_DIR}/collection-${name})
  execute_process(COMMAND ${MAKE_SAMPLE} ${root}/usr/bin/pelko ${run} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("make_sample failed: ${status}")
  endif()
  file(REMOVE ${run}/pelko ${run}/pelko.cfg)
  file(CREATE_LINK ${root}/usr/bin/pelko ${run}/pelko SYMBOLIC)
  file(COPY_FILE ${settings} ${run}/${settings_name})
  execute_process(COMMAND ${SETSID} -w ${RUNNER} ${run}/pelko INPUT_FILE /dev/null WORKING_DIRECTORY ${run}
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

# Removed, it leaves nothing of its own behind.
execute_process(COMMAND ${dpkg_root} --purge pelko OUTPUT_VARIABLE out ERROR_VARIABLE out
                RESULT_VARIABLE status)
file(GLOB_RECURSE left ${root}/usr/*)
if(NOT status EQUAL 0 OR left)
  fail("dpkg --root=${root} --purge pelko exited ${status}, leaving ${left}:\n${out}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "${deb}: contents, control data, lintian, the installed program and the sample settings all as they should be")
