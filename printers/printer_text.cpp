// The text format: each table in aligned columns, '!' before a row that
// differs and counts, '~' before one that is ignored; on a terminal, the
// rows that count in red.
#include <algorithm>
#include <array>
#include <string_view>

#include "printers/printing.h"

namespace twinlens::cli {
namespace {

// Display width, counted in code points: good enough for the hex texts,
// field names and the 8-byte section names the columns hold.
std::size_t width_of(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[m";

// One cell of a text table: a value, and with --decode its meaning two
// spaces behind it; its width in columns and its length in bytes.
struct TextCell {
  std::string_view text;
  std::string_view meaning;
  std::size_t width;
  std::size_t bytes;

  char* put(char* at) const {
    at = std::copy(text.begin(), text.end(), at);
    if (meaning.empty()) return at;
    *at++ = ' ';
    *at++ = ' ';
    return std::copy(meaning.begin(), meaning.end(), at);
  }
};

// A line's cells as a table's writer sees them: the marker, '!' for a
// difference that counts, '~' for an ignored one, and at most kMaxCells
// cells, of which only the first `count` are set.
constexpr std::size_t kMaxCells = 12;
struct TextLine {
  char marker = ' ';
  std::size_t count = 0;
  TextCell cells[kMaxCells];

  void add(std::string_view text, std::string_view meaning = {}) {
    TextCell& cell = cells[count++];
    cell.text = text;
    cell.meaning = meaning;
    cell.width = width_of(text) + (meaning.empty() ? 0 : 2 + width_of(meaning));
    cell.bytes = text.size() + (meaning.empty() ? 0 : 2 + meaning.size());
  }
};

// The narrowest a column is cut to, so that a cut value still says
// something ("kernel32.dll Creat…"): columns of hex values and their
// headings ("PointerToRawData") are never cut, and a table of nothing else
// (the section table, 97 columns) stays as wide as it is.
constexpr std::size_t kNarrowestColumn = 16;
constexpr std::string_view kCut = "\u2026";  // …, one column wide

// The columns' widths cut down so that a line of them, with `fixed`
// columns of indent, marker and gaps, fits `limit` columns: the widest are
// cut to one width, no narrower than kNarrowestColumn, the others kept.
void fit_widths(std::array<std::size_t, kMaxCells>& widths, std::size_t count, std::size_t fixed,
                std::size_t limit) {
  std::size_t total = fixed;
  for (std::size_t i = 0; i < count; ++i) total += widths[i];
  if (limit == 0 || total <= limit) return;
  const std::size_t budget = limit > fixed ? limit - fixed : 0;
  const auto fits = [&](std::size_t cap) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += std::min(widths[i], cap);
    return sum <= budget;
  };
  std::size_t low = kNarrowestColumn, high = *std::max_element(widths.begin(), widths.end());
  if (!fits(low)) {
    high = low;
  } else {
    while (high - low > 1) {
      const std::size_t middle = low + (high - low) / 2;
      (fits(middle) ? low : high) = middle;
    }
    high = fits(high) ? high : low;
  }
  for (std::size_t i = 0; i < count; ++i) widths[i] = std::min(widths[i], high);
}

// A cell's text and meaning cut to `width` columns, the last of them "…";
// whole code points only.
std::string cut_cell(const TextCell& cell, std::size_t width) {
  std::string whole(cell.text);
  if (!cell.meaning.empty()) {
    whole += "  ";
    whole += cell.meaning;
  }
  std::string out;
  std::size_t columns = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(whole[i]) & 0xC0) != 0x80;
    if (starts && ++columns == width) break;
    out += whole[i];
  }
  return out + std::string(kCut);
}

// Writes `lines` lines, the cells of each from fill(index, line), in columns
// two spaces apart: a first pass for the columns' widths, a second for the
// text, each line's bytes counted and then written in place. Cells are views
// of the rows' texts: nothing is copied but into the output. With a `limit`,
// the widest columns are cut so that lines fit it, and each cell wider than
// its column ends in "…" (the full values are in JSON and CSV).
template <class Fill>
void put_aligned(std::string& out, std::size_t lines, const Fill& fill, bool colour,
                 std::string_view indent = {}, std::size_t limit = 0) {
  std::array<std::size_t, kMaxCells> widths{};
  std::size_t cells = 0;
  for (std::size_t l = 0; l < lines; ++l) {
    TextLine line;
    fill(l, line);
    cells = std::max(cells, line.count);
    for (std::size_t i = 0; i < line.count; ++i)
      widths[i] = std::max(widths[i], line.cells[i].width);
  }
  if (limit > 0 && cells > 0) fit_widths(widths, cells, indent.size() + 4 + 2 * (cells - 1), limit);
  std::array<std::string, kMaxCells> cut;
  for (std::size_t l = 0; l < lines; ++l) {
    TextLine line;
    fill(l, line);
    if (limit > 0) {
      for (std::size_t i = 0; i < line.count; ++i) {
        TextCell& cell = line.cells[i];
        if (cell.width <= widths[i]) continue;
        cut[i] = cut_cell(cell, widths[i]);
        cell = {cut[i], {}, widths[i], cut[i].size()};
      }
    }
    const bool red = colour && line.marker == '!';
    std::array<std::size_t, kMaxCells> padding{};
    std::size_t length = indent.size() + 5 + (red ? kRed.size() + kReset.size() : 0);
    for (std::size_t i = 0; i < line.count; ++i) {
      if (i + 1 < line.count) padding[i] = widths[i] + 2 - line.cells[i].width;
      length += line.cells[i].bytes + padding[i];
    }
    const std::size_t start = out.size();
    out.resize(start + length);
    char* at = &out[start];
    if (red) at = std::copy(kRed.begin(), kRed.end(), at);
    at = std::copy(indent.begin(), indent.end(), at);
    *at++ = ' ';
    *at++ = ' ';
    *at++ = line.marker;
    *at++ = ' ';
    for (std::size_t i = 0; i < line.count; ++i) {
      at = line.cells[i].put(at);
      at = std::fill_n(at, padding[i], ' ');
    }
    if (red) at = std::copy(kReset.begin(), kReset.end(), at);
    *at = '\n';
  }
}

char marker_of(const Row& row) {
  if (row.counts()) return '!';
  return row.differs ? '~' : ' ';
}

constexpr std::string_view kFileColumns[] = {"File 1", "File 2"};
constexpr std::string_view kFileAddressColumns[] = {"File 1 RVA", "File 2 RVA"};
constexpr std::string_view kFileSizeColumns[] = {"File 1 Size", "File 2 Size"};
constexpr std::string_view kFileNumbers[] = {"1", "2"};

void put_header_table(std::string& out, const ReportTable& table, const Result& result,
                      const OutputOptions& options) {
  const std::size_t files = result.files.size();
  const bool directory = table.kind == ReportTableKind::DataDirectories;
  const std::vector<const Row*> rows = shown_rows(table, options);
  if (rows.empty()) return;
  const bool change = any_change(table.rows);

  out += '\n';
  out += table_title(table.kind);
  out += '\n';
  // Line 0 is the heading.
  put_aligned(
      out, rows.size() + 1,
      [&](std::size_t l, TextLine& line) {
        if (l == 0) {
          line.add(directory ? "Entry" : "Field");
          for (std::size_t f = 0; f < files; ++f) {
            if (directory) {
              line.add(files == 1 ? "RVA" : kFileAddressColumns[f]);
              line.add(files == 1 ? "Size" : kFileSizeColumns[f]);
            } else {
              line.add(files == 1 ? "Value" : kFileColumns[f]);
            }
          }
          if (change) line.add("Change");
          return;
        }
        const Row& row = *rows[l - 1];
        line.marker = marker_of(row);
        line.add(row.name);
        for (std::size_t f = 0; f < files; ++f) {
          const auto& value = row.values[f];
          if (directory) {
            line.add(value ? std::string_view((*value)[0]) : "-");
            line.add(value ? std::string_view((*value)[1]) : "-");
          } else if (value) {
            line.add((*value)[0], meaning_of(row, f));
          } else {
            line.add("-");
          }
        }
        if (change) line.add(row.change);
      },
      options.colour, {}, options.width);
}

void put_section_table(std::string& out, const ReportTable& table, const Result& result,
                       const OutputOptions& options) {
  const std::size_t files = result.files.size();
  const std::vector<const Row*> rows = shown_rows(table, options);
  if (rows.empty()) return;
  const bool change = any_change(table.rows);
  const std::vector<std::string>& columns = table_columns(ReportTableKind::Sections);
  const bool decode = options.comparison.decode;
  // The heading's cells, and the change's column after them.
  const std::size_t heading_cells =
      1 + (files == 2 ? 1 : 0) + columns.size() + (decode ? 1 : 0) + (change ? 1 : 0);

  out += '\n';
  out += table_title(table.kind, result);
  out += '\n';
  // Line 0 is the heading, then one line per file of each row.
  put_aligned(
      out, rows.size() * files + 1,
      [&](std::size_t l, TextLine& line) {
        if (l == 0) {
          line.add(section_key_heading(result));
          if (files == 2) line.add("File");
          for (const std::string& column : columns) line.add(column);
          if (decode) line.add("Flags");
          if (change) line.add("Change");
          return;
        }
        const Row& row = *rows[(l - 1) / files];
        const std::size_t f = (l - 1) % files;
        line.marker = f == 0 ? marker_of(row) : ' ';
        line.add(f == 0 ? std::string_view(row.name) : "");
        if (files == 2) line.add(kFileNumbers[f]);
        const auto& value = row.values[f];
        if (value) {
          for (const ShortText& cell : *value) line.add(cell);
          if (decode) line.add(row.meanings[f]);
        } else {
          line.add("(none)");
        }
        if (change) {
          while (!value && line.count < heading_cells - 1) line.add("");
          line.add(f == 0 ? std::string_view(row.change) : "");
        }
      },
      options.colour, {}, options.width);
}

// A structure's fields, as a header table: name and value per file, and
// why a differing field differs where that is known. A reason is a
// sentence, the same for many rows (every Rich header entry, every
// signature field): the Why column refers to it by number, and it is said
// once, under the table.
void put_structure_table(std::string& out, const StructureTable& table, const Result& result,
                         const OutputOptions& options) {
  const std::vector<const FieldRow*> rows = shown_fields(table, options);
  if (rows.empty()) return;
  const std::size_t files = result.files.size();
  std::vector<std::string_view> reasons;  // each once, in the rows' order
  std::vector<std::string> references(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string& note = rows[r]->note;
    if (note.empty()) continue;
    auto found = std::find(reasons.begin(), reasons.end(), note);
    if (found == reasons.end()) found = reasons.insert(reasons.end(), note);
    references[r] = "(" + std::to_string(found - reasons.begin() + 1) + ")";
  }
  out += '\n';
  out += table.title;
  out += '\n';
  put_aligned(
      out, rows.size() + 1,
      [&](std::size_t l, TextLine& line) {
        if (l == 0) {
          line.add("Field");
          for (std::size_t f = 0; f < files; ++f) line.add(files == 1 ? "Value" : kFileColumns[f]);
          if (!reasons.empty()) line.add("Why");
          return;
        }
        const FieldRow& row = *rows[l - 1];
        line.marker = field_marker(row);
        line.add(row.name);
        for (std::size_t f = 0; f < files; ++f) {
          line.add(row.values[f] ? std::string_view(*row.values[f]) : std::string_view("-"));
        }
        if (!reasons.empty()) line.add(references[l - 1]);
      },
      options.colour, {}, options.width);
  // Under the table, each reason once, its lines within the width.
  const std::string indent(8, ' ');
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    std::string text = wrapped(std::string(reasons[i]), options.width > indent.size() + 20
                                                            ? options.width - indent.size()
                                                            : std::string::npos);
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;
         at += 1 + indent.size()) {
      text.insert(at + 1, indent);
    }
    const std::string number = "(" + std::to_string(i + 1) + ")";
    out +=
        "    " + number + std::string(number.size() < 4 ? 4 - number.size() : 1, ' ') + text + '\n';
  }
}

