/*
 * Makes the text of each section-table cell from a section header, either as the name or as one
 * value in eight hex digits. It fills a slot's section table through a RowSource, so each cell is
 * formatted only when it is read.
 */
#include "tables/section_rows.h"

#include <memory>

#include "tables/table_layout.h"

namespace twinlens {
namespace {

HexDigits hex32(std::int32_t value) {
  // Reinterprets the bits as unsigned, so -1 reads FFFFFFFF rather than a sign-extended value.
  return HexDigits(static_cast<std::uint32_t>(value), 8);
}

std::int32_t section_value(const ImageSectionHeader& section, int column) {
  switch (column) {
    case 1:
      return section.VirtualAddress;
    case 2:
      return section.VirtualSize;
    case 3:
      return section.PointerToRawData;
    case 4:
      return section.SizeOfRawData;
    // Column 5, and any other column, shows Characteristics.
    default:
      return section.Characteristics;
  }
}

}  // namespace

std::string_view section_cell_text(const ImageSectionHeader& section, int column,
                                   std::string& buffer) {
  if (column == 0) {
    buffer = section_name_text(section.Name);
  } else {
    buffer.assign(hex32(section_value(section, column)).view());
  }
  // The returned view points into buffer and lasts until buffer next changes.
  return buffer;
}

std::array<std::string, kSectionColumnCount> section_texts(const ImageSectionHeader& section) {
  std::array<std::string, kSectionColumnCount> texts;
  for (int column = 0; column < kSectionColumnCount; ++column) {
    section_cell_text(section, column, texts[static_cast<std::size_t>(column)]);
  }
  return texts;
}

std::string_view SectionRowSource::text(int row, int column, std::string& buffer) const {
  return section_cell_text(sections_[static_cast<std::size_t>(row)], column, buffer);
}

// The rows are made when the table asks for them: a load of 65,535 sections
// copies their headers and formats the rows on the screen.
void fill_section_table(TableBackend& tables, int slot, const FileSlot& file) {
  const TableId table = section_table(slot);
  // Painting stays held back until replace_rows has put in every row.
  const RedrawSuspended suspended(tables, table);
  tables.replace_rows(table, std::make_shared<SectionRowSource>(file.sections));
}

}  // namespace twinlens
