// Prints the structure readers' records of each file named, one JSON line a
// file, for check_structures.py to hold against pefile. With --write-samples
// FOLDER it writes instead the builder's files that carry what the real
// files here lack (a Rich header, NB10 and REPRO payloads, delay-load and
// bound imports).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "dump_main.h"
#include "pe/header_reading.h"
#include "pe/image/certificate_table.h"
#include "pe/image/debug_directory.h"
#include "pe/image/exports.h"
#include "pe/image/image.h"
#include "pe/image/imports.h"
#include "pe/image/rich_header.h"
#include "support/pe_builder.h"

namespace twinlens {
namespace {

using nlohmann::json;

json span_json(const FileSpan& span) {
  return json::array({span.offset, span.size});
}

// snprintf writes two lowercase hex digits and a terminator, which is why the buffer holds 3; byte
// 0x05 gives "05".
std::string hex_bytes(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// The same for byte vectors, by copying them into a string first.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
  return hex_bytes(std::string(bytes.begin(), bytes.end()));
}

template <class Record, class VisitFields>
json fields_json(const Record& record, VisitFields visit_fields) {
  json fields = json::object();
  visit_fields(record, [&fields](const char* name, auto value) { fields[name] = value; });
  return fields;
}

// Each entry's "codeview" and "repro" keys start as null and are replaced only when a record was
// decoded, so every entry has the same keys.
json debug_json(const DebugDirectoryReading& reading) {
  json entries = json::array();
  for (const DebugEntry& entry : reading.entries) {
    json out = {{"span", span_json(entry.span)},
                {"fields", fields_json(entry.fields,
                                       [](const auto& r, auto&& visit) {
                                         visit_fields_of_debug_directory(r, visit);
                                       })},
                {"type_name", entry.type_name},
                {"payload", entry.payload ? span_json(*entry.payload) : json()},
                {"mapped_offset", entry.mapped_offset ? json(*entry.mapped_offset) : json()},
                {"codeview", nullptr},
                {"repro", nullptr}};
    if (const auto& cv = entry.codeview) {
      // The format is written as "RSDS" or "NB10" only. The GUID text and the NB10 offset and
      // signature are written for either format.
      out["codeview"] = {{"format", cv->format == CodeViewFormat::Rsds ? "RSDS" : "NB10"},
                         {"guid", cv->guid_text},
                         {"offset", cv->offset},
                         {"signature", cv->signature},
                         {"age", cv->age},
                         {"pdb_path", hex_bytes(cv->pdb_path)},
                         {"terminated", cv->pdb_path_terminated},
                         {"fixed_fields", span_json(cv->fixed_fields)},
                         {"pdb_path_span", span_json(cv->pdb_path_span)}};
    }
    if (const auto& repro = entry.repro) {
      out["repro"] = {{"length", repro->length},
                      {"hash", hex_bytes(repro->hash)},
                      {"hash_span", span_json(repro->hash_span)}};
    }
    entries.push_back(std::move(out));
  }
  return {{"present", reading.present},
          {"table", span_json(reading.table)},
          {"entries", std::move(entries)},
          {"notes", reading.notes}};
}

// The header stays null when no Rich header was read, and the notes are given either way.
json rich_json(const RichHeaderReading& reading) {
  json header;
  if (reading.header) {
    json entries = json::array();
    for (const RichEntry& entry : reading.header->entries) {
      entries.push_back({{"product_id", entry.product_id},
                         {"build", entry.build},
                         {"count", entry.count},
                         {"span", span_json(entry.span)}});
    }
    header = {{"key", reading.header->key},
              {"span", span_json(reading.header->span)},
              {"entries", std::move(entries)},
              {"clear_bytes", hex_bytes(reading.header->clear_bytes)},
              {"clear_span", span_json(reading.header->clear_span)}};
  }
  return {{"header", std::move(header)}, {"notes", reading.notes}};
}

// For each certificate: its fields, its revision and type names, and three spans: the whole entry,
// the certificate and its padding.
json certificates_json(const CertificateTableReading& reading) {
  json entries = json::array();
  for (const CertificateEntry& entry : reading.entries) {
    entries.push_back({{"fields", fields_json(entry.fields,
                                              [](const auto& r, auto&& visit) {
                                                visit_fields_of_win_certificate(r, visit);
                                              })},
                       {"revision_name", entry.revision_name},
                       {"type_name", entry.type_name},
                       {"span", span_json(entry.span)},
                       {"certificate", span_json(entry.certificate)},
                       {"padding", span_json(entry.padding)}});
  }
  return {{"present", reading.present},
          {"table", span_json(reading.table)},
          {"entries", std::move(entries)},
          {"notes", reading.notes}};
}

// Shared by ordinary and delay-load imports, which both carry a name, lookup table and functions.
// Callers add the descriptor's fields and span.
json module_json(const ImportedModule& module) {
  json functions = json::array();
  for (const ImportedFunction& function : module.functions) {
    functions.push_back({{"thunk", function.thunk},
                         {"thunk_span", span_json(function.thunk_span)},
                         {"by_ordinal", function.by_ordinal},
                         {"ordinal", function.ordinal},
                         {"hint", function.hint},
                         {"name", function.name_read ? json(hex_bytes(function.name)) : json()},
                         {"hint_name_span", span_json(function.hint_name_span)}});
  }
  return {{"name", module.name_read ? json(hex_bytes(module.name)) : json()},
          {"name_span", span_json(module.name_span)},
          {"lookup_rva", module.lookup_rva},
          {"lookup_is_address_table", module.lookup_is_address_table},
          {"lookup_table", span_json(module.lookup_table)},
          {"address_table", module.address_table ? span_json(*module.address_table) : json()},
          {"functions", std::move(functions)}};
}

json imports_json(const ImportsReading& reading) {
  json dlls = json::array();
  for (const ImportedDll& dll : reading.dlls) {
    json out = module_json(dll);
    out["fields"] = fields_json(dll.fields, [](const auto& r, auto&& visit) {
      visit_fields_of_import_descriptor(r, visit);
    });
    out["span"] = span_json(dll.span);
    dlls.push_back(std::move(out));
  }
  json delay = json::array();
  for (const DelayImportedDll& dll : reading.delay_dlls) {
    json out = module_json(dll);
    out["fields"] = fields_json(dll.fields, [](const auto& r, auto&& visit) {
      visit_fields_of_delay_import_descriptor(r, visit);
    });
    out["span"] = span_json(dll.span);
    // Whether this delay descriptor holds virtual addresses rather than RVAs, which the
    // "-addresses" sample exercises.
    out["virtual_addresses"] = dll.virtual_addresses;
    delay.push_back(std::move(out));
  }
  json bound = json::array();
  // Bound descriptors and their forwarder refs share this one field visitor.
  const auto bound_fields = [](const auto& r, auto&& visit) {
    visit_fields_of_bound_import_descriptor(r, visit);
  };
  for (const BoundImport& entry : reading.bound) {
    json refs = json::array();
    for (const BoundForwarderRef& ref : entry.forwarder_refs) {
      refs.push_back({{"fields", fields_json(ref.fields, bound_fields)},
                      {"span", span_json(ref.span)},
                      {"name", ref.name_read ? json(hex_bytes(ref.name)) : json()},
                      {"name_span", span_json(ref.name_span)}});
    }
    bound.push_back({{"fields", fields_json(entry.fields, bound_fields)},
                     {"span", span_json(entry.span)},
                     {"name", entry.name_read ? json(hex_bytes(entry.name)) : json()},
                     {"name_span", span_json(entry.name_span)},
                     {"forwarder_refs", std::move(refs)}});
  }
  return {{"present", reading.present},
          {"table", span_json(reading.table)},
          {"dlls", std::move(dlls)},
          {"delay_present", reading.delay_present},
          {"delay_table", span_json(reading.delay_table)},
          {"delay_dlls", std::move(delay)},
          {"bound_present", reading.bound_present},
          {"bound_table", span_json(reading.bound_table)},
          {"bound", std::move(bound)},
          {"hash_input", hex_bytes(import_hash_input(reading))},
          {"notes", reading.notes}};
}

// The directory's fields and spans, each function's RVA, names and forwarder, and the three
// tables' spans.
json exports_json(const ExportsReading& reading) {
  json functions = json::array();
  for (const ExportedFunction& function : reading.functions) {
    json names = json::array();
    for (const ExportName& name : function.names) {
      names.push_back(
          {{"name", hex_bytes(name.name)}, {"index", name.index}, {"span", span_json(name.span)}});
    }
    functions.push_back(
        {{"index", function.index},
         {"ordinal", function.ordinal},
         {"rva", function.rva},
         {"rva_span", span_json(function.rva_span)},
         {"names", std::move(names)},
         {"forwarded", function.forwarded},
         {"forwarder", function.forwarder ? json(hex_bytes(*function.forwarder)) : json()},
         {"forwarder_span", span_json(function.forwarder_span)}});
  }
  return {{"present", reading.present},
          {"read", reading.read},
          {"fields", fields_json(reading.fields,
                                 [](const auto& r, auto&& visit) {
                                   visit_fields_of_export_directory(r, visit);
                                 })},
          {"directory", span_json(reading.directory)},
          {"time_date_stamp", span_json(reading.time_date_stamp)},
          {"name", reading.name_read ? json(hex_bytes(reading.name)) : json()},
          {"name_span", span_json(reading.name_span)},
          {"functions_table", span_json(reading.functions_table)},
          {"names_table", span_json(reading.names_table)},
          {"ordinals_table", span_json(reading.ordinals_table)},
          {"functions", std::move(functions)},
          {"notes", reading.notes}};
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
  // The file's size lets a checker hold every span against the end of the file.
  out["size"] = image.file_size();
  out["debug"] = debug_json(read_debug_directory(image));
  out["rich"] = rich_json(read_rich_header(image));
  out["certificates"] = certificates_json(read_certificate_table(image));
  out["imports"] = imports_json(read_imports(image));
  out["exports"] = exports_json(read_exports(image));
  return out;
}

// ---- the builder's files ----

using test::Bytes;

// Seven Rich entries; the samples use the first 0, 1 and all 7.
const std::vector<test::RichHeaderEntry> kRichEntries = {
    {0x0105, 30795, 12}, {0x0104, 30795, 40}, {0x0103, 33145, 1}, {0x00FF, 33145, 1},
    {0x0001, 0, 142},    {0x0093, 30729, 9},  {0x0102, 33145, 1}};

// The REPRO payload is a length of 32 followed by bytes i * 7 for i from 4 to 35; the largest is
// 245, so no byte wraps. The types are two CodeView records, VC_FEATURE (12), POGO (13), a REPRO
// with a hash, an empty REPRO and EX_DLLCHARACTERISTICS (20).
std::vector<test::DebugPayload> debug_payloads() {
  Bytes repro(36);
  test::put32(repro, 0, 32);
  for (std::size_t i = 4; i < repro.size(); ++i) repro[i] = static_cast<std::uint8_t>(i * 7);
  return {{2, test::codeview_rsds({0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x01, 0x23, 0x45,
                                   0x67, 0x89, 0xAB, 0xCD, 0xEF},
                                  3, "D:\\a\\1\\s\\out\\Release\\app.pdb")},
          {2, test::codeview_nb10(0x3B9ACA00, 1, "legacy.pdb")},
          {12, {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}},
          {13, {'P', 'G', 'U', 0}},
          {16, repro},
          {16, {}},
          {20, {1, 0, 0, 0}}};
}

std::vector<std::pair<std::string, Bytes>> samples() {
  std::vector<std::pair<std::string, Bytes>> files;
  files.emplace_back("debug32.exe", test::make_pe32_with_debug_directory(debug_payloads()));
  files.emplace_back("debug64.exe", test::make_pe32_plus_with_debug_directory(debug_payloads()));
  // The count is a ptrdiff_t because it is added to an iterator. The files are rich0.exe,
  // rich1.exe and rich7.exe.
  for (const std::ptrdiff_t count : {0, 1, 7}) {
    const std::vector<test::RichHeaderEntry> entries(kRichEntries.begin(),
                                                     kRichEntries.begin() + count);
    Bytes bytes = test::make_pe32_with_rich_header(entries);
    test::lay_out_raw_data(bytes);
    files.emplace_back("rich" + std::to_string(count) + ".exe", bytes);
  }
  // Everything at once: a Rich header, the debug directory and certificates.
  Bytes all = test::make_pe32_with_rich_header(kRichEntries);
  // Raw data is laid out first, then the debug directory is put in and the certificates are
  // appended.
  test::lay_out_raw_data(all);
  test::put_debug_directory(all, debug_payloads());
  // With the 8-byte WIN_CERTIFICATE header, the entries are 108 and 25 bytes long. Neither is a
  // multiple of 8, so each is followed by padding.
  test::append_certificates(all, {Bytes(100, 0x30), Bytes(17, 0x31)});
  files.emplace_back("all.exe", all);
  // What Wine's DLLs lack: delay-load imports (of RVAs, and of the old
  // virtual addresses), bound imports, and imports by ordinal from the DLLs
  // pefile has ordinal names for.
  const std::vector<test::ImportDllSpec> dlls = {
      {"KERNEL32.dll", {{"CreateFileW", 0xC5}, {"", 0, 17}, {"ExitProcess", 0x11A}}, false, 0},
      {"WS2_32.dll", {{"", 0, 1}, {"", 0, 116}, {"", 0, 999}}, false, 0xFFFFFFFF},
      {"OLEAUT32.dll", {{"", 0, 2}, {"", 0, 9}}, false, 0},
      {"msvbvm60.ocx", {{"Fn@4", 7}}, true, 0}};
  // Three files: PE32 with RVAs, PE32 with addresses, and PE32+ with RVAs.
  for (const bool plus : {false, true}) {
    for (const bool addresses : {false, true}) {
      if (plus && addresses) continue;  // PE32+ has no delay descriptors of addresses
      Bytes bytes = plus ? test::make_pe32_plus() : test::make_pe32();
      test::lay_out_raw_data(bytes);
      test::put_imports(bytes, dlls);
      // KERNEL32 and OLEAUT32 are delay-loaded again, as RVAs or, in the "-addresses" file, as
      // virtual addresses.
      test::put_delay_imports(bytes, {dlls[0], dlls[2]}, addresses);
      // KERNEL32 is bound with one forwarder ref to NTDLL.DLL, and WS2_32 with none.
      test::put_bound_imports(bytes, {{"KERNEL32.dll", 0x4A5BC60F, {{"NTDLL.DLL", 0x4A5BDADB}}},
                                      {"WS2_32.dll", 0x4A5BDB3C, {}}});
      // Exports of "imports.dll": one function at 0x1010 with its two names given B before A, an
      // empty slot at RVA 0, and a forwarder to NTDLL.#12.
      test::put_exports(bytes, {"imports.dll",
                                5,
                                0x5F3759DF,
                                {{0x1010, {"B", "A"}, ""}, {0, {}, ""}, {0, {}, "NTDLL.#12"}}});
      // Names the files imports32.dll, imports32-addresses.dll and imports64.dll.
      files.emplace_back(
          std::string("imports") + (plus ? "64" : "32") + (addresses ? "-addresses" : "") + ".dll",
          bytes);
    }
  }
  return files;
}

}  // namespace
}  // namespace twinlens

int main(int argc, char** argv) {
  return twinlens::test::dump_main(
      argc, argv, [](const char* path) { return twinlens::dump(path); }, twinlens::samples);
}
