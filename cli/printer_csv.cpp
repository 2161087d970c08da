// The CSV format: one line per row, its columns fixed whatever the options;
// in folder mode each line first names its entry, and the entries that have
// no rows have a line of their own.
#include "cli/printing.h"

namespace twinlens::cli {
namespace {

// Quotes a field only when it holds a comma, a quote, CR or LF. Inside the quotes each quote is
// doubled, so `a"b,c` becomes `"a""b,c"`. Any other text passes unchanged.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Fields are joined by commas and every line ends in CRLF on every platform.
void put_csv_line(std::string& out, const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csv_field(fields[i]);
  }
  out += line + "\r\n";
}

// A file without the row gives an empty field, as does a row with no cells.
std::string cells_text(const std::optional<Cells>& value) {
  return value ? joined(*value, " ") : "";
}

// Each compared line fills exactly these nine columns after its prefix: header rows, structure
// fields, byte regions, noise and the verdict alike. In folder mode, "path" and "status" come
// first.
const std::vector<std::string> kCsvComparedColumns = {"table",         "name",          "file1",
                                                      "file2",         "differs",       "ignored",
                                                      "file1_meaning", "file2_meaning", "change"};

// A compared row's line, behind the folder mode's `prefix` fields.
void put_csv_row(std::string& out, std::vector<std::string> prefix, const ReportTable& table,
                 const Row& row) {
  // The prefix is taken by value, so the row's nine fields are appended to the caller's copy.
  prefix.insert(prefix.end(), {table_key(table.kind), row.name.str(), cells_text(row.values[0]),
                               cells_text(row.values[1]), row.differs ? "true" : "false",
                               row.ignored ? "true" : "false", std::string(meaning_of(row, 0)),
                               std::string(meaning_of(row, 1)), row.change});
  put_csv_line(out, prefix);
}

// A structure's fields, a line each, as rows of a table named by its key.
void put_csv_structures(std::string& out, const std::vector<std::string>& prefix,
                        const Result& result, const OutputOptions& options) {
  for (const StructureTable& table : result.structures) {
    for (const FieldRow* row : shown_fields(table, options)) {
      std::vector<std::string> fields = prefix;
      // Compared structure fields have no meanings, so both meaning columns stay empty and the
      // field's note goes in "change". A shown file instead uses the five single-file columns,
      // with its path first.
      if (result.compared()) {
        fields.insert(fields.end(), {table.key, row->name, row->values[0].value_or(""),
                                     row->values[1].value_or(""), row->differs ? "true" : "false",
                                     row->ignored ? "true" : "false", "", "", row->note});
      } else {
        fields.insert(fields.end(), {result.files[0].path, table.key, row->name,
                                     row->values[0].value_or(""), ""});
      }
      put_csv_line(out, fields);
    }
  }
}

// The regions whose bytes differ, a line each, behind the rows: their
// digests in the files' columns, their places in the meanings'.
void put_csv_regions(std::string& out, const std::vector<std::string>& prefix, const Result& result,
                     const OutputOptions& options) {
  // Regions appear as table "bytes". Their ignored column is simply the opposite of counts(), so a
  // listed region that does not count reads as ignored.
  for (const RegionComparison* region : shown_regions(result, options)) {
    std::vector<std::string> fields = prefix;
    fields.insert(fields.end(), {"bytes", region->name, region->sha256[0], region->sha256[1],
                                 region->counts() ? "true" : "false",
                                 region->counts() ? "false" : "true", span_text(region->spans[0]),
                                 span_text(region->spans[1]), region_difference_text(*region)});
    put_csv_line(out, fields);
  }
  // Without compared contents, no noise or verdict lines follow.
  if (!result.contents) return;
  // A noise line always differs and is ignored only with --reproducible. Its why and remedy fill
  // the meaning columns, and "change" holds the count, such as "12 bytes differ".
  for (Noise noise : noise_found(*result.contents)) {
    const NoiseInfo& info = noise_info(noise);
    std::vector<std::string> fields = prefix;
    fields.insert(fields.end(),
                  {"rebuild_noise", info.what, "", "", "true",
                   options.comparison.reproducible ? "true" : "false", info.why, info.remedy,
                   std::to_string(result.contents->noise_bytes[static_cast<std::size_t>(noise)]) +
                       " bytes differ"});
    put_csv_line(out, fields);
  }
  // The verdict line differs only for Verdict::Different and is never ignored.
  if (const std::optional<Verdict> verdict = result.verdict()) {
    std::vector<std::string> fields = prefix;
    fields.insert(fields.end(),
                  {"verdict", verdict_key(*verdict), "", "",
                   *verdict == Verdict::Different ? "true" : "false", "false", "", "", ""});
    put_csv_line(out, fields);
  }
}

// An OnlyIn entry of folder 1 is "only-in-1" and any other folder is "only-in-2". Trouble, and any
// status the switch does not name, give "trouble".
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

