// What twinlens-diff prints, before it is printed: each file's reading and
// its rows, one file alone (--show) or two side by side with what differs.
// A result is built whole and then handed to one of the output formats, so
// that a caller comparing many pairs can build one result per pair.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/fixed_containers.h"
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

  bool complete() const { return trouble.empty(); }
  bool pe32_plus() const { return reading.nt_headers64.has_value(); }
  // "PE32" or "PE32+": the layout of a file read in full.
  const char* layout() const { return pe32_plus() ? "PE32+" : "PE32"; }
};

inline constexpr ReadingRules kCommandReadingRules{/*import_directory_required=*/false,
                                                   /*pe32_plus_layout=*/true};

// `path` is the command-line argument, UTF-8 (on Windows converted from the
// wide command line).
FileReport read_file_report(const std::string& path);
FileReport read_file_report(const std::string& path, FileReader& file);  // an open file

// The reason a reading stopped, in the words of the command's messages.
std::string trouble_of(const HeaderReading& reading);
// The stop as a word for machine formats: "complete", "no-pe-signature", ...
const char* outcome_name(ReadStop stop);

enum class TableKind { DosHeader, FileHeader, OptionalHeader, DataDirectories, Sections };

const char* table_key(TableKind kind);    // "dos_header", ..., "sections"
const char* table_title(TableKind kind);  // "DOS header", ..., "Sections"
// The value columns of a table's rows, in the window's order.
const std::vector<std::string>& table_columns(TableKind kind);

// A file's texts in one row, one per column of its table: 1, 2 (a
// directory entry's address and size) or 6 (a section's).
using Cells = FixedList<ShortText, 6>;
// One item per file of a result: one shown, or two compared.
template <class T>
using PerFile = FixedList<T, 2>;

struct Row {
  ShortText name;
  // Per file: the row's texts in the table's columns, or nothing where the
  // file has no such row (BaseOfData of a PE32+ file, a missing section).
  PerFile<std::optional<Cells>> values;
  // Per file, with --decode: what the value means ("" where nothing is said).
  PerFile<std::string> meanings;
  // With --decode, for a differing flags field: "+NX_COMPAT -DYNAMIC_BASE".
  std::string change;
  bool differs = false;
  bool ignored = false;  // by --ignore or --reproducible

  bool counts() const { return differs && !ignored; }
};

struct Table {
  TableKind kind;
  std::vector<Row> rows;
};

struct Options {
  bool decode = false;
  bool sections_by_name = false;
  std::set<std::string> ignored;  // row names
};

// What --reproducible ignores: what two honest builds of one source differ in.
const std::set<std::string>& reproducible_ignored_rows();
// Every name --ignore accepts: the header fields of both layouts and the
// directory entries.
const std::set<std::string>& ignorable_row_names();
// Such names in the order their rows stand in the tables.
std::vector<std::string> in_row_order(const std::set<std::string>& names);

enum class Status { Same = 0, Different = 1, Trouble = 2 };

struct Result {
  std::vector<FileReport> files;  // one (shown) or two (compared)
  std::vector<Table> tables;      // empty when a file is in trouble
  bool sections_by_name = false;
  // Folder mode: a PE file beside a file that is none is a difference, not
  // trouble.
  bool lone_pe_file_differs = false;

  bool compared() const { return files.size() == 2; }
  bool trouble() const;
  // The file that is the only PE file of a compared pair (0 or 1) when the
  // other was read and is none; -1 otherwise.
  int lone_pe_file() const;
  std::size_t counted_differences() const;  // rows that differ and are not ignored
  std::size_t ignored_differences() const;
  // 0 no counted differences, 1 some, 2 a file in trouble: diff's statuses.
  // With lone_pe_file_differs, a lone PE file is a difference.
  Status status() const;
};

// Whether a reading found a PE file: an MZ header and the PE signature
// where it points, whether or not the rest could be read.
bool is_pe_file(const HeaderReading& reading);

Result show_file(FileReport file, const Options& options);
Result compare_files(FileReport one, FileReport two, const Options& options);

}  // namespace twinlens::cli
