# Packages made by CPack from the install rules (the package presets make
# them: cmake --workflow --preset package | package-arm64 | package-windows):
#   Linux:   pelko_<version>_<arch>.deb: the program in usr/bin, the manual page
#            (gzipped) in usr/share/man/man1, and in usr/share/doc/pelko the
#            README, the sample settings file, the licence as Debian's
#            machine-readable copyright file, the changelog, and the nightly
#            run's systemd units and cron line under examples/.
#   Windows: pelko-<version>-win64.zip: one folder pelko-<version>-win64\ with
#            pelko.exe, PELKO.CFG, README.txt, MANUAL.txt and LICENSE.txt, the
#            texts with CR LF line ends.
# Included last by the top CMakeLists.txt, once the pelko target exists.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(PELKO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PELKO_MAINTAINER "Pelko packager <set-PELKO_MAINTAINER@pelko.invalid>"
    CACHE STRING "Who makes the packages, as \"Name <address>\": the .deb's Maintainer and changelog")
if(PELKO_MAINTAINER MATCHES "@pelko\\.invalid>$")
  message(STATUS "Packages name the placeholder maintainer ${PELKO_MAINTAINER}: "
                 "give yours with -DPELKO_MAINTAINER=\"Name <address>\"")
endif()

# Texts kept with LF line ends whose copies in the zip get CR LF. Each reads
# the same either way (Pelko takes either as a line end in its settings), and
# the Linux tests check the CR LF copies too.
set(PELKO_SAMPLE_SETTINGS ${PELKO_PACKAGING_DIR}/pelko.cfg)
set(PELKO_WINDOWS_TEXTS_DIR ${PROJECT_BINARY_DIR}/packaging/windows)
set(PELKO_SAMPLE_SETTINGS_CRLF ${PELKO_WINDOWS_TEXTS_DIR}/PELKO.CFG)
set(pelko_text_sources ${PELKO_SAMPLE_SETTINGS} ${PELKO_PACKAGING_DIR}/windows/README.txt
    ${PROJECT_SOURCE_DIR}/doc/pelko-windows.txt ${PROJECT_SOURCE_DIR}/LICENSE)
set(pelko_text_names PELKO.CFG README.txt MANUAL.txt LICENSE.txt)
set(PELKO_WINDOWS_TEXT_FILES "")
foreach(source name IN ZIP_LISTS pelko_text_sources pelko_text_names)
  file(READ ${source} hex HEX)
  string(REGEX REPLACE "(..)" " \\1" hex "${hex}")
  if(hex MATCHES " 0d")
    message(FATAL_ERROR "${source} must have LF line ends; its CR LF copy is made from it")
  endif()
  configure_file(${source} ${PELKO_WINDOWS_TEXTS_DIR}/${name} @ONLY NEWLINE_STYLE CRLF)
  list(APPEND PELKO_WINDOWS_TEXT_FILES ${PELKO_WINDOWS_TEXTS_DIR}/${name})
