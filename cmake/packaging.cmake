# What an installation holds, and the release packages CPack makes of it:
#   Windows (cross-built): brackenfelloquist-<version>-windows-x64.zip, everything side by side
#   Linux: brackenfelloquist-<version>-linux-x86_64.tar.gz and a .deb installing /usr/bin/brackenfelloquist
# `cmake --install` and CPack strip the binaries; a Release build is linked stripped too.

if(WIN32)
  set(bfq_doc_dir .)
  set(bfq_example_dir .)
  install(TARGETS brackenfelloquist RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/activate.bat DESTINATION ${bfq_example_dir})
else()
  set(CMAKE_INSTALL_DOCDIR share/doc/brackenfelloquist CACHE PATH "Documentation folder, named as the package")
  include(GNUInstallDirs)
  set(bfq_doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(bfq_example_dir ${CMAKE_INSTALL_DOCDIR}/examples)
  install(TARGETS brackenfelloquist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${bfq_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/examples/BrackenfelloquistConfig.ini DESTINATION ${bfq_example_dir})

set(CPACK_PACKAGE_NAME brackenfelloquist)
set(CPACK_PACKAGE_VENDOR "the Brackenfelloquist authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Adds one scenery folder to the Scenery.cfg of FSX, FSX-SE or Prepar3D v1/v2")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME brackenfelloquist-${PROJECT_VERSION}-windows-x64)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_FILE_NAME brackenfelloquist-${PROJECT_VERSION}-linux-x86_64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the Brackenfelloquist authors")
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "The library is the Scenery.cfg of FSX, FSX: Steam Edition or Prepar3D v1/v2 under Wine or Steam's Proton. \
The tool appends one [Area.NNN] section from a configuration file, keeps every other byte of the library, \
replaces it atomically, and ends with a result code that installers and scripts rely on.")
  # The .deb installs below /usr; the tarball unpacks into a folder of its own (bin/, share/).
  configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake.in ${PROJECT_BINARY_DIR}/cpack_options.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)
endif()
include(CPack)