  // The header is chosen from the first result read, so the lines assume every result is alike:
  // all compared or all shown. With no result read, even the header is left out.
  std::string results_text(const std::vector<Result>& results) const override {
    const std::vector<const Result*> read = results_read(results);
    if (read.empty()) return "";
    std::string out;
    const bool compared = read[0]->compared();
    if (compared) {
      put_csv_line(out, kCsvComparedColumns);
    } else {
      put_csv_line(out, {"file", "table", "name", "value", "meaning"});
    }
    for (const Result* result : read) {
      for (const ReportTable& table : result->tables) {
        for (const Row& row : table.rows) {
          if (!shown(row, options_)) continue;
          if (compared) {
            put_csv_row(out, {}, table, row);
          } else {
            put_csv_line(out, {result->files[0].path, table_key(table.kind), row.name.str(),
                               cells_text(row.values[0]), std::string(meaning_of(row, 0))});
          }
        }
      }
      put_csv_structures(out, {}, *result, options_);
      // Regions, noise and the verdict exist only for a compared pair.
      if (compared) put_csv_regions(out, {}, *result, options_);
    }
    return out;
  }

  // Folder mode always uses the compared columns, eleven in all with path and status.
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
    // An entry the options leave out yields no text at all, so add_entry appends nothing for it.
    if (left_out(entry, options_)) return out;
    const std::vector<std::string> prefix = {entry.path, csv_status(entry)};
    // A line with only the two file columns filled, for entries that have no rows of their own.
    const auto put_line = [&](const std::string& file1, const std::string& file2) {
      std::vector<std::string> fields = prefix;
      fields.insert(fields.end(), {"", "", file1, file2, "", "", "", "", ""});
      put_csv_line(out, fields);
    };
    switch (entry.status) {
      case EntryStatus::Same:
      case EntryStatus::Different:
        // A pair with no tables still gets one line, holding each file's summary, so that it is
        // not missing from the table.
        if (entry.result.tables.empty()) {
          put_line(file_summary(entry.result.files[0]), file_summary(entry.result.files[1]));
        }
        for (const ReportTable& table : entry.result.tables) {
          for (const Row& row : table.rows) {
            if (shown(row, options_)) put_csv_row(out, prefix, table, row);
          }
        }
        put_csv_structures(out, prefix, entry.result, options_);
        put_csv_regions(out, prefix, entry.result, options_);
        return out;
      case EntryStatus::OnlyIn:
        // The layout goes in the column of the folder that holds the file; the other column stays
        // empty.
        put_line(entry.folder == 1 ? entry.layout : "", entry.folder == 2 ? entry.layout : "");
        return out;
      case EntryStatus::Skipped:
      case EntryStatus::Trouble:
        // Each side's reason goes in that file's column.
        put_line(entry.reasons[0], entry.reasons[1]);
        return out;
    }
    return out;
  }

  // Entry texts are whole CSV lines, so they are appended as they are. finish adds nothing because
  // CSV has no trailer.
  void add_entry(EntryStatus, const std::string& text, std::string& out) override { out += text; }

  std::string folder_finish(const FolderSummary&) override { return ""; }

 private:
  const OutputOptions options_;
};

}  // namespace

std::unique_ptr<Printer> make_csv_printer(const OutputOptions& options) {
  return std::make_unique<CsvPrinter>(options);
}

}  // namespace twinlens::cli
