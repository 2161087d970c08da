// A file's section rows in the window's section tables.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pe/file_slot.h"
#include "pe/pe_records.h"
#include "tables/grid/row_source.h"
#include "tables/grid/table_operations.h"

namespace twinlens {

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
void fill_section_table(TableOperations& tables, int slot, const FileSlot& file);

}  // namespace twinlens
