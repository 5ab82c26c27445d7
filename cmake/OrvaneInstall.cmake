# Installation: the programs, their manual pages and help texts, desktop
# entries with their icons, and the sample recordings, in the places a Linux
# desktop looks for them; and a Debian package of all that (make package).
include(GNUInstallDirs)

foreach(Program decodedialing bulkdecode dialgen)
  if(TARGET ${Program})
    install(TARGETS ${Program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages are installed gzipped, as man and Debian expect them: the
# same bytes on every build (-n leaves out the name and time).
function(orvane_install_manual_page Page)
  set(Source ${PROJECT_SOURCE_DIR}/docs/man/${Page})
  set(Compressed ${PROJECT_BINARY_DIR}/man/${Page}.gz)
  add_custom_command(OUTPUT ${Compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c '${Source}' > '${Compressed}'"
    DEPENDS ${Source} VERBATIM)
  string(MAKE_C_IDENTIFIER ${Page} Name)
  add_custom_target(manual_page_${Name} ALL DEPENDS ${Compressed})
  install(FILES ${Compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
foreach(Page decodedialing.1 bulkdecode.1 dialgen.1)
  orvane_install_manual_page(${Page})
endforeach()
if(TARGET orvane-palette)
  orvane_install_manual_page(orvane-palette.1)
endif()
if(TARGET orvane_python)
  orvane_install_manual_page(orvane-batch.1)
endif()
install(FILES
  ${PROJECT_SOURCE_DIR}/docs/desktop/orvane-decodedialing.desktop
  ${PROJECT_SOURCE_DIR}/docs/desktop/orvane-bulkdecode.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES
  ${PROJECT_SOURCE_DIR}/docs/desktop/orvane-decodedialing.svg
  ${PROJECT_SOURCE_DIR}/docs/desktop/orvane-bulkdecode.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
file(GLOB ORVANE_SAMPLES ${PROJECT_SOURCE_DIR}/samples/*.raw)
install(FILES ${ORVANE_SAMPLES} ${PROJECT_SOURCE_DIR}/samples/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane-suite/samples)
file(GLOB ORVANE_DOCUMENTS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${ORVANE_DOCUMENTS} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-suite/docs)
install(FILES
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/apps/decodedialing/DigitDetectorHelp.txt
  ${PROJECT_SOURCE_DIR}/apps/bulkdecode/BatchDigitDetectorHelp.txt
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-suite)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-suite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane Suite")
set(CPACK_PACKAGE_CONTACT "Orvane Suite maintainers <maintainers@orvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "recognise the digits dialled on a telephone line from a recording")
set(CPACK_PACKAGE_DESCRIPTION
  "Touch-tone (DTMF) digits by spectral analysis, rotary (pulse) digits by counting the clicks of the dial: the Digit Detector and Batch Digit Detector programs with their command-line modes, the dialgen synthesiser of test recordings, and the OrvaneSuite component package (libOrvaneSuite, its runtime libOrvaneRtl, headers, CMake and pkg-config files) with the orvane-palette viewer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows' fonts (DejaVu Sans Condensed); the libraries are found by
# dpkg-shlibdeps and added to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-extra")
# Libraries the programs load when first needed (libsndfile, libsoxr) are
# linked by nothing dpkg-shlibdeps reads: the packages that hold them are
# named here.
get_property(OrvaneLoaded GLOBAL PROPERTY ORVANE_LOADED_LIBRARIES)
foreach(Library ${OrvaneLoaded})
  execute_process(COMMAND dpkg -S ${Library} OUTPUT_VARIABLE Owner ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[^:]+" Package "${Owner}")
  if(Package)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${Package}")
  endif()
endforeach()
if(TARGET orvane_python)
  # The orvane module is built for this Python 3 and hands arrays through
  # NumPy; the batch runs on Dask distributed where it is installed.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${ORVANE_PYTHON_DEPENDS}")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-distributed")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
