// twinlens-diff run in-process, from its arguments to its exit status and
// what it writes, on files built by the test builder.
#include "cli/command.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "command_runner.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace twinlens::cli {
namespace {

using test::Bytes;
using test::make_pe32;
using test::PeSpec;
using test::put16;
using test::put32;
using Json = nlohmann::json;

constexpr std::size_t kNt = test::kNtHeadersAt;
constexpr std::size_t kOptional = kNt + test::kOptionalHeaderOffset;
// Directory entry i's VirtualAddress; its Size is 4 further.
constexpr std::size_t directory_entry(std::size_t i) {
  return kNt + test::kDataDirectoryOffset + i * test::kDataDirectoryEntrySize;
}

using in_process::Outcome;

Outcome run(const std::vector<std::string>& arguments, bool terminal = false,
            std::optional<std::string> no_color = std::nullopt) {
  in_process::RunSettings settings;
  settings.out_terminal = terminal;
  settings.no_color = std::move(no_color);
  return in_process::run(arguments, settings);
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The rows of a JSON table by name.
const Json& table_of(const Json& document, const std::string& name) {
  for (const Json& table : document["results"][0]["tables"]) {
    if (table["name"] == name) return table;
  }
  throw std::runtime_error("no table " + name);
}

const Json& row_of(const Json& document, const std::string& table, const std::string& name) {
  for (const Json& row : table_of(document, table)["rows"]) {
    if (row["name"] == name) return row;
  }
  throw std::runtime_error("no row " + name);
}

std::vector<std::string> differing_rows(const Json& document) {
  std::vector<std::string> names;
  for (const Json& table : document["results"][0]["tables"]) {
    for (const Json& row : table["rows"]) {
      if (row["differs"] == true && row["ignored"] == false) names.push_back(row["name"]);
    }
  }
  return names;
}

class Command : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    return dir_.write(name, bytes).u8string();
  }
  std::string path(const std::string& name) { return (dir_.path() / name).u8string(); }

  test::TempDir dir_;
};

TEST_F(Command, ArgumentsThatMakeNoSenseGiveOneLineAndStatusTwo) {
  const std::string a = write("a.exe", make_pe32()), b = write("b.exe", make_pe32());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {a},
      {a, b, a},
      {"--frob", a, b},
      {"--format", "xml", a, b},
      {"--format=yaml", a, b},
      {"--ignore", "TimeDateStmp", a, b},
      {"--ignore", "CheckSum,nope", a, b},
      {"--color=sometimes", a, b},
      {"--show"},
      {"--show", "--ignore", "CheckSum", a},
      {"--show", "--only-differences", a},
  };
  for (const auto& arguments : cases) {
    std::string joined;
    for (const std::string& argument : arguments) joined += argument + " ";
    SCOPED_TRACE(joined);
    const Outcome result = run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("twinlens-diff: ", 0), 0u) << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
  }
}

TEST_F(Command, HelpAndVersionGoToStdoutWithStatusZero) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--reproducible"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("twinlens-diff ", 0), 0u);
}

