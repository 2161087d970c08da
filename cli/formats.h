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

#include "cli/model.h"

namespace twinlens::cli {

enum class Format { Text, Json, Csv, Markdown };

struct OutputOptions {
  Format format = Format::Text;
  bool colour = false;            // text only: differing rows in red
  bool only_differences = false;  // leave out the rows that do not count
  Options comparison;             // as the results were built with; the formats read --decode here
};

inline constexpr int kJsonSchemaVersion = 2;

const char* table_key(ReportTableKind kind);    // "dos_header", ..., "sections"
const char* table_title(ReportTableKind kind);  // "DOS header", ..., "Sections"
// The value columns of a table's rows, in the window's order.
const std::vector<std::string>& table_columns(ReportTableKind kind);
// The stop as a word for machine formats: "complete", "no-pe-signature", ...
const char* outcome_name(ReadStop stop);

// `results` are one per compared pair, or one per shown file.
std::string format_results(const std::vector<Result>& results, const OutputOptions& options);

// ---- Folder mode ------------------------------------------------------------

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
