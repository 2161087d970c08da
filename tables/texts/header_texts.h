// The header rows of one file: each field's standard name and its
// fixed-width hexadecimal text. The window's tables show them and the
// command line prints them, from this one source.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "pe/pe_records.h"

namespace twinlens {

struct FieldText {
  const char* name;
  std::string text;
};

std::vector<FieldText> dos_header_texts(const ImageDosHeader& header);              // 19 rows
std::vector<FieldText> file_header_texts(const ImageFileHeader& header);            // 7 rows
std::vector<FieldText> optional_header_texts(const ImageOptionalHeader32& header);  // 30 rows
// The PE32+ layout's 29 rows, which only the command line shows.
std::vector<FieldText> optional_header_texts(const ImageOptionalHeader64& header);

struct DirectoryTexts {
  std::string virtual_address;
  std::string size;
};
std::array<DirectoryTexts, kDataDirectoryCount> directory_texts(
    const std::array<ImageDataDirectory, kDataDirectoryCount>& directory);

}  // namespace twinlens
