/*
 * Turns each header record into its table rows. texts_of gives the record's field walker a
 * callback that pairs each field's name with its hex text, so the rows come out in the order the
 * walker visits the fields. The four header functions differ only in which walker they pass.
 * Directory entries are built by hand, address text then size text.
 */
#include "tables/texts/header_texts.h"

#include "tables/texts/cell_text.h"

namespace twinlens {
namespace {

template <class Record, class VisitFields>
std::vector<FieldText> texts_of(const Record& record, VisitFields visit_fields) {
  std::vector<FieldText> texts;
  // Reserving for the longest list keeps push_back from reallocating for any of the headers.
  texts.reserve(32);  // the longest list, the optional header's, has 30
  visit_fields(record, [&texts](const char* name, const auto& field) {
    texts.push_back({name, hex_text(field)});
  });
  return texts;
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

std::vector<FieldText> optional_header_texts(const ImageOptionalHeader64& header) {
  return texts_of(header,
                  [](auto& h, auto&& visit) { visit_scalar_fields_of_optional_header(h, visit); });
}

std::array<DirectoryTexts, kDataDirectoryCount> directory_texts(
    const std::array<ImageDataDirectory, kDataDirectoryCount>& directory) {
  std::array<DirectoryTexts, kDataDirectoryCount> texts;
  for (std::size_t i = 0; i < directory.size(); ++i) {
    // Entry i of the input becomes entry i of the result, so each directory keeps its index.
    texts[i] = {hex_text(directory[i].VirtualAddress), hex_text(directory[i].Size)};
  }
  return texts;
}

}  // namespace twinlens
