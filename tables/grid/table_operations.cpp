/*
 * Gives painting suspension a scope, and supplies the default replace_rows and the field-name
 * rows. All of them are built only on the virtual table operations.
 */
#include "tables/grid/table_operations.h"

#include "tables/grid/table_layout.h"

namespace twinlens {

RedrawSuspended::RedrawSuspended(TableOperations& tables, TableId table)
    : tables_(tables), table_(table) {
  tables_.suspend_redraw(table_);
}

RedrawSuspended::~RedrawSuspended() {
  tables_.resume_redraw(table_);
}

void TableOperations::replace_rows(TableId table, std::shared_ptr<const RowSource> rows) {
  delete_all_rows(table);
  // The column count comes from the layout, not from the source.
  const int columns = static_cast<int>(table_columns(table).size());
  std::string buffer;
  // One buffer serves every cell: each returned text is passed on before the next text call can
  // overwrite it.
  for (int row = 0; row < rows->row_count(); ++row) {
    const std::int32_t inserted = insert_row(table, rows->text(row, 0, buffer));
    for (int column = 1; column < columns; ++column) {
      set_cell_text(table, inserted, column, rows->text(row, column, buffer));
    }
  }
}

void insert_field_name_rows(TableOperations& tables) {
  for (TableId table : {TableId::Dos, TableId::FileHeader, TableId::OptionalHeader}) {
    const RedrawSuspended suspended(tables, table);  // the row count set once
    for (const char* name : field_names(table)) tables.insert_row(table, name);
  }
}

}  // namespace twinlens
