// The Markdown format: for a pull request or a wiki page, each table a
// Markdown table under a heading, the text escaped so that nothing in a path
// or a section's name is read as Markdown.
#include "printers/printing.h"

namespace twinlens::cli {
namespace {

// Markdown punctuation gets a backslash, and <, > and & become entities so that nothing is taken
// as HTML. CR and LF become spaces so a value cannot split a table row. For example, "a|b" becomes
// "a\|b" and "x<y" becomes "x&lt;y".
std::string markdown_escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '|':
      case '#':
        escaped += '\\';
        escaped += c;
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '\r':
      case '\n':
        escaped += ' ';
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Each cell gets one space on either side inside pipes, so {"a", "b"} gives "| a | b |". The cells
// must already be escaped.
void put_markdown_row(std::string& out, const std::vector<std::string>& cells) {
  out += "|";
  for (const std::string& cell : cells) out += " " + cell + " |";
  out += "\n";
}

// A missing value shows as an em dash. Otherwise the value's cells are joined with spaces, and a
// non-empty meaning is added in parentheses, with both parts escaped.
std::string markdown_value(const Row& row, std::size_t file) {
  const auto& value = row.values[file];
  if (!value) return "—";
  std::string text = markdown_escaped(joined(*value, " "));
  const std::string meaning(meaning_of(row, file));
  if (!meaning.empty()) text += " (" + markdown_escaped(meaning) + ")";
  return text;
}

// Only the result's body and two line styles are defined here. Everything else comes from
// ReadablePrinter.
class MarkdownPrinter : public ReadablePrinter {
 public:
  using ReadablePrinter::ReadablePrinter;

