// Prints the load config, TLS and CLR readers' records of each file named,
// one JSON line a file, for check_runtime.py to hold against pefile. With
// --write-samples FOLDER it writes instead the builder's files that carry
// what the real files here lack: CLR headers, and load configs of every
// size in both layouts.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "dump_main.h"
#include "pe/header_reading.h"
#include "pe/image/clr_header.h"
#include "pe/image/image.h"
#include "pe/image/load_config.h"
#include "pe/image/tls_directory.h"
#include "support/pe_builder.h"

namespace twinlens {
namespace {

using nlohmann::json;

json span_json(const FileSpan& span) {
  return json::array({span.offset, span.size});
}

// An absent span becomes JSON null.
json optional_span_json(const std::optional<FileSpan>& span) {
  return span ? span_json(*span) : json();
}

// Writes two lowercase hex digits per byte, high nibble first, so byte 0x4A gives "4a".
std::string hex_bytes(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The first `count` fields of a visit list, by name.
template <class Record, class VisitFields>
json fields_json(const Record& record, VisitFields visit_fields, std::size_t count) {
  json fields = json::object();
  std::size_t seen = 0;
  visit_fields(record, [&](const char* name, auto value) {
    // The visitor still walks every field, but only the first `count` are kept. With count 2, the
    // third and later fields never appear.
    if (seen++ < count) fields[name] = value;
  });
  return fields;
}

// PE32+ and PE32 records have different field lists, and only the first fields_read fields of the
// chosen one are written.
json load_config_json(const LoadConfigReading& r) {
  json fields =
      r.pe32_plus
          ? fields_json(
                r.fields64,
                [](const auto& f, auto&& visit) { visit_fields_of_load_config64(f, visit); },
                r.fields_read)
          : fields_json(
                r.fields32,
                [](const auto& f, auto&& visit) { visit_fields_of_load_config32(f, visit); },
                r.fields_read);
  return {{"present", r.present},
          {"fields", std::move(fields)},
          {"span", span_json(r.span)},
          {"time_date_stamp", optional_span_json(r.time_date_stamp)},
          {"guard_flag_names", r.guard_flag_names},
          {"notes", r.notes}};
}

json tls_json(const TlsReading& r) {
  const auto visit = [](const auto& f, auto&& v) { visit_fields_of_tls_directory(f, v); };
  json fields;
  // Fields are written only when the reader found the directory's bytes, and only the first six of
  // either layout.
  if (r.span)
    fields = r.pe32_plus ? fields_json(r.fields64, visit, 6) : fields_json(r.fields32, visit, 6);
  return {{"present", r.present},
          {"fields", std::move(fields)},
          {"span", optional_span_json(r.span)},
          {"callbacks", r.callbacks},
          {"callbacks_span", optional_span_json(r.callbacks_span)},
          {"callbacks_terminated", r.callbacks_terminated},
          {"notes", r.notes}};
}

json clr_json(const ClrReading& r) {
  json header, metadata;
  if (r.header) {
    // Only the first 19 fields of the header are written.
    header = fields_json(
        *r.header, [](const auto& f, auto&& v) { visit_fields_of_cor20_header(f, v); }, 19);
  }
  if (const auto& m = r.metadata) {
    metadata = {{"signature", m->signature},
                {"major_version", m->major_version},
                {"minor_version", m->minor_version},
                {"reserved", m->reserved},
                {"length", m->length},
                {"version", m->version ? json(hex_bytes(*m->version)) : json()},
                {"span", span_json(m->span)},
                {"version_span", optional_span_json(m->version_span)}};
  }
  // The span is given only when a header was read; otherwise it is null, whatever r.span holds.
  return {{"present", r.present},
          {"header", std::move(header)},
          {"span", r.header ? span_json(r.span) : json()},
          {"flag_names", r.flag_names},
          {"metadata", std::move(metadata)},
          {"notes", r.notes}};
}

// Stops at a file that cannot be opened or whose headers are incomplete; otherwise it runs the
// load config, TLS and CLR readers.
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
  out["load_config"] = load_config_json(read_load_config(image));
  out["tls"] = tls_json(read_tls_directory(image));
  out["clr"] = clr_json(read_clr_header(image));
  return out;
}

// ---- the builder's files ----

using test::Bytes;

// For each layout, makes one file per load config size and two CLR files, each built from its own
// freshly laid-out base.
std::vector<std::pair<std::string, Bytes>> samples() {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const bool plus : {false, true}) {
    const std::string layout = plus ? "64" : "32";
    // Builds a new file on each call, so no change made for one sample reaches another.
    auto base = [plus] {
      Bytes bytes = plus ? test::make_pe32_plus() : test::make_pe32();
      test::lay_out_raw_data(bytes);
      return bytes;
    };
    // Every size the structure has had, and a Size that ends inside GuardFlags.
    for (const std::uint32_t size :
         plus ? std::vector<std::uint32_t>{112, 148, 192, 256, 280, 320}
              : std::vector<std::uint32_t>{64, 72, 92, 120, 160, 172, 192}) {
      Bytes bytes = base();
      test::put_load_config(bytes, size);
      // Names carry layout and size, such as load-config32-64.exe.
      files.emplace_back("load-config" + layout + "-" + std::to_string(size) + ".exe", bytes);
    }
    Bytes clr = base();
    test::put_clr_header(clr, 0x0002000B, "v4.0.30319");
    const std::uint64_t image_base = test::image_base_of(clr);
    // TLS callbacks are stored as virtual addresses, so they are given as the image base plus an
    // RVA.
    test::put_tls_directory(clr, {image_base + 0x1010, image_base + 0x1020});
    files.emplace_back("clr" + layout + ".dll", clr);
    Bytes clr2 = base();
    // A second CLR file with other flags and another runtime version string, and no TLS directory.
    test::put_clr_header(clr2, 0x11, "v2.0.50727");
    files.emplace_back("clr-native-entry" + layout + ".dll", clr2);
  }
  return files;
}

}  // namespace
}  // namespace twinlens

int main(int argc, char** argv) {
  return twinlens::test::dump_main(
      argc, argv, [](const char* path) { return twinlens::dump(path); }, twinlens::samples);
}
