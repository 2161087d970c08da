# Zydis, the x86/x64 decoder and Intel-syntax formatter code/ disassembles
# with, as the target twinlens_zydis.
#
# Natively it is Debian's libzydis-dev (with libzycore-dev's headers). The
# MinGW builds compile Debian's source package of Zydis, which
# scripts/setup-machine.sh fetches (apt-get source --download-only zydis)
# into TWINLENS_ZYDIS_SOURCE: the tarball is unpacked into the build tree and
# built here as a static library. Zycore's source package is not to be had,
# and none is needed: Zydis's decoder and formatter use only Zycore's
# headers, which libzycore-dev installs. They are linked into a folder of
# their own, so that the Linux C library's headers beside them stay out of
# the Windows builds.
set(TWINLENS_ZYDIS_SOURCE "/usr/local/src/twinlens-zydis" CACHE PATH
  "Where scripts/setup-machine.sh put Debian's source package of Zydis (for the MinGW builds)")

if(NOT CMAKE_CROSSCOMPILING)
  find_path(TWINLENS_ZYDIS_INCLUDE Zydis/Zydis.h)
  find_library(TWINLENS_ZYDIS_LIBRARY Zydis)
  if(NOT TWINLENS_ZYDIS_INCLUDE OR NOT TWINLENS_ZYDIS_LIBRARY)
    message(FATAL_ERROR "Zydis is missing: scripts/setup-machine.sh installs libzydis-dev.")
  endif()
  add_library(twinlens_zydis INTERFACE)
  target_include_directories(twinlens_zydis SYSTEM INTERFACE "${TWINLENS_ZYDIS_INCLUDE}")
  target_link_libraries(twinlens_zydis INTERFACE "${TWINLENS_ZYDIS_LIBRARY}")
  return()
endif()

file(GLOB tarballs "${TWINLENS_ZYDIS_SOURCE}/zydis_*.orig.tar.gz")
if(NOT tarballs OR NOT EXISTS /usr/include/Zycore/Zycore.h)
  message(FATAL_ERROR "Zydis's source package (in ${TWINLENS_ZYDIS_SOURCE}) or Zycore's headers "
    "(/usr/include/Zycore) are missing: scripts/setup-machine.sh fetches and installs them.")
endif()
list(SORT tarballs)
list(GET tarballs -1 tarball)
set(unpacked "${CMAKE_BINARY_DIR}/_deps/zydis")
if(NOT EXISTS "${unpacked}/stamp" OR "${tarball}" IS_NEWER_THAN "${unpacked}/stamp")
  file(REMOVE_RECURSE "${unpacked}")
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${unpacked}/source")
  file(TOUCH "${unpacked}/stamp")
endif()
file(GLOB zydis_root LIST_DIRECTORIES true "${unpacked}/source/*")
list(GET zydis_root 0 zydis_root)

set(zycore_include "${unpacked}/zycore-include")
file(MAKE_DIRECTORY "${zycore_include}")
if(NOT EXISTS "${zycore_include}/Zycore")
  file(CREATE_LINK /usr/include/Zycore "${zycore_include}/Zycore" SYMBOLIC)
endif()
# What Zydis's own CMake build would generate: no symbols to export from a
# static library.
file(WRITE "${unpacked}/export-include/ZydisExportConfig.h"
  "#define ZYDIS_EXPORT\n#define ZYDIS_NO_EXPORT\n#define ZYDIS_DEPRECATED\n")

# The decoder and the formatter; the encoder is not used.
file(GLOB zydis_sources "${zydis_root}/src/*.c")
list(FILTER zydis_sources EXCLUDE REGEX "/Encoder(Data)?\\.c$")
add_library(twinlens_zydis STATIC ${zydis_sources})
target_compile_definitions(twinlens_zydis PUBLIC ZYDIS_STATIC_BUILD ZYCORE_STATIC_BUILD)
target_include_directories(twinlens_zydis SYSTEM PUBLIC "${zydis_root}/include"
  "${zycore_include}" "${unpacked}/export-include")
target_include_directories(twinlens_zydis PRIVATE "${zydis_root}/src")
set_target_properties(twinlens_zydis PROPERTIES C_STANDARD 99)
