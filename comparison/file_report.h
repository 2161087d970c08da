// One file as twinlens-diff reads it, and why a reading stopped short.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pe/file_reader.h"
#include "pe/header_reading.h"

namespace twinlens::cli {

// One file as the command reads it: in full even without an import
// directory, and in the PE32+ layout when its Magic says so.
struct FileReport {
  std::string path;  // as the user gave it, UTF-8 where the platform allows
  HeaderReading reading;
  // Why the file has no rows ("not a PE file: no PE signature at offset
  // 0x80"); empty when the reading is complete.
  std::string trouble;
  // Where the file's own fields put things elsewhere than the window reads
  // them, said once per file.
  std::vector<std::string> notes;

  bool complete() const { return trouble.empty(); }
  bool pe32_plus() const { return reading.nt_headers64.has_value(); }
  // "PE32" or "PE32+": the layout of a file read in full.
  const char* layout() const { return pe32_plus() ? "PE32+" : "PE32"; }
};

inline constexpr ReadingRules kCommandReadingRules{/*import_directory_required=*/false,
                                                   /*pe32_plus_layout=*/true,
                                                   /*layout_from_header_fields=*/true};

// `path` is the command-line argument, UTF-8 (on Windows converted from the
// wide command line).
FileReport read_file_report(const std::string& path);
FileReport read_file_report(const std::string& path, FileReader& file);  // an open file

// A file read and kept open, for a comparison of its bytes.
struct OpenFile {
  FileReport report;
  std::unique_ptr<FileReader> reader;  // nullptr when it could not be opened
};
OpenFile open_file_report(const std::string& path);

// An offset, a size or an address as the command's texts give them: "0x1A00",
// as the readers' notes do (pe/image/little_endian.h's hex_text).
std::string hex_offset(std::uint64_t offset);

// The reason a reading stopped, in the words of the command's messages.
std::string trouble_of(const HeaderReading& reading);

// Whether a reading found a PE file: an MZ header and the PE signature
// where it points, whether or not the rest could be read.
bool is_pe_file(const HeaderReading& reading);

}  // namespace twinlens::cli
