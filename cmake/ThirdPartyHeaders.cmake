# CLI11 and nlohmann/json are header-only Debian packages in /usr/include.
# The MinGW builds must not see /usr/include as a whole (its C library headers
# are Linux's), so every build reaches just these two folders through links
# in its own tree, as system headers: their own code is not held to our
# warnings. Each has a folder of links and a target of its own, so that a
# library that must not parse arguments (the comparison engine, the
# printers) does not see CLI11 in the MinGW builds (natively both are in
# /usr/include, which every library sees).
set(third_party_include "${CMAKE_BINARY_DIR}/third_party_include")
foreach(package IN ITEMS json:nlohmann/json.hpp cli11:CLI/CLI.hpp)
  string(REPLACE ":" ";" package "${package}")
  list(GET package 0 name)
  list(GET package 1 header)
  get_filename_component(folder "${header}" DIRECTORY)
  string(MAKE_C_IDENTIFIER "${folder}" variable)
  find_path(TWINLENS_${variable}_ROOT "${header}" PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
    NO_DEFAULT_PATH)
  if(NOT TWINLENS_${variable}_ROOT)
    message(FATAL_ERROR "${header} not found in /usr/include; scripts/setup-machine.sh installs "
      "libcli11-dev and nlohmann-json3-dev.")
  endif()
  file(MAKE_DIRECTORY "${third_party_include}/${name}")
  file(CREATE_LINK "${TWINLENS_${variable}_ROOT}/${folder}" "${third_party_include}/${name}/${folder}"
    SYMBOLIC)
  add_library(twinlens_${name} INTERFACE)
  target_include_directories(twinlens_${name} SYSTEM INTERFACE "${third_party_include}/${name}")
endforeach()
# Both, for the test harnesses and fuzz targets that read JSON and run the
# command.
add_library(twinlens_third_party INTERFACE)
target_link_libraries(twinlens_third_party INTERFACE twinlens_json twinlens_cli11)
