/*
 * Builds a section row's cells from kSectionColumns. The column with no member pointer prints the
 * section's name; each other column reads its field through the pointer and prints eight hex
 * digits. section_texts fills one string per column through section_cell_text.
 */
#include "tables/texts/section_texts.h"

#include "tables/texts/cell_text.h"

namespace twinlens {

std::string_view section_cell_text(const ImageSectionHeader& section, int column,
                                   std::string& buffer) {
  // An out-of-range column gives an empty text rather than an error.
  if (column < 0 || column >= kSectionColumnCount) {
    buffer.clear();
    return buffer;
  }
  const auto value = kSectionColumns[static_cast<std::size_t>(column)].value;
  if (value == nullptr) {
    buffer = section_name_text(section.Name);
  } else {
    buffer.assign(HexDigits(static_cast<std::uint32_t>(section.*value), 8).view());
  }
  return buffer;
}

std::array<std::string, kSectionColumnCount> section_texts(const ImageSectionHeader& section) {
  std::array<std::string, kSectionColumnCount> texts;
  for (int column = 0; column < kSectionColumnCount; ++column) {
    section_cell_text(section, column, texts[static_cast<std::size_t>(column)]);
  }
  return texts;
}

}  // namespace twinlens
