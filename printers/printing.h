// What twinlens-diff's printers share: the words for the model's tables and
// outcomes, the lines that more than one format prints, the people's formats
// (text and Markdown) put together one way, and each printer's maker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printers/printer.h"

namespace twinlens::cli {

std::unique_ptr<Printer> make_text_printer(const OutputOptions& options);
std::unique_ptr<Printer> make_json_printer(const OutputOptions& options);
std::unique_ptr<Printer> make_csv_printer(const OutputOptions& options);
std::unique_ptr<Printer> make_markdown_printer(const OutputOptions& options);
std::unique_ptr<Printer> make_html_printer(const OutputOptions& options);
std::unique_ptr<Printer> make_brief_printer(const OutputOptions& options);
std::unique_ptr<Printer> make_records_printer(const OutputOptions& options);

// ---- The model's tables and outcomes in words --------------------------------

const char* table_key(ReportTableKind kind);    // "dos_header", ..., "sections"
const char* table_title(ReportTableKind kind);  // "DOS header", ..., "Sections"
// A table's title in a result; for the sections of two files, how they are
// paired.
const char* table_title(ReportTableKind kind, const Result& result);
// The value columns of a table's rows, in the window's order.
const std::vector<std::string>& table_columns(ReportTableKind kind);
// The heading over the sections' names: "Name" paired by name, "#" by position.
const char* section_key_heading(const Result& result);
// The stop as a word for machine formats: "complete", "no-pe-signature", ...
const char* outcome_name(ReadStop stop);

// A CSV cell: quoted, with its quotes doubled, when it holds a comma, a quote
// or a line break.
std::string csv_field(const std::string& text);

// ---- Rows -------------------------------------------------------------------

// Whether a row is printed: all of them, or with --only-differences the ones
// that count.
bool shown(const Row& row, const OutputOptions& options);
std::vector<const Row*> shown_rows(const ReportTable& table, const OutputOptions& options);
// What a file's value means; empty without --decode.
std::string_view meaning_of(const Row& row, std::size_t file);
// Whether a table needs a column for the flags' changes.
bool any_change(const std::vector<Row>& rows);

template <class Texts>
std::string joined(const Texts& texts, const char* separator) {
  std::string text;
  for (auto it = texts.begin(); it != texts.end(); ++it) {
    if (it != texts.begin()) text += separator;
    text += *it;
  }
  return text;
}

// ---- Lines -------------------------------------------------------------------

// The results whose files could all be read: what every format but JSON prints.
std::vector<const Result*> results_read(const std::vector<Result>& results);
// "PE32", "PE32+, no import directory", or the trouble.
std::string file_summary(const FileReport& file);
// "File 1: PATH (PE32+)", or "File: PATH (...)" for a file shown alone; the
// path and the summary through `escaped` where given.
std::string file_line(const Result& result, std::size_t file,
                      std::string (*escaped)(const std::string&) = nullptr);
// "No differences", "1 row differs", "3 rows differ (1 ignored)", "2 rows
// differ; 40 bytes differ in 3 regions": the words between `emphasis`
// marks, the ignored ones after them.
std::string differences_text(const Result& result, const std::string& emphasis);
// ---- Structures ---------------------------------------------------------------

// The fields of a structure table a format prints: all, or with
// --only-differences the ones that count.
std::vector<const FieldRow*> shown_fields(const StructureTable& table,
                                          const OutputOptions& options);
// Whether a field row counts as a difference, or differs but is ignored:
// "!", "~" or " ".
char field_marker(const FieldRow& row);

// ---- Bytes ------------------------------------------------------------------

// The regions of a pair a format prints: those with differing bytes, or
// with --only-differences those whose differences count.
std::vector<const RegionComparison*> shown_regions(const Result& result,
                                                   const OutputOptions& options);
// "dos_stub", "section", "overlay", ...: a region's kind for machine formats.
const char* region_kind_key(RegionKind kind);
// "0x1400 bytes at 0x400", or "none" for a file without the region.
std::string span_text(const std::optional<FileSpan>& span);
// "3 bytes differ (1 ignored)"
std::string region_difference_text(const RegionComparison& region);

// "identical", "equivalent", "different"
const char* verdict_key(Verdict verdict);
// "Verdict: equivalent (every byte that differs is rebuild noise)."
std::string verdict_text(const Result& result);
// The kinds of rebuild noise whose bytes differ, in their order.
std::vector<Noise> noise_found(const ContentComparison& contents);
// What a kind of noise adds about the files: for the signature, how many
// each file carries ("file 1: none; file 2: 2 signatures"); else "".
std::string noise_detail(const ContentComparison& contents, Noise noise);

// "Only file 1 is a PE file": a pair the folder mode counts as different
// without rows.
std::string lone_pe_file_text(const Result& result);
// Whether folder mode leaves an entry out: a pair without differences, with
// --only-differences.
bool left_out(const FolderEntryReport& entry, const OutputOptions& options);
// "Only in DIR/sub: name", as diff says it.
std::string only_in_text(const FolderEntryReport& entry, const std::array<std::string, 2>& folders);
// "Pairs compared: 3 (2 same, 1 different). Only in one folder: ...".
std::string summary_text(const FolderSummary& summary);

// ---- The formats for people -------------------------------------------------

// Text and Markdown: results one after another, a blank line between them;
// of two folders, each pair's tables with a blank line around them, the
// files in one folder only standing together, then the summary.
class ReadablePrinter : public Printer {
 public:
  explicit ReadablePrinter(const OutputOptions& options) : options_(options) {}

  std::string results_text(const std::vector<Result>& results) const override;
  std::string folder_start(const std::array<std::string, 2>& folders) const override;
  std::string entry_text(const FolderEntryReport& entry,
                         const std::array<std::string, 2>& folders) const override;
  void add_entry(EntryStatus status, const std::string& text, std::string& out) override;
  std::string folder_finish(const FolderSummary& summary) override;

 protected:
  const OutputOptions& options() const { return options_; }

 private:
  // A result's files, tables and what differs.
  virtual std::string result_text(const Result& result) const = 0;
  // A line of the format for `text`: "Only in ...", the summary.
  virtual std::string only_in_line(const std::string& text) const = 0;
  virtual std::string summary_line(const std::string& text) const = 0;

  const OutputOptions options_;
  bool any_output_ = false;
  bool last_was_block_ = false;
};

}  // namespace twinlens::cli
