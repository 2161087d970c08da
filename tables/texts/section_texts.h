// The section rows of one file: its name and five of its values, in the
// columns' order (each address or offset before its size).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pe/pe_records.h"

namespace twinlens {

// One column of a section's row. The window titles it with its caption, the
// command line with the section header field's standard name.
struct SectionColumn {
  const char* field;
  const char* caption;                      // UTF-8
  std::int32_t ImageSectionHeader::*value;  // nullptr for the name
};

inline constexpr int kSectionColumnCount = 6;

// The section columns, the one list the window, the command line and the
// tests take them from.
inline constexpr std::array<SectionColumn, kSectionColumnCount> kSectionColumns = {{
    {"Name", "名称", nullptr},
    {"VirtualAddress", "V.偏移", &ImageSectionHeader::VirtualAddress},
    {"VirtualSize", "V.大小", &ImageSectionHeader::VirtualSize},
    {"PointerToRawData", "R.偏移", &ImageSectionHeader::PointerToRawData},
    {"SizeOfRawData", "R.大小", &ImageSectionHeader::SizeOfRawData},
    {"Characteristics", "标志", &ImageSectionHeader::Characteristics},
}};

// One cell of a section's row, made into `buffer`: the name, or the
// column's value as 8 hex digits.
std::string_view section_cell_text(const ImageSectionHeader& section, int column,
                                   std::string& buffer);

// The same cells as texts of their own.
std::array<std::string, kSectionColumnCount> section_texts(const ImageSectionHeader& section);

}  // namespace twinlens
