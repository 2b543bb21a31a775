# Makes the zip from a Windows build with cpack and checks it: exactly
# pelko.exe, pelko.txt and PELKO.CFG at its root, the program a Windows
# executable, the text manual and the settings file with CR LF line ends, the
# settings file byte for byte the CR LF copy the Linux tests run Pelko with.
#   cmake -DBUILD_DIR=<build-windows> -DWORK_DIR=<scratch> -DSETTINGS_CRLF=<PELKO.CFG> -P zip_check.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake
                WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G ZIP failed (${status}):\n${out}")
endif()
file(GLOB zips ${WORK_DIR}/*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} zip files in ${WORK_DIR}, not one: ${zips}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${WORK_DIR}/unpacked
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${zips} does not unpack")
endif()
file(GLOB_RECURSE held RELATIVE ${WORK_DIR}/unpacked ${WORK_DIR}/unpacked/*)
list(SORT held)
if(NOT held STREQUAL "PELKO.CFG;pelko.exe;pelko.txt")
  message(FATAL_ERROR "${zips} holds ${held}, not PELKO.CFG, pelko.exe and pelko.txt at its root")
endif()

file(READ ${WORK_DIR}/unpacked/pelko.exe magic LIMIT 2 HEX)
if(NOT magic STREQUAL "4d5a")
  message(FATAL_ERROR "pelko.exe in ${zips} is not a Windows executable")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/unpacked/PELKO.CFG ${SETTINGS_CRLF}
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "PELKO.CFG in ${zips} differs from ${SETTINGS_CRLF}")
endif()
foreach(text PELKO.CFG pelko.txt)
  file(READ ${WORK_DIR}/unpacked/${text} hex HEX)
  string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
  string(REPLACE " 0d 0a" "" bytes_but_line_ends "${bytes}")
  if(bytes STREQUAL bytes_but_line_ends OR bytes_but_line_ends MATCHES " (0d|0a)")
    message(FATAL_ERROR "${text} in ${zips} does not end its lines with CR LF")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "${zips}: pelko.exe, pelko.txt and PELKO.CFG at its root, as they should be")
