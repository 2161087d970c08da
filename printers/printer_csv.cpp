// The CSV format, tidy: one value per cell, so that any CSV reader can take
// it apart. A line per value: a header row's value, each of a directory
// entry's two and of a section's six (named by `column`), each field of a
// decoded structure, each figure of a region whose bytes differ, each kind
// of rebuild noise and the verdict. Its columns are fixed whatever the
// options; in folder mode each line first names its entry, and the entries
// that have no rows have a line of their own.
#include "printers/printing.h"

namespace twinlens::cli {
namespace {

void put_csv_line(std::string& out, const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csv_field(fields[i]);
  }
  out += line + "\r\n";
}

const std::vector<std::string> kCsvComparedColumns = {
    "table",   "name",    "column",        "file1",         "file2",
    "differs", "ignored", "file1_meaning", "file2_meaning", "change"};
const std::vector<std::string> kCsvShownColumns = {"file",   "table", "name",
                                                   "column", "value", "meaning"};

const char* boolean(bool value) {
  return value ? "true" : "false";
}

// Writes lines of one result: compared (two values a line, behind the
// folder mode's prefix) or shown (one value a line, behind the file's path).
class Lines {
 public:
  Lines(std::string& out, std::vector<std::string> prefix, const Result& result)
      : out_(out), prefix_(std::move(prefix)), result_(result) {}

  // A compared line: the two files' values and what is said of them.
  void pair(const std::string& table, const std::string& name, const std::string& column,
            const std::array<std::string, 2>& values, bool differs, bool ignored,
            const std::array<std::string, 2>& meanings = {}, const std::string& change = "") {
    std::vector<std::string> fields = prefix_;
    fields.insert(fields.end(), {table, name, column, values[0], values[1], boolean(differs),
                                 boolean(ignored), meanings[0], meanings[1], change});
    put_csv_line(out_, fields);
  }

  // A shown line: the one file's value.
  void one(const std::string& table, const std::string& name, const std::string& column,
           const std::string& value, const std::string& meaning = "") {
    put_csv_line(out_, {result_.files[0].path, table, name, column, value, meaning});
  }

  bool compared() const { return result_.compared(); }

 private:
  std::string& out_;
  std::vector<std::string> prefix_;
  const Result& result_;
};

// A header row's values, a line per column; a flags field's meaning and
// change on its flags' line.
void put_row(Lines& lines, const ReportTable& table, const Row& row) {
  const std::vector<std::string>& columns = table_columns(table.kind);
  const std::size_t meaning_column = columns.size() - 1;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::array<std::string, 2> values;
    for (std::size_t f = 0; f < row.values.size(); ++f) {
      if (row.values[f] && c < row.values[f]->size()) values[f] = (*row.values[f])[c].str();
    }
    const bool with_meaning = c == meaning_column;
    if (lines.compared()) {
      const bool differs =
          row.differs && (!row.values[0] || !row.values[1] || values[0] != values[1]);
      lines.pair(table_key(table.kind), row.name.str(), columns[c], values, differs, row.ignored,
                 with_meaning ? std::array<std::string, 2>{std::string(meaning_of(row, 0)),
                                                           std::string(meaning_of(row, 1))}
                              : std::array<std::string, 2>{},
                 with_meaning ? row.change : "");
    } else {
      lines.one(table_key(table.kind), row.name.str(), columns[c], values[0],
                with_meaning ? std::string(meaning_of(row, 0)) : "");
    }
  }
}

void put_structures(Lines& lines, const Result& result, const OutputOptions& options) {
  for (const StructureTable& table : result.structures) {
    for (const FieldRow* row : shown_fields(table, options)) {
      if (lines.compared()) {
        lines.pair(table.key, row->name, "Value",
                   {row->values[0].value_or(""), row->values[1].value_or("")}, row->differs,
                   row->ignored, {}, row->note);
      } else {
        lines.one(table.key, row->name, "Value", row->values[0].value_or(""));
      }
    }
  }
}

std::string optional_number(const std::optional<FileSpan>& span, bool offset) {
  if (!span) return "";
  return std::to_string(offset ? span->offset : span->size);
}

