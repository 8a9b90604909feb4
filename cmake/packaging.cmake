# What an installation holds, and the release packages CPack makes of it:
#   Windows (cross-built): brackenfelloquist-<version>-windows-x64.zip, everything side by side
#   Linux: brackenfelloquist-<version>-linux-x86_64.tar.gz, and brackenfelloquist_<version>_amd64.deb
#          installing /usr/bin/brackenfelloquist with its manual page, as Debian expects a package to
# `cmake --install` and CPack strip the binaries; a Release build is linked stripped too.
#
# Install components: `tool` (the program, its manual page, the example configuration), `docs` (README,
# LICENSE, CHANGELOG.md as they are) and, for the .deb only, `debian` (copyright, changelog.gz and the
# README gzipped, in Debian's forms). The tarball and the zip take `tool` and `docs`, the .deb `tool` and
# `debian`.
# Two builds of one commit give the same bytes: every date is BFQ_SOURCE_DATE_EPOCH, the archives list their
# members sorted, owned by root (cmake/sorted_archive.cmake), and gzip writes no name or time (-n).

if(WIN32)
  set(bfq_doc_dir .)
  set(bfq_example_dir .)
  install(TARGETS brackenfelloquist RUNTIME DESTINATION . COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/activate.bat DESTINATION ${bfq_example_dir} COMPONENT tool)
else()
  set(CMAKE_INSTALL_DOCDIR share/doc/brackenfelloquist CACHE PATH "Documentation folder, named as the package")
  include(GNUInstallDirs)
  set(bfq_doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(bfq_example_dir ${CMAKE_INSTALL_DOCDIR}/examples)
  install(TARGETS brackenfelloquist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

  # gzip_file(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian asks, at most and without name or time.
  function(gzip_file source output)
    add_custom_command(OUTPUT ${output}
      COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
      DEPENDS ${source} VERBATIM)
  endfunction()

  # The manual page, dated as the release.
  set(bfq_manual_page ${PROJECT_BINARY_DIR}/doc/brackenfelloquist.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/brackenfelloquist.1.in ${bfq_manual_page} @ONLY)
  set(BFQ_MANUAL_PAGE ${bfq_manual_page}.gz)
  gzip_file(${bfq_manual_page} ${BFQ_MANUAL_PAGE})
  install(FILES ${BFQ_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

  # Debian's forms of the documents. The copyright file in Debian's machine-readable format: the licence
  # is the MIT licence of LICENSE, which Debian calls Expat.
  set(bfq_debian ${PROJECT_BINARY_DIR}/debian)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE bfq_licence)
  string(FIND "${bfq_licence}" "${BFQ_COPYRIGHT}\n" bfq_at)
  string(LENGTH "${BFQ_COPYRIGHT}" bfq_length)
  math(EXPR bfq_at "${bfq_at} + ${bfq_length}")
  string(SUBSTRING "${bfq_licence}" ${bfq_at} -1 bfq_licence)
  string(STRIP "${bfq_licence}" bfq_licence)
  string(REGEX REPLACE "\n\n+" "\n.\n" bfq_licence "${bfq_licence}")
  string(REPLACE "\n" "\n " bfq_licence "${bfq_licence}")
  file(CONFIGURE OUTPUT ${bfq_debian}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Brackenfelloquist
Comment: The licence is the MIT licence of the file LICENSE; Debian names this text Expat.

Files: *
Copyright: @BFQ_COPYRIGHT_YEARS@ @BFQ_COPYRIGHT_HOLDER@
License: Expat
 @bfq_licence@
")
  # changelog.gz from CHANGELOG.md; the epoch file changes only when the commit does, and remakes it then.
  file(CONFIGURE OUTPUT ${bfq_debian}/source_date_epoch CONTENT "${BFQ_SOURCE_DATE_EPOCH}\n")
  add_custom_command(OUTPUT ${bfq_debian}/changelog
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${bfq_debian}/changelog
            -DPACKAGE=brackenfelloquist -DMAINTAINER=${BFQ_MAINTAINER} -DEPOCH=${BFQ_SOURCE_DATE_EPOCH}
            -P ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake
            ${bfq_debian}/source_date_epoch
    VERBATIM)
  gzip_file(${bfq_debian}/changelog ${bfq_debian}/changelog.gz)
  gzip_file(${PROJECT_SOURCE_DIR}/README.md ${bfq_debian}/README.md.gz)
  add_custom_target(documents ALL DEPENDS ${BFQ_MANUAL_PAGE} ${bfq_debian}/changelog.gz ${bfq_debian}/README.md.gz)
  install(FILES ${bfq_debian}/copyright ${bfq_debian}/changelog.gz ${bfq_debian}/README.md.gz
          DESTINATION ${bfq_doc_dir} COMPONENT debian EXCLUDE_FROM_ALL)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${bfq_doc_dir} COMPONENT docs)
install(FILES ${PROJECT_SOURCE_DIR}/examples/BrackenfelloquistConfig.ini DESTINATION ${bfq_example_dir}
        COMPONENT tool)

set(CPACK_PACKAGE_NAME brackenfelloquist)
set(CPACK_PACKAGE_VENDOR "${BFQ_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "adds one scenery folder to a flight simulator's scenery library")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Folders get these whatever the umask of whoever builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME brackenfelloquist-${PROJECT_VERSION}-windows-x64)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_FILE_NAME brackenfelloquist-${PROJECT_VERSION}-linux-x86_64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BFQ_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The extended description: paragraphs of lines no longer than 79 characters, set off by an empty line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Brackenfelloquist adds one scenery folder to the scenery library (Scenery.cfg)
of Microsoft Flight Simulator X, its Steam Edition, or Lockheed Martin
Prepar3D v1 or v2, run under Wine or Steam's Proton. It reads which simulator
and which scenery from a configuration file in the current folder, checks the
library, and appends one new [Area.NNN] section with the next layer.

Every other byte of the library stays as it was, and the library is replaced
atomically; a run that refuses changes nothing. It ends with a result code
that installers and scripts can rely on, and names the file and the reason on
standard error.")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake.in ${PROJECT_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)
include(CPack)
