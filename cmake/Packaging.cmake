# The packages, made by CPack (scripts/package.sh runs both package presets):
#   - from the linux-release build, a .deb of twinlens-diff, its manual page,
#     and the copyright and changelog files every Debian package carries: an
#     optimised build without sanitizers, its library dependencies found by
#     dpkg-shlibdeps;
#   - from the win64 build, a .zip of both Windows builds: 64-bit/ and
#     32-bit/ with twinlens.exe and twinlens-diff.exe each, the README and
#     the LICENSE.
# The native build is a sanitizer build for the tests: it makes no package.
set(CPACK_PACKAGE_VENDOR "Twinlens")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    return()
  endif()
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION .)
  get_filename_component(default_win32_build "${CMAKE_BINARY_DIR}/../win32" ABSOLUTE)
  set(TWINLENS_WIN32_BUILD_DIR "${default_win32_build}" CACHE PATH
    "The 32-bit Windows build whose programs the .zip takes too")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME twinlens)
  set(CPACK_PACKAGE_FILE_NAME "twinlens-${PROJECT_VERSION}-windows")
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};Twinlens;ALL;/"
    "${TWINLENS_WIN32_BUILD_DIR};Twinlens;ALL;/")
  include(CPack)
elseif(NOT TWINLENS_SANITIZE)
  set(TWINLENS_MAINTAINER "Twinlens developers <twinlens@example.org>" CACHE STRING
    "The .deb's Maintainer")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME twinlens-diff)
  set(CPACK_PACKAGE_CONTACT "${TWINLENS_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compare the headers of PE files and folders of them")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "twinlens-diff prints the headers of two PE files side by side: the MS-DOS\n"
    "header, the file header, the optional header with its 16 data directory\n"
    "entries and the section table, every field as fixed-width hex, with what\n"
    "differs marked and, on request, what the values mean. Given two folders, it\n"
    "compares every pair of files with the same path in them and lists the PE\n"
    "files that only one folder has. It compares every byte of both files,\n"
    "region by region, saying where they differ and in what structure, decodes\n"
    "what tells builds apart (debug directory, Rich header, signature, imports,\n"
    "exports, resources), and ends with a verdict: identical, equivalent (only\n"
    "rebuild noise differs) or different. It prints text, JSON, CSV or Markdown,\n"
    "with diff's exit statuses.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The package's folders are 0755 whatever the umask of whoever packs it.
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  # Debian wants the licence in /usr/share/doc/PACKAGE/copyright, in its
  # machine-readable format (the MIT licence is "Expat" there). It is written
  # from LICENSE, so the two cannot say different things: the copyright line
  # goes to the Copyright field, the licence's text, indented, to the
  # License paragraph.
  include(GNUInstallDirs)
  set(debian_doc "${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME}")
  set(licence "${PROJECT_SOURCE_DIR}/LICENSE")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${licence}")
  file(READ "${licence}" licence_text)
  if(NOT licence_text MATCHES "Copyright \\(c\\) ([^\n]+)\n+(Permission is hereby granted.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE is not the MIT licence this file expects; change the Debian "
      "copyright file (cmake/debian/copyright.in) with it.")
  endif()
  set(twinlens_copyright "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n\n" "\n.\n" twinlens_licence_text "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "\n" "\n " twinlens_licence_text " ${twinlens_licence_text}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in"
    "${CMAKE_BINARY_DIR}/debian/copyright" @ONLY)

  # And a changelog: for a package whose version has no Debian revision,
  # /usr/share/doc/PACKAGE/changelog.gz, gzipped as Debian keeps it (-9n: no
  # name or time stamp in it). Each release adds its entry at the top; the
  # newest entry must name this version.
  set(changelog "${PROJECT_SOURCE_DIR}/cmake/debian/changelog")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
  file(STRINGS "${changelog}" newest LIMIT_COUNT 1)
  if(NOT newest MATCHES "^${CPACK_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "The newest entry of cmake/debian/changelog is not for version "
      "${PROJECT_VERSION}: ${newest}")
  endif()
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/debian/changelog.gz"
    COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" "${changelog}" "${CMAKE_BINARY_DIR}/debian/changelog.gz"
    DEPENDS "${changelog}"
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(twinlens_debian_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/debian/changelog.gz")
  install(FILES "${CMAKE_BINARY_DIR}/debian/copyright" "${CMAKE_BINARY_DIR}/debian/changelog.gz"
    DESTINATION "${debian_doc}")
  # The JSON output's schema, which the manual names where it is installed.
  install(FILES "${PROJECT_SOURCE_DIR}/docs/twinlens-diff-json.md" DESTINATION "${debian_doc}")
  include(CPack)
endif()