// Each region whose bytes differ: where it is and how long in each file
// (decimal), its digests, how many bytes differ; then each kind of rebuild
// noise found, and the verdict.
void put_bytes(Lines& lines, const Result& result, const OutputOptions& options) {
  for (const RegionComparison* region : shown_regions(result, options)) {
    const bool differs = region->counts(), ignored = !region->counts();
    lines.pair("bytes", region->name, "offset",
               {optional_number(region->spans[0], true), optional_number(region->spans[1], true)},
               differs, ignored);
    lines.pair("bytes", region->name, "size",
               {optional_number(region->spans[0], false), optional_number(region->spans[1], false)},
               differs, ignored);
    lines.pair("bytes", region->name, "sha256", region->sha256, differs, ignored);
    lines.pair("bytes", region->name, "differing_bytes", {}, differs, ignored, {},
               std::to_string(region->differing_bytes));
    lines.pair("bytes", region->name, "ignored_bytes", {}, differs, ignored, {},
               std::to_string(region->ignored_bytes));
  }
  if (!result.contents) return;
  for (Noise noise : noise_found(*result.contents)) {
    const NoiseInfo& info = noise_info(noise);
    const bool ignored = result.contents->noise_ignored;
    lines.pair("rebuild_noise", info.what, "bytes", {}, true, ignored, {},
               std::to_string(result.contents->noise_bytes[static_cast<std::size_t>(noise)]));
    lines.pair("rebuild_noise", info.what, "why", {}, true, ignored, {}, info.why);
    lines.pair("rebuild_noise", info.what, "remedy", {}, true, ignored, {}, info.remedy);
    const std::string detail = noise_detail(*result.contents, noise);
    if (!detail.empty())
      lines.pair("rebuild_noise", info.what, "files", {}, true, ignored, {}, detail);
  }
  if (const std::optional<Verdict> verdict = result.verdict()) {
    lines.pair("verdict", "verdict", "Value", {}, *verdict == Verdict::Different, false, {},
               verdict_key(*verdict));
  }
}

void put_result(std::string& out, std::vector<std::string> prefix, const Result& result,
                const OutputOptions& options) {
  Lines lines(out, std::move(prefix), result);
  for (const ReportTable& table : result.tables) {
    for (const Row& row : table.rows) {
      if (shown(row, options)) put_row(lines, table, row);
    }
  }
  put_structures(lines, result, options);
  if (result.compared()) put_bytes(lines, result, options);
}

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

class CsvPrinter : public Printer {
 public:
  explicit CsvPrinter(const OutputOptions& options) : options_(options) {}

  std::string results_text(const std::vector<Result>& results) const override {
    const std::vector<const Result*> read = results_read(results);
    if (read.empty()) return "";
    std::string out;
    put_csv_line(out, read[0]->compared() ? kCsvComparedColumns : kCsvShownColumns);
    for (const Result* result : read) put_result(out, {}, *result, options_);
    return out;
  }

  std::string folder_start(const std::array<std::string, 2>&) const override {
    std::string out;
    std::vector<std::string> columns = {"path", "status"};
    columns.insert(columns.end(), kCsvComparedColumns.begin(), kCsvComparedColumns.end());
    put_csv_line(out, columns);
    return out;
  }

  std::string entry_text(const FolderEntryReport& entry,
                         const std::array<std::string, 2>&) const override {
    std::string out;
    if (left_out(entry, options_)) return out;
    const std::vector<std::string> prefix = {entry.path, csv_status(entry)};
    const auto put_line = [&](const std::string& file1, const std::string& file2) {
      std::vector<std::string> fields = prefix;
      fields.insert(fields.end(), {"", "", "", file1, file2, "", "", "", "", ""});
      put_csv_line(out, fields);
    };
    switch (entry.status) {
      case EntryStatus::Same:
      case EntryStatus::Different:
        if (entry.result.tables.empty()) {
          put_line(file_summary(entry.result.files[0]), file_summary(entry.result.files[1]));
        }
        put_result(out, prefix, entry.result, options_);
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

  void add_entry(EntryStatus, const std::string& text, std::string& out) override { out += text; }

  std::string folder_finish(const FolderSummary&) override { return ""; }

 private:
  const OutputOptions options_;
};

}  // namespace

std::unique_ptr<Printer> make_csv_printer(const OutputOptions& options) {
  return std::make_unique<CsvPrinter>(options);
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace twinlens::cli
