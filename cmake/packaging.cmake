# Packages made by `cpack` in a build folder, from the install rules:
#   Linux:   pelko_<version>_<arch>.deb with the program in usr/bin, the manual
#            page (gzipped) in usr/share/man/man1, and the README and a sample
#            settings file in usr/share/doc/pelko.
#   Windows: pelko-<version>-win64.zip holding, at its root, pelko.exe, the
#            manual as plain text (pelko.txt) and the sample settings file
#            PELKO.CFG, both with CR LF line ends.
# Included last by the top CMakeLists.txt, once the pelko target exists.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(PELKO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The sample settings file is kept with LF line ends; the copy for Windows
# gets CR LF. Both read the same (Pelko takes either as a line end), and the
# Linux tests check that the CR LF copy does.
set(PELKO_SAMPLE_SETTINGS ${PELKO_PACKAGING_DIR}/pelko.cfg)
set(PELKO_SAMPLE_SETTINGS_CRLF ${PROJECT_BINARY_DIR}/packaging/PELKO.CFG)
file(READ ${PELKO_SAMPLE_SETTINGS} pelko_settings_hex HEX)
string(REGEX REPLACE "(..)" " \\1" pelko_settings_hex "${pelko_settings_hex}")
if(pelko_settings_hex MATCHES " 0d")
  message(FATAL_ERROR "${PELKO_SAMPLE_SETTINGS} must have LF line ends; the CR LF copy is made from it")
endif()
unset(pelko_settings_hex)
configure_file(${PELKO_SAMPLE_SETTINGS} ${PELKO_SAMPLE_SETTINGS_CRLF} @ONLY NEWLINE_STYLE CRLF)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "Pelko maintainers")
set(CPACK_PACKAGE_CONTACT "Pelko maintainers <maintainers@users.noreply.c-seed-18596f6c.example>"
    CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep a filebase of file records in line with the disk")
set(CPACK_PACKAGE_DESCRIPTION [[Pelko walks a filebase once, record by record: a file of fixed 567-byte
records, each describing one file of a collection by its DOS name, full DOS
path and size. It corrects sizes that are wrong, finds files that were moved
or repacked and repoints their records, and flags the records of files that
stay missing, with a full-screen status display while it works. DOS drives
are mapped to host folders by a dosdevices/ folder beside the program.]])
set(CPACK_STRIP_FILES TRUE)
set(CPACK_VERBATIM_VARIABLES TRUE)

if(WIN32)
  # The zip holds only what its own component installs, every file at its
  # root: the top-level rules that put the program in bin/ and the manual page
  # in share/man/ are for Unix-style prefixes.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};windows_zip;/")

  # The manual as text is made on the Linux host that cross-builds, from the
  # manual page, with groff.
  find_program(PELKO_GROFF groff)
  if(NOT PELKO_GROFF)
    message(FATAL_ERROR "groff is needed to make the manual as text (pelko.txt) for the zip "
                        "from doc/pelko.1; on Debian: apt-get install groff-base")
  endif()
  set(PELKO_MANUAL_TEXT ${PROJECT_BINARY_DIR}/packaging/pelko.txt)
  add_custom_command(
    OUTPUT ${PELKO_MANUAL_TEXT}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${PELKO_GROFF} -DMANUAL=${PROJECT_SOURCE_DIR}/doc/pelko.1
            -DOUTPUT=${PELKO_MANUAL_TEXT} -P ${PELKO_PACKAGING_DIR}/manual_text.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/pelko.1 ${PELKO_PACKAGING_DIR}/manual_text.cmake
    COMMENT "Making the manual as text for the zip"
    VERBATIM)
  add_custom_target(pelko_manual_text ALL DEPENDS ${PELKO_MANUAL_TEXT})

  if(TARGET pelko)
    install(TARGETS pelko RUNTIME DESTINATION . COMPONENT windows_zip)
  endif()
  install(FILES ${PELKO_MANUAL_TEXT} DESTINATION . COMPONENT windows_zip)
  install(FILES ${PELKO_SAMPLE_SETTINGS_CRLF} DESTINATION . COMPONENT windows_zip)

  if(PELKO_TESTS)
    # The zip made from this build and what it holds.
    add_test(NAME Package.ZipHoldsTheProgramTheManualAsTextAndTheSampleSettings
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                     -DWORK_DIR=${PROJECT_BINARY_DIR}/package-check
                     -DSETTINGS_CRLF=${PELKO_SAMPLE_SETTINGS_CRLF}
                     -P ${PELKO_PACKAGING_DIR}/zip_check.cmake)
    set_tests_properties(Package.ZipHoldsTheProgramTheManualAsTextAndTheSampleSettings PROPERTIES
                         TIMEOUT 300)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  install(FILES ${PELKO_SAMPLE_SETTINGS} ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  find_program(PELKO_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(PELKO_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    # What dpkg-shlibdeps gives for a GCC 12 build on Debian 12.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
  endif()
  # Debian keeps manual pages gzipped; the staged page is compressed just
  # before the package is made, so `cmake --install` still gives pelko.1.
  set(CPACK_PRE_BUILD_SCRIPTS ${PELKO_PACKAGING_DIR}/gzip_manual.cmake)

  if(PELKO_TESTS)
    # The .deb made from this build, its contents and the program it installs.
    add_test(NAME Package.DebHoldsTheProgramTheManualAndTheSampleSettings
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                     -DWORK_DIR=${PROJECT_BINARY_DIR}/package-check
                     -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
                     -DMAKE_SAMPLE=$<TARGET_FILE:make_sample>
                     -DSETTINGS_CRLF=${PELKO_SAMPLE_SETTINGS_CRLF}
                     -P ${PELKO_PACKAGING_DIR}/deb_check.cmake)
    set_tests_properties(Package.DebHoldsTheProgramTheManualAndTheSampleSettings PROPERTIES
                         TIMEOUT 300 SKIP_REGULAR_EXPRESSION "SKIPPED: ")
    # The manual as text the zip carries, made here as the cross build makes it.
    find_program(PELKO_GROFF groff)
    add_test(NAME Package.ManualAsTextIsPlainAsciiWithCrLf
             COMMAND ${CMAKE_COMMAND} -DGROFF=${PELKO_GROFF} -DMANUAL=${PROJECT_SOURCE_DIR}/doc/pelko.1
                     -DOUTPUT=${PROJECT_BINARY_DIR}/package-check-manual/pelko.txt -DCHECK=ON
                     -P ${PELKO_PACKAGING_DIR}/manual_text.cmake)
    set_tests_properties(Package.ManualAsTextIsPlainAsciiWithCrLf PROPERTIES
                         SKIP_REGULAR_EXPRESSION "SKIPPED: ")
  endif()
endif()

include(CPack)
