// What twinlens-diff finds, before anything is printed: each file's rows,
// one file alone (--show) or two side by side with what differs, and in
// folder mode what each entry is. A result is built whole and then handed to
// a printer, so that a caller comparing many pairs can build one result per
// pair.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "comparison/contents.h"
#include "comparison/file_report.h"
#include "comparison/fixed_containers.h"
#include "comparison/structures.h"

namespace twinlens::cli {

// The tables of a result, in the order they stand in it.
enum class ReportTableKind { DosHeader, FileHeader, OptionalHeader, DataDirectories, Sections };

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

struct ReportTable {
  ReportTableKind kind;
  std::vector<Row> rows;
};

struct Options {
  bool decode = false;
  bool sections_by_name = false;
  std::set<std::string> ignored;  // row names
  bool headers_only = false;      // the header rows alone, not every byte
  bool reproducible = false;      // rebuild noise does not count
  // Only what a pair is (--brief): files whose every byte is equal have
  // their structures neither decoded nor tabled.
  bool verdict_only = false;
};

// --reproducible: rebuild noise does not count, in the bytes and the
// structures' fields, nor the rows reproducible_ignored_rows() names.
void leave_out_rebuild_noise(Options& options);
// Every name --ignore accepts: the header fields of both layouts and the
// directory entries.
const std::set<std::string>& ignorable_row_names();
// Such names in the order their rows stand in the tables.
std::vector<std::string> in_row_order(const std::set<std::string>& names);

enum class Status { Same = 0, Different = 1, Trouble = 2 };

// What a comparison of every byte concludes: identical (every byte equal),
// equivalent (the bytes that differ are all ignored, with --reproducible
// because they are rebuild noise) or different.
enum class Verdict { Identical, Equivalent, Different };

struct Result {
  std::vector<FileReport> files;    // one (shown) or two (compared)
  std::vector<ReportTable> tables;  // empty when a file is in trouble
  // Two files compared byte for byte (unless --headers-only); nothing for a
  // file shown alone or a file in trouble.
  std::optional<ContentComparison> contents;
  // The structures that tell builds apart, decoded (when the files were
  // read whole): the debug directory, the Rich header, the signature.
  std::vector<StructureTable> structures;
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
  // 0 no counted differences, 1 some (rows or bytes), 2 a file in trouble:
  // diff's statuses. With lone_pe_file_differs, a lone PE file is a
  // difference.
  Status status() const;
  // For two files whose bytes were compared; nothing otherwise.
  std::optional<Verdict> verdict() const;
};

Result show_file(FileReport file, const Options& options);
// The same, with the structures of the open file decoded.
Result show_file(FileReport file, FileReader& reader, const Options& options);
// The header rows of two files side by side.
Result compare_files(FileReport one, FileReport two, const Options& options);
// The same, and every byte of the two open files, region by region.
Result compare_files(FileReport one, FileReader& one_file, FileReport two, FileReader& two_file,
                     const Options& options);

// ---- Folder mode ------------------------------------------------------------

enum class EntryStatus {
  Same,       // a pair of PE files without differences that count
  Different,  // a pair of PE files with some, or a PE file beside one that is none
  OnlyIn,     // a PE file in one folder only
  Skipped,    // no PE file on either side
  Trouble,    // a file or folder that could not be read
};

// One entry of a folder comparison.
struct FolderEntryReport {
  EntryStatus status = EntryStatus::Trouble;
  // The path inside the folders, as printed: names by printable_name,
  // joined by the platform's separator. Empty for a folder argument itself.
  std::string path;
  int folder = 0;      // OnlyIn, Trouble: which folder, 1 or 2
  Result result;       // Same, Different: the pair, its files named by their printed paths
  std::string layout;  // OnlyIn: "PE32" or "PE32+"
  std::array<std::string, 2>
      reasons;  // Skipped: each side's ("" where absent); Trouble: [folder - 1]
};

struct FolderSummary {
  std::size_t same = 0;
  // Of the pairs that are the same, by their bytes' verdict (none with
  // --headers-only).
  std::size_t identical = 0;
  std::size_t equivalent = 0;
  std::size_t different = 0;
  std::size_t only_in = 0;
  std::size_t skipped = 0;
  std::size_t trouble = 0;
  // Files of the compared pairs that are signed with a signature whose
  // digest does not match them (each file of a pair counted).
  std::size_t signed_not_matching = 0;
  bool bytes_compared = true;  // false with --headers-only

  std::size_t compared() const { return same + different; }
  void count(EntryStatus status, std::optional<Verdict> verdict = std::nullopt,
             std::size_t not_matching = 0);
};

// A path inside a folder argument as printed: "DIR/sub/x.dll".
std::string path_in_folder(const std::string& folder, const std::string& path);

}  // namespace twinlens::cli
