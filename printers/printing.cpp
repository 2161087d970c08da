/*
 * Turns the comparison model into the words the output formats share: fixed keys and titles for
 * tables, read outcomes, region kinds and verdicts, and whole lines for file headings, difference
 * counts, verdicts and folder summaries. Filtering helpers pick which rows, fields and regions
 * print, switched by only_differences. ReadablePrinter lays out the text-like formats:
 * results_text joins the results that read without trouble, while in folder mode entry_text makes
 * each entry's text, add_entry appends it with spacing decided by state kept between calls, and
 * folder_finish ends with the summary. Because of that state, entries go through add_entry in
 * order before folder_finish. Subclasses supply the result, "only in" and summary lines.
 */
#include "printers/printing.h"

#include <algorithm>
#include <cstdio>

#include "comparison/paths.h"
#include "tables/texts/section_texts.h"

namespace twinlens::cli {

// The kind's integer value indexes the array, so the keys must follow ReportTableKind's declared
// order, and the kind must be one of these five.
const char* table_key(ReportTableKind kind) {
  static const char* const keys[] = {"dos_header", "file_header", "optional_header",
                                     "data_directories", "sections"};
  return keys[static_cast<int>(kind)];
}

// Indexed the same way as table_key, so both arrays must keep the same order.
const char* table_title(ReportTableKind kind) {
  static const char* const titles[] = {"DOS header", "File header", "Optional header",
                                       "Data directories", "Sections"};
  return titles[static_cast<int>(kind)];
}

// Only the Sections table of a compared result names its pairing; a lone file's sections and every
// other table keep the plain title.
const char* table_title(ReportTableKind kind, const Result& result) {
  if (kind != ReportTableKind::Sections || !result.compared()) return table_title(kind);
  return result.sections_by_name ? "Sections, paired by name" : "Sections, paired by position";
}

const std::vector<std::string>& table_columns(ReportTableKind kind) {
  static const std::vector<std::string> value = {"Value"};
  static const std::vector<std::string> directory = {"VirtualAddress", "Size"};
  // The window's section columns, in its order, by their fields' names.
  static const std::vector<std::string> sections = [] {
    std::vector<std::string> names;
    for (const SectionColumn& column : kSectionColumns) names.push_back(column.field);
    return names;
  }();
  // Data directories get two columns and sections the section fields; every other kind gets a
  // single "Value" column.
  if (kind == ReportTableKind::DataDirectories) return directory;
  if (kind == ReportTableKind::Sections) return sections;
  return value;
}

const char* section_key_heading(const Result& result) {
  return result.sections_by_name ? "Name" : "#";
}

// Complete leaves the switch and reaches the final return, which also answers for any unlisted
// value, so a string is always returned.
const char* outcome_name(ReadStop stop) {
  switch (stop) {
    case ReadStop::CannotOpen:
      return "cannot-open";
    case ReadStop::ShorterThanDosHeader:
      return "shorter-than-dos-header";
    case ReadStop::NoMzSignature:
      return "no-mz-signature";
    case ReadStop::NtHeadersCutShort:
      return "nt-headers-cut-short";
    case ReadStop::NoPeSignature:
      return "no-pe-signature";
    case ReadStop::NoImportDirectory:
      return "no-import-directory";
    case ReadStop::SectionHeadersCutShort:
      return "section-headers-cut-short";
    case ReadStop::Complete:
      break;
  }
  return "complete";
}

// With only_differences off every row is shown; with it on, only rows whose counts() holds, so
// rows that differ but are ignored drop out.
bool shown(const Row& row, const OutputOptions& options) {
  return !options.only_differences || row.counts();
}

// The pointers refer into table.rows and stay valid only while that vector is alive and unchanged;
// the reserve covers the case where every row is shown.
std::vector<const Row*> shown_rows(const ReportTable& table, const OutputOptions& options) {
  std::vector<const Row*> rows;
  rows.reserve(table.rows.size());
  for (const Row& row : table.rows) {
    if (shown(row, options)) rows.push_back(&row);
  }
  return rows;
}

// An index past meanings, as when meanings is empty, gives an empty view instead of reading out of
// range; otherwise the view points into the row's own string.
std::string_view meaning_of(const Row& row, std::size_t file) {
  return file < row.meanings.size() ? std::string_view(row.meanings[file]) : std::string_view();
}

// True as soon as one row has a non-empty change text.
bool any_change(const std::vector<Row>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const Row& row) { return !row.change.empty(); });
}

