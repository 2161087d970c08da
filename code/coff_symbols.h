// The functions the COFF symbol table names (PointerToSymbolTable in the
// file header): MinGW's linker keeps the table unless told to strip it, a
// symbol per function with its section and offset, long names in the
// string table that follows the symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr std::size_t kCoffSymbolSize = 18;
// The most symbols read: a large program's table holds a few hundred
// thousand; one that claims more (NumberOfSymbols is 32 bits) is read this
// far, and said to be so.
inline constexpr std::size_t kMaxCoffSymbols = 4 * 1024 * 1024;
// The longest name taken from the string table; a longer one has lost its
// terminator (and a C++ name this long is not worth printing whole).
inline constexpr std::size_t kMaxCoffNameLength = 4096;

struct CoffFunctionSymbol {
  std::string name;
  std::uint32_t rva = 0;    // its section's VirtualAddress plus its Value
  std::uint32_t index = 0;  // its place in the symbol table
  bool external = false;    // storage class EXTERNAL, not STATIC
};

struct CoffSymbolsReading {
  bool present = false;  // PointerToSymbolTable and NumberOfSymbols are not 0
  std::size_t symbols_read = 0;
  std::vector<CoffFunctionSymbol> functions;  // in table order
  std::vector<std::string> notes;
};

CoffSymbolsReading read_coff_function_symbols(const Image& image);

}  // namespace twinlens
