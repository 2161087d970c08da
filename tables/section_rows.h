// The section rows of one file: its name and five of its values, in the
// columns' order (each address or offset before its size).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pe/file_slot.h"
#include "pe/pe_records.h"
#include "tables/cell_text.h"
#include "tables/field_tables.h"
#include "tables/row_source.h"

namespace twinlens {

inline constexpr int kSectionColumnCount = 6;

// One cell of a section's row, made into `buffer`: 名称 (the name), V.偏移
// (VirtualAddress), V.大小 (VirtualSize), R.偏移 (PointerToRawData), R.大小
// (SizeOfRawData) or 标志 (Characteristics), by column.
std::string_view section_cell_text(const ImageSectionHeader& section, int column,
                                   std::string& buffer);

// The same cells as texts of their own.
std::array<std::string, kSectionColumnCount> section_texts(const ImageSectionHeader& section);

// A table's section rows made from its own copy of the section headers, each
// cell's text when it is read.
class SectionRowSource : public RowSource {
 public:
  explicit SectionRowSource(std::vector<ImageSectionHeader> sections)
      : sections_(std::move(sections)) {}
  int row_count() const override { return static_cast<int>(sections_.size()); }
  std::string_view text(int row, int column, std::string& buffer) const override;

 private:
  std::vector<ImageSectionHeader> sections_;
};

// Rebuilds the slot's section table from the file's section list, one row
// per section header in file order.
void fill_section_table(TableBackend& tables, int slot, const FileSlot& file);

}  // namespace twinlens
