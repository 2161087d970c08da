// The section rows of one file: its name and five of its values, in the
// columns' order (each address or offset before its size).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "pe/file_slot.h"
#include "pe/pe_records.h"
#include "tables/cell_text.h"
#include "tables/field_tables.h"

namespace twinlens {

inline constexpr int kSectionColumnCount = 6;

// One section's cells: 名称 (the name), V.偏移 (VirtualAddress), V.大小
// (VirtualSize), R.偏移 (PointerToRawData), R.大小 (SizeOfRawData) and 标志
// (Characteristics), held in place.
class SectionCells {
 public:
  explicit SectionCells(const ImageSectionHeader& section);
  std::string_view cell(int column) const;

 private:
  std::string name_;
  std::array<HexDigits, kSectionColumnCount - 1> values_;
};

// The same cells as texts of their own.
std::array<std::string, kSectionColumnCount> section_texts(const ImageSectionHeader& section);

// Rebuilds the slot's section table from the file's section list, one row
// per section header in file order.
void fill_section_table(TableBackend& tables, int slot, const FileSlot& file);

}  // namespace twinlens