// Skips every result whose trouble() holds; the pointers point into `results`.
std::vector<const Result*> results_read(const std::vector<Result>& results) {
  std::vector<const Result*> read;
  for (const Result& result : results) {
    if (!result.trouble()) read.push_back(&result);
  }
  return read;
}

// A file that did not read completely is described only by its trouble text.
std::string file_summary(const FileReport& file) {
  if (!file.complete()) return file.trouble;
  std::string summary = file.layout();
  if (!file.reading.has_import_directory) summary += ", no import directory";
  return summary;
}

// `file` indexes result.files unchecked; a null `escaped` leaves the text as it is. A compared
// result with file 0 gives "File 1: PATH (PE32+)".
std::string file_line(const Result& result, std::size_t file,
                      std::string (*escaped)(const std::string&)) {
  const FileReport& report = result.files[file];
  const auto as_printed = [escaped](const std::string& text) {
    return escaped ? escaped(text) : text;
  };
  return (result.compared() ? "File " + std::to_string(file + 1) + ": " : std::string("File: ")) +
         as_printed(report.path) + " (" + as_printed(file_summary(report)) + ")";
}

// Example: 2 counted rows, 40 counted bytes in 3 regions, 1 ignored row, no ignored bytes,
// emphasis "**" gives "**2 rows differ; 40 bytes differ in 3 regions** (1 ignored)". Without
// contents all byte counts are zero, so only rows are reported.
std::string differences_text(const Result& result, const std::string& emphasis) {
  const std::size_t rows = result.counted_differences();
  const std::size_t ignored_rows = result.ignored_differences();
  const std::uint64_t bytes = result.contents ? result.contents->counted_bytes() : 0;
  const std::uint64_t ignored_bytes = result.contents ? result.contents->ignored_bytes() : 0;
  const std::size_t regions = result.contents ? result.contents->counted_regions() : 0;
  std::string said;
  if (rows > 0) said = rows == 1 ? "1 row differs" : std::to_string(rows) + " rows differ";
  if (bytes > 0) {
    if (!said.empty()) said += "; ";
    said += (bytes == 1 ? std::string("1 byte differs") : std::to_string(bytes) + " bytes differ") +
            (regions == 1 ? " in 1 region" : " in " + std::to_string(regions) + " regions");
  }
  // Only the counted differences sit between the emphasis marks; the ignored counts follow outside
  // them.
  std::string text = emphasis + (said.empty() ? std::string("No differences") : said) + emphasis;
  // When rows and bytes are both ignored, both units are named; ignored rows alone get a bare
  // count, read against the rows text before it.
  if (ignored_rows > 0 && ignored_bytes > 0) {
    text += " (" + std::to_string(ignored_rows) + (ignored_rows == 1 ? " row and " : " rows and ") +
            std::to_string(ignored_bytes) + (ignored_bytes == 1 ? " byte" : " bytes") + " ignored)";
  } else if (ignored_rows > 0) {
    text += " (" + std::to_string(ignored_rows) + " ignored)";
  } else if (ignored_bytes > 0) {
    text += " (" + std::to_string(ignored_bytes) + (ignored_bytes == 1 ? " byte" : " bytes") +
            " ignored)";
  }
  return text;
}

// A result without contents gives no regions. Without only_differences, every region with any
// difference, ignored ones included, is listed; with it, only regions whose differences count.
// Regions with no difference are never listed.
std::vector<const RegionComparison*> shown_regions(const Result& result,
                                                   const OutputOptions& options) {
  std::vector<const RegionComparison*> regions;
  if (!result.contents) return regions;
  for (const RegionComparison& region : result.contents->regions) {
    if (options.only_differences ? region.counts() : region.any_difference()) {
      regions.push_back(&region);
    }
  }
  return regions;
}

