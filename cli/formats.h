// The four output formats of twinlens-diff. Each turns finished results
// into one text; none of them reads a file or decides what differs.
//
// The machine formats (JSON, CSV) keep their shape whatever the options: the
// JSON schema is versioned (docs/twinlens-diff-json.md), the CSV columns are
// fixed.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "cli/report.h"

namespace twinlens::cli {

enum class Format { Text, Json, Csv, Markdown };

struct OutputOptions {
  Format format = Format::Text;
  bool colour = false;            // text only: differing rows in red
  bool only_differences = false;  // leave out the rows that do not count
  Options comparison;             // as the results were built with; the formats read --decode here
};

inline constexpr int kJsonSchemaVersion = 2;

// `results` are one per compared pair, or one per shown file.
std::string format_results(const std::vector<Result>& results, const OutputOptions& options);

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
  std::size_t different = 0;
  std::size_t only_in = 0;
  std::size_t skipped = 0;
  std::size_t trouble = 0;

  std::size_t compared() const { return same + different; }
  void count(EntryStatus status);
};

// A path inside a folder argument as printed: "DIR/sub/x.dll".
std::string path_in_folder(const std::string& folder, const std::string& path);

// An entry in the chosen format, on its own; empty when the format leaves it
// out. Called for many entries at once, from several threads.
std::string folder_entry_text(const FolderEntryReport& entry,
                              const std::array<std::string, 2>& folders,
                              const OutputOptions& options);

// Puts the entries' texts together in their order, with what comes before
// the first and after the last: one JSON document, one CSV table.
class FolderOutput {
 public:
  FolderOutput(std::array<std::string, 2> folders, const OutputOptions& options);
  std::string start() const;
  // Appends to `out` what to write for the next entry, given its text.
  void add(EntryStatus status, const std::string& text, std::string& out);
  std::string finish(const FolderSummary& summary);

 private:
  std::array<std::string, 2> folders_;
  OutputOptions options_;
  bool any_result_ = false;
  bool last_was_block_ = false;
  bool any_output_ = false;
  // JSON: the arrays that follow "results".
  std::string only_in_, skipped_, trouble_;
};

}  // namespace twinlens::cli
