#include "tables/section_rows.h"

#include "tables/cell_text.h"
#include "tables/table_layout.h"

namespace twinlens {

std::array<std::string, kSectionColumnCount> section_texts(const ImageSectionHeader& section) {
  return {section_name_text(section.Name), hex_text(section.VirtualAddress),
          hex_text(section.VirtualSize),   hex_text(section.PointerToRawData),
          hex_text(section.SizeOfRawData), hex_text(section.Characteristics)};
}

void fill_section_table(TableBackend& tables, int slot, const FileSlot& file) {
  const TableId table = section_table(slot);
  const RedrawSuspended suspended(tables, table);

  tables.delete_all_rows(table);
  for (const ImageSectionHeader& section : file.sections) {
    const auto texts = section_texts(section);
    const std::int32_t row = tables.insert_row(table, texts[0]);
    for (int column = 1; column < kSectionColumnCount; ++column) {
      tables.set_cell_text(table, row, column, texts[static_cast<std::size_t>(column)]);
    }
  }
}

}  // namespace twinlens