std::vector<const FieldRow*> shown_fields(const StructureTable& table,
                                          const OutputOptions& options) {
  std::vector<const FieldRow*> rows;
  for (const FieldRow& row : table.rows) {
    if (!options.only_differences || row.counts()) rows.push_back(&row);
  }
  return rows;
}

// counts() is tested first, so a counted difference gives '!' even though it also differs; '~'
// marks an ignored difference, ' ' an equal field.
char field_marker(const FieldRow& row) {
  if (row.counts()) return '!';
  return row.differs ? '~' : ' ';
}

// Overlay and any unlisted value fall through to "overlay".
const char* region_kind_key(RegionKind kind) {
  switch (kind) {
    case RegionKind::DosHeader:
      return "dos_header";
    case RegionKind::DosStub:
      return "dos_stub";
    case RegionKind::NtHeaders:
      return "nt_headers";
    case RegionKind::SectionTable:
      return "section_table";
    case RegionKind::RestOfHeaders:
      return "rest_of_headers";
    case RegionKind::Section:
      return "section";
    case RegionKind::BetweenSections:
      return "between_sections";
    case RegionKind::Overlay:
      break;
  }
  return "overlay";
}

std::string span_text(const std::optional<FileSpan>& span) {
  if (!span) return "none";
  return hex_offset(span->size) + " bytes at " + hex_offset(span->offset);
}

// Example: 3 differing bytes with 1 ignored gives "3 bytes differ (1 ignored)"; with none ignored
// the parentheses are left off.
std::string region_difference_text(const RegionComparison& region) {
  std::string text = region.differing_bytes == 1
                         ? std::string("1 byte differs")
                         : std::to_string(region.differing_bytes) + " bytes differ";
  if (region.ignored_bytes > 0) {
    text += " (" + std::to_string(region.ignored_bytes) + " ignored)";
  }
  return text;
}

const char* verdict_key(Verdict verdict) {
  switch (verdict) {
    case Verdict::Identical:
      return "identical";
    case Verdict::Equivalent:
      return "equivalent";
    case Verdict::Different:
      break;
  }
  return "different";
}

// No verdict yields an empty string. Whenever a verdict exists, result.contents must be set,
// because it is dereferenced below.
std::string verdict_text(const Result& result) {
  const std::optional<Verdict> verdict = result.verdict();
  if (!verdict) return "";
  std::string text = std::string("Verdict: ") + verdict_key(*verdict);
  const ContentComparison& contents = *result.contents;
  switch (*verdict) {
    case Verdict::Identical:
      return text + " (every byte is the same).";
    case Verdict::Equivalent:
      return text + (contents.only_noise() ? " (every byte that differs is rebuild noise)."
                                           : " (every byte that differs is ignored).");
    case Verdict::Different:
      break;
  }
  // A different verdict whose differing bytes are all noise gets a hint: "Verdict: different.
  // Every byte that differs is rebuild noise: with --reproducible the files are equivalent."
  if (contents.only_noise()) {
    text +=
        ". Every byte that differs is rebuild noise: with --reproducible the files are "
        "equivalent";
  }
  return text + ".";
}

// The loop starts at index 1, so index 0 is never reported; each kind with a nonzero byte count is
// added in index order.
std::vector<Noise> noise_found(const ContentComparison& contents) {
  std::vector<Noise> found;
  for (std::size_t i = 1; i < kNoiseKinds; ++i) {
    if (contents.noise_bytes[i] > 0) found.push_back(static_cast<Noise>(i));
  }
  return found;
}

// lone_pe_file() is zero-based, so it is shifted to number files from one.
std::string lone_pe_file_text(const Result& result) {
  return "Only file " + std::to_string(result.lone_pe_file() + 1) + " is a PE file";
}

// Only pairs with status Same are dropped, and only under only_differences; every other entry is
// kept.
bool left_out(const FolderEntryReport& entry, const OutputOptions& options) {
  return entry.status == EntryStatus::Same && options.only_differences;
}

