# Renders the manual page as plain text for the Windows zip: ASCII only, no
# overstriking or escape sequences, lines of at most 80 columns, CR LF line
# ends so that any Windows editor shows it as written.
#   cmake -DGROFF=<groff> -DMANUAL=<pelko.1> -DOUTPUT=<pelko.txt> [-DCHECK=ON] -P manual_text.cmake
# With CHECK=ON the text is also read back and checked, and a missing groff
# skips instead of failing.
cmake_minimum_required(VERSION 3.20)
if(NOT GROFF)
  if(CHECK)
    message("SKIPPED: groff is not installed (Debian: groff-base), so the manual cannot be made as text")
    return()
  endif()
  message(FATAL_ERROR "groff is needed to make ${OUTPUT} from ${MANUAL} (Debian: apt-get install groff-base)")
endif()

# -c: no escape sequences; -b -o -u: no overstriking for bold or underline.
execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${MANUAL}
                OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "groff could not make the manual as text from ${MANUAL} (exit ${status}):\n${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(WRITE ${OUTPUT} "${text}")

if(NOT CHECK)
  return()
endif()
# file(READ) gives CR LF as LF, so the bytes are checked from their hex
# digits, one byte per space-separated pair.
file(READ ${OUTPUT} hex HEX)
string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
set(problems "")
string(REPLACE " 0d 0a" "" bytes_but_line_ends "${bytes}")
if(bytes_but_line_ends MATCHES " (0d|0a)")
  list(APPEND problems "a line end that is not CR LF")
endif()
if(bytes_but_line_ends MATCHES " (0[0-9bcef]|1.|7f|[89a-f].)")
  list(APPEND problems "a byte that is not printable ASCII, CR or LF")
endif()
file(READ ${OUTPUT} written)
string(REPEAT "[^\n]" 81 too_long)
if(written MATCHES "${too_long}")
  list(APPEND problems "a line longer than 80 columns")
endif()
# Headings, the settings file's first line and the example with its
# backslashes come through as written.
foreach(expected "\nNAME\n" "pelko - keep a filebase in line with the disk"
                 "\nSETTINGS FILE\n" "\nEXIT STATUS\n" "C:\\PELKO\\FILES.DAT"
                 "printf 'C:\\\\PELKO\\\\FILES.DAT\\nY\\nY\\nZIP\\n\\nC:\\\\INCOMING\\\\\\n' > pelko.cfg")
  string(FIND "${written}" "${expected}" at)
  if(at EQUAL -1)
    list(APPEND problems "no \"${expected}\"")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " shown)
  message(FATAL_ERROR "${OUTPUT} is not the manual as plain text:\n  ${shown}")
endif()
message(STATUS "${OUTPUT}: the manual as plain ASCII text with CR LF line ends")
