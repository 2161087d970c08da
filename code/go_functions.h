// The functions of a Go program from its function table (the pclntab),
// which Go keeps in stripped programs: found by its magic number, it lists
// every function's entry and name. The layouts of Go 1.2 (0xFFFFFFFB),
// 1.16 (0xFFFFFFFA), 1.18 (0xFFFFFFF0) and 1.20 (0xFFFFFFF1) are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

// The most functions read: a 100 MB Go program has about 100,000; a table
// that claims more is taken for a false find.
inline constexpr std::size_t kMaxGoFunctions = 4 * 1024 * 1024;
// The longest name read (generic instantiations make long ones).
inline constexpr std::size_t kMaxGoNameLength = 4096;

struct GoFunction {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t size = 0;  // to the next function's entry, as the table orders them
};

struct GoFunctionsReading {
  bool found = false;
  std::uint32_t magic = 0;
  std::uint32_t table_rva = 0;
  std::vector<GoFunction> functions;  // in table order (by entry)
  std::vector<std::string> notes;
};

GoFunctionsReading read_go_functions(const Image& image);

}  // namespace twinlens
