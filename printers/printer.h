// How twinlens-diff prints what it found: one printer per output format, all
// behind one interface. A printer turns finished results and folder entries
// into text; none of them reads a file or decides what differs.
//
// The machine formats (JSON, CSV) keep their shape whatever the options: the
// JSON schema is versioned (docs/twinlens-diff-json.md), the CSV columns are
// fixed.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "comparison/model.h"

namespace twinlens::cli {

enum class Format { Text, Json, Csv, Markdown, JsonLines };

struct OutputOptions {
  Format format = Format::Text;
  bool colour = false;            // text only: differing rows in red
  bool only_differences = false;  // leave out the rows that do not count
  bool brief = false;             // text: a line per pair and its verdict
  bool records = false;           // --show --records: a line per file (JSON Lines or CSV)
  Options comparison;             // as the results were built with; printers read --decode here
};

class Printer {
 public:
  virtual ~Printer() = default;

  // Two files compared, or files shown: the whole output for `results`, one
  // per pair or per shown file. JSON records every file's outcome; the other
  // formats leave out the results they could not read (the trouble goes to
  // standard error alone), and print nothing when no result is left.
  virtual std::string results_text(const std::vector<Result>& results) const = 0;

  // Folder mode. What comes before the first entry.
  virtual std::string folder_start(const std::array<std::string, 2>& folders) const = 0;
  // An entry on its own; empty when the format leaves it out. Called for
  // many entries at once, from several threads.
  virtual std::string entry_text(const FolderEntryReport& entry,
                                 const std::array<std::string, 2>& folders) const = 0;
  // Puts the entries' texts together, on one thread, in the entries' order:
  // appends to `out` what to write for the next entry, given its text.
  virtual void add_entry(EntryStatus status, const std::string& text, std::string& out) = 0;
  // What comes after the last entry.
  virtual std::string folder_finish(const FolderSummary& summary) = 0;
};

std::unique_ptr<Printer> make_printer(const OutputOptions& options);

// Whether the format shows colour at all, and so whether the terminal is
// worth asking.
bool shows_colour(Format format);

}  // namespace twinlens::cli
