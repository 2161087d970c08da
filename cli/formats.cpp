/*
 * Renders comparison and show results as aligned text, JSON, CSV or Markdown, and renders
 * folder-mode entries one at a time. format_results picks the writer by format. Text tables go
 * through put_aligned in two passes over the same rows. JSON documents are built with nlohmann's
 * ordered_json and joined as strings, so a document can be opened early and closed later. In
 * folder mode, folder_entry_text renders each entry, and FolderOutput must then be called in
 * order: start once, add for each entry's text, finish once with the summary.
 */
#include "cli/formats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

#include "cli/console.h"
#include "twinlens_version.h"  // configured from app/resources/version.h.in

namespace twinlens::cli {
namespace {

// With only_differences set, a row appears only when counts() holds, so equal rows and ignored
// differences are both dropped; otherwise every row is shown.
bool shown(const Row& row, const OutputOptions& options) {
  return !options.only_differences || row.counts();
}

// "PE32", "PE32+, no import directory", or the trouble.
std::string file_summary(const FileReport& file) {
  // An unreadable or unfinished file shows its trouble text in place of the layout.
  if (!file.complete()) return file.trouble;
  std::string summary = file.layout();
  if (!file.reading.has_import_directory) summary += ", no import directory";
  return summary;
}

// "File 1: PATH (PE32+)", or "File: PATH (...)" for a file shown alone; the
// path and the summary as `escaped` gives them.
template <class Escape>
std::string file_line(const Result& result, std::size_t f, const Escape& escaped) {
  // f is zero-based, so the labels read "File 1" and "File 2"; a result that was not compared gets
  // the unnumbered "File: " label.
  const FileReport& file = result.files[f];
  return (result.compared() ? "File " + std::to_string(f + 1) + ": " : std::string("File: ")) +
         escaped(file.path) + " (" + escaped(file_summary(file)) + ")";
}

// "No differences", "1 row differs", "3 rows differ (1 ignored)": the words
// between `emphasis` marks, the ignored ones after them.
std::string differences_text(const Result& result, const std::string& emphasis) {
  // Example: 3 counted and 1 ignored with emphasis "**" gives "**3 rows differ** (1 ignored)";
  // with 0 ignored, the parenthesis is left off.
  const std::size_t counted = result.counted_differences();
  const std::size_t ignored = result.ignored_differences();
  std::string text = emphasis;
  text += counted == 0   ? std::string("No differences")
          : counted == 1 ? std::string("1 row differs")
                         : std::to_string(counted) + " rows differ";
  text += emphasis;
  if (ignored > 0) text += " (" + std::to_string(ignored) + " ignored)";
  return text;
}

// A table's title; for the sections of two files, how they are paired.
const char* title_of(ReportTableKind kind, const Result& result) {
  // Only the Sections table of a compared result gets the pairing in its title; every other case
  // uses the plain table title.
  if (kind != ReportTableKind::Sections || !result.compared()) return table_title(kind);
  return result.sections_by_name ? "Sections, paired by name" : "Sections, paired by position";
}

// Puts the separator only between items, so one item comes back alone and no items give an empty
// string.
template <class Texts>
std::string joined(const Texts& texts, const char* separator) {
  std::string text;
  for (auto it = texts.begin(); it != texts.end(); ++it) {
    if (it != texts.begin()) text += separator;
    text += *it;
  }
  return text;
}

// "Only file 1 is a PE file": a pair the folder mode counts as different
// without rows.
std::string lone_pe_file_text(const Result& result) {
  // lone_pe_file() is zero-based, hence the + 1.
  return "Only file " + std::to_string(result.lone_pe_file() + 1) + " is a PE file";
}

// ---- text --------------------------------------------------------------

// Display width, counted in code points: good enough for the hex texts,
// field names and the 8-byte section names the columns hold.
std::size_t width_of(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxxx), so each code point counts
  // once: "é", two bytes, has width 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// ANSI escape sequences: kRed sets a red foreground and kReset restores the defaults; they are
// used only when colour is on.
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[m";

// One cell of a text table: a value, and with --decode its meaning two
// spaces behind it; its width in columns and its length in bytes.
struct TextCell {
  std::string_view text;
  std::string_view meaning;
  std::size_t width;
  std::size_t bytes;

  // Writes exactly `bytes` bytes and returns the position after them; put_aligned has already
  // sized the buffer from the same count.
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
// Rebuilt for every line on each pass. Its cells only point into the rows' strings, so those
// strings must outlive the line.
struct TextLine {
  char marker = ' ';
  std::size_t count = 0;
  TextCell cells[kMaxCells];

  // Has no bounds check: callers add at most kMaxCells cells. The 2 in width and bytes is for the
  // two spaces before a meaning.
  void add(std::string_view text, std::string_view meaning = {}) {
    TextCell& cell = cells[count++];
    cell.text = text;
    cell.meaning = meaning;
    cell.width = width_of(text) + (meaning.empty() ? 0 : 2 + width_of(meaning));
    cell.bytes = text.size() + (meaning.empty() ? 0 : 2 + meaning.size());
  }
};

// Writes `lines` lines, the cells of each from fill(index, line), in columns
// two spaces apart: a first pass for the columns' widths, a second for the
// text, each line's bytes counted and then written in place. Cells are views
// of the rows' texts: nothing is copied but into the output.
template <class Fill>
void put_aligned(std::string& out, std::size_t lines, const Fill& fill, bool colour) {
  // First pass: each column's width is the widest cell in it, the heading included. fill runs once
  // per pass for each line, so it must give the same cells both times.
  std::array<std::size_t, kMaxCells> widths{};
  for (std::size_t l = 0; l < lines; ++l) {
    TextLine line;
    fill(l, line);
    for (std::size_t i = 0; i < line.count; ++i)
      widths[i] = std::max(widths[i], line.cells[i].width);
  }
  for (std::size_t l = 0; l < lines; ++l) {
    TextLine line;
    fill(l, line);
    const bool red = colour && line.marker == '!';
    std::array<std::size_t, kMaxCells> padding{};
    // The 5 fixed bytes are the two leading spaces, the marker, one space and the final newline; a
    // red line adds both escape sequences.
    std::size_t length = 5 + (red ? kRed.size() + kReset.size() : 0);
    for (std::size_t i = 0; i < line.count; ++i) {
      // The last cell gets no padding, so lines carry no trailing spaces. Example: a column width
      // of 6 and a cell of width 4 give 6 + 2 − 4 = 4 spaces.
      if (i + 1 < line.count) padding[i] = widths[i] + 2 - line.cells[i].width;
      length += line.cells[i].bytes + padding[i];
    }
    // The string grows once by the computed length, then is written through a pointer. The bytes
    // written must add up to exactly `length`, or the line would be cut short or leave stray
    // bytes.
    const std::size_t start = out.size();
    out.resize(start + length);
    char* at = &out[start];
    if (red) at = std::copy(kRed.begin(), kRed.end(), at);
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

// '!' for a difference that counts, '~' for an ignored one, a space for an equal row.
char marker_of(const Row& row) {
  if (row.counts()) return '!';
  return row.differs ? '~' : ' ';
}

// What a file's value means; empty without --decode.
std::string_view meaning_of(const Row& row, std::size_t file) {
  // meanings has no entry for a file when decoding is off, so the bound check yields an empty
  // meaning.
  return file < row.meanings.size() ? std::string_view(row.meanings[file]) : std::string_view();
}

// Looks at every row of the table, not just the shown ones, so the Change column depends only on
// the table.
bool any_change(const std::vector<Row>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const Row& row) { return !row.change.empty(); });
}

// The pointers point into table.rows and stay valid only while the table is unchanged.
std::vector<const Row*> shown_rows(const ReportTable& table, const OutputOptions& options) {
  std::vector<const Row*> rows;
  rows.reserve(table.rows.size());
  for (const Row& row : table.rows) {
    if (shown(row, options)) rows.push_back(&row);
  }
  return rows;
}

// Indexed by the zero-based file index, so only results of one or two files fit.
constexpr std::string_view kFileColumns[] = {"File 1", "File 2"};
constexpr std::string_view kFileAddressColumns[] = {"File 1 RVA", "File 2 RVA"};
constexpr std::string_view kFileSizeColumns[] = {"File 1 Size", "File 2 Size"};
constexpr std::string_view kFileNumbers[] = {"1", "2"};

// A table whose rows are all filtered out is left out entirely, title included. For a
// data-directories table, each file's value holds an address in cell 0 and a size in cell 1,
// giving two columns per file. A missing value shows "-".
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
      options.colour);
}

// Each shown row takes `files` lines, one per file. The row's name, marker and change appear only
// on the first of them.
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
  out += title_of(table.kind, result);
  out += '\n';
  // Line 0 is the heading, then one line per file of each row.
  put_aligned(
      out, rows.size() * files + 1,
      [&](std::size_t l, TextLine& line) {
        if (l == 0) {
          line.add(result.sections_by_name ? "Name" : "#");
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
      options.colour);
}

std::string text_of(const Result& result, const OutputOptions& options) {
  std::string out;
  std::size_t rows = 0;
  for (const ReportTable& table : result.tables) rows += table.rows.size();
  // A rough guess of 64 bytes per line. Example: 200 rows for two files reserve 64 × (400 + 12) =
  // 26368 bytes.
  out.reserve(64 * (rows * result.files.size() + 12));
  for (std::size_t f = 0; f < result.files.size(); ++f) {
    out += file_line(result, f, [](const std::string& text) { return text; });
    out += '\n';
  }
  for (const ReportTable& table : result.tables) {
    if (table.kind == ReportTableKind::Sections) {
      put_section_table(out, table, result, options);
    } else {
      put_header_table(out, table, result, options);
    }
  }
  // A compared pair without trouble ends with the differences count. A pair that is Different
  // despite trouble ends with the sentence naming the lone PE file.
  if (result.compared() && !result.trouble()) {
    out += '\n' + differences_text(result, "") + ".\n";
  } else if (result.status() == Status::Different) {
    out += "\n" + lone_pe_file_text(result) + ".\n";
  }
  return out;
}

// ---- JSON --------------------------------------------------------------

using Json = nlohmann::ordered_json;

// Every key is always present; the ones that do not apply to a complete or incomplete file are
// null, so each file object has the same shape.
Json file_json(const FileReport& file) {
  Json json;
  json["path"] = file.path;
  json["outcome"] = outcome_name(file.reading.stop);
  json["reason"] = file.complete() ? Json(nullptr) : Json(file.trouble);
  json["layout"] = file.complete() ? Json(file.layout()) : Json(nullptr);
  json["import_directory"] =
      file.complete() ? Json(file.reading.has_import_directory) : Json(nullptr);
  return json;
}

// meanings and change are written only with decoding on. A file without the value gets null in
// "values".
Json row_json(const Row& row, const OutputOptions& options) {
  // Room made first: a comparison has a few hundred rows.
  Json json = Json::object();
  json.get_ref<Json::object_t&>().reserve(7);
  json["name"] = row.name;
  Json values = Json::array();
  values.get_ref<Json::array_t&>().reserve(row.values.size());
  for (const auto& value : row.values) {
    values.push_back(value ? Json(std::vector<std::string>(value->begin(), value->end()))
                           : Json(nullptr));
  }
  json["values"] = std::move(values);
  if (options.comparison.decode) {
    json["meanings"] = row.meanings;
    json["change"] = row.change.empty() ? Json(nullptr) : Json(row.change);
  }
  json["differs"] = row.differs;
  json["ignored"] = row.ignored;
  return json;
}

// A Same result for a single file is reported as "shown", since nothing was compared.
const char* status_name(const Result& result) {
  switch (result.status()) {
    case Status::Trouble:
      return "trouble";
    case Status::Different:
      return "different";
    case Status::Same:
      break;
  }
  return result.compared() ? "same" : "shown";
}

// A result; in folder mode, first its path inside the folders.
Json result_json(const Result& result, const OutputOptions& options,
                 const std::string* path = nullptr) {
  // ordered_json keeps the order of insertion, so "path" comes first in folder mode. Tables are
  // listed even when all their rows are filtered out.
  Json json;
  if (path) json["path"] = *path;
  json["files"] = Json::array();
  for (const FileReport& file : result.files) json["files"].push_back(file_json(file));
  json["status"] = status_name(result);
  json["differences"] = result.counted_differences();
  json["ignored_differences"] = result.ignored_differences();
  json["tables"] = Json::array();
  for (const ReportTable& table : result.tables) {
    Json table_json;
    table_json["name"] = table_key(table.kind);
    table_json["title"] = table_title(table.kind);
    table_json["columns"] = table_columns(table.kind);
    if (table.kind == ReportTableKind::Sections) {
      table_json["paired_by"] = result.sections_by_name ? "name" : "position";
    }
    table_json["rows"] = Json::array();
    table_json["rows"].get_ref<Json::array_t&>().reserve(table.rows.size());
    for (const Row& row : table.rows) {
      if (shown(row, options)) table_json["rows"].push_back(row_json(row, options));
    }
    json["tables"].push_back(std::move(table_json));
  }
  return json;
}

// One line, for pipes (jq shows it indented). A path that is not UTF-8
// (POSIX file names are bytes) keeps the document valid: its bad bytes
// become U+FFFD.
std::string dumped(const Json& json) {
  // An indent of -1 gives the compact one-line form.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The document up to the opening of its "results" array: the members every
// mode has, and the folders in folder mode.
std::string json_start(const char* mode, const std::array<std::string, 2>* folders,
                       const OutputOptions& options) {
  Json document;
  document["schema"] = "twinlens-diff";
  document["schema_version"] = kJsonSchemaVersion;
  document["tool_version"] = TWINLENS_VERSION_TEXT;
  document["mode"] = mode;
  Json recorded;
  recorded["decode"] = options.comparison.decode;
  recorded["only_differences"] = options.only_differences;
  recorded["sections_by"] = options.comparison.sections_by_name ? "name" : "position";
  recorded["ignored"] = Json(std::vector<std::string>(options.comparison.ignored.begin(),
                                                      options.comparison.ignored.end()));
  document["options"] = std::move(recorded);
  if (folders) document["folders"] = *folders;
  std::string start = dumped(document);
  start.pop_back();  // the closing brace
  return start + ",\"results\":[";
}

// The mode follows the first result alone, and no results at all read as "show".
std::string json_of(const std::vector<Result>& results, const OutputOptions& options) {
  const bool compared = !results.empty() && results[0].compared();
  std::string out = json_start(compared ? "compare" : "show", nullptr, options);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) out += ',';
    out += dumped(result_json(results[i], options));
  }
  return out + "]}\n";
}

// ---- CSV ---------------------------------------------------------------

std::string csv_field(const std::string& text) {
  // Quotes only fields that hold a comma, a quote, CR or LF, doubling each quote inside: a"b
  // becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void put_csv_line(std::string& out, const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csv_field(fields[i]);
  }
  // Each line ends with CRLF, as CSV expects.
  out += line + "\r\n";
}

std::string cells_text(const std::optional<Cells>& value) {
  // A file without the value gives an empty field, and several cells join with spaces.
  return value ? joined(*value, " ") : "";
}

// Nine fields in put_csv_row's order. Folder mode puts "path" and "status" before them.
const std::vector<std::string> kCsvComparedColumns = {"table",         "name",          "file1",
                                                      "file2",         "differs",       "ignored",
                                                      "file1_meaning", "file2_meaning", "change"};

// A compared row's line, behind the folder mode's `prefix` fields.
void put_csv_row(std::string& out, std::vector<std::string> prefix, const ReportTable& table,
                 const Row& row) {
  // prefix is taken by value so the row's fields can be appended to the copy.
  prefix.insert(prefix.end(), {table_key(table.kind), row.name.str(), cells_text(row.values[0]),
                               cells_text(row.values[1]), row.differs ? "true" : "false",
                               row.ignored ? "true" : "false", std::string(meaning_of(row, 0)),
                               std::string(meaning_of(row, 1)), row.change});
  put_csv_line(out, prefix);
}

std::string csv_of(const std::vector<Result>& results, const OutputOptions& options) {
  std::string out;
  // As in JSON, the first result decides between the nine compared columns and the five
  // single-file columns.
  const bool compared = !results.empty() && results[0].compared();
  if (compared) {
    put_csv_line(out, kCsvComparedColumns);
  } else {
    put_csv_line(out, {"file", "table", "name", "value", "meaning"});
  }
  for (const Result& result : results) {
    for (const ReportTable& table : result.tables) {
      for (const Row& row : table.rows) {
        if (!shown(row, options)) continue;
        if (compared) {
          put_csv_row(out, {}, table, row);
        } else {
          put_csv_line(out, {result.files[0].path, table_key(table.kind), row.name.str(),
                             cells_text(row.values[0]), std::string(meaning_of(row, 0))});
        }
      }
    }
  }
  return out;
}

// ---- Markdown ----------------------------------------------------------

std::string markdown_escaped(const std::string& text) {
  // Backslash-escapes Markdown punctuation, the pipe included so cells never split. Writes <, >
  // and & as HTML entities, and turns CR and LF into spaces because a table row must stay on one
  // line.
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

void put_markdown_row(std::string& out, const std::vector<std::string>& cells) {
  out += "|";
  for (const std::string& cell : cells) out += " " + cell + " |";
  out += "\n";
}

std::string markdown_value(const Row& row, std::size_t file) {
  const auto& value = row.values[file];
  // A missing value shows an em dash; a meaning follows in parentheses.
  if (!value) return "—";
  std::string text = markdown_escaped(joined(*value, " "));
  const std::string meaning(meaning_of(row, file));
  if (!meaning.empty()) text += " (" + markdown_escaped(meaning) + ")";
  return text;
}

std::string markdown_of(const Result& result, const OutputOptions& options) {
  std::string out;
  const std::size_t files = result.files.size();
  // The two trailing spaces are a Markdown hard line break, so each file line stays on its own
  // line.
  for (std::size_t f = 0; f < files; ++f) out += file_line(result, f, markdown_escaped) + "  \n";
  // Unlike the text form, the verdict comes before the tables: the lone PE file for a Different
  // pair with trouble, the differences count for a clean comparison.
  if (result.status() == Status::Different && result.trouble()) {
    out += "**" + lone_pe_file_text(result) + "**\n";
  } else if (result.compared() && !result.trouble()) {
    out += differences_text(result, "**") + "\n";
  }
  for (const ReportTable& table : result.tables) {
    const std::vector<const Row*> rows = shown_rows(table, options);
    if (rows.empty()) continue;
    const bool change = any_change(table.rows);
    out += "\n#### " + std::string(title_of(table.kind, result)) + "\n\n";
    std::vector<std::string> heading;
    if (files == 2) heading.push_back("");
    heading.push_back(table.kind == ReportTableKind::Sections
                          ? (result.sections_by_name ? "Name" : "#")
                          : "Field");
    const std::string columns = joined(table_columns(table.kind), " ");
    for (std::size_t f = 0; f < files; ++f) {
      // Header tables label their file columns "File 1" alone. Directory and section tables add
      // their column names, which a file's cell then holds joined by spaces, as in "File 1:
      // VirtualAddress Size".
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
    put_markdown_row(out, std::vector<std::string>(heading.size(), "---"));
    for (const Row* row : rows) {
      std::vector<std::string> cells;
      // A leading marker column for two files: ≠ for a counted difference, "(ignored)" for an
      // ignored one.
      if (files == 2) cells.push_back(row->counts() ? "≠" : row->differs ? "(ignored)" : "");
      cells.push_back(markdown_escaped(row->name.str()));
      for (std::size_t f = 0; f < files; ++f) cells.push_back(markdown_value(*row, f));
      if (change) cells.push_back(markdown_escaped(row->change));
      put_markdown_row(out, cells);
    }
  }
  return out;
}

// ---- Folder mode -------------------------------------------------------

const char* csv_status(const FolderEntryReport& entry) {
  switch (entry.status) {
    case EntryStatus::Same:
      return "same";
    case EntryStatus::Different:
      return "different";
    case EntryStatus::OnlyIn:
      return entry.folder == 1 ? "only-in-1" : "only-in-2";
    case EntryStatus::Skipped:
      return "skipped";
    case EntryStatus::Trouble:
      break;
  }
  return "trouble";
}

// "Only in DIR/sub: name", as diff says it.
std::string only_in_text(const FolderEntryReport& entry,
                         const std::array<std::string, 2>& folders) {
  // entry.folder is 1 or 2. Example: path sub/x.dll in folder a gives "Only in " +
  // path_in_folder("a", "sub") + ": x.dll"; a path with no separator gives "Only in a: x.dll".
  const std::string& folder = folders[static_cast<std::size_t>(entry.folder - 1)];
  const std::size_t last = entry.path.rfind(kPathSeparator);
  if (last == std::string::npos) return "Only in " + folder + ": " + entry.path;
  return "Only in " + path_in_folder(folder, entry.path.substr(0, last)) + ": " +
         entry.path.substr(last + std::string_view(kPathSeparator).size());
}

Json text_or_null(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

std::string folder_entry_json(const FolderEntryReport& entry, const OutputOptions& options) {
  // The "path" set here is thrown away for a pair, whose result carries its own path at the front.
  Json json;
  json["path"] = entry.path;
  switch (entry.status) {
    case EntryStatus::Same:
    case EntryStatus::Different:
      return dumped(result_json(entry.result, options, &entry.path));
    case EntryStatus::OnlyIn:
      json["folder"] = entry.folder;
      json["layout"] = entry.layout;
      break;
    case EntryStatus::Skipped:
      // Skipped entries keep one reason per folder, null where empty. Trouble entries report only
      // the reason of the folder named.
      json["reasons"] = {text_or_null(entry.reasons[0]), text_or_null(entry.reasons[1])};
      break;
    case EntryStatus::Trouble:
      json["folder"] = entry.folder;
      json["reason"] = entry.reasons[static_cast<std::size_t>(entry.folder - 1)];
      break;
  }
  return dumped(json);
}

std::string folder_entry_csv(const FolderEntryReport& entry, const OutputOptions& options) {
  std::string out;
  // The same columns as FolderOutput::start's header: path and status, then the nine compared
  // fields, mostly blank for entries that are not pairs.
  const std::vector<std::string> prefix = {entry.path, csv_status(entry)};
  const auto put_line = [&](const std::string& file1, const std::string& file2) {
    std::vector<std::string> fields = prefix;
    fields.insert(fields.end(), {"", "", file1, file2, "", "", "", "", ""});
    put_csv_line(out, fields);
  };
  switch (entry.status) {
    case EntryStatus::Same:
    case EntryStatus::Different:
      // A pair with no tables, such as one where only one file is PE, still gets a line carrying
      // both file summaries.
      if (entry.result.tables.empty()) {
        put_line(file_summary(entry.result.files[0]), file_summary(entry.result.files[1]));
      }
      for (const ReportTable& table : entry.result.tables) {
        for (const Row& row : table.rows) {
          if (shown(row, options)) put_csv_row(out, prefix, table, row);
        }
      }
      return out;
    case EntryStatus::OnlyIn:
      put_line(entry.folder == 1 ? entry.layout : "", entry.folder == 2 ? entry.layout : "");
      return out;
    case EntryStatus::Skipped:
    case EntryStatus::Trouble:
      put_line(entry.reasons[0], entry.reasons[1]);
      return out;
  }
  return out;
}

std::string summary_text(const FolderSummary& summary) {
  // compared() is taken from the summary and printed alongside its same and different counts.
  return "Pairs compared: " + std::to_string(summary.compared()) + " (" +
         std::to_string(summary.same) + " same, " + std::to_string(summary.different) +
         " different). Only in one folder: " + std::to_string(summary.only_in) +
         ". Skipped, not PE files: " + std::to_string(summary.skipped) +
         ". Trouble: " + std::to_string(summary.trouble) + ".";
}

}  // namespace

const char* table_key(ReportTableKind kind) {
  // Indexed by the enumerator's value, so the order here must follow ReportTableKind's order.
  static const char* const keys[] = {"dos_header", "file_header", "optional_header",
                                     "data_directories", "sections"};
  return keys[static_cast<int>(kind)];
}

const char* table_title(ReportTableKind kind) {
  static const char* const titles[] = {"DOS header", "File header", "Optional header",
                                       "Data directories", "Sections"};
  return titles[static_cast<int>(kind)];
}

const std::vector<std::string>& table_columns(ReportTableKind kind) {
  // Static objects, so the returned references stay valid for the whole run.
  static const std::vector<std::string> value = {"Value"};
  static const std::vector<std::string> directory = {"VirtualAddress", "Size"};
  // The window's section columns, in its order: each address before its size.
  static const std::vector<std::string> sections = {"Name",          "VirtualAddress",
                                                    "VirtualSize",   "PointerToRawData",
                                                    "SizeOfRawData", "Characteristics"};
  if (kind == ReportTableKind::DataDirectories) return directory;
  if (kind == ReportTableKind::Sections) return sections;
  return value;
}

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

std::string format_results(const std::vector<Result>& results, const OutputOptions& options) {
  // JSON and CSV make one document out of all results; text and Markdown results are set apart by
  // a blank line.
  switch (options.format) {
    case Format::Json:
      return json_of(results, options);
    case Format::Csv:
      return csv_of(results, options);
    case Format::Markdown:
    case Format::Text:
      break;
  }
  std::string out;
  for (const Result& result : results) {
    if (!out.empty()) out += '\n';
    out += options.format == Format::Markdown ? markdown_of(result, options)
                                              : text_of(result, options);
  }
  return out;
}

}  // namespace twinlens::cli

namespace twinlens::cli {

std::string folder_entry_text(const FolderEntryReport& entry,
                              const std::array<std::string, 2>& folders,
                              const OutputOptions& options) {
  // An empty string means nothing to print. Same pairs are dropped with only_differences for every
  // format. Text and Markdown print nothing for Skipped and Trouble entries, which then show up
  // only in the summary.
  const bool pair = entry.status == EntryStatus::Same || entry.status == EntryStatus::Different;
  if (entry.status == EntryStatus::Same && options.only_differences) return "";
  switch (options.format) {
    case Format::Json:
      return folder_entry_json(entry, options);
    case Format::Csv:
      return folder_entry_csv(entry, options);
    case Format::Markdown:
      if (pair) return markdown_of(entry.result, options);
      if (entry.status == EntryStatus::OnlyIn) {
        return "- " + markdown_escaped(only_in_text(entry, folders)) + "\n";
      }
      return "";
    case Format::Text:
      break;
  }
  if (pair) return text_of(entry.result, options);
  if (entry.status == EntryStatus::OnlyIn) return only_in_text(entry, folders) + "\n";
  return "";
}

FolderOutput::FolderOutput(std::array<std::string, 2> folders, const OutputOptions& options)
    : folders_(std::move(folders)), options_(options) {}

std::string FolderOutput::start() const {
  // JSON opens the document with the folders and the results array, and CSV writes its header
  // line. Text and Markdown start with nothing.
  if (options_.format == Format::Json) return json_start("folders", &folders_, options_);
  if (options_.format == Format::Csv) {
    std::string out;
    std::vector<std::string> columns = {"path", "status"};
    columns.insert(columns.end(), kCsvComparedColumns.begin(), kCsvComparedColumns.end());
    put_csv_line(out, columns);
    return out;
  }
  return "";
}

void FolderOutput::add(EntryStatus status, const std::string& text, std::string& out) {
  // In JSON, pairs go straight into the results array with commas between them. Only-in, skipped
  // and trouble entries are collected in their own strings, each comma-separated, until finish
  // writes them as arrays.
  if (text.empty()) return;
  if (options_.format == Format::Json) {
    std::string* array = &out;
    switch (status) {
      case EntryStatus::Same:
      case EntryStatus::Different:
        if (any_result_) out += ',';
        any_result_ = true;
        break;
      case EntryStatus::OnlyIn:
        array = &only_in_;
        break;
      case EntryStatus::Skipped:
        array = &skipped_;
        break;
      case EntryStatus::Trouble:
        array = &trouble_;
        break;
    }
    if (array != &out && !array->empty()) *array += ',';
    *array += text;
    return;
  }
  // Text and Markdown: a blank line around each pair's tables; the one-line
  // entries stand together.
  if (options_.format != Format::Csv) {
    // A block is a text with a newline before its last byte, i.e. more than one line; a text with
    // no newline at all also counts, since npos + 1 wraps to 0. A blank line goes before a block
    // and after one, so runs of one-line entries stay together.
    const bool block = text.find('\n') + 1 < text.size();
    if (any_output_ && (block || last_was_block_)) out += '\n';
    any_output_ = true;
    last_was_block_ = block;
  }
  out += text;
}

std::string FolderOutput::finish(const FolderSummary& summary) {
  // The JSON text closes the results array started by start(), adds the three held arrays and the
  // counts, and closes the document. The summary sentence gets a blank line before it only if
  // something was printed.
  switch (options_.format) {
    case Format::Json: {
      Json counts;
      counts["compared"] = summary.compared();
      counts["same"] = summary.same;
      counts["different"] = summary.different;
      counts["only_in"] = summary.only_in;
      counts["skipped"] = summary.skipped;
      counts["trouble"] = summary.trouble;
      return "],\"only_in\":[" + only_in_ + "],\"skipped\":[" + skipped_ + "],\"trouble\":[" +
             trouble_ + "],\"summary\":" + dumped(counts) + "}\n";
    }
    case Format::Csv:
      return "";
    case Format::Markdown:
      return (any_output_ ? "\n**" : "**") + summary_text(summary) + "**\n";
    case Format::Text:
      break;
  }
  return (any_output_ ? "\n" : "") + summary_text(summary) + "\n";
}

}  // namespace twinlens::cli
