/*
 * Compares the two files as the DOS, file-header, optional-header and data directory tables show
 * them, row by row. Each row's verdict is recorded through set_row_colour, which also asks the
 * table to redraw that row.
 */
#include "compare/compare_tables.h"

#include "compare/row_colour_registry.h"
#include "tables/texts/row_difference.h"
#include "tables/grid/table_layout.h"

namespace twinlens {
namespace {

bool cells_differ(TableOperations& tables, TableId table, int row, int column_1, int column_2) {
  // Compares the texts the table shows for the two columns, so two values that read alike count as
  // equal.
  return texts_differ(tables.get_cell_text(table, row, column_1),
                      tables.get_cell_text(table, row, column_2));
}

DirectoryTexts directory_cells(TableOperations& tables, int row, int slot) {
  // A directory row is judged by its address and size cells together for each file's slot.
  return {tables.get_cell_text(TableId::Directory, row, directory_address_column(slot)),
          tables.get_cell_text(TableId::Directory, row, directory_size_column(slot))};
}

void record_row(const RowColouring& colouring, TableId table, int row, bool differs) {
  set_row_colour(colouring, WindowRef::main_window(), WindowRef::table(table), row,
                 differs ? kDifferentRowColour : kSameRowColour, kComparedRowBackground);
}

}  // namespace

void compare_tables(const RowColouring& colouring) {
  TableOperations& tables = colouring.tables;
  for (TableId table : {TableId::Dos, TableId::FileHeader, TableId::OptionalHeader}) {
    // The row count comes from the table's field names, one row per field.
    const int rows = static_cast<int>(field_names(table).size());
    for (int row = 0; row < rows; ++row) {
      record_row(colouring, table, row,
                 cells_differ(tables, table, row, header_value_column(1), header_value_column(2)));
    }
  }
  const int directory_rows = static_cast<int>(directory_row_names().size());
  for (int row = 0; row < directory_rows; ++row) {
    record_row(
        colouring, TableId::Directory, row,
        directory_rows_differ(directory_cells(tables, row, 1), directory_cells(tables, row, 2)));
  }
}

}  // namespace twinlens