// One block per region whose bytes differ: its sizes and places in both
// files, both digests, how many bytes differ, and the first ranges with the
// innermost structure each lies in.
void put_regions(std::string& out, const Result& result, const OutputOptions& options) {
  const std::vector<const RegionComparison*> regions = shown_regions(result, options);
  if (regions.empty()) return;
  out += "\nBytes\n";
  for (const RegionComparison* region : regions) {
    const bool red = options.colour && region->counts();
    if (red) out += kRed;
    out += std::string("  ") + (region->counts() ? '!' : '~') + ' ' + region->name + ": " +
           region_difference_text(*region);
    if (red) out += kReset;
    out += '\n';
    // The lines' texts first: the cells are views of them. The files'
    // lines and the ranges' are aligned apart.
    std::vector<std::vector<std::string>> files, ranges;
    std::vector<char> markers = {' '};
    for (std::size_t f = 0; f < 2; ++f) {
      files.push_back({std::string(kFileColumns[f]), span_text(region->spans[f])});
      if (!region->sha256[f].empty()) files.back().push_back("SHA-256 " + region->sha256[f]);
    }
    ranges.push_back({"Offset 1", "Offset 2", "RVA", "Length", "In"});
    for (const DifferingRange& range : region->ranges) {
      std::vector<std::string>& line = ranges.emplace_back();
      for (const auto& offset : range.offsets) line.push_back(offset ? hex_offset(*offset) : "-");
      line.push_back(range.rva ? hex_offset(*range.rva) : "-");
      line.push_back(std::to_string(range.length));
      line.push_back(range.in);
      markers.push_back(range.ignored ? '~' : ' ');
    }
    put_aligned(
        out, files.size(),
        [&](std::size_t l, TextLine& line) {
          for (const std::string& text : files[l]) line.add(text);
        },
        false, "    ", options.width);
    put_aligned(
        out, ranges.size(),
        [&](std::size_t l, TextLine& line) {
          line.marker = markers[l];
          for (const std::string& text : ranges[l]) line.add(text);
        },
        false, "    ", options.width);
    if (region->ranges_left_out > 0) {
      out += "      and " + std::to_string(region->ranges_left_out) + " more ranges\n";
    }
  }
}

