// The functions the exception directory (directory entry 3) lists: on x64
// a RUNTIME_FUNCTION of 12 bytes per function or piece of one (its begin
// and end RVAs and its unwind information); on ARM64 8 bytes (its begin and
// packed unwind data, or the RVA of the unwind data that holds its length).
// An x64 piece whose unwind information chains to another entry is part of
// that entry's function, not a function of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr int kExceptionDirectory = 3;
// The most entries read: a 64 MB program has a few hundred thousand; a
// directory that claims more is read this far, and said to be so.
inline constexpr std::size_t kMaxRuntimeFunctions = 4 * 1024 * 1024;
// The longest chain of unwind information followed to its function's first
// piece: compilers chain one or two deep; a longer chain, or one that comes
// back to an entry it passed, is taken to be broken.
inline constexpr std::size_t kMaxUnwindChain = 32;

struct ExceptionFunction {
  std::uint32_t begin = 0;  // its first piece's BeginAddress
  std::uint32_t end = 0;    // that piece's EndAddress
  // Further pieces whose unwind information chains to this function.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
};

struct ExceptionFunctionsReading {
  bool present = false;
  std::size_t entries_read = 0;
  std::vector<ExceptionFunction> functions;  // by begin RVA
  std::vector<std::string> notes;
};

ExceptionFunctionsReading read_exception_functions(const Image& image);

}  // namespace twinlens
