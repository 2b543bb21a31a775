# The hardening a distribution expects of a program it ships (Debian's
# "hardening=+all"): the C library's checked string and memory functions
# (_FORTIFY_SOURCE, which needs optimisation, so only in optimised builds), a
# stack protector and stack clash protection, a position-independent program,
# and relocations resolved at start and then made read-only (full RELRO with
# bind-now). Used by the package presets (PELKO_HARDEN); the sanitizer builds
# keep their own instrumentation instead.
include_guard(GLOBAL)
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  message(FATAL_ERROR "PELKO_HARDEN needs an optimised build (_FORTIFY_SOURCE checks nothing at -O0)")
endif()
add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
                    -fstack-clash-protection -fPIE -Wformat -Werror=format-security)
add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
