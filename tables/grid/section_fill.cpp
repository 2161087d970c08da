#include "tables/grid/section_fill.h"

#include <memory>

#include "tables/grid/table_layout.h"
#include "tables/texts/section_texts.h"

namespace twinlens {

std::string_view SectionRowSource::text(int row, int column, std::string& buffer) const {
  return section_cell_text(sections_[static_cast<std::size_t>(row)], column, buffer);
}

// The rows are made when the table asks for them: a load of 65,535 sections
// copies their headers and formats the rows on the screen.
void fill_section_table(TableOperations& tables, int slot, const FileSlot& file) {
  const TableId table = section_table(slot);
  const RedrawSuspended suspended(tables, table);
  tables.replace_rows(table, std::make_shared<SectionRowSource>(file.sections));
}

}  // namespace twinlens
