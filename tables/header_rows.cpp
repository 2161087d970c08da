/*
 * Turns the DOS, file and optional headers into name and hex-text pairs, one per field in the
 * order the visit functions give. It turns each data directory entry into address and size texts,
 * and writes all of them into one slot's columns of the four header tables.
 */
#include "tables/header_rows.h"

#include "tables/cell_text.h"
#include "tables/table_layout.h"

namespace twinlens {
namespace {

// Each field's type picks its hex_text overload, so the width follows the field: 2, 4, 8 or 16
// digits, or a reserved-word array joined into one cell.
template <class Record, class VisitFields>
std::vector<FieldText> texts_of(const Record& record, VisitFields visit_fields) {
  std::vector<FieldText> texts;
  texts.reserve(32);  // the longest list, the optional header's, has 30
  visit_fields(record, [&texts](const char* name, const auto& field) {
    texts.push_back({name, hex_text(field)});
  });
  return texts;
}

void fill_column(TableBackend& tables, TableId table, int column,
                 const std::vector<FieldText>& texts) {
  int row = 0;
  // Field i is written to row i, starting at row 0, so the list order must match the table's rows.
  for (const FieldText& field : texts) tables.set_cell_text(table, row++, column, field.text);
}

}  // namespace

std::vector<FieldText> dos_header_texts(const ImageDosHeader& header) {
  return texts_of(header, [](auto& h, auto&& visit) { visit_fields_of_dos_header(h, visit); });
}

std::vector<FieldText> file_header_texts(const ImageFileHeader& header) {
  return texts_of(header, [](auto& h, auto&& visit) { visit_fields_of_file_header(h, visit); });
}

std::vector<FieldText> optional_header_texts(const ImageOptionalHeader32& header) {
  return texts_of(header,
                  [](auto& h, auto&& visit) { visit_scalar_fields_of_optional_header(h, visit); });
}

// Gives the same list for the PE32+ layout, whose 64-bit fields get 16 digits.
std::vector<FieldText> optional_header_texts(const ImageOptionalHeader64& header) {
  return texts_of(header,
                  [](auto& h, auto&& visit) { visit_scalar_fields_of_optional_header(h, visit); });
}

std::array<DirectoryTexts, kDataDirectoryCount> directory_texts(
    const std::array<ImageDataDirectory, kDataDirectoryCount>& directory) {
  std::array<DirectoryTexts, kDataDirectoryCount> texts;
  // Entry i stays at index i, and the directory table's rows follow that order.
  for (std::size_t i = 0; i < directory.size(); ++i) {
    texts[i] = {hex_text(directory[i].VirtualAddress), hex_text(directory[i].Size)};
  }
  return texts;
}

void fill_header_tables(TableBackend& tables, int slot, const FileSlot& file) {
  const int column = header_value_column(slot);
  // The four guards are destroyed in reverse order when the function returns, and each one resumes
  // painting of its table.
  const RedrawSuspended dos(tables, TableId::Dos), file_header(tables, TableId::FileHeader),
      optional(tables, TableId::OptionalHeader), directory(tables, TableId::Directory);

  fill_column(tables, TableId::Dos, column, dos_header_texts(file.dos_header));
  fill_column(tables, TableId::FileHeader, column, file_header_texts(file.nt_headers.FileHeader));
  // The values come from the 32-bit optional header record of nt_headers.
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
