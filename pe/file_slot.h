// The parsed headers of one file, as the window holds them in its two slots
// (slot 1 and slot 2, named by their number).
#pragma once

#include <vector>

#include "pe/pe_records.h"

namespace twinlens {

struct FileSlot {
  ImageDosHeader dos_header;
  ImageNtHeaders32 nt_headers;
  std::vector<ImageSectionHeader> sections;  // in file order
};

inline constexpr int kSlotCount = 2;

}  // namespace twinlens
