// The base relocation table (directory entry 5): every place in the image
// that holds an absolute address, which the loader adjusts when it loads
// the image elsewhere. Code compared across moves masks these places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr int kBaseRelocationDirectory = 5;
// The most places read: each is 2 bytes of the table, so a table of
// kMaxStructureRead bytes holds at most this many.
inline constexpr std::size_t kMaxBaseRelocations = kMaxStructureRead / 2;

struct BaseRelocation {
  std::uint32_t rva = 0;
  std::uint8_t width = 0;  // 4 (HIGHLOW) or 8 (DIR64) bytes of address
};

struct BaseRelocationsReading {
  bool present = false;
  std::vector<BaseRelocation> relocations;  // by RVA
  std::vector<std::string> notes;
};

BaseRelocationsReading read_base_relocations(const Image& image);

}  // namespace twinlens