// Every malformed file gives one reason, the exact one, and status 2.
TEST_F(Command, MalformedFilesAreRefusedWithTheReasonTheReadingStopped) {
  const Bytes valid = make_pe32();
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
    const char* outcome;
  };
  std::vector<Case> cases;
  cases.push_back({"empty",
                   {},
                   "not a PE file: 0 bytes, shorter than the 64-byte MS-DOS header",
                   "shorter-than-dos-header"});
  cases.push_back({"short", Bytes(valid.begin(), valid.begin() + 63),
                   "not a PE file: 63 bytes, shorter than the 64-byte MS-DOS header",
                   "shorter-than-dos-header"});
  Bytes no_mz = valid;
  no_mz[1] = 'X';
  cases.push_back(
      {"no-mz", no_mz, "not a PE file: no MZ signature at offset 0", "no-mz-signature"});
  Bytes far = valid;
  put32(far, test::kLfanewOffset, 0x10000);
  cases.push_back({"far", far,
                   "not a PE file: NT headers cut short: 248 bytes needed at offset 0x10000, 0 "
                   "there",
                   "nt-headers-cut-short"});
  Bytes cut = valid;
  cut.resize(kNt + 100);
  cases.push_back(
      {"cut", cut,
       "not a PE file: NT headers cut short: 248 bytes needed at offset 0x80, 100 there",
       "nt-headers-cut-short"});
  Bytes cut_plus = valid;
  put16(cut_plus, kNt + test::kMagicOffset, 0x20B);
  cut_plus.resize(kNt + 250);
  cases.push_back(
      {"cut-plus", cut_plus,
       "not a PE file: NT headers cut short: 264 bytes needed at offset 0x80, 250 there",
       "nt-headers-cut-short"});
  Bytes no_pe = valid;
  no_pe[kNt + 3] = 1;  // "PE\0\1"
  cases.push_back(
      {"no-pe", no_pe, "not a PE file: no PE signature at offset 0x80", "no-pe-signature"});
  Bytes negative = valid;
  put32(negative, test::kLfanewOffset, 0xFFFFFFF0u);
  cases.push_back(
      {"negative", negative, "not a PE file: no PE signature at offset 0x40", "no-pe-signature"});
  Bytes sections = valid;
  sections.pop_back();
  cases.push_back({"sections", sections,
                   "section headers cut short: 2 sections need 80 bytes at offset 0x178, 79 there",
                   "section-headers-cut-short"});

  const std::string good = write("good.exe", valid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = write(std::string(c.name) + ".exe", c.bytes);
    const std::string message = "twinlens-diff: " + bad + ": " + c.reason + "\n";
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {good, bad}, {bad, good}, {"--show", bad}, {"--decode", "--format=csv", good, bad}}) {
      const Outcome result = run(arguments);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, message);
      EXPECT_EQ(result.out, "");
    }
    const Outcome json = run({"--format=json", good, bad});
    EXPECT_EQ(json.status, 2);
    const Json document = Json::parse(json.out);
    const Json& file = document["results"][0]["files"][1];
    EXPECT_EQ(file["outcome"], c.outcome);
    EXPECT_EQ(file["reason"], c.reason);
    EXPECT_EQ(document["results"][0]["status"], "trouble");
    EXPECT_TRUE(document["results"][0]["tables"].empty());
  }
}

TEST_F(Command, PathsThatCannotBeReadAreNamedWithTheirReason) {
  const std::string good = write("good.exe", make_pe32());
  const Outcome missing = run({good, path("missing.exe")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("twinlens-diff: " + path("missing.exe") + ": ", 0), 0u)
      << missing.err;
  EXPECT_EQ(line_count(missing.err), 1u);
  // A folder's rows are its files': shown a line a file with --records.
  const Outcome shown_folder = run({"--show", dir_.path().u8string()});
  EXPECT_EQ(shown_folder.status, 2);
  EXPECT_EQ(shown_folder.err, "twinlens-diff: " + dir_.path().u8string() +
                                  " is a folder: --show --records prints a line for each file in "
                                  "it (try --help)\n");
  // A folder and a file: neither two files nor two folders.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {dir_.path().u8string(), good}, {good, dir_.path().u8string()}}) {
    const Outcome mixed = run(arguments);
    EXPECT_EQ(mixed.status, 2);
    EXPECT_EQ(mixed.out, "");
    EXPECT_EQ(mixed.err, "twinlens-diff: " + dir_.path().u8string() + " is a folder and " + good +
                             " is not: compare two files or two folders (try --help)\n");
  }
}

