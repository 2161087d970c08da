// Prints the resource readers' records of each file named, one JSON line a
// file, for check_resources.py to hold against pefile: the tree's tables and
// leaves, the version resource and the manifest's lines.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "pe/header_reading.h"
#include "pe/image/image.h"
#include "pe/image/manifest.h"
#include "pe/image/resources.h"
#include "pe/image/version_info.h"

namespace twinlens {
namespace {

using nlohmann::json;

json span_json(const FileSpan& span) {
  return json::array({span.offset, span.size});
}

template <class Record, class VisitFields>
json fields_json(const Record& record, VisitFields visit_fields) {
  json fields = json::object();
  visit_fields(record, [&fields](const char* name, auto value) { fields[name] = value; });
  return fields;
}

json id_json(const ResourceId& id) {
  if (id.named) return {{"name", id.name}};
  return {{"id", id.id}};
}

json path_json(const std::vector<ResourceId>& path) {
  json out = json::array();
  for (const ResourceId& id : path) out.push_back(id_json(id));
  return out;
}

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

json version_json(const VersionInfoReading& reading) {
  json tables = json::array();
  for (const VersionStringTable& table : reading.string_tables) {
    json strings = json::array();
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

json manifest_json(const ManifestReading& reading) {
  return {{"present", reading.present},
          {"span", reading.span ? span_json(*reading.span) : json()},
          {"encoding", manifest_encoding_name(reading.text.encoding)},
          {"lines", reading.text.lines ? json(*reading.text.lines) : json()},
          {"notes", reading.text.notes}};
}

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
  out["version"] = version_json(read_version_info(image, resources));
  out["manifest"] = manifest_json(read_manifest(image, resources));
  return out;
}

}  // namespace
}  // namespace twinlens

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " FILE...\n";
    return 2;
  }
  for (int i = 1; i < argc; ++i) std::cout << twinlens::dump(argv[i]).dump() << "\n";
  return 0;
}
