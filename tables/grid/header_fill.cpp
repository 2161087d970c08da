/*
 * Writes one file's header values into its slot's column of the DOS, file header and optional
 * header tables. It also writes the file's directory addresses and sizes into the directory table,
 * with painting held back on all four tables until the function returns.
 */
#include "tables/grid/header_fill.h"

#include <vector>

#include "tables/grid/table_layout.h"
#include "tables/texts/header_texts.h"

namespace twinlens {
namespace {

void fill_column(TableOperations& tables, TableId table, int column,
                 const std::vector<FieldText>& texts) {
  // Field i is written to row i, starting at row 0. A write to a row that does not exist is lost.
  int row = 0;
  for (const FieldText& field : texts) tables.set_cell_text(table, row++, column, field.text);
}

}  // namespace

void fill_header_tables(TableOperations& tables, int slot, const FileSlot& file) {
  const int column = header_value_column(slot);
  const RedrawSuspended dos(tables, TableId::Dos), file_header(tables, TableId::FileHeader),
      optional(tables, TableId::OptionalHeader), directory(tables, TableId::Directory);

  fill_column(tables, TableId::Dos, column, dos_header_texts(file.dos_header));
  fill_column(tables, TableId::FileHeader, column, file_header_texts(file.nt_headers.FileHeader));
  const ImageOptionalHeader32& optional_header = file.nt_headers.OptionalHeader;
  fill_column(tables, TableId::OptionalHeader, column, optional_header_texts(optional_header));

  // All addresses first, then all sizes.
  const auto entries = directory_texts(optional_header.DataDirectory);
  // Slot 1 fills columns 1 and 2, and slot 2 fills columns 3 and 4.
  int row = 0;
  for (const DirectoryTexts& entry : entries) {
    tables.set_cell_text(TableId::Directory, row++, directory_address_column(slot),
                         entry.virtual_address);
  }
  row = 0;
  for (const DirectoryTexts& entry : entries) {
    tables.set_cell_text(TableId::Directory, row++, directory_size_column(slot), entry.size);
  }
}

}  // namespace twinlens