// Differs follows the window: texts byte for byte; a directory row by its
// RVAs, then its sizes.
TEST_F(Command, ExitStatusIsZeroForTheSameRowsAndOneForAnyDifference) {
  const Bytes base = make_pe32();
  const std::string a = write("a.exe", base), same = write("same.exe", base);
  EXPECT_EQ(run({a, same}).status, 0);
  EXPECT_EQ(run({a, a}).status, 0);

  struct Case {
    const char* name;
    std::size_t offset;
    int width;  // bytes
    std::uint32_t value;
    const char* row;
  };
  const Case cases[] = {
      {"dos-field", 2, 2, 0x91, "e_cblp"},
      {"machine", kNt + test::kMachineOffset, 2, 0x8664, "Machine"},
      {"import-size", kNt + test::kImportSizeOffset, 4, 0x30, "Import"},
      {"import-rva", directory_entry(1), 4, 0x2100, "Import"},
      {"stack", kOptional + 72, 4, 0x200000, "SizeOfStackReserve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes changed = base;
    if (c.width == 2) {
      put16(changed, c.offset, static_cast<std::uint16_t>(c.value));
    } else {
      put32(changed, c.offset, c.value);
    }
    const std::string b = write(std::string(c.name) + ".exe", changed);
    const Outcome result = run({"--format=json", a, b});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(differing_rows(Json::parse(result.out)), std::vector<std::string>{c.row});
    EXPECT_EQ(run({"--ignore", c.row, a, b}).status, 0);
  }
}

// A report that could not be written whole is trouble, whatever the files:
// a script must not take a cut-short report for a whole one.
TEST_F(Command, OutputThatCannotBeWrittenIsTroubleWithItsReason) {
  class FullDisk : public Console {
   public:
    void write(std::string_view) override { failure_ = "No space left on device"; }
    bool colour_terminal() override { return false; }
    bool terminal() override { return false; }
  };
  const std::string a = write("a.exe", make_pe32());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{a, a}, {"--show", a}, {"--format=json", a, a}, {"--version"}}) {
    FullDisk out;
    in_process::CapturedConsole err;
    EXPECT_EQ(run_command(arguments, {out, err}), 2) << arguments.front();
    EXPECT_EQ(err.text, "twinlens-diff: standard output: No space left on device\n");
  }
}

TEST_F(Command, ReproducibleIgnoresTimeStampChecksumAndCertificateButNothingElse) {
  const Bytes build = make_pe32();
  Bytes rebuild = build;
  put32(rebuild, kNt + test::kTimeDateStampOffset, 0x65000000);
  put32(rebuild, kNt + test::kCheckSumOffset, 0x0001F00D);
  put32(rebuild, directory_entry(4), 0x5000);     // Certificate RVA
  put32(rebuild, directory_entry(4) + 4, 0x900);  // and size
  Bytes changed = rebuild;
  put32(changed, kOptional + 16, 0x1020);  // AddressOfEntryPoint
  const std::string a = write("a.exe", build), b = write("b.exe", rebuild),
                    c = write("c.exe", changed);

  EXPECT_EQ(run({a, b}).status, 1);
  const Outcome honest = run({"--reproducible", "--format=json", a, b});
  EXPECT_EQ(honest.status, 0);
  const Json document = Json::parse(honest.out);
  EXPECT_EQ(document["results"][0]["ignored_differences"], 3);
  EXPECT_EQ(row_of(document, "file_header", "TimeDateStamp")["ignored"], true);
  EXPECT_EQ(row_of(document, "data_directories", "Certificate")["differs"], true);

  const Outcome real = run({"--reproducible", "--format=json", a, c});
  EXPECT_EQ(real.status, 1);
  EXPECT_EQ(differing_rows(Json::parse(real.out)), std::vector<std::string>{"AddressOfEntryPoint"});
  // The ignored rows are left out; the rebuild noise is said once, with why.
  const std::string only = run({"--reproducible", "--only-differences", a, b}).out;
  EXPECT_EQ(only.find("Optional header"), std::string::npos) << only;
  EXPECT_NE(only.find("Rebuild noise\n"), std::string::npos) << only;
  EXPECT_NE(only.find("Verdict: equivalent"), std::string::npos) << only;
}

