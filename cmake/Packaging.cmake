# The packages, made by CPack (scripts/package.sh runs both package presets):
#   - from the linux-release build, a .deb of twinlens-diff and its manual
#     page: an optimised build without sanitizers, its library dependencies
#     found by dpkg-shlibdeps;
#   - from the win64 build, a .zip of both Windows builds: 64-bit/ and
#     32-bit/ with twinlens.exe and twinlens-diff.exe each, and the README.
# The native build is a sanitizer build for the tests: it makes no package.
set(CPACK_PACKAGE_VENDOR "Twinlens")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    return()
  endif()
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .)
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
    "files that only one folder has. It reads three small chunks of each file,\n"
    "whatever its size, and prints text, JSON, CSV or Markdown, with diff's exit\n"
    "statuses.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(CPack)
endif()