endforeach()
unset(hex)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The Pelko developers")
set(CPACK_PACKAGE_CONTACT "${PELKO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep a filebase of file records in line with the disk")
set(CPACK_PACKAGE_DESCRIPTION [[Pelko walks a filebase once, record by record: a file of fixed 567-byte
records, each describing one file of a collection by its DOS name, full DOS
path and size. It corrects sizes that are wrong, finds files that were moved
or repacked and repoints their records, and flags the records of files that
stay missing, with a full-screen status display while it works. DOS drives
are mapped to host folders by a dosdevices/ folder beside the program.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_VERBATIM_VARIABLES TRUE)

if(WIN32)
  # The zip holds only what its own component installs, in its one top
  # folder: the top-level rules that put the program in bin/ and the manual
  # page in share/man/ are for Unix-style prefixes.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES TRUE)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};windows_zip;/")
  if(TARGET pelko)
    install(TARGETS pelko RUNTIME DESTINATION . COMPONENT windows_zip)
  endif()
  install(FILES ${PELKO_WINDOWS_TEXT_FILES} DESTINATION . COMPONENT windows_zip)

  if(PELKO_TESTS)
    # The zip made from this build: what it holds, and pelko.exe run under
    # Wine from its unpacked folder with the sample settings.
    find_program(PELKO_PYTHON python3 REQUIRED)
    add_test(NAME Package.ZipHoldsOneFolderForWindowsUsersAndItsProgramRuns
             COMMAND ${PELKO_PYTHON} ${PELKO_PACKAGING_DIR}/windows/check.py
                     ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
                     ${PELKO_WINDOWS_TEXTS_DIR} ${PROJECT_BINARY_DIR}/package-check)
    set_tests_properties(Package.ZipHoldsOneFolderForWindowsUsersAndItsProgramRuns PROPERTIES
                         FIXTURES_REQUIRED WinePrefix TIMEOUT 300)
  endif()
  include(CPack)
  return()
endif()

# The .deb. Debian's own names for the processor, which CPack would take from
# the build machine's dpkg even for a cross build.
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(pelko_debian_architectures "x86_64=amd64;AMD64=amd64;aarch64=arm64;arm64=arm64;s390x=s390x")
foreach(pair ${pelko_debian_architectures})
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 processor)
  if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
    list(GET pair 1 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  endif()
endforeach()
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(STATUS "No Debian name known for processor ${CMAKE_SYSTEM_PROCESSOR}; dpkg's own is used")
endif()
find_program(PELKO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PELKO_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What dpkg-shlibdeps gives for a GCC 12 build on Debian 12; a cross build
  # has no dpkg records of the target's libraries to ask.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()

# The changelog and the copyright file, made from the sources: the changelog's
# newest entry must be this version, and the copyright file carries LICENSE.
set(PELKO_DEB_DIR ${PROJECT_BINARY_DIR}/packaging/deb)
file(STRINGS ${PELKO_PACKAGING_DIR}/deb/changelog.in newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^pelko \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/deb/changelog.in starts with \"${newest}\": "
                      "its newest entry must be for version ${PROJECT_VERSION}")
endif()
configure_file(${PELKO_PACKAGING_DIR}/deb/changelog.in ${PELKO_DEB_DIR}/changelog @ONLY)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(FILTER license_lines INCLUDE REGEX ".")
list(GET license_lines 1 PELKO_COPYRIGHT)
string(REGEX REPLACE "^Copyright \\(c\\) " "" PELKO_COPYRIGHT "${PELKO_COPYRIGHT}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^.*\n(Permission is hereby)" "\\1" license "${license}")
string(STRIP "${license}" license)
# Each line of the text indented by one space, an empty line as " .".
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " PELKO_LICENSE_TEXT " ${license}")
configure_file(${PELKO_PACKAGING_DIR}/deb/copyright.in ${PELKO_DEB_DIR}/copyright @ONLY)
unset(license)
unset(license_lines)

install(FILES ${PELKO_SAMPLE_SETTINGS} ${PROJECT_SOURCE_DIR}/README.md ${PELKO_DEB_DIR}/copyright
              ${PELKO_DEB_DIR}/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PELKO_PACKAGING_DIR}/schedule/pelko@.service ${PELKO_PACKAGING_DIR}/schedule/pelko@.timer
              ${PELKO_PACKAGING_DIR}/schedule/pelko.cron
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Just before the package is made, the staged files are put as Debian keeps
# them: the program stripped of its symbols and of the sections nothing runs,
# the manual page and the changelog gzipped. `cmake --install` still gives
# them as built.
set(CPACK_STRIP_FILES FALSE)
set(CPACK_PELKO_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PELKO_PACKAGING_DIR}/deb/prepare.cmake)

# (Not where a preset builds only some of the tests.)
if(PELKO_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT PELKO_TEST_FILES)
  # The .deb the package preset made: installed into a scratch root, the
  # program run there through a link in a collection folder with the sample
  # settings, and lintian's verdict.
  add_test(NAME Package.DebInstallsRunsFromACollectionAndPassesLintian
           COMMAND ${CMAKE_COMMAND} -DPACKAGE_DIR=${PROJECT_SOURCE_DIR}/build-package
                   -DWORK_DIR=${PROJECT_BINARY_DIR}/package-check -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DVERSION=${PROJECT_VERSION} -DARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
                   -DMAKE_SAMPLE=$<TARGET_FILE:make_sample>
                   -DSETTINGS_CRLF=${PELKO_SAMPLE_SETTINGS_CRLF}
                   -P ${PELKO_PACKAGING_DIR}/deb/check.cmake)
  set_tests_properties(Package.DebInstallsRunsFromACollectionAndPassesLintian PROPERTIES TIMEOUT 300)
  find_program(PELKO_PYTHON python3 REQUIRED)
  # The nightly run: the service's command line and the cron line, with no terminal.
  add_test(NAME Package.NightlyServiceAndCronLineRunWithNoTerminal
           COMMAND ${PELKO_PYTHON} ${PELKO_PACKAGING_DIR}/schedule/check.py $<TARGET_FILE:make_sample>
                   $<TARGET_FILE:pelko> ${PELKO_PACKAGING_DIR}/schedule/pelko@.service
                   ${PELKO_PACKAGING_DIR}/schedule/pelko.cron ${PROJECT_BINARY_DIR}/schedule-check)
  # The texts the zip carries, made here as the Windows build makes them.
  add_test(NAME Package.ManualAsTextIsPlainAsciiWithCrLf
           COMMAND ${PELKO_PYTHON} ${PELKO_PACKAGING_DIR}/windows/texts_check.py ${PELKO_WINDOWS_TEXTS_DIR})
endif()

include(CPack)