TEST_F(Command, JsonHasEveryRowWithBothValuesMeaningsAndFlagChanges) {
  Bytes changed = make_pe32();
  put16(changed, kOptional + 70, 0x8160);  // DllCharacteristics: + HIGH_ENTROPY_VA
  put32(changed, kNt + test::kTimeDateStampOffset, 0);
  const std::string a = write("a.exe", make_pe32()), b = write("b.exe", changed);
  const Outcome result = run({"--decode", "--format", "json", a, b});
  ASSERT_EQ(result.status, 1) << result.err;
  const Json document = Json::parse(result.out);
  EXPECT_EQ(document["schema"], "twinlens-diff");
  EXPECT_EQ(document["schema_version"], 4);  // as docs/twinlens-diff-json.md promises
  EXPECT_EQ(document["mode"], "compare");
  const Json& files = document["results"][0]["files"];
  EXPECT_EQ(files[0]["path"], a);
  EXPECT_EQ(files[1]["outcome"], "complete");
  EXPECT_EQ(files[1]["layout"], "PE32");

  const std::pair<const char*, std::size_t> counts[] = {{"dos_header", 19},
                                                        {"file_header", 7},
                                                        {"optional_header", 30},
                                                        {"data_directories", 16},
                                                        {"sections", 2}};
  for (const auto& [table, rows] : counts)
    EXPECT_EQ(table_of(document, table)["rows"].size(), rows);

  const Json& dll = row_of(document, "optional_header", "DllCharacteristics");
  EXPECT_EQ(dll["values"], Json::parse(R"([["8140"], ["8160"]])"));
  EXPECT_EQ(dll["meanings"][0], "DYNAMIC_BASE|NX_COMPAT|TERMINAL_SERVER_AWARE");
  EXPECT_EQ(dll["change"], "+HIGH_ENTROPY_VA");
  const Json& stamp = row_of(document, "file_header", "TimeDateStamp");
  EXPECT_EQ(stamp["meanings"],
            Json::parse(R"(["2020-08-15 03:43:27 UTC", "1970-01-01 00:00:00 UTC"])"));
  EXPECT_EQ(row_of(document, "file_header", "Machine")["meanings"][1], "I386");
  EXPECT_EQ(row_of(document, "data_directories", "Import")["values"][0],
            Json::parse(R"(["00002000", "00000028"])"));
  EXPECT_EQ(
      row_of(document, "sections", "1")["values"][1],
      Json::parse(R"([".text", "00001000", "00001234", "00000400", "00001400", "60000020"])"));
  EXPECT_EQ(differing_rows(document),
            (std::vector<std::string>{"TimeDateStamp", "DllCharacteristics"}));
}

TEST_F(Command, Pe32PlusFilesAreReadInTheirOwnLayout) {
  const std::string a = write("a.exe", make_pe32()), b = write("b.exe", test::make_pe32_plus());
  const Outcome shown = run({"--show", "--format=json", b});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const Json document = Json::parse(shown.out);
  EXPECT_EQ(document["results"][0]["files"][0]["layout"], "PE32+");
  EXPECT_EQ(table_of(document, "optional_header")["rows"].size(), 29u);
  EXPECT_EQ(row_of(document, "optional_header", "ImageBase")["values"][0][0], "0000000140000000");
  EXPECT_EQ(row_of(document, "sections", "2")["values"][0][0], ".data");
  EXPECT_NE(run({"--show", b}).out.find("(PE32+)"), std::string::npos);

  const Json compared = Json::parse(run({"--format=json", a, b}).out);
  const Json& base_of_data = row_of(compared, "optional_header", "BaseOfData");
  EXPECT_EQ(base_of_data["values"][1], nullptr);
  EXPECT_EQ(base_of_data["differs"], true);
  EXPECT_EQ(table_of(compared, "optional_header")["rows"][8]["name"], "BaseOfData");
}

