// A file's record as text: one line of JSON, or one line of CSV under a
// header line of the same columns.
#include "printers/record_lines.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <utility>

#include "comparison/field_meanings.h"
#include "printers/printing.h"
#include "tables/texts/cell_text.h"

namespace twinlens::cli {
namespace {

using Json = nlohmann::ordered_json;

// An absent value becomes JSON null rather than being omitted, so the key is always present.
Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

// An empty string becomes null, so empty and missing text look the same in the output.
Json text_or_null(const std::string& value) {
  return value.empty() ? Json() : Json(value);
}

// Each signature becomes one object, in record order; the four text fields that may be empty turn
// into null, while the algorithm, time source, digest and verified flag are written as they are.
Json signatures_json(const FileRecord& record) {
  Json signatures = Json::array();
  for (const FileRecord::Signature& signature : record.signatures) {
    signatures.push_back({{"signer", text_or_null(signature.signer)},
                          {"signer_issuer", text_or_null(signature.signer_issuer)},
                          {"digest_algorithm", signature.digest_algorithm},
                          {"signing_time", optional_json(signature.signing_time)},
                          {"signing_time_from", signature.time_source},
                          {"time_stamp_authority", text_or_null(signature.time_stamp_authority)},
                          {"digest", signature.digest},
                          {"signer_verified", signature.signer_verified}});
  }
  return signatures;
}

// The addresses go through int32 into hex_text, while sizes stay numbers. Entropy starts as null
// so its key keeps its place when a value is set.
Json sections_json(const FileRecord& record) {
  Json sections = Json::array();
  for (const SectionRecord& section : record.sections) {
    Json entry = {
        {"name", section.name},
        {"virtual_address", hex_text(static_cast<std::int32_t>(section.virtual_address))},
        {"virtual_size", section.virtual_size},
        {"pointer_to_raw_data", hex_text(static_cast<std::int32_t>(section.pointer_to_raw_data))},
        {"size_of_raw_data", section.size_of_raw_data},
        {"sha256", optional_json(section.sha256)},
        {"entropy", Json()}};
    // Six decimals: as exact as anyone compares entropy, and the same text
    // on every platform.
    if (section.entropy) entry["entropy"] = std::round(*section.entropy * 1e6) / 1e6;
    sections.push_back(std::move(entry));
  }
  return sections;
}

// ordered_json keeps the record's key order; if a key appears twice, the later value wins.
Json version_json(const FileRecord& record) {
  Json strings = Json::object();
  for (const auto& [key, value] : record.version_strings) strings[key] = value;
  return strings;
}

// An indent of -1 gives compact output on one line with no ASCII escaping; invalid UTF-8 is
// replaced instead of throwing, so any path or string can be dumped.
std::string dumped(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// This key order is also the CSV column order, so adding or moving a key changes both formats.
Json record_json(const FileRecord& record) {
  Json json = {{"path", record.path},
               {"size", record.size},
               {"sha256", record.sha256},
               {"pe", record.pe},
               {"trouble", text_or_null(record.trouble)}};
  // Header fields are null unless the file is a PE that read without trouble; the hashes, CodeView
  // data, signer and notes are written either way.
  const bool whole = record.pe && record.trouble.empty();
  const auto field = [whole](Json value) { return whole ? std::move(value) : Json(); };
  json["machine"] = field(hex_text(static_cast<std::int16_t>(record.machine)));
  json["machine_name"] = field(machine_name(record.machine));
  json["layout"] = field(record.layout);
  json["time_date_stamp"] = field(hex_text(static_cast<std::int32_t>(record.time_date_stamp)));
  json["time_date_stamp_utc"] = field(utc_time_text(record.time_date_stamp));
  json["subsystem"] = field(hex_text(static_cast<std::int16_t>(record.subsystem)));
  json["subsystem_name"] = field(subsystem_name(record.subsystem));
  // 0x2000 is the PE file header's DLL characteristic flag.
  json["dll"] = field((record.characteristics & 0x2000) != 0);
  json["import_hash"] = text_or_null(record.import_hash);
  json["rich_hash"] = text_or_null(record.rich_hash);
  json["codeview_guid"] = optional_json(record.codeview_guid);
  json["codeview_age"] = record.codeview_age ? Json(*record.codeview_age) : Json();
  json["pdb_path"] = optional_json(record.pdb_path);
  json["signed"] = field(record.signed_file);
  json["signer"] = text_or_null(record.signer);
  json["signer_issuer"] = text_or_null(record.signer_issuer);
  json["authenticode_sha256"] = field(text_or_null(record.authenticode_sha256));
  json["signatures"] = whole ? signatures_json(record) : Json();
  json["version_table"] = text_or_null(record.version_table);
  json["version"] = whole ? version_json(record) : Json();
  json["sections"] = whole ? sections_json(record) : Json();
  json["notes"] = record.notes;
  return json;
}

// The CSV columns are the JSON object's keys in order; a value that is an
// array or object (the sections, the version strings, the notes) is its
// JSON text in one cell, which sqlite3's json_each() takes apart.
const std::vector<std::string>& csv_columns() {
  // Computed once from a default record; every key is set whether or not the record is whole, so
  // the empty record still yields the full column list.
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> keys;
    const Json empty = record_json(FileRecord{});
    for (const auto& item : empty.items()) keys.push_back(item.key());
    return keys;
  }();
  return columns;
}

}  // namespace

// One compact JSON object with no trailing newline.
std::string record_json_line(const FileRecord& record) {
  return dumped(record_json(record));
}

// Column names are written without csv_field, and the line ends in CRLF like the data lines.
std::string record_csv_header() {
  std::string line;
  for (const std::string& column : csv_columns()) {
    if (!line.empty()) line += ',';
    line += column;
  }
  return line + "\r\n";
}

// A null value leaves an empty cell, but its comma is still written, so the columns stay aligned.
// Strings go in raw; numbers, booleans, arrays and objects go in as compact JSON, quoted by
// csv_field when needed.
std::string record_csv_line(const FileRecord& record) {
  const Json json = record_json(record);
  std::string line;
  bool first = true;
  for (const std::string& column : csv_columns()) {
    if (!first) line += ',';
    first = false;
    const Json& value = json[column];
    if (value.is_null()) continue;
    line += csv_field(value.is_string() ? value.get<std::string>() : dumped(value));
  }
  return line + "\r\n";
}

}  // namespace twinlens::cli
