#include "tables/section_rows.h"

#include "tables/table_layout.h"

namespace twinlens {
namespace {

HexDigits hex32(std::int32_t value) {
  return HexDigits(static_cast<std::uint32_t>(value), 8);
}

}  // namespace

SectionCells::SectionCells(const ImageSectionHeader& section)
    : name_(section_name_text(section.Name)),
      values_{hex32(section.VirtualAddress), hex32(section.VirtualSize),
              hex32(section.PointerToRawData), hex32(section.SizeOfRawData),
              hex32(section.Characteristics)} {}

std::string_view SectionCells::cell(int column) const {
  if (column == 0) return name_;
  return values_[static_cast<std::size_t>(column - 1)].view();
}

std::array<std::string, kSectionColumnCount> section_texts(const ImageSectionHeader& section) {
  const SectionCells cells(section);
  std::array<std::string, kSectionColumnCount> texts;
  for (int column = 0; column < kSectionColumnCount; ++column) {
    texts[static_cast<std::size_t>(column)] = std::string(cells.cell(column));
  }
  return texts;
}

void fill_section_table(TableBackend& tables, int slot, const FileSlot& file) {
  const TableId table = section_table(slot);
  const RedrawSuspended suspended(tables, table);

  tables.delete_all_rows(table);
  for (const ImageSectionHeader& section : file.sections) {
    const SectionCells cells(section);
    const std::int32_t row = tables.insert_row(table, cells.cell(0));
    for (int column = 1; column < kSectionColumnCount; ++column) {
      tables.set_cell_text(table, row, column, cells.cell(column));
    }
  }
}

}  // namespace twinlens