 private:
  std::string result_text(const Result& result) const override;
  std::string only_in_line(const std::string& text) const override {
    return "- " + markdown_escaped(text) + "\n";
  }
  // The summary text is bolded without being escaped.
  std::string summary_line(const std::string& text) const override { return "**" + text + "**\n"; }
};

std::string MarkdownPrinter::result_text(const Result& result) const {
  std::string out;
  const std::size_t files = result.files.size();
  // The two trailing spaces make a Markdown hard line break, so the files' lines do not run
  // together into one paragraph.
  for (std::size_t f = 0; f < files; ++f) out += file_line(result, f, markdown_escaped) + "  \n";
  for (std::size_t f = 0; f < files; ++f) {
    for (const std::string& note : result.files[f].notes) {
      out += (files == 2 ? "File " + std::to_string(f + 1) + " note: " : std::string("Note: ")) +
             markdown_escaped(note) + "  \n";
    }
  }
  // A Different result that has trouble gets only the lone-file text. Differences and the verdict
  // are written only for a compared result with no trouble.
  if (result.status() == Status::Different && result.trouble()) {
    out += "**" + lone_pe_file_text(result) + "**\n";
  } else if (result.compared() && !result.trouble()) {
    out += differences_text(result, "**") + "  \n";
    if (result.verdict()) out += "**" + markdown_escaped(verdict_text(result)) + "**\n";
  }
  for (const ReportTable& table : result.tables) {
    const std::vector<const Row*> rows = shown_rows(table, options());
    if (rows.empty()) continue;
    // any_change looks at every row of the table, not only the shown ones.
    const bool change = any_change(table.rows);
    out += "\n#### " + std::string(table_title(table.kind, result)) + "\n\n";
    std::vector<std::string> heading;
    // With two files, the first column is unnamed; it holds each row's marker.
    if (files == 2) heading.push_back("");
    heading.push_back(table.kind == ReportTableKind::Sections ? section_key_heading(result)
                                                              : "Field");
    const std::string columns = joined(table_columns(table.kind), " ");
    for (std::size_t f = 0; f < files; ++f) {
      // One file: the column names head its single value column. Two files: "File N", with the
      // column names appended except in the DOS, file and optional header tables.
      heading.push_back(files == 1 ? columns
                                   : "File " + std::to_string(f + 1) +
                                         (table.kind == ReportTableKind::DosHeader ||
                                                  table.kind == ReportTableKind::FileHeader ||
                                                  table.kind == ReportTableKind::OptionalHeader
                                              ? ""
                                              : ": " + columns));
    }
    if (change) heading.push_back("Change");
    put_markdown_row(out, heading);
    // A Markdown table needs a separator row with as many cells as the heading.
    put_markdown_row(out, std::vector<std::string>(heading.size(), "---"));
    for (const Row* row : rows) {
      std::vector<std::string> cells;
      // "≠" marks a difference that counts, "(ignored)" one that is ignored, and an empty cell a
      // row that matches.
      if (files == 2) cells.push_back(row->counts() ? "≠" : row->differs ? "(ignored)" : "");
      cells.push_back(markdown_escaped(row->name.str()));
      for (std::size_t f = 0; f < files; ++f) cells.push_back(markdown_value(*row, f));
      if (change) cells.push_back(markdown_escaped(row->change));
      put_markdown_row(out, cells);
    }
  }
  for (const StructureTable& table : result.structures) {
    const std::vector<const FieldRow*> rows = shown_fields(table, options());
    if (rows.empty()) continue;
    out += "\n#### " + std::string(table.title) + "\n\n";
    std::vector<std::string> heading;
    if (files == 2) heading.push_back("");
    heading.push_back("Field");
    for (std::size_t f = 0; f < files; ++f) {
      heading.push_back(files == 1 ? "Value" : "File " + std::to_string(f + 1));
    }
    // The Why column is always added, even when no shown row has a note.
    heading.push_back("Why");
    put_markdown_row(out, heading);
    put_markdown_row(out, std::vector<std::string>(heading.size(), "---"));
    for (const FieldRow* row : rows) {
      std::vector<std::string> cells;
      if (files == 2) cells.push_back(row->counts() ? "≠" : row->differs ? "(ignored)" : "");
      cells.push_back(markdown_escaped(row->name));
      for (std::size_t f = 0; f < files; ++f) {
        cells.push_back(row->values[f] ? markdown_escaped(*row->values[f]) : "—");
      }
      cells.push_back(markdown_escaped(row->note));
      put_markdown_row(out, cells);
    }
  }
  if (result.contents && !noise_found(*result.contents).empty()) {
    out += "\n#### Rebuild noise\n\n";
    put_markdown_row(out, {"What", "Bytes", "Why"});
    put_markdown_row(out, std::vector<std::string>(3, "---"));
    for (Noise noise : noise_found(*result.contents)) {
      const NoiseInfo& info = noise_info(noise);
      std::string why = info.why;
      // A non-empty remedy follows the reason after a semicolon, and any detail comes last in
      // parentheses.
      if (*info.remedy != '\0') why += std::string("; ") + info.remedy;
      const std::string detail = noise_detail(*result.contents, noise);
      if (!detail.empty()) why += " (" + detail + ")";
      put_markdown_row(
          out, {markdown_escaped(info.what),
                std::to_string(result.contents->noise_bytes[static_cast<std::size_t>(noise)]),
                markdown_escaped(why)});
    }
  }
  // Unlike the tables above, the Bytes table always has columns for two files.
  const std::vector<const RegionComparison*> regions = shown_regions(result, options());
  if (!regions.empty()) {
    out += "\n#### Bytes\n\n";
    put_markdown_row(out, {"", "Region", "File 1", "File 2", "Differing bytes", "First ranges"});
    put_markdown_row(out, std::vector<std::string>(6, "---"));
    for (const RegionComparison* region : regions) {
      std::string ranges;
      for (const DifferingRange& range : region->ranges) {
        if (!ranges.empty()) ranges += "; ";
        // Each range is listed by its file 1 offset, or "-" if it has none. A 16-byte range in
        // ".text" reads as that offset, then "16 in .text".
        ranges += (range.offsets[0] ? hex_offset(*range.offsets[0]) : "-") + " " +
                  std::to_string(range.length) + " in " + markdown_escaped(range.in);
      }
      // Ranges beyond those listed are given only as a count.
      if (region->ranges_left_out > 0) {
        ranges += "; and " + std::to_string(region->ranges_left_out) + " more";
      }
      // A shown region either counts or is ignored, so its marker is "≠" or "(ignored)", never
      // empty.
      put_markdown_row(out, {region->counts() ? "≠" : "(ignored)", markdown_escaped(region->name),
                             span_text(region->spans[0]), span_text(region->spans[1]),
                             region_difference_text(*region), ranges});
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<Printer> make_markdown_printer(const OutputOptions& options) {
  return std::make_unique<MarkdownPrinter>(options);
}

}  // namespace twinlens::cli
