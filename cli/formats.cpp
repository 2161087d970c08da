#include "cli/formats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

#include "twinlens_version.h"  // configured from app/resources/version.h.in

namespace twinlens::cli {
namespace {

bool shown(const Row& row, const OutputOptions& options) {
  return !options.only_differences || row.counts();
}

std::string layout_of(const FileReport& file) {
  if (!file.complete()) return "";
  return file.pe32_plus() ? "PE32+" : "PE32";
}

// "PE32", "PE32+, no import directory", or the trouble.
std::string file_summary(const FileReport& file) {
  if (!file.complete()) return file.trouble;
  std::string summary = layout_of(file);
  if (!file.reading.has_import_directory) summary += ", no import directory";
  return summary;
}

std::string joined(const std::vector<std::string>& cells, const char* separator) {
  std::string text;
  for (const std::string& cell : cells) text += (text.empty() ? "" : separator) + cell;
  return text;
}

// ---- text --------------------------------------------------------------

// Display width, counted in code points: good enough for the hex texts,
// field names and the 8-byte section names the columns hold.
std::size_t width_of(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

struct TextLine {
  char marker = ' ';  // '!' a difference that counts, '~' an ignored one
  std::vector<std::string> cells;
};

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kReset = "\x1b[m";

void put_aligned(std::string& out, const std::vector<TextLine>& lines, bool colour) {
  std::vector<std::vector<std::size_t>> cell_widths;
  std::vector<std::size_t> widths;
  for (const TextLine& line : lines) {
    widths.resize(std::max(widths.size(), line.cells.size()), 0);
    cell_widths.emplace_back();
    for (std::size_t i = 0; i < line.cells.size(); ++i) {
      cell_widths.back().push_back(width_of(line.cells[i]));
      widths[i] = std::max(widths[i], cell_widths.back().back());
    }
  }
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const TextLine& line = lines[l];
    std::string text = "  ";
    text += line.marker;
    text += ' ';
    for (std::size_t i = 0; i < line.cells.size(); ++i) {
      text += line.cells[i];
      if (i + 1 < line.cells.size()) text.append(widths[i] - cell_widths[l][i] + 2, ' ');
    }
    const bool red = colour && line.marker == '!';
    out += red ? kRed + text + kReset : text;
    out += '\n';
  }
}

char marker_of(const Row& row) {
  if (row.counts()) return '!';
  return row.differs ? '~' : ' ';
}

std::string with_meaning(const std::string& value, const Row& row, std::size_t file) {
  if (file >= row.meanings.size() || row.meanings[file].empty()) return value;
  return value + "  " + row.meanings[file];
}

bool any_change(const std::vector<Row>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const Row& row) { return !row.change.empty(); });
}

void put_header_table(std::string& out, const Table& table, const Result& result,
                      const OutputOptions& options) {
  const std::size_t files = result.files.size();
  const bool directory = table.kind == TableKind::DataDirectories;
  std::vector<const Row*> rows;
  for (const Row& row : table.rows) {
    if (shown(row, options)) rows.push_back(&row);
  }
  if (rows.empty()) return;
  const bool change = any_change(table.rows);

  TextLine heading;
  heading.cells.push_back(directory ? "Entry" : "Field");
  for (std::size_t f = 0; f < files; ++f) {
    const std::string file = files == 1 ? "" : "File " + std::to_string(f + 1) + " ";
    if (directory) {
      heading.cells.push_back(file + "RVA");
      heading.cells.push_back(file + "Size");
    } else {
      heading.cells.push_back(files == 1 ? "Value" : "File " + std::to_string(f + 1));
    }
  }
  if (change) heading.cells.push_back("Change");
  std::vector<TextLine> lines = {heading};
  lines.reserve(rows.size() + 1);
  for (const Row* row : rows) {
    TextLine line{marker_of(*row), {row->name}};
    line.cells.reserve(heading.cells.size());
    for (std::size_t f = 0; f < files; ++f) {
      const auto& value = row->values[f];
      if (directory) {
        line.cells.push_back(value ? (*value)[0] : "-");
        line.cells.push_back(value ? (*value)[1] : "-");
      } else {
        line.cells.push_back(value ? with_meaning((*value)[0], *row, f) : "-");
      }
    }
    if (change) line.cells.push_back(row->change);
    lines.push_back(std::move(line));
  }
  out += '\n';
  out += table_title(table.kind);
  out += '\n';
  put_aligned(out, lines, options.colour);
}

