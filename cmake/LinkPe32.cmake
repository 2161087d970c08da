# Links small PE32 files with the 32-bit MinGW toolchain, whatever the build:
# the real files the tests read and the samples users open.
find_program(TWINLENS_I686_GCC i686-w64-mingw32-gcc)
if(NOT TWINLENS_I686_GCC)
  message(FATAL_ERROR
    "i686-w64-mingw32-gcc links the sample and test PE32 files; scripts/setup-machine.sh "
    "installs it.")
endif()

# Links `source` (relative to the calling folder) into the PE file `output`
# with the compiler command `compiler` (a list: a program and what goes before
# its options) and the given extra options.
function(twinlens_link_pe compiler output source)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${compiler} -O2 ${ARGN} -o "${output}" "${CMAKE_CURRENT_SOURCE_DIR}/${source}"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${source}"
    COMMENT "Linking the PE file ${output}"
    VERBATIM)
endfunction()

# The same with the 32-bit MinGW compiler: a PE32 file.
function(twinlens_link_pe32 output source)
  twinlens_link_pe("${TWINLENS_I686_GCC}" "${output}" "${source}" ${ARGN})
endfunction()
