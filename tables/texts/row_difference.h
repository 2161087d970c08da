// When two files' rows differ: the one rule the window's comparison and the
// command line share. Texts are compared byte for byte, letter case
// included; an empty text equals only an empty text.
#pragma once

#include <string_view>

#include "tables/texts/header_texts.h"

namespace twinlens {

inline bool texts_differ(std::string_view one, std::string_view two) {
  return one != two;
}

// A directory row differs when its RVAs differ, else when its sizes differ.
inline bool directory_rows_differ(const DirectoryTexts& one, const DirectoryTexts& two) {
  return texts_differ(one.virtual_address, two.virtual_address) || texts_differ(one.size, two.size);
}

}  // namespace twinlens