// Each kind of rebuild noise whose bytes differ: how many, why, and the
// build option that removes it.
void put_noise(std::string& out, const Result& result, const OutputOptions& options) {
  if (!result.contents) return;
  const std::vector<Noise> found = noise_found(*result.contents);
  if (found.empty()) return;
  out += "\nRebuild noise\n";
  std::vector<std::vector<std::string>> lines;
  for (Noise noise : found) {
    const NoiseInfo& info = noise_info(noise);
    const std::uint64_t bytes = result.contents->noise_bytes[static_cast<std::size_t>(noise)];
    std::string why = info.why;
    if (*info.remedy != '\0') why += std::string("; ") + info.remedy;
    const std::string detail = noise_detail(*result.contents, noise);
    if (!detail.empty()) why += " (" + detail + ")";
    lines.push_back({info.what, std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"), why});
  }
  put_aligned(
      out, lines.size(),
      [&](std::size_t l, TextLine& line) {
        for (const std::string& text : lines[l]) line.add(text);
      },
      false, {}, options.width);
}

class TextPrinter : public ReadablePrinter {
 public:
  using ReadablePrinter::ReadablePrinter;

 private:
  std::string result_text(const Result& result) const override;
  std::string only_in_line(const std::string& text) const override { return text + "\n"; }
  std::string summary_line(const std::string& text) const override { return text + "\n"; }
};

std::string TextPrinter::result_text(const Result& result) const {
  std::string out;
  std::size_t rows = 0;
  for (const ReportTable& table : result.tables) rows += table.rows.size();
  out.reserve(64 * (rows * result.files.size() + 12));
  for (std::size_t f = 0; f < result.files.size(); ++f) {
    out += file_line(result, f);
    out += '\n';
  }
  for (std::size_t f = 0; f < result.files.size(); ++f) {
    for (const std::string& note : result.files[f].notes) {
      out += (result.compared() ? "File " + std::to_string(f + 1) + " note: "
                                : std::string("Note: ")) +
             note + '\n';
    }
  }
  for (const ReportTable& table : result.tables) {
    if (table.kind == ReportTableKind::Sections) {
      put_section_table(out, table, result, options());
    } else {
      put_header_table(out, table, result, options());
    }
  }
  for (const StructureTable& table : result.structures) {
    put_structure_table(out, table, result, options());
  }
  put_regions(out, result, options());
  put_noise(out, result, options());
  if (result.compared() && !result.trouble()) {
    out += '\n' + differences_text(result, "") + ".\n";
    if (result.verdict()) out += verdict_text(result) + '\n';
  } else if (result.status() == Status::Different) {
    out += "\n" + lone_pe_file_text(result) + ".\n";
  }
  return out;
}

}  // namespace

std::unique_ptr<Printer> make_text_printer(const OutputOptions& options) {
  return std::make_unique<TextPrinter>(options);
}

}  // namespace twinlens::cli