// entry.folder is one-based, so 1 or 2 picks the folder. The path is split at its last separator:
// a bare name gives "Only in A: name", while "sub" plus separator plus "x.dll" gives the folder
// joined with "sub" by path_in_folder, then ": x.dll".
std::string only_in_text(const FolderEntryReport& entry,
                         const std::array<std::string, 2>& folders) {
  const std::string& folder = folders[static_cast<std::size_t>(entry.folder - 1)];
  const std::size_t last = entry.path.rfind(kPathSeparator);
  if (last == std::string::npos) return "Only in " + folder + ": " + entry.path;
  return "Only in " + path_in_folder(folder, entry.path.substr(0, last)) + ": " +
         entry.path.substr(last + std::string_view(kPathSeparator).size());
}

// When bytes were compared, same pairs are split into identical and equivalent; otherwise one
// "same" count is given. The signed-digest sentence appears only when its count is nonzero.
std::string summary_text(const FolderSummary& summary) {
  const std::string same = summary.bytes_compared
                               ? std::to_string(summary.identical) + " identical, " +
                                     std::to_string(summary.equivalent) + " equivalent, "
                               : std::to_string(summary.same) + " same, ";
  return "Pairs compared: " + std::to_string(summary.compared()) + " (" + same +
         std::to_string(summary.different) +
         " different). Only in one folder: " + std::to_string(summary.only_in) +
         ". Skipped, not PE files: " + std::to_string(summary.skipped) +
         ". Trouble: " + std::to_string(summary.trouble) + "." +
         (summary.signed_not_matching > 0 ? " Signed files whose digest does not match: " +
                                                std::to_string(summary.signed_not_matching) + "."
                                          : "");
}

// Results with trouble are skipped; the ones kept are separated by a single newline.
std::string ReadablePrinter::results_text(const std::vector<Result>& results) const {
  std::string out;
  for (const Result* result : results_read(results)) {
    if (!out.empty()) out += '\n';
    out += result_text(*result);
  }
  return out;
}

// The readable formats print nothing before the first entry.
std::string ReadablePrinter::folder_start(const std::array<std::string, 2>&) const {
  return "";
}

// Same and Different pairs print their full result text, OnlyIn entries a single format line, and
// Skipped and Trouble entries empty text, which add_entry drops.
std::string ReadablePrinter::entry_text(const FolderEntryReport& entry,
                                        const std::array<std::string, 2>& folders) const {
  if (left_out(entry, options_)) return "";
  switch (entry.status) {
    case EntryStatus::Same:
    case EntryStatus::Different:
      return result_text(entry.result);
    case EntryStatus::OnlyIn:
      return only_in_line(only_in_text(entry, folders));
    case EntryStatus::Skipped:
    case EntryStatus::Trouble:
      break;
  }
  return "";
}

// A single line ending in its newline is not a block. Text with a newline before its end counts as
// one, and so does text with no newline, because npos + 1 wraps to zero.
void ReadablePrinter::add_entry(EntryStatus, const std::string& text, std::string& out) {
  if (text.empty()) return;
  const bool block = text.find('\n') + 1 < text.size();
  // A blank line goes before a block and after one, but consecutive single lines stand together;
  // nothing goes before the first output.
  if (any_output_ && (block || last_was_block_)) out += '\n';
  any_output_ = true;
  last_was_block_ = block;
  out += text;
}

// The blank line before the summary appears only if some entry was printed.
std::string ReadablePrinter::folder_finish(const FolderSummary& summary) {
  return (any_output_ ? "\n" : "") + summary_line(summary_text(summary));
}

// Only signature noise, with both files' counts known, has a detail; for counts 0 and 2 it reads
// "file 1: no signature; file 2: 2 signatures".
std::string noise_detail(const ContentComparison& contents, Noise noise) {
  if (noise != Noise::Signature || !contents.signatures[0] || !contents.signatures[1]) return "";
  std::string text;
  for (std::size_t f = 0; f < 2; ++f) {
    const std::size_t count = *contents.signatures[f];
    text += (f == 0 ? "file 1: " : "; file 2: ") +
            (count == 0 ? std::string("no signature")
                        : std::to_string(count) + (count == 1 ? " signature" : " signatures"));
  }
  return text;
}

}  // namespace twinlens::cli
