// The HTML format: one self-contained page to look at, a comparison's map
// and its tables (report/ draws them); for two folders, one page with a row
// and a small map per pair and each pair's details on demand. This printer
// only turns results into the report's plain data.
#include <algorithm>
#include <cctype>

#include "printers/printing.h"
#include "report/html.h"
#include "report/page.h"

namespace twinlens::cli {
namespace {

using report::Mark;

// Stands for an entry's anchors' prefix until add_entry numbers it: entries
// are made on several threads, in no order. Text from a file never holds
// the byte raw (it is escaped to "\x01").
constexpr char kEntryPrefix = '\x01';

// A row or region that counts as a difference is Differs. One that differs without counting is
// Ignored. One with no difference at all is Same. For example, counts false and differs true gives
// Ignored.
Mark mark_of(bool counts, bool differs) {
  if (counts) return Mark::Differs;
  return differs ? Mark::Ignored : Mark::Same;
}

// The five header regions share one band kind. Overlay, and any value the switch does not name,
// fall through to an Overlay band.
report::BandKind band_kind(RegionKind kind) {
  switch (kind) {
    case RegionKind::DosHeader:
    case RegionKind::DosStub:
    case RegionKind::NtHeaders:
    case RegionKind::SectionTable:
    case RegionKind::RestOfHeaders:
      return report::BandKind::Headers;
    case RegionKind::Section:
      return report::BandKind::Section;
    case RegionKind::BetweenSections:
      return report::BandKind::Gap;
    case RegionKind::Overlay:
      break;
  }
  return report::BandKind::Overlay;
}

// The checks run in order of precedence. A noise range is drawn as Noise even when it is also
// ignored. An ignored range is drawn as Ignored even when it lies in one file only. Only a range
// with an offset in both files, and neither noise nor ignored, is Changed.
report::RangeKind range_kind(const DifferingRange& range) {
  if (range.noise != Noise::None) return report::RangeKind::Noise;
  if (range.ignored) return report::RangeKind::Ignored;
  if (!range.offsets[0] || !range.offsets[1]) return report::RangeKind::OnlyOne;
  return report::RangeKind::Changed;
}

// Indexes are shown from 1. Region index 0 under prefix "p2-" gives "p2-region-1", and its third
// range (index 2) gives "p2-region-1-3". The map's band and range targets and the regions and
// ranges tables' row ids are built from these same two functions, so a click on the map lands on
// the matching row.
std::string region_anchor(const std::string& prefix, std::size_t region) {
  return prefix + "region-" + std::to_string(region + 1);
}

std::string range_anchor(const std::string& prefix, std::size_t region, std::size_t range) {
  return region_anchor(prefix, region) + "-" + std::to_string(range + 1);
}

// Each file's size: where its last region ends (the regions hold every byte).
std::array<std::optional<std::uint64_t>, 2> file_sizes(const Result& result) {
  // Both sizes stay unset when the result has no byte comparison. A file with no span in any
  // region also keeps its size unset.
  std::array<std::optional<std::uint64_t>, 2> sizes;
  if (!result.contents) return sizes;
  for (const RegionComparison& region : result.contents->regions) {
    for (std::size_t f = 0; f < 2; ++f) {
      // value_or(0) seeds the maximum on a file's first span, so the size is the largest end over
      // all regions, not the end of the region listed last.
      if (region.spans[f]) sizes[f] = std::max(sizes[f].value_or(0), region.spans[f]->end());
    }
  }
  return sizes;
}

// Needs result.contents to be set, since it is read without a check. Each caller tests it first.
// Bands follow the regions one for one and in the same order, so a range's band field is the index
// of its region.
report::Map map_of(const Result& result, const std::string& prefix) {
  report::Map map;
  const auto sizes = file_sizes(result);
  // A file with no size known is drawn with size 0.
  for (std::size_t f = 0; f < 2; ++f) map.sizes[f] = sizes[f].value_or(0);
  const std::vector<RegionComparison>& regions = result.contents->regions;
  for (std::size_t r = 0; r < regions.size(); ++r) {
    const RegionComparison& region = regions[r];
    report::MapBand& band = map.bands.emplace_back();
    band.name = region.name;
    band.kind = band_kind(region.kind);
    for (std::size_t f = 0; f < 2; ++f) {
      if (region.spans[f])
        band.spans[f] = report::MapSpan{region.spans[f]->offset, region.spans[f]->size};
    }
    band.differs = region.any_difference();
    // Only a band whose region has any difference links to its row, matching the regions table,
    // where only such rows get an anchor. Every range links to its own row.
    if (band.differs) band.target = region_anchor(prefix, r);
    for (std::size_t i = 0; i < region.ranges.size(); ++i) {
      const DifferingRange& range = region.ranges[i];
      report::MapRange& drawn = map.ranges.emplace_back();
      drawn.band = r;
      drawn.offsets = range.offsets;
      drawn.length = range.length;
      drawn.kind = range_kind(range);
      drawn.in = range.in;
      drawn.target = range_anchor(prefix, r, i);
    }
  }
  return map;
}

// A file lacking the row shows "-". Otherwise the row's values are joined by spaces, and the
// meaning, when there is one, follows after two spaces.
std::string value_text(const Row& row, std::size_t file) {
  const auto& value = row.values[file];
  if (!value) return "-";
  std::string text = joined(*value, " ");
  const std::string_view meaning = meaning_of(row, file);
  if (!meaning.empty()) text += "  " + std::string(meaning);
  return text;
}

// A pair's page stays near a megabyte at most, whatever the files: its
// tables' rows take at most about this many bytes. Rows that differ go in
// first, up to kDifferingRowsShown a table; rows the same in both files
// then fill what is left, in the tables' order. What does not fit is
// counted under its table, never dropped unsaid.
constexpr std::size_t kPageRowBytes = 768 * 1024;
// This cap keeps even differing rows bounded. Past 2000 in one table, they are counted in the note
// instead of shown.
constexpr std::size_t kDifferingRowsShown = 2000;

// An estimate of the row's HTML, not its exact size: 48 bytes plus the id for the row and its
// mark, and 9 per cell plus the cell's escaped text. For example, id "x" with cells "ab" and "c",
// if escaping leaves them unchanged, gives 48+1+9+2+9+1 = 70.
std::size_t row_bytes(const report::TableRow& row) {
  std::size_t bytes = 48 + row.id.size();  // the row's and the mark's markup
  for (const std::string& cell : row.cells) bytes += 9 + report::html_text(cell).size();
  return bytes;
}

// Works in two passes. The first adds up the bytes of the differing rows to be kept, up to the cap
// in each table, across all tables. Those rows are kept even when they alone pass kPageRowBytes.
// The second pass then lets Same rows take only what is left, first come first served in table
// order.
void fit_rows(std::vector<report::Table>& tables) {
  std::size_t used = 0;
  std::vector<std::size_t> differing(tables.size());
  for (std::size_t t = 0; t < tables.size(); ++t) {
    for (const report::TableRow& row : tables[t].rows) {
      // Rows past the cap are not added up, since the second pass drops them.
      if (row.mark == Mark::Same || differing[t] == kDifferingRowsShown) continue;
      ++differing[t];
      used += row_bytes(row);
    }
  }
  for (report::Table& table : tables) {
    std::size_t differing_kept = 0, differing_left = 0, same_left = 0;
    std::vector<report::TableRow> kept;
    for (report::TableRow& row : table.rows) {
      if (row.mark != Mark::Same) {
        if (differing_kept == kDifferingRowsShown) {
          ++differing_left;
          continue;
        }
        ++differing_kept;
      } else {
        const std::size_t bytes = row_bytes(row);
        // The test is made row by row and does not stop at the first misfit. A later, shorter Same
        // row can still be kept after a longer one was dropped.
        if (used + bytes > kPageRowBytes) {
          ++same_left;
          continue;
        }
        used += bytes;
      }
      kept.push_back(std::move(row));
    }
    table.rows = std::move(kept);
    // A table that lost no rows keeps its note unchanged.
    if (differing_left + same_left == 0) continue;
    std::string note;
    if (differing_left > 0) {
      note += std::to_string(differing_left) +
              (differing_left == 1 ? " more row that differs" : " more rows that differ");
    }
    if (same_left > 0) {
      if (!note.empty()) note += " and ";
      note += std::to_string(same_left) +
              (same_left == 1 ? " row the same in both files" : " rows the same in both files");
    }
    // The verb agrees with the total left out. For example, 1 and 0 gives "1 more row that differs
    // is left out…". 2 and 1 gives "2 more rows that differ and 1 row the same in both files are
    // left out…".
    note += differing_left + same_left == 1 ? " is" : " are";
    note += " left out to keep the page small; --format=text lists every row.";
    // Appended after any existing note, such as the only-differences note, with a space between
    // them.
    table.note += (table.note.empty() ? "" : " ") + note;
  }
}

std::string capitalised(std::string text) {
  // toupper takes the byte as unsigned char, so that a non-ASCII first byte is not passed as a
  // negative value.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// entry_text is const and may run on many threads at once. entries_ is the only state that
// changes, and only add_entry changes it, on one thread.
class HtmlPrinter : public Printer {
 public:
  explicit HtmlPrinter(const OutputOptions& options) : options_(options) {}

  std::string results_text(const std::vector<Result>& results) const override {
    std::vector<report::PairView> pairs;
    for (const Result* result : results_read(results)) {
      // The index is the result's position among the readable results, so the "pN-" anchors number
      // the pairs the page shows, not the pairs given.
      pairs.push_back(pair_view(*result, options_.only_differences, pairs.size(), results));
    }
    if (pairs.empty()) return "";
    return report::pairs_page(pairs);
  }

  std::string folder_start(const std::array<std::string, 2>& folders) const override {
    return report::folder_page_start(folders[0], folders[1]);
  }

  std::string entry_text(const FolderEntryReport& entry,
                         const std::array<std::string, 2>&) const override {
    // With --only-differences, what the text format prints: no pairs
    // without differences, no files that are not PE files.
    if (left_out(entry, options_)) return "";
    // Pairs that were skipped are dropped here too, beyond what left_out drops.
    if (options_.only_differences && entry.status == EntryStatus::Skipped) return "";
    report::FolderRow row;
    row.path = entry.path;
    switch (entry.status) {
      case EntryStatus::Same:
      case EntryStatus::Different: {
        const Result& result = entry.result;
        const std::optional<Verdict> verdict = result.verdict();
        const bool different = entry.status == EntryStatus::Different;
        // For a pair that is not different, the verdict word is shown when there is one, and
        // "same" otherwise.
        row.status = different ? "different" : verdict ? verdict_key(*verdict) : "same";
        // Each status gets a number: different 0, trouble 1, only in one folder 2, equivalent 3,
        // any other pair not different 4, skipped 5.
        row.rank = different ? 0 : verdict == Verdict::Equivalent ? 3 : 4;
        // A pair that is not different still gets Ignored when some of its differences were
        // ignored, or when its verdict is Equivalent.
        row.mark = different ? Mark::Differs
                   : result.ignored_differences() > 0 || (verdict == Verdict::Equivalent)
                       ? Mark::Ignored
                       : Mark::Same;
        row.sizes = file_sizes(result);
        if (result.contents) {
          row.differing_bytes = result.contents->differing_bytes();
          // The placeholder byte stands where the anchors' prefix goes. add_entry swaps it for
          // this entry's number once the entries are in order.
          row.map = map_of(result, std::string(1, kEntryPrefix));
        }
        // In a folder's page only what differs: all rows of thousands of
        // pairs would make a page too large to open.
        std::vector<Result> none;
        // The details always keep only what differs. Index 0 and an empty list leave the prefix to
        // the placeholder passed in.
        row.details = pair_view(result, true, 0, none, std::string(1, kEntryPrefix));
        break;
      }
      case EntryStatus::OnlyIn:
        row.status = "only in " + std::to_string(entry.folder);
        row.rank = 2;
        row.mark = Mark::Differs;
        row.note = entry.layout;
        break;
      case EntryStatus::Skipped:
        row.status = "skipped";
        row.rank = 5;
        for (std::size_t f = 0; f < 2; ++f) {
          if (entry.reasons[f].empty()) continue;
          if (!row.note.empty()) row.note += "; ";
          row.note += std::to_string(f + 1) + ": " + entry.reasons[f];
        }
        break;
      case EntryStatus::Trouble:
        row.status = "trouble";
        row.rank = 1;
        row.mark = Mark::Differs;
        // Folder 2 reads the second reason. Folder 1, or any value below 1, reads the first.
        row.note = entry.reasons[static_cast<std::size_t>(std::max(entry.folder, 1) - 1)];
        break;
    }
    return report::folder_row(row, std::string(1, kEntryPrefix));
  }

  // Numbers the non-empty entries from 1 in call order and writes "eN-" over each placeholder
  // byte. An empty text takes no number. For example, the third non-empty entry's placeholder
  // followed by "region-1" becomes "e3-region-1".
  void add_entry(EntryStatus, const std::string& text, std::string& out) override {
    if (text.empty()) return;
    const std::string prefix = "e" + std::to_string(++entries_) + "-";
    std::size_t from = 0;
    for (std::size_t at = text.find(kEntryPrefix); at != std::string::npos;
         at = text.find(kEntryPrefix, from)) {
      out.append(text, from, at - from);
      out += prefix;
      from = at + 1;
    }
    // Copies what follows the last placeholder, or the whole text when it has none.
    out.append(text, from, std::string::npos);
  }

  std::string folder_finish(const FolderSummary& summary) override {
    return report::folder_page_finish(summary_text(summary));
  }

 private:
  report::PairView pair_view(const Result& result, bool only_differences, std::size_t index,
                             const std::vector<Result>& results,
                             const std::string& given_prefix = "") const;

  const OutputOptions options_;
  std::size_t entries_ = 0;
};

// A given prefix always wins. Without one, the prefix is "pN-" when more than one result was read,
// so index 1 gives "p2-". A single pair's anchors get no prefix.
report::PairView HtmlPrinter::pair_view(const Result& result, bool only_differences,
                                        std::size_t index, const std::vector<Result>& results,
                                        const std::string& given_prefix) const {
  // Several pairs on one page: each one's anchors apart, as the page numbers them.
  const std::string prefix = !given_prefix.empty() ? given_prefix
                             : results_read(results).size() > 1
                                 ? "p" + std::to_string(index + 1) + "-"
                                 : std::string();
  // A copy whose only_differences follows the argument, so shown_rows and shown_fields keep folder
  // details to differences whatever the printer's own options.
  OutputOptions shown_options = options_;
  shown_options.only_differences = only_differences;
  const std::size_t files = result.files.size();
  report::PairView view;
  for (std::size_t f = 0; f < files; ++f) {
    if (f > 0) view.title += " and ";
    view.title += result.files[f].path;
    view.files.push_back(file_line(result, f));
    for (const std::string& note : result.files[f].notes) {
      // Notes are labelled by file only when there are two files.
      view.notes.push_back(files == 2 ? "File " + std::to_string(f + 1) + ": " + note : note);
    }
  }

  // A different pair with trouble says why through its lone PE file. A compared pair without
  // trouble gets its verdict word. Any other result, such as one shown file, gets no verdict line.
  if (result.status() == Status::Different && result.trouble()) {
    view.verdict = "Different: " + lone_pe_file_text(result) + ".";
    view.verdict_mark = Mark::Differs;
  } else if (result.compared() && !result.trouble()) {
    const std::optional<Verdict> verdict = result.verdict();
    const std::string word = verdict                           ? verdict_key(*verdict)
                             : result.status() == Status::Same ? "same"
                                                               : "different";
    view.verdict = capitalised(word) + ": " + differences_text(result, "") + ".";
    // A same pair is marked Ignored when differences were ignored or some bytes still differ.
    view.verdict_mark = result.status() == Status::Different ? Mark::Differs
                        : result.ignored_differences() > 0 ||
                                (result.contents && result.contents->differing_bytes() > 0)
                            ? Mark::Ignored
                            : Mark::Same;
    // The verdict's reason, where it says more than the word.
    if (verdict && verdict_text(result) != "Verdict: " + word + "." &&
        *verdict != Verdict::Identical) {
      view.notes.push_back(verdict_text(result));
    }
  }
  // No map with only_differences, so folder details never carry one. The folder row gets its own
  // map from entry_text.
  if (result.contents && !only_differences) view.map = map_of(result, prefix);
  // Code matched across moves, once the comparison finds it, adds its
  // functions' table here and draws its ranges as RangeKind::Moved.

  const std::string left_out_note =
      only_differences ? "Only the rows that differ and count are shown." : "";
  for (const ReportTable& table : result.tables) {
    report::Table& out = view.tables.emplace_back();
    out.id = table_key(table.kind);
    out.title = table_title(table.kind, result);
    // The mark column is shown only when two files are compared.
    out.marks = files == 2;
    out.note = left_out_note;
    const bool change = any_change(table.rows);
    // As the text format: a header field's value per file; a directory
    // entry's two values per file; a section a line per file.
    const bool sections = table.kind == ReportTableKind::Sections;
    // Every table other than sections and data directories lists header fields, one value per
    // file.
    const bool header = !sections && table.kind != ReportTableKind::DataDirectories;
    const std::vector<std::string>& columns = table_columns(table.kind);
    // For example, two files and a data directory table with columns a and b give: Entry, File 1
    // a, File 1 b, File 2 a, File 2 b.
    out.columns.push_back(sections ? section_key_heading(result) : header ? "Field" : "Entry");
    if (sections) {
      if (files == 2) out.columns.push_back("File");
      out.columns.insert(out.columns.end(), columns.begin(), columns.end());
    } else {
      for (std::size_t f = 0; f < files; ++f) {
        const std::string file = files == 1 ? "" : "File " + std::to_string(f + 1);
        if (header) {
          out.columns.push_back(files == 1 ? "Value" : file);
        } else {
          for (const std::string& column : columns) {
            out.columns.push_back(files == 1 ? column : file + " " + column);
          }
        }
      }
    }
    if (change) out.columns.push_back("Change");
    for (const Row* row : shown_rows(table, shown_options)) {
      const Mark mark = mark_of(row->counts(), row->differs);
      if (sections) {
        // A section takes one line per file. The name and the change appear on the first line
        // only. A file lacking the section shows "(none)" in the first column and blanks after it.
        for (std::size_t f = 0; f < files; ++f) {
          report::TableRow& line = out.rows.emplace_back();
          line.mark = mark;
          line.cells.push_back(f == 0 ? row->name.str() : "");
          if (files == 2) line.cells.push_back(std::to_string(f + 1));
          const auto& value = row->values[f];
          for (std::size_t c = 0; c < columns.size(); ++c) {
            line.cells.push_back(value && c < value->size() ? (*value)[c].str()
                                 : c == 0                   ? "(none)"
                                                            : "");
          }
          if (change) line.cells.push_back(f == 0 ? row->change : "");
        }
        continue;
      }
      report::TableRow& line = out.rows.emplace_back();
      line.mark = mark;
      line.cells.push_back(row->name.str());
      for (std::size_t f = 0; f < files; ++f) {
        if (header) {
          line.cells.push_back(value_text(*row, f));
          continue;
        }
        const auto& value = row->values[f];
        for (std::size_t c = 0; c < columns.size(); ++c) {
          // A file lacking a directory entry shows "-" in each of its columns.
          line.cells.push_back(value && c < value->size() ? (*value)[c].str() : "-");
        }
      }
      if (change) line.cells.push_back(row->change);
    }
    // A table with no rows left to show is dropped rather than drawn empty.
    if (out.rows.empty()) view.tables.pop_back();
  }

  for (const StructureTable& table : result.structures) {
    report::Table& out = view.tables.emplace_back();
    out.id = std::string("structure-") + table.key;
    out.title = table.title;
    out.marks = files == 2;
    out.note = left_out_note;
    out.columns.push_back("Field");
    for (std::size_t f = 0; f < files; ++f) {
      out.columns.push_back(files == 1 ? "Value" : "File " + std::to_string(f + 1));
    }
    out.columns.push_back("Why");
    for (const FieldRow* row : shown_fields(table, shown_options)) {
      report::TableRow& line = out.rows.emplace_back();
      line.mark = mark_of(row->counts(), row->differs);
      line.cells.push_back(row->name);
      for (std::size_t f = 0; f < files; ++f) {
        line.cells.push_back(row->values[f] ? *row->values[f] : "-");
      }
      line.cells.push_back(row->note);
    }
    if (out.rows.empty()) view.tables.pop_back();
  }

  // Without a byte comparison only the field tables exist, and they are still trimmed to the
  // page's budget.
  if (!result.contents) {
    fit_rows(view.tables);
    return view;
  }
  const ContentComparison& contents = *result.contents;

  if (!noise_found(contents).empty()) {
    report::Table& out = view.tables.emplace_back();
    out.id = "noise";
    out.title = "Rebuild noise";
    out.marks = false;
    out.columns = {"What", "Bytes", "Why"};
    for (Noise noise : noise_found(contents)) {
      const NoiseInfo& info = noise_info(noise);
      std::string why = info.why;
      // The remedy is added after "; " only when it is not empty.
      if (*info.remedy != '\0') why += std::string("; ") + info.remedy;
      out.rows.push_back(
          {Mark::Same,
           {info.what, std::to_string(contents.noise_bytes[static_cast<std::size_t>(noise)]), why},
           ""});
    }
  }

  // A reference into view.tables. It stays valid while only ranges, a separate table, grows in the
  // loop. It must not be used after the pop_back below. Ranges is pushed last, so it follows the
  // regions table.
  report::Table& regions = view.tables.emplace_back();
  regions.id = "regions";
  regions.title = "Byte regions";
  regions.note = left_out_note;
  regions.columns = {"Region", "File 1", "File 2", "Differing bytes", "SHA-256 1", "SHA-256 2"};
  report::Table ranges;
  ranges.id = "ranges";
  ranges.title = "Differing ranges";
  ranges.columns = {"Region", "Offset 1", "Offset 2", "RVA", "Length", "Kind", "In"};
  std::string left_out;
  for (std::size_t r = 0; r < contents.regions.size(); ++r) {
    const RegionComparison& region = contents.regions[r];
    // With only_differences, a region that does not count is skipped together with its ranges.
    if (only_differences ? !region.counts() : false) continue;
    regions.rows.push_back(
        {mark_of(region.counts(), region.any_difference()),
         {region.name, span_text(region.spans[0]), span_text(region.spans[1]),
          std::to_string(region.differing_bytes) +
              (region.ignored_bytes > 0 ? " (" + std::to_string(region.ignored_bytes) + " ignored)"
                                        : ""),
          region.sha256[0], region.sha256[1]},
         region.any_difference() ? region_anchor(prefix, r) : ""});
    for (std::size_t i = 0; i < region.ranges.size(); ++i) {
      const DifferingRange& range = region.ranges[i];
      std::vector<std::string> cells = {region.name};
      for (const auto& offset : range.offsets) cells.push_back(offset ? hex_offset(*offset) : "-");
      cells.push_back(range.rva ? hex_offset(*range.rva) : "-");
      cells.push_back(std::to_string(range.length));
      cells.push_back(report::range_kind_title(range_kind(range)));
      cells.push_back(range.in);
      // A range's row is never Same, so fit_rows never drops it to save bytes. It only caps these
      // rows at 2000.
      ranges.rows.push_back({range.ignored ? Mark::Ignored : Mark::Differs, std::move(cells),
                             range_anchor(prefix, r, i)});
    }
    if (region.ranges_left_out > 0) {
      if (!left_out.empty()) left_out += "; ";
      // Collected across regions: for example, regions A and B with 12 and 3 ranges left out give
      // "A: 12 more; B: 3 more".
      left_out += region.name + ": " + std::to_string(region.ranges_left_out) + " more";
    }
  }
  if (regions.rows.empty()) view.tables.pop_back();
  if (!left_out.empty()) {
    ranges.note = "Ranges past the first " + std::to_string(kMaxRanges) +
                  " of a region are counted, not listed: " + left_out + ".";
  }
  // The ranges table is kept when it has rows, or when it has only the count of ranges left out.
  if (!ranges.rows.empty() || !left_out.empty()) view.tables.push_back(std::move(ranges));
  // The noise, regions and ranges tables share the one byte budget with the field tables.
  fit_rows(view.tables);
  return view;
}

}  // namespace

std::unique_ptr<Printer> make_html_printer(const OutputOptions& options) {
  return std::make_unique<HtmlPrinter>(options);
}

}  // namespace twinlens::cli