void put_section_table(std::string& out, const Table& table, const Result& result,
                       const OutputOptions& options) {
  const std::size_t files = result.files.size();
  std::vector<const Row*> rows;
  for (const Row& row : table.rows) {
    if (shown(row, options)) rows.push_back(&row);
  }
  if (rows.empty()) return;
  const bool change = any_change(table.rows);

  TextLine heading{' ', {result.sections_by_name ? "Name" : "#"}};
  if (files == 2) heading.cells.push_back("File");
  for (const std::string& column : table_columns(TableKind::Sections)) {
    heading.cells.push_back(column);
  }
  if (options.decode) heading.cells.push_back("Flags");
  if (change) heading.cells.push_back("Change");
  std::vector<TextLine> lines = {heading};
  for (const Row* row : rows) {
    for (std::size_t f = 0; f < files; ++f) {
      TextLine line{f == 0 ? marker_of(*row) : ' ', {f == 0 ? row->name : ""}};
      if (files == 2) line.cells.push_back(std::to_string(f + 1));
      const auto& value = row->values[f];
      if (value) {
        line.cells.insert(line.cells.end(), value->begin(), value->end());
        if (options.decode) line.cells.push_back(row->meanings[f]);
      } else {
        line.cells.push_back("(none)");
      }
      if (change) {
        if (!value) line.cells.resize(heading.cells.size() - 1);
        line.cells.push_back(f == 0 ? row->change : "");
      }
      lines.push_back(std::move(line));
    }
  }
  out += '\n';
  out += files == 2 && result.sections_by_name ? "Sections, paired by name"
         : files == 2                          ? "Sections, paired by position"
                                               : "Sections";
  out += '\n';
  put_aligned(out, lines, options.colour);
}

std::string text_of(const Result& result, const OutputOptions& options) {
  std::string out;
  if (result.compared()) {
    for (std::size_t f = 0; f < 2; ++f) {
      out += "File " + std::to_string(f + 1) + ": " + result.files[f].path + " (" +
             file_summary(result.files[f]) + ")\n";
    }
  } else {
    out += "File: " + result.files[0].path + " (" + file_summary(result.files[0]) + ")\n";
  }
  for (const Table& table : result.tables) {
    if (table.kind == TableKind::Sections) {
      put_section_table(out, table, result, options);
    } else {
      put_header_table(out, table, result, options);
    }
  }
  if (result.compared() && !result.trouble()) {
    const std::size_t counted = result.counted_differences();
    const std::size_t ignored = result.ignored_differences();
    out += '\n';
    out += counted == 0   ? std::string("No differences")
           : counted == 1 ? std::string("1 row differs")
                          : std::to_string(counted) + " rows differ";
    if (ignored > 0) out += " (" + std::to_string(ignored) + " ignored)";
    out += ".\n";
  }
  return out;
}

// ---- JSON --------------------------------------------------------------

using Json = nlohmann::ordered_json;

Json file_json(const FileReport& file) {
  Json json;
  json["path"] = file.path;
  json["outcome"] = file.complete() ? "complete" : outcome_name(file.reading.stop);
  json["reason"] = file.complete() ? Json(nullptr) : Json(file.trouble);
  json["layout"] = file.complete() ? Json(layout_of(file)) : Json(nullptr);
  json["import_directory"] =
      file.complete() ? Json(file.reading.has_import_directory) : Json(nullptr);
  return json;
}

Json row_json(const Row& row, const OutputOptions& options) {
  // Room made first: a comparison has a few hundred rows.
  Json json = Json::object();
  json.get_ref<Json::object_t&>().reserve(7);
  json["name"] = row.name;
  Json values = Json::array();
  values.get_ref<Json::array_t&>().reserve(row.values.size());
  for (const auto& value : row.values) values.push_back(value ? Json(*value) : Json(nullptr));
  json["values"] = std::move(values);
  if (options.decode) json["meanings"] = row.meanings;
  if (options.decode) json["change"] = row.change.empty() ? Json(nullptr) : Json(row.change);
  json["differs"] = row.differs;
  json["ignored"] = row.ignored;
  return json;
}

const char* status_name(const Result& result) {
  if (result.trouble()) return "trouble";
  if (!result.compared()) return "shown";
  return result.counted_differences() > 0 ? "different" : "same";
}

