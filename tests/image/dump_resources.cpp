// Prints the resource readers' records of each file named, one JSON line a
// file, for check_resources.py to hold against pefile: the tree's tables and
// leaves, the version resource and the manifest's lines. With
// --write-samples FOLDER it writes instead the builder's files that carry
// what Wine's files lack (non-ASCII names and strings, several string
// tables, a UTF-16 manifest).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dump_main.h"
#include "pe/header_reading.h"
#include "pe/image/image.h"
#include "pe/image/manifest.h"
#include "pe/image/resources.h"
#include "pe/image/version_info.h"
#include "support/pe_builder.h"

namespace twinlens {
namespace {

using nlohmann::json;

// A span as a two-element JSON array, offset first, then size.
json span_json(const FileSpan& span) {
  return json::array({span.offset, span.size});
}

// The visitor calls back once per field with its name and value, and each value is stored under
// that name. A name given twice keeps the last value.
template <class Record, class VisitFields>
json fields_json(const Record& record, VisitFields visit_fields) {
  json fields = json::object();
  visit_fields(record, [&fields](const char* name, auto value) { fields[name] = value; });
  return fields;
}

// A named id comes out as {"name": ...} and a numbered one as {"id": ...}, so the two kinds never
// share a key.
json id_json(const ResourceId& id) {
  if (id.named) return {{"name", id.name}};
  return {{"id", id.id}};
}

json path_json(const std::vector<ResourceId>& path) {
  json out = json::array();
  for (const ResourceId& id : path) out.push_back(id_json(id));
  return out;
}

// Writes one record per directory table and per leaf, in the reader's order, plus its notes, so a
// checker can compare them table by table.
json resources_json(const ResourcesReading& reading) {
  json tables = json::array();
  for (const ResourceDirectoryTable& table : reading.directories) {
    tables.push_back({{"fields", fields_json(table.fields,
                                             [](const auto& r, auto&& visit) {
                                               visit_fields_of_resource_directory(r, visit);
                                             })},
                      {"offset", table.offset},
                      {"path", path_json(table.path)},
                      {"span", span_json(table.span)},
                      {"time_date_stamp", span_json(table.time_date_stamp)},
                      {"entries", span_json(table.entries)}});
  }
  json leaves = json::array();
  for (const ResourceLeaf& leaf : reading.leaves) {
    leaves.push_back({{"path", path_json(leaf.path)},
                      {"type_name", leaf.type_name ? json(leaf.type_name) : json()},
                      {"fields", fields_json(leaf.fields,
                                             [](const auto& r, auto&& visit) {
                                               visit_fields_of_resource_data_entry(r, visit);
                                             })},
                      {"span", span_json(leaf.span)},
                      {"data", leaf.data ? span_json(*leaf.data) : json()}});
  }
  return {{"present", reading.present},
          {"tables", std::move(tables)},
          {"leaves", std::move(leaves)},
          {"root_time_date_stamp",
           reading.root_time_date_stamp ? span_json(*reading.root_time_date_stamp) : json()},
          {"notes", reading.notes}};
}

// Version records: each string table with its pairs, the translations and the fixed info. Language
// and code page are null when the reader has none for a table.
json version_json(const VersionInfoReading& reading) {
  json tables = json::array();
  for (const VersionStringTable& table : reading.string_tables) {
    json strings = json::array();
    // Each string becomes a [key, value] pair. This keeps their order and any repeated keys, which
    // a JSON object would merge.
    for (const VersionString& s : table.strings) strings.push_back({s.key, s.value});
    tables.push_back({{"key", table.key},
                      {"language", table.language ? json(*table.language) : json()},
                      {"code_page", table.code_page ? json(*table.code_page) : json()},
                      {"strings", std::move(strings)}});
  }
  json translations = json::array();
  for (const VersionTranslation& t : reading.translations) {
    translations.push_back({t.language, t.code_page});
  }
  // Stays null when the reading has no fixed file info.
  json fixed;
  if (reading.fixed) {
    fixed = fields_json(*reading.fixed, [](const auto& r, auto&& visit) {
      visit_fields_of_fixed_file_info(r, visit);
    });
  }
  return {{"present", reading.present},
          {"blob", reading.blob ? span_json(*reading.blob) : json()},
          {"fixed", std::move(fixed)},
          {"file_version", reading.file_version},
          {"product_version", reading.product_version},
          {"string_tables", std::move(tables)},
          {"translations", std::move(translations)},
          {"notes", reading.notes}};
}

// "lines" is null when the reader produced no lines, while the encoding name is written either
// way.
json manifest_json(const ManifestReading& reading) {
  return {{"present", reading.present},
          {"span", reading.span ? span_json(*reading.span) : json()},
          {"encoding", manifest_encoding_name(reading.text.encoding)},
          {"lines", reading.text.lines ? json(*reading.text.lines) : json()},
          {"notes", reading.text.notes}};
}

// Returns one object per path, whose outcome is "cannot open", "incomplete" or "complete". Only a
// complete header reading goes on to the resource readers.
json dump(const std::string& path) {
  json out = {{"file", path}};
  const std::unique_ptr<FileReader> file = open_file_for_reading(path);
  if (!file) {
    out["outcome"] = "cannot open";
    return out;
  }
  const HeaderReading headers = read_headers(*file, ReadingRules{false, true, true});
  if (headers.stop != ReadStop::Complete) {
    out["outcome"] = "incomplete";
    return out;
  }
  const Image image(*file, headers);
  out["outcome"] = "complete";
  const ResourcesReading resources = read_resources(image);
  out["resources"] = resources_json(resources);
  // The version and manifest readers take the resources reading, so they work from the tree
  // already walked.
  out["version"] = version_json(read_version_info(image, resources));
  out["manifest"] = manifest_json(read_manifest(image, resources));
  return out;
}

// ---- the builder's files ----

using test::Bytes;

// Two string tables with non-ASCII values and an empty Comments value. The translations match the
// table keys: 040904B0 is language 0x409 with code page 0x04B0 = 1200, and 041904E3 is 0x419 with
// 0x04E3 = 1251.
test::VersionSpec sample_version() {
  test::VersionSpec spec;
  spec.file_flags = 1;
  spec.tables = {{u"040904B0",
                  {{u"CompanyName", u"Caf\u00e9 \u041f\u0440\u0438\u043c\u0435\u0440"},
                   {u"FileVersion", u"9.8.7.6"},
                   {u"Comments", u""}}},
                 {u"041904E3", {{u"ProductName", u"\u041f\u0440\u043e\u0434\u0443\u043a\u0442"}}}};
  spec.translations = {{0x409, 1200}, {0x419, 1251}};
  return spec;
}

// Writes little-endian UTF-16 after the FF FE byte order mark, low byte of each unit first, so
// u'<' (0x003C) gives 3C 00.
Bytes utf16_manifest(const std::u16string& text) {
  Bytes bytes = {0xFF, 0xFE};
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::vector<std::pair<std::string, Bytes>> samples() {
  // UTF-8 behind its EF BB BF byte order mark, with CRLF line ends.
  const std::string manifest = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<assembly>\r\n</assembly>";
  // Leaves under type 3, two under a TYPELIB type named by string (one with a non-ASCII name, one
  // numbered), the version resource (type 16) and the manifest (type 24).
  const std::vector<test::ResourceSpec> leaves = {
      {{3, {}}, {1, {}}, 0x409, Bytes(40, 0x11), 1252},
      {{0, u"TYPELIB"}, {0, u"N\u00e4me"}, 0x407, Bytes(9, 0x22), 0},
      {{0, u"TYPELIB"}, {7, {}}, 0, Bytes(1, 0x33), 0},
      {{16, {}}, {1, {}}, 0x409, test::version_blob(sample_version()), 0},
      {{24, {}}, {1, {}}, 0x409, Bytes(manifest.begin(), manifest.end()), 0}};
  // The same leaves with the manifest swapped for a UTF-16 one; this relies on the manifest being
  // the last leaf.
  std::vector<test::ResourceSpec> utf16 = leaves;
  utf16.back().data = utf16_manifest(u"<assembly>\r\n  <x a=\"\u00e9\"/>\r\n</assembly>\r\n");
  // Two files; only the second passes true to make_pe_with_resources and carries the UTF-16
  // manifest.
  return {{"resources32.exe",
           test::make_pe_with_resources(test::lay_out_resources(leaves, test::kResourceRva))},
          {"resources64.dll",
           test::make_pe_with_resources(test::lay_out_resources(utf16, test::kResourceRva), true)}};
}

}  // namespace
}  // namespace twinlens

int main(int argc, char** argv) {
  return twinlens::test::dump_main(
      argc, argv, [](const char* path) { return twinlens::dump(path); }, twinlens::samples);
}
