// The JSON format: one document on one line, every row with both values,
// versioned (docs/twinlens-diff-json.md). In folder mode the pairs stand in
// "results" in their order; the files in one folder only, the skipped and the
// trouble each in an array of their own after it.
#include <nlohmann/json.hpp>

#include <utility>

#include "printers/printing.h"
#include "twinlens_version.h"  // configured from app/resources/version.h.in

namespace twinlens::cli {
namespace {

// Builds the JSON document as text in pieces rather than as one tree. json_start dumps the head
// object, drops its closing brace and opens "results"; each result or folder entry is then dumped
// on its own, and results_text or folder_finish appends the closing brackets. In folder mode the
// calls must run in this order: folder_start, then entry_text and add_entry for each entry, then
// folder_finish. JsonPrinter holds the only_in, skipped and trouble entries in its own strings
// until that last call. ordered_json keeps members in the order they are assigned, so the keys
// appear in the order written here.
constexpr int kJsonSchemaVersion = 4;

using Json = nlohmann::ordered_json;

// A complete file gets a null reason and a filled layout and import_directory. A file that is not
// complete gets its trouble text as reason and null in the other two.
Json file_json(const FileReport& file) {
  Json json;
  json["path"] = file.path;
  json["outcome"] = outcome_name(file.reading.stop);
  json["reason"] = file.complete() ? Json(nullptr) : Json(file.trouble);
  json["layout"] = file.complete() ? Json(file.layout()) : Json(nullptr);
  json["import_directory"] =
      file.complete() ? Json(file.reading.has_import_directory) : Json(nullptr);
  json["notes"] = file.notes;
  return json;
}

// A region that one file lacks has no span, so that file's slot in the region's "files" array is
// null.
Json span_json(const std::optional<FileSpan>& span) {
  if (!span) return nullptr;
  Json json;
  json["offset"] = span->offset;
  json["size"] = span->size;
  return json;
}

Json optional_json(const std::optional<std::uint64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Every region of both files, so that a reader can account for every byte;
// the digests and ranges where bytes differ.
Json contents_json(const ContentComparison& contents, const OutputOptions& options) {
  Json json;
  json["differing_bytes"] = contents.counted_bytes();
  json["ignored_bytes"] = contents.ignored_bytes();
  json["rebuild_noise"] = Json::array();
  for (Noise noise : noise_found(contents)) {
    const NoiseInfo& info = noise_info(noise);
    Json item;
    item["what"] = info.what;
    // noise_bytes is indexed by the Noise enumerator's value, one count for each kind.
    item["bytes"] = contents.noise_bytes[static_cast<std::size_t>(noise)];
    item["why"] = info.why;
    // The remedy is a C string. One whose first character is NUL is written as null rather than as
    // an empty string.
    item["remedy"] = *info.remedy != '\0' ? Json(info.remedy) : Json(nullptr);
    // The two signatures go in as a two-element array, file 1 first, and only when both files have
    // one.
    if (noise == Noise::Signature && contents.signatures[0] && contents.signatures[1]) {
      item["signatures"] = {*contents.signatures[0], *contents.signatures[1]};
    }
    json["rebuild_noise"].push_back(std::move(item));
  }
  json["only_rebuild_noise"] = contents.only_noise();
  json["regions"] = Json::array();
  for (const RegionComparison& region : contents.regions) {
    // This only drops regions from the list. The top-level differing_bytes and ignored_bytes above
    // still count every region.
    if (options.only_differences && !region.counts()) continue;
    Json item;
    item["name"] = region.name;
    item["kind"] = region_kind_key(region.kind);
    // Section numbers are 1-based for readers: a region with section 0 is written as 1. Regions of
    // any other kind get null.
    item["section"] = region.kind == RegionKind::Section ? Json(region.section + 1) : Json(nullptr);
    item["files"] = Json::array();
    for (std::size_t f = 0; f < 2; ++f) {
      Json file = span_json(region.spans[f]);
      // The digest is added only to a present span, and an empty digest becomes null. A missing
      // span stays a bare null.
      if (!file.is_null()) {
        file["sha256"] = region.sha256[f].empty() ? Json(nullptr) : Json(region.sha256[f]);
      }
      item["files"].push_back(std::move(file));
    }
    item["differs"] = region.counts();
    item["differing_bytes"] = region.differing_bytes;
    item["ignored_bytes"] = region.ignored_bytes;
    item["ranges"] = Json::array();
    for (const DifferingRange& range : region.ranges) {
      Json entry;
      // One offset for each file, null where the range has no place in that file.
      entry["offsets"] = {optional_json(range.offsets[0]), optional_json(range.offsets[1])};
      entry["rva"] = range.rva ? Json(*range.rva) : Json(nullptr);
      entry["length"] = range.length;
      entry["in"] = range.in;
      entry["ignored"] = range.ignored;
      item["ranges"].push_back(std::move(entry));
    }
    // The count of differing ranges that this region has beyond the ones listed in "ranges".
    item["ranges_left_out"] = region.ranges_left_out;
    json["regions"].push_back(std::move(item));
  }
  return json;
}

Json row_json(const Row& row, const OutputOptions& options) {
  // Room made first: a comparison has a few hundred rows.
  Json json = Json::object();
  // ordered_json's object type is a vector of key/value pairs, so room can be reserved before the
  // members are added.
  json.get_ref<Json::object_t&>().reserve(7);
  json["name"] = row.name;
  Json values = Json::array();
  values.get_ref<Json::array_t&>().reserve(row.values.size());
  for (const auto& value : row.values) {
    // Each present value is a list of text cells, copied into an array of strings. A value missing
    // for a file is null.
    values.push_back(value ? Json(std::vector<std::string>(value->begin(), value->end()))
                           : Json(nullptr));
  }
  json["values"] = std::move(values);
  // "meanings" and "change" appear only with decode. The set of members a row has therefore
  // follows the "decode" entry under "options".
  if (options.comparison.decode) {
    json["meanings"] = row.meanings;
    json["change"] = row.change.empty() ? Json(nullptr) : Json(row.change);
  }
  json["differs"] = row.differs;
  json["ignored"] = row.ignored;
  return json;
}

const char* status_name(const Result& result) {
  switch (result.status()) {
    case Status::Trouble:
      return "trouble";
    case Status::Different:
      return "different";
    case Status::Same:
      break;
  }
  // Status::Same covers two cases. A compared pair gives "same", while a result that only shows
  // files gives "shown".
  return result.compared() ? "same" : "shown";
}

// A result; in folder mode, first its path inside the folders.
Json result_json(const Result& result, const OutputOptions& options,
                 const std::string* path = nullptr) {
  Json json;
  // Only folder mode passes a path, so only there does a result start with "path".
  if (path) json["path"] = *path;
  json["files"] = Json::array();
  for (const FileReport& file : result.files) json["files"].push_back(file_json(file));
  json["status"] = status_name(result);
  json["differences"] = result.counted_differences();
  json["ignored_differences"] = result.ignored_differences();
  // "bytes" is null when the result carries no content comparison.
  json["bytes"] = result.contents ? contents_json(*result.contents, options) : Json(nullptr);
  json["verdict"] = result.verdict() ? Json(verdict_key(*result.verdict())) : Json(nullptr);
  json["structures"] = Json::array();
  for (const StructureTable& table : result.structures) {
    Json structure;
    structure["name"] = table.key;
    structure["title"] = table.title;
    structure["rows"] = Json::array();
    for (const FieldRow* row : shown_fields(table, options)) {
      Json item;
      item["name"] = row->name;
      item["values"] = Json::array();
      for (const auto& value : row->values) {
        item["values"].push_back(value ? Json(*value) : Json(nullptr));
      }
      item["differs"] = row->differs;
      item["ignored"] = row->ignored;
      item["note"] = row->note.empty() ? Json(nullptr) : Json(row->note);
      structure["rows"].push_back(std::move(item));
    }
    json["structures"].push_back(std::move(structure));
  }
  json["tables"] = Json::array();
  for (const ReportTable& table : result.tables) {
    Json table_json;
    table_json["name"] = table_key(table.kind);
    table_json["title"] = table_title(table.kind);
    table_json["columns"] = table_columns(table.kind);
    if (table.kind == ReportTableKind::Sections) {
      // Only the sections table records how its rows were paired, taken from the result's own
      // sections_by_name.
      table_json["paired_by"] = result.sections_by_name ? "name" : "position";
    }
    table_json["rows"] = Json::array();
    table_json["rows"].get_ref<Json::array_t&>().reserve(table.rows.size());
    for (const Row& row : table.rows) {
      // Rows that shown() rejects under the options are left out; the reserve above allows for all
      // of them.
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
  // An indent of -1 gives one line with no newline. ensure_ascii false keeps UTF-8 as it is, and
  // the replace handler writes U+FFFD for invalid bytes instead of throwing.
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
  recorded["headers_only"] = options.comparison.headers_only;
  recorded["reproducible"] = options.comparison.reproducible;
  recorded["ignored"] = Json(std::vector<std::string>(options.comparison.ignored.begin(),
                                                      options.comparison.ignored.end()));
  document["options"] = std::move(recorded);
  if (folders) document["folders"] = *folders;
  std::string start = dumped(document);
  // dump ends the object with '}' and no newline, so one pop_back opens it again. The object
  // always has members, so the comma that follows is valid.
  start.pop_back();  // the closing brace
  return start + ",\"results\":[";
}

Json text_or_null(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

class JsonPrinter : public Printer {
 public:
  explicit JsonPrinter(const OutputOptions& options) : options_(options) {}

  std::string results_text(const std::vector<Result>& results) const override {
    // The mode follows the first result: "compare" if it was compared, otherwise "show". An empty
    // list gives "show".
    const bool compared = !results.empty() && results[0].compared();
    std::string out = json_start(compared ? "compare" : "show", nullptr, options_);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i > 0) out += ',';
      out += dumped(result_json(results[i], options_));
    }
    // Closes "results" and the document opened by json_start.
    return out + "]}\n";
  }

  std::string folder_start(const std::array<std::string, 2>& folders) const override {
    return json_start("folders", &folders, options_);
  }

  std::string entry_text(const FolderEntryReport& entry,
                         const std::array<std::string, 2>&) const override {
    // Entries that left_out rejects give empty text, and add_entry drops empty text.
    if (left_out(entry, options_)) return "";
    Json json;
    json["path"] = entry.path;
    switch (entry.status) {
      case EntryStatus::Same:
      case EntryStatus::Different:
        // A pair is written as a full result with its path first. The object begun above is not
        // used.
        return dumped(result_json(entry.result, options_, &entry.path));
      case EntryStatus::OnlyIn:
        json["folder"] = entry.folder;
        json["layout"] = entry.layout;
        break;
      case EntryStatus::Skipped:
        json["reasons"] = {text_or_null(entry.reasons[0]), text_or_null(entry.reasons[1])};
        break;
      case EntryStatus::Trouble:
        json["folder"] = entry.folder;
        // entry.folder is 1-based, so folder 2 reads reasons[1]. It must be 1 or 2.
        json["reason"] = entry.reasons[static_cast<std::size_t>(entry.folder - 1)];
        break;
    }
    return dumped(json);
  }

  // The pairs go straight out, into "results"; the other entries wait for
  // the arrays after it.
  void add_entry(EntryStatus status, const std::string& text, std::string& out) override {
    // Empty text is what entry_text returns for a left-out entry, so nothing is added, not even a
    // comma.
    if (text.empty()) return;
    std::string* array = &out;
    switch (status) {
      case EntryStatus::Same:
      case EntryStatus::Different:
        // Commas go between pairs only. any_result_ records whether one has already been written
        // into "results".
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
    // The held arrays get a comma only when they already hold an entry. Pairs got theirs above.
    if (array != &out && !array->empty()) *array += ',';
    *array += text;
  }

  // Closes "results", writes out the three held arrays and the counts, and closes the document
  // begun by folder_start. It must come after the last add_entry.
  std::string folder_finish(const FolderSummary& summary) override {
    Json counts;
    counts["compared"] = summary.compared();
    counts["same"] = summary.same;
    counts["identical"] = summary.identical;
    counts["equivalent"] = summary.equivalent;
    counts["different"] = summary.different;
    counts["only_in"] = summary.only_in;
    counts["skipped"] = summary.skipped;
    counts["trouble"] = summary.trouble;
    counts["signed_not_matching"] = summary.signed_not_matching;
    return "],\"only_in\":[" + only_in_ + "],\"skipped\":[" + skipped_ + "],\"trouble\":[" +
           trouble_ + "],\"summary\":" + dumped(counts) + "}\n";
  }

 private:
  // Held by value, so the printer does not depend on the caller's options outliving it.
  const OutputOptions options_;
  // Set by the first pair added; decides whether the next pair needs a leading comma.
  bool any_result_ = false;
  // The arrays that follow "results".
  std::string only_in_, skipped_, trouble_;
};

}  // namespace

std::unique_ptr<Printer> make_json_printer(const OutputOptions& options) {
  return std::make_unique<JsonPrinter>(options);
}

}  // namespace twinlens::cli
