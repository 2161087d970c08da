// Writes a fuzzer's seed corpus into the folder given as the argument: small
// PE32 files from the test builder, each one step of the loader away from the
// next outcome, and files that hold the structures pe/image reads. With --option-bytes (the diff
// target), each file is written several times behind the option byte that target reads first, so
// that every format and mode starts from every file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/pe_builder.h"

namespace {

using twinlens::test::Bytes;
using twinlens::test::make_pe32;
using twinlens::test::put16;
using twinlens::test::put32;

using twinlens::test::kNtHeadersAt;

std::vector<std::pair<std::string, Bytes>> seeds() {
  std::vector<std::pair<std::string, Bytes>> files;
  const Bytes valid = make_pe32();
  files.emplace_back("valid", valid);

  Bytes no_imports = valid;
  put32(no_imports, kNtHeadersAt + twinlens::test::kImportSizeOffset, 0);
  files.emplace_back("no-imports", no_imports);

  Bytes no_sections = valid;
  put16(no_sections, kNtHeadersAt + twinlens::test::kNumberOfSectionsOffset, 0);
  no_sections.resize(kNtHeadersAt + twinlens::test::kSectionTableOffset);
  files.emplace_back("zero-sections", no_sections);

  // The NT headers moved right behind the DOS header, with e_lfanew
  // negative, which cannot be sought to: they are read there.
  Bytes negative(valid.begin(), valid.begin() + 64);
  negative.insert(negative.end(), valid.begin() + kNtHeadersAt, valid.end());
  put32(negative, twinlens::test::kLfanewOffset, 0xFFFFFC18u);
  files.emplace_back("negative-e_lfanew", negative);

  Bytes truncated = valid;
  truncated.resize(kNtHeadersAt + 100);
  files.emplace_back("truncated-nt-headers", truncated);

  Bytes short_sections = valid;
  short_sections.pop_back();
  files.emplace_back("truncated-section-headers", short_sections);

  // The structures inside a file: a debug directory with both CodeView
  // records and a REPRO hash, a Rich header, a certificate table.
  Bytes repro(8);
  put32(repro, 0, 4);
  const std::vector<twinlens::test::DebugPayload> debug = {
      {2, twinlens::test::codeview_rsds({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 1,
                                        "app.pdb")},
      {2, twinlens::test::codeview_nb10(0x12345678, 1, "old.pdb")},
      {16, repro},
      {16, {}}};
  files.emplace_back("debug-directory", twinlens::test::make_pe32_with_debug_directory(debug));
  files.emplace_back("debug-directory-pe32plus",
                     twinlens::test::make_pe32_plus_with_debug_directory(debug));
  Bytes structures = twinlens::test::make_pe32_with_rich_header(
      {{0x0105, 30795, 12}, {0x0001, 0, 142}, {0x0102, 33145, 1}});
  twinlens::test::lay_out_raw_data(structures);
  twinlens::test::append_certificates(structures, {Bytes(40, 0x30), Bytes(3, 0x31)});
  files.emplace_back("rich-header-and-certificates", structures);
  // The load config, TLS (two callbacks) and CLR directories, in both layouts.
  for (const bool plus : {false, true}) {
    Bytes runtime = plus ? twinlens::test::make_pe32_plus() : make_pe32();
    twinlens::test::lay_out_raw_data(runtime);
    twinlens::test::put_load_config(runtime, plus ? 320 : 192);
    const std::uint64_t base = twinlens::test::image_base_of(runtime);
    twinlens::test::put_tls_directory(runtime, {base + 0x1010, base + 0x1020});
    twinlens::test::put_clr_header(runtime, 0x9, "v4.0.30319");
    files.emplace_back(plus ? "runtime-directories-pe32plus" : "runtime-directories", runtime);
  }

  // Imports (by name and by ordinal, with and without a lookup table),
  // delay-load imports of old virtual addresses, bound imports, and exports
  // with names, a gap and a forwarder.
  const std::vector<twinlens::test::ImportDllSpec> dlls = {
      {"KERNEL32.dll", {{"CreateFileW", 0xC5}, {"", 0, 17}}, false, 0},
      {"WS2_32.dll", {{"", 0, 1}}, true, 0}};
  for (const bool plus : {false, true}) {
    Bytes imports = plus ? twinlens::test::make_pe32_plus() : twinlens::test::make_pe32();
    twinlens::test::lay_out_raw_data(imports);
    twinlens::test::put_imports(imports, dlls);
    twinlens::test::put_delay_imports(imports, dlls, !plus);
    twinlens::test::put_bound_imports(imports, {{"KERNEL32.dll", 1, {{"NTDLL.DLL", 2}}}});
    twinlens::test::put_exports(
        imports, {"seed.dll", 1, 0, {{0x1010, {"B", "A"}, ""}, {0, {}, ""}, {0, {}, "K.F"}}});
    files.emplace_back(plus ? "imports-exports-pe32plus" : "imports-exports", imports);
  }

  // A resource tree with named and numbered steps, a version resource and
  // a manifest.
  twinlens::test::VersionSpec version;
  version.tables = {{u"040904B0", {{u"CompanyName", u"Example"}, {u"FileVersion", u"1.2"}}}};
  version.translations = {{0x409, 1200}};
  const std::string manifest = "<?xml version=\"1.0\"?>\r\n<assembly/>\r\n";
  const auto resources = twinlens::test::lay_out_resources(
      {{{3, {}}, {1, {}}, 0x409, Bytes(16, 0x11), 0},
       {{0, u"DATA"}, {0, u"N\u00e4me"}, 0, Bytes(5, 0x22), 1252},
       {{16, {}}, {1, {}}, 0x409, twinlens::test::version_blob(version), 0},
       {{24, {}}, {1, {}}, 0x409, Bytes(manifest.begin(), manifest.end()), 0}},
      twinlens::test::kResourceRva);
  files.emplace_back("resources", twinlens::test::make_pe_with_resources(resources));
  files.emplace_back("resources-pe32plus", twinlens::test::make_pe_with_resources(resources, true));

  // Code for the function map and the comparison: at .text's start (file
  // offset 0x400, RVA 0x1000, the entry point 0x1010) a function that
  // calls two others, a base relocation table listing an address in .data
  // that points at one of them, and in the PE32+ file an exception
  // directory whose second entry chains to the first.
  const std::uint8_t calls[] = {0x55, 0xE8, 0x0A, 0x00, 0x00, 0x00, 0xE8, 0x15, 0x00, 0x00,
                                0x00, 0x5D, 0xC3, 0xCC, 0xCC, 0xCC, 0x55, 0xE8, 0xEA, 0xFF,
                                0xFF, 0xFF, 0xB8, 0x00, 0x30, 0x40, 0x00, 0x5D, 0xC3, 0xCC,
                                0xCC, 0xCC, 0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};
  for (const bool plus : {false, true}) {
    Bytes code = plus ? twinlens::test::make_pe32_plus() : make_pe32();
    twinlens::test::lay_out_raw_data(code);
    std::copy(std::begin(calls), std::end(calls), code.begin() + 0x400);
    put32(code, 0x1800, 0x00401020);  // a pointer in .data, relocated
    put32(code, 0x1900, 0x3000);      // its relocation block: page 0x3000,
    put32(code, 0x1904, 12);          // 12 bytes,
    put16(code, 0x1908, 0x3000);      // HIGHLOW at offset 0
    twinlens::test::put_directory(code, 5, 0x3100, 12);
    if (plus) {
      const std::uint32_t entries[] = {0x1000, 0x100D, 0x3180, 0x1010, 0x101D, 0x3190};
      for (std::size_t i = 0; i < 6; ++i) put32(code, 0x1940 + i * 4, entries[i]);
      twinlens::test::put_directory(code, 3, 0x3140, 24);
      code[0x1980] = 1;             // unwind information, version 1
      code[0x1990] = 1 | (4 << 3);  // chained to the entry at 0x1000
      put32(code, 0x1994, 0x1000);
      put32(code, 0x1998, 0x100D);
      put32(code, 0x199C, 0x3180);
    }
    files.emplace_back(plus ? "code-pe32plus" : "code", code);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const bool option_bytes = argc == 3 && std::string(argv[2]) == "--option-bytes";
  if (argc != 2 && !option_bytes) {
    std::fprintf(stderr, "usage: %s FOLDER [--option-bytes]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::vector<std::pair<std::string, Bytes>> files = seeds();
  if (option_bytes) {
    // Each of the four formats, with and without meanings, in each mode.
    const std::uint8_t options[] = {0x00, 0x25, 0x46, 0x67, 0x0D, 0x36, 0x53, 0x9C};
    std::vector<std::pair<std::string, Bytes>> prefixed;
    for (const auto& [name, bytes] : files) {
      for (std::uint8_t option : options) {
        Bytes with_option = {option};
        with_option.insert(with_option.end(), bytes.begin(), bytes.end());
        prefixed.emplace_back(name + "-" + std::to_string(option), with_option);
      }
    }
    files = prefixed;
  }
  for (const auto& [name, bytes] : files) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
      return 1;
    }
  }
  return 0;
}