Json result_json(const Result& result, const OutputOptions& options) {
  Json json;
  json["files"] = Json::array();
  for (const FileReport& file : result.files) json["files"].push_back(file_json(file));
  json["status"] = status_name(result);
  json["differences"] = result.counted_differences();
  json["ignored_differences"] = result.ignored_differences();
  json["tables"] = Json::array();
  for (const Table& table : result.tables) {
    Json table_json;
    table_json["name"] = table_key(table.kind);
    table_json["title"] = table_title(table.kind);
    table_json["columns"] = table_columns(table.kind);
    if (table.kind == TableKind::Sections) {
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

std::string json_of(const std::vector<Result>& results, const OutputOptions& options) {
  Json document;
  document["schema"] = "twinlens-diff";
  document["schema_version"] = kJsonSchemaVersion;
  document["tool_version"] = TWINLENS_VERSION_TEXT;
  const bool compared = !results.empty() && results[0].compared();
  document["mode"] = compared ? "compare" : "show";
  Json recorded;
  recorded["decode"] = options.decode;
  recorded["only_differences"] = options.only_differences;
  recorded["sections_by"] = options.comparison.sections_by_name ? "name" : "position";
  recorded["ignored"] = Json(std::vector<std::string>(options.comparison.ignored.begin(),
                                                      options.comparison.ignored.end()));
  document["options"] = std::move(recorded);
  document["results"] = Json::array();
  for (const Result& result : results) document["results"].push_back(result_json(result, options));
  // One line, for pipes (jq shows it indented). A path that is not UTF-8
  // (POSIX file names are bytes) keeps the document valid: its bad bytes
  // become U+FFFD.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// ---- CSV ---------------------------------------------------------------

std::string csv_field(const std::string& text) {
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
  out += line + "\r\n";
}

std::string cells_text(const std::optional<std::vector<std::string>>& value) {
  return value ? joined(*value, " ") : "";
}

std::string meaning_of(const Row& row, std::size_t file) {
  return file < row.meanings.size() ? row.meanings[file] : "";
}

std::string csv_of(const std::vector<Result>& results, const OutputOptions& options) {
  std::string out;
  const bool compared = !results.empty() && results[0].compared();
  if (compared) {
    put_csv_line(out, {"table", "name", "file1", "file2", "differs", "ignored", "file1_meaning",
                       "file2_meaning", "change"});
  } else {
    put_csv_line(out, {"file", "table", "name", "value", "meaning"});
  }
  for (const Result& result : results) {
    for (const Table& table : result.tables) {
      for (const Row& row : table.rows) {
        if (!shown(row, options)) continue;
        if (compared) {
          put_csv_line(out, {table_key(table.kind), row.name, cells_text(row.values[0]),
                             cells_text(row.values[1]), row.differs ? "true" : "false",
                             row.ignored ? "true" : "false", meaning_of(row, 0), meaning_of(row, 1),
                             row.change});
        } else {
          put_csv_line(out, {result.files[0].path, table_key(table.kind), row.name,
                             cells_text(row.values[0]), meaning_of(row, 0)});
        }
      }
    }
  }
  return out;
}

// ---- Markdown ----------------------------------------------------------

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

void put_markdown_row(std::string& out, const std::vector<std::string>& cells) {
  out += "|";
  for (const std::string& cell : cells) out += " " + cell + " |";
  out += "\n";
}

std::string markdown_value(const Row& row, std::size_t file) {
  const auto& value = row.values[file];
  if (!value) return "—";
  std::string text = markdown_escaped(joined(*value, " "));
  const std::string meaning = meaning_of(row, file);
  if (!meaning.empty()) text += " (" + markdown_escaped(meaning) + ")";
  return text;
}

std::string markdown_of(const Result& result, const OutputOptions& options) {
  std::string out;
  const std::size_t files = result.files.size();
  for (std::size_t f = 0; f < files; ++f) {
    out += files == 1 ? std::string("File: ") : "File " + std::to_string(f + 1) + ": ";
    out += markdown_escaped(result.files[f].path) + " (" +
           markdown_escaped(file_summary(result.files[f])) + ")  \n";
  }
  if (result.compared() && !result.trouble()) {
    const std::size_t counted = result.counted_differences();
    out += counted == 0 ? std::string("**No differences**")
                        : "**" + std::to_string(counted) +
                              (counted == 1 ? " row differs**" : " rows differ**");
    if (result.ignored_differences() > 0) {
      out += " (" + std::to_string(result.ignored_differences()) + " ignored)";
    }
    out += "\n";
  }
  for (const Table& table : result.tables) {
    std::vector<const Row*> rows;
    for (const Row& row : table.rows) {
      if (shown(row, options)) rows.push_back(&row);
    }
    if (rows.empty()) continue;
    const bool change = any_change(table.rows);
    out += "\n#### " + std::string(table_title(table.kind));
    if (table.kind == TableKind::Sections && files == 2) {
      out += result.sections_by_name ? ", paired by name" : ", paired by position";
    }
    out += "\n\n";
    std::vector<std::string> heading;
    if (files == 2) heading.push_back("");
    heading.push_back(table.kind == TableKind::Sections ? (result.sections_by_name ? "Name" : "#")
                                                        : "Field");
    const std::string columns = joined(table_columns(table.kind), " ");
    for (std::size_t f = 0; f < files; ++f) {
      heading.push_back(files == 1 ? columns
                                   : "File " + std::to_string(f + 1) +
                                         (table.kind == TableKind::DosHeader ||
                                                  table.kind == TableKind::FileHeader ||
                                                  table.kind == TableKind::OptionalHeader
                                              ? ""
                                              : ": " + columns));
    }
    if (change) heading.push_back("Change");
    put_markdown_row(out, heading);
    put_markdown_row(out, std::vector<std::string>(heading.size(), "---"));
    for (const Row* row : rows) {
      std::vector<std::string> cells;
      if (files == 2) cells.push_back(row->counts() ? "≠" : row->differs ? "(ignored)" : "");
      cells.push_back(markdown_escaped(row->name));
      for (std::size_t f = 0; f < files; ++f) cells.push_back(markdown_value(*row, f));
      if (change) cells.push_back(markdown_escaped(row->change));
      put_markdown_row(out, cells);
    }
  }
  return out;
}

}  // namespace

std::string format_results(const std::vector<Result>& results, const OutputOptions& options) {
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