TEST_F(Command, FilesWithoutImportsAreReadInFullWithANote) {
  PeSpec spec;
  spec.import_size = 0;
  const std::string file = write("resources.dll", make_pe32(spec));
  const Outcome text = run({"--show", file});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("(PE32, no import directory)"), std::string::npos);
  EXPECT_NE(text.out.find(".data"), std::string::npos);
  const Json document = Json::parse(run({"--show", "--format=json", file}).out);
  EXPECT_EQ(document["results"][0]["files"][0]["import_directory"], false);
  EXPECT_EQ(table_of(document, "sections")["rows"].size(), 2u);
}

TEST_F(Command, SectionsPairByPositionOrByNameWithOneSidedOnesListed) {
  PeSpec swapped;
  std::swap(swapped.sections[0], swapped.sections[1]);
  PeSpec extra;
  extra.sections.push_back({".rsrc", 0x100, 0x4000, 0x200, 0x2000, 0x40000040});
  const std::string a = write("a.exe", make_pe32()), b = write("b.exe", make_pe32(swapped)),
                    c = write("c.exe", make_pe32(extra));
  EXPECT_EQ(run({a, b}).status, 1);
  // Paired by name, every row agrees; the section table's bytes still do not.
  EXPECT_EQ(run({"--sections-by-name", "--headers-only", a, b}).status, 0);
  const Outcome by_name = run({"--sections-by-name", a, b});
  EXPECT_EQ(by_name.status, 1);
  EXPECT_NE(by_name.out.find("! Section table: "), std::string::npos) << by_name.out;
  EXPECT_NE(by_name.out.find("bytes differ in 1 region."), std::string::npos) << by_name.out;

  const Outcome one_sided = run({"--sections-by-name", "--format=json", c, a});
  EXPECT_EQ(one_sided.status, 1);
  const Json document = Json::parse(one_sided.out);
  EXPECT_EQ(table_of(document, "sections")["paired_by"], "name");
  EXPECT_EQ(row_of(document, "sections", ".rsrc")["values"][1], nullptr);
  EXPECT_NE(run({"--sections-by-name", c, a}).out.find("(none)"), std::string::npos);
}

TEST_F(Command, NonAsciiPathsAreReadAndNamedAsGiven) {
  const std::string one = write("样本 α.exe", make_pe32()), two = write("файл.exe", make_pe32());
  const Outcome result = run({one, two});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("File 1: " + one + " (PE32)"), std::string::npos);
  const Outcome missing = run({one, path("缺失.exe")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("twinlens-diff: " + path("缺失.exe") + ": ", 0), 0u);
}

TEST_F(Command, ColourOnlyOnATerminalOrWhenAskedAndNeverUnderNoColor) {
  Bytes changed = make_pe32();
  put32(changed, kNt + test::kTimeDateStampOffset, 1);
  const std::string a = write("a.exe", make_pe32()), b = write("b.exe", changed);
  const std::string red = "\x1b[31m";
  struct Case {
    std::vector<std::string> options;
    bool terminal;
    std::optional<std::string> no_color;
    bool coloured;
  };
  const Case cases[] = {
      {{}, false, std::nullopt, false},
      {{}, true, std::nullopt, true},
      {{}, true, "1", false},
      {{}, true, "", true},  // NO_COLOR counts only when it is not empty
      {{"--color=never"}, true, std::nullopt, false},
      {{"--color=always"}, false, "1", true},
      {{"--color"}, false, std::nullopt, true},
      {{"--color=always", "--format=json"}, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.push_back(a);
    arguments.push_back(b);
    const Outcome result = run(arguments, c.terminal, c.no_color);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.find(red) != std::string::npos, c.coloured)
        << ::testing::PrintToString(c.options) << " terminal " << c.terminal;
  }
}

}  // namespace
}  // namespace twinlens::cli
