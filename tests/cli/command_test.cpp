// twinlens-diff run in-process, from its arguments to its exit status and
// what it writes, on files built by the test builder.
#include "cli/command.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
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

// Offsets into the builder's standard file: kNt is where its NT headers start, 0x80 by the
// messages the malformed cases expect, and kOptional is where its optional header starts.
constexpr std::size_t kNt = test::kNtHeadersAt;
constexpr std::size_t kOptional = kNt + test::kOptionalHeaderOffset;
// Directory entry i's VirtualAddress; its Size is 4 further.
constexpr std::size_t directory_entry(std::size_t i) {
  // For example, entry 4 is the Certificate entry: its RVA is at this offset and its Size four
  // bytes further on.
  return kNt + test::kDataDirectoryOffset + i * test::kDataDirectoryEntrySize;
}

using in_process::Outcome;

// Only standard output can be made a terminal here; standard error is captured as a plain stream,
// and NO_COLOR is unset unless given.
Outcome run(const std::vector<std::string>& arguments, bool terminal = false,
            std::optional<std::string> no_color = std::nullopt) {
  in_process::RunSettings settings;
  settings.out_terminal = terminal;
  settings.no_color = std::move(no_color);
  return in_process::run(arguments, settings);
}

// Counts newline bytes, so a message with no final newline counts as zero lines.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The rows of a JSON table by name.
const Json& table_of(const Json& document, const std::string& name) {
  // Only the first result is searched; a missing table throws, which fails the test at the lookup
  // rather than further on.
  for (const Json& table : document["results"][0]["tables"]) {
    if (table["name"] == name) return table;
  }
  throw std::runtime_error("no table " + name);
}

// Row names are matched exactly, so a section row is found by its number as a string, such as "1",
// or by its name when sections are paired by name.
const Json& row_of(const Json& document, const std::string& table, const std::string& name) {
  for (const Json& row : table_of(document, table)["rows"]) {
    if (row["name"] == name) return row;
  }
  throw std::runtime_error("no row " + name);
}

// Rows that differ and are not ignored, in the document's table and row order; these are the
// differences an exit status of 1 rests on.
std::vector<std::string> differing_rows(const Json& document) {
  std::vector<std::string> names;
  for (const Json& table : document["results"][0]["tables"]) {
    for (const Json& row : table["rows"]) {
      if (row["differs"] == true && row["ignored"] == false) names.push_back(row["name"]);
    }
  }
  return names;
}

// Each test gets its own TempDir, and every file the test writes goes into that folder.
class Command : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    return dir_.write(name, bytes).u8string();
  }
  // Only builds the path and creates nothing, which is what the missing-file cases need.
  std::string path(const std::string& name) { return (dir_.path() / name).u8string(); }

  test::TempDir dir_;
};

// Each bad command line ends the same way: status 2, nothing on standard output and exactly one
// prefixed line on standard error.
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
    // rfind from 0 checks that the line starts with the program's name.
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
  // One valid file is copied and changed in one place per case, so each case stops the reading at
  // one known step.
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
  // 63 bytes is one short of the 64-byte MS-DOS header, the smallest cut that is still refused for
  // length.
  cases.push_back({"short", Bytes(valid.begin(), valid.begin() + 63),
                   "not a PE file: 63 bytes, shorter than the 64-byte MS-DOS header",
                   "shorter-than-dos-header"});
  Bytes no_mz = valid;
  // Only the second signature byte is changed, so a check of the first byte alone would not catch
  // it.
  no_mz[1] = 'X';
  cases.push_back(
      {"no-mz", no_mz, "not a PE file: no MZ signature at offset 0", "no-mz-signature"});
  Bytes far = valid;
  // e_lfanew points far past the end of the file, so the message gives the 248 bytes of PE32 NT
  // headers as needed and 0 as there.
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
  // 0x20B is the PE32+ Magic, whose NT headers take 264 bytes: with 250 there, the file has room
  // for PE32's headers but not for its own.
  put16(cut_plus, kNt + test::kMagicOffset, 0x20B);
  cut_plus.resize(kNt + 250);
  cases.push_back(
      {"cut-plus", cut_plus,
       "not a PE file: NT headers cut short: 264 bytes needed at offset 0x80, 250 there",
       "nt-headers-cut-short"});
  // Its Magic is read before the 248 bytes of PE32 end: still 264.
  Bytes cut_plus_early = cut_plus;
  cut_plus_early.resize(kNt + 100);
  cases.push_back(
      {"cut-plus-early", cut_plus_early,
       "not a PE file: NT headers cut short: 264 bytes needed at offset 0x80, 100 there",
       "nt-headers-cut-short"});
  Bytes no_pe = valid;
  // The fourth signature byte is set to 1 while "PE" stays, so only a check of all four bytes
  // refuses the file.
  no_pe[kNt + 3] = 1;  // "PE\0\1"
  cases.push_back(
      {"no-pe", no_pe, "not a PE file: no PE signature at offset 0x80", "no-pe-signature"});
  Bytes negative = valid;
  // An e_lfanew near 2^32 is expected to give no PE signature at offset 0x40, not headers cut
  // short at a far offset; the exact text pins this.
  put32(negative, test::kLfanewOffset, 0xFFFFFFF0u);
  cases.push_back(
      {"negative", negative, "not a PE file: no PE signature at offset 0x40", "no-pe-signature"});
  Bytes sections = valid;
  // Removing the last byte leaves the two 40-byte section headers one byte short: 80 bytes needed,
  // 79 there.
  sections.pop_back();
  cases.push_back({"sections", sections,
                   "section headers cut short: 2 sections need 80 bytes at offset 0x178, 79 there",
                   "section-headers-cut-short"});

  // One good file is paired with each bad one, so any refusal can only come from the bad file.
  const std::string good = write("good.exe", valid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = write(std::string(c.name) + ".exe", c.bytes);
    // All of standard error must be exactly this one line: the path, the reason and a newline.
    const std::string message = "twinlens-diff: " + bad + ": " + c.reason + "\n";
    // The same message must come from either order, from --show and from a decoded CSV comparison,
    // with nothing written to standard output in any of them.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {good, bad}, {bad, good}, {"--show", bad}, {"--decode", "--format=csv", good, bad}}) {
      const Outcome result = run(arguments);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, message);
      EXPECT_EQ(result.out, "");
    }
    // JSON still gives a document when a file is refused, with each file's outcome and reason,
    // alongside status 2.
    const Outcome json = run({"--format=json", good, bad});
    EXPECT_EQ(json.status, 2);
    const Json document = Json::parse(json.out);
    // files[1] is the bad file, because it is given second.
    const Json& file = document["results"][0]["files"][1];
    EXPECT_EQ(file["outcome"], c.outcome);
    EXPECT_EQ(file["reason"], c.reason);
    EXPECT_EQ(document["results"][0]["status"], "trouble");
    // A refused file leaves the tables list empty.
    EXPECT_TRUE(document["results"][0]["tables"].empty());
  }
}

// Unreadable paths are reported by name with the system's reason in each mode that opens files,
// and folders given where files are needed are refused with advice.
TEST_F(Command, PathsThatCannotBeReadAreNamedWithTheirReason) {
  const std::string good = write("good.exe", make_pe32());
  const Outcome missing = run({good, path("missing.exe")});
  EXPECT_EQ(missing.status, 2);
  // The system's reason, in every mode that opens a named file.
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{good, path("missing.exe")},
                                             {"--brief", path("missing.exe"), good},
                                             {"--show", path("missing.exe")},
                                             {"--show", "--records", path("missing.exe")}}) {
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(in_process::says_missing(outcome.err, path("missing.exe"))) << outcome.err;
  }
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

// "-" is standard input, as diff and cmp take it: read whole into a
// temporary copy, compared like any file, itself beside itself.
TEST_F(Command, ADashIsStandardInputReadWhole) {
  const Bytes base = make_pe32();
  Bytes changed = base;
  // One flipped bit makes the copy differ from base, for the cases that expect a difference.
  changed[0x50] ^= 1;
  const std::string one = write("one.exe", base), other = write("other.exe", changed);
  const std::string bytes(base.begin(), base.end());
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  // Standard input holds the base bytes, so it matches one and differs from other; "- -" compares
  // the input with itself; empty input is refused like an empty file named "-".
  const Case cases[] = {
      {{"-q", "-", one}, bytes, 0, "- and " + one + ": identical\n", ""},
      {{"-q", other, "-"}, bytes, 1, other + " and -: different\n", ""},
      {{"-q", "-", "-"}, bytes, 0, "- and -: identical\n", ""},
      {{"-q", "-", one},
       "",
       2,
       "",
       "twinlens-diff: -: not a PE file: 0 bytes, shorter than the 64-byte MS-DOS header\n"},
  };
  for (const Case& c : cases) {
    in_process::RunSettings settings;
    settings.standard_input = c.input;
    const Outcome outcome = in_process::run(c.arguments, settings);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
  in_process::RunSettings settings;
  settings.standard_input = bytes;
  const Outcome shown = in_process::run({"--show", "--format=json", "-"}, settings);
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The path shown for standard input is the dash itself.
  EXPECT_EQ(Json::parse(shown.out)["results"][0]["files"][0]["path"], "-");
}

// --files-from: a list that cannot be read says why; NUL-ended paths with
// --null, and a NUL in a list of lines refused rather than made a path.
TEST_F(Command, FileListsSayWhyTheyCannotBeReadAndTakeNulEndedPathsWithNull) {
  const std::string a = write("a.exe", make_pe32()), b = write("b.exe", make_pe32());
  const std::string listed = a + '\0' + b + '\0';
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::size_t records;
    std::string err;
  };
  // Records are counted as output lines, one per file. -0 works like --null, and a last path
  // without its NUL still counts. A list of lines takes CRLF endings and skips the blank line. The
  // last three cases are refused with nothing written to standard output.
  const Case cases[] = {
      {{"--show", "--records", "--null", "--files-from", "-"}, listed, 0, 2, ""},
      {{"--show", "--records", "-0", "--files-from", "-"}, a + '\0' + b, 0, 2, ""},
      {{"--show", "--records", "--files-from", "-"}, a + "\r\n\n" + b + "\n", 0, 2, ""},
      {{"--show", "--records", "--files-from", "-"},
       listed,
       2,
       0,
       "twinlens-diff: --files-from standard input: line 1 holds a NUL byte; for a list of "
       "NUL-ended paths (find -print0) add --null\n"},
      {{"--show", "--records", "--files-from", path("missing.txt")},
       "",
       2,
       0,
       "twinlens-diff: --files-from " + path("missing.txt") + ": No such file or directory\n"},
      {{"--show", "--null", a},
       "",
       2,
       0,
       "twinlens-diff: --null applies to --files-from (try --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    in_process::RunSettings settings;
    settings.standard_input = c.input;
    const Outcome outcome = in_process::run(c.arguments, settings);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(line_count(outcome.out), c.records) << outcome.out;
    EXPECT_EQ(outcome.err, c.err);
    // A NUL from the input must never reach standard output.
    EXPECT_EQ(outcome.out.find('\0'), std::string::npos);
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
  // A change to the Import Size and a change to the Import RVA both show as the one Import row,
  // since a directory row holds both texts. The stack case writes SizeOfStackReserve at its PE32
  // place, 72 bytes into the optional header.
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
    // width picks a 16-bit or a 32-bit write, so neighbouring fields stay as they were.
    if (c.width == 2) {
      put16(changed, c.offset, static_cast<std::uint16_t>(c.value));
    } else {
      put32(changed, c.offset, c.value);
    }
    const std::string b = write(std::string(c.name) + ".exe", changed);
    // JSON is used here to list the differing rows by name.
    const Outcome result = run({"--format=json", a, b});
    EXPECT_EQ(result.status, 1);
    // Exactly one row differs, so the changed bytes reach only the row named.
    EXPECT_EQ(differing_rows(Json::parse(result.out)), std::vector<std::string>{c.row});
    // Ignoring that row alone brings the status back to 0, so it was the only difference counted.
    EXPECT_EQ(run({"--ignore", c.row, a, b}).status, 0);
  }
}

// A report that could not be written whole is trouble, whatever the files:
// a script must not take a cut-short report for a whole one.
TEST_F(Command, OutputThatCannotBeWrittenIsTroubleWithItsReason) {
  // A console that drops every write and sets failure_ to the device's error text, which the
  // expected message then repeats.
  class FullDisk : public Console {
   public:
    void write(std::string_view) override { failure_ = "No space left on device"; }
    bool colour_terminal() override { return false; }
    bool terminal() override { return false; }
  };
  const std::string a = write("a.exe", make_pe32());
  // --version is included: even help or version text that cannot be written gives status 2.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{a, a}, {"--show", a}, {"--format=json", a, a}, {"--version"}}) {
    FullDisk out;
    in_process::CapturedConsole err;
    // Only out and err are given, so the other CommandStreams members keep their defaults.
    EXPECT_EQ(run_command(arguments, {out, err}), 2) << arguments.front();
    EXPECT_EQ(err.text, "twinlens-diff: standard output: No space left on device\n");
  }
}

TEST_F(Command, ReproducibleIgnoresTimeStampChecksumAndCertificateButNothingElse) {
  const Bytes build = make_pe32();
  Bytes rebuild = build;
  // The rebuild changes only what --reproducible leaves out: the time stamp, the checksum and the
  // Certificate entry's RVA and size.
  put32(rebuild, kNt + test::kTimeDateStampOffset, 0x65000000);
  put32(rebuild, kNt + test::kCheckSumOffset, 0x0001F00D);
  put32(rebuild, directory_entry(4), 0x5000);     // Certificate RVA
  put32(rebuild, directory_entry(4) + 4, 0x900);  // and size
  Bytes changed = rebuild;
  // AddressOfEntryPoint, 16 bytes into the optional header, is a real change on top of the noise.
  put32(changed, kOptional + 16, 0x1020);  // AddressOfEntryPoint
  const std::string a = write("a.exe", build), b = write("b.exe", rebuild),
                    c = write("c.exe", changed);

  // Without --reproducible, the noise alone gives status 1.
  EXPECT_EQ(run({a, b}).status, 1);
  // With only noise changed, the build and the rebuild are judged equivalent under --reproducible.
  const Outcome honest = run({"--reproducible", "--format=json", a, b});
  EXPECT_EQ(honest.status, 0);
  const Json document = Json::parse(honest.out);
  // Three, not four: the Certificate RVA change and size change are one directory row.
  EXPECT_EQ(document["results"][0]["ignored_differences"], 3);
  EXPECT_EQ(row_of(document, "file_header", "TimeDateStamp")["ignored"], true);
  // An ignored row still reports that it differs; differs and ignored are separate flags, and only
  // rows with differs true and ignored false are listed by differing_rows.
  EXPECT_EQ(row_of(document, "data_directories", "Certificate")["differs"], true);

  const Outcome real = run({"--reproducible", "--format=json", a, c});
  EXPECT_EQ(real.status, 1);
  // Against the changed file, the noise is still ignored and only the entry point counts.
  EXPECT_EQ(differing_rows(Json::parse(real.out)), std::vector<std::string>{"AddressOfEntryPoint"});
  // The ignored rows are left out; the rebuild noise is said once, with why.
  const std::string only = run({"--reproducible", "--only-differences", a, b}).out;
  EXPECT_EQ(only.find("Optional header"), std::string::npos) << only;
  EXPECT_NE(only.find("Rebuild noise\n"), std::string::npos) << only;
  EXPECT_NE(only.find("Verdict: equivalent"), std::string::npos) << only;
}

// --decode adds meanings. The checks cover each table's row count, each file's values, the flags'
// meanings and the change between them.
TEST_F(Command, JsonHasEveryRowWithBothValuesMeaningsAndFlagChanges) {
  Bytes changed = make_pe32();
  // 0x8160 is the base file's 0x8140 with one more bit set, which the expected change names as
  // HIGH_ENTROPY_VA.
  put16(changed, kOptional + 70, 0x8160);  // DllCharacteristics: + HIGH_ENTROPY_VA
  // A zero time stamp must read as the epoch.
  put32(changed, kNt + test::kTimeDateStampOffset, 0);
  const std::string a = write("a.exe", make_pe32()), b = write("b.exe", changed);
  const Outcome result = run({"--decode", "--format", "json", a, b});
  // ASSERT, since parsing an empty output after an error would throw.
  ASSERT_EQ(result.status, 1) << result.err;
  const Json document = Json::parse(result.out);
  EXPECT_EQ(document["schema"], "twinlens-diff");
  EXPECT_EQ(document["schema_version"], 4);  // as docs/twinlens-diff-json.md promises
  EXPECT_EQ(document["mode"], "compare");
  const Json& files = document["results"][0]["files"];
  EXPECT_EQ(files[0]["path"], a);
  EXPECT_EQ(files[1]["outcome"], "complete");
  EXPECT_EQ(files[1]["layout"], "PE32");

  // The row counts match the header functions' lists: 19, 7 and 30 header rows, 16 directory
  // entries and the builder's two sections.
  const std::pair<const char*, std::size_t> counts[] = {{"dos_header", 19},
                                                        {"file_header", 7},
                                                        {"optional_header", 30},
                                                        {"data_directories", 16},
                                                        {"sections", 2}};
  for (const auto& [table, rows] : counts)
    EXPECT_EQ(table_of(document, table)["rows"].size(), rows);

  const Json& dll = row_of(document, "optional_header", "DllCharacteristics");
  // values holds one array per file; a header row's array has one text, a directory row's two and
  // a section row's six.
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
  // Both differing rows come in table order, the file header's before the optional header's.
  EXPECT_EQ(differing_rows(document),
            (std::vector<std::string>{"TimeDateStamp", "DllCharacteristics"}));
}

// A PE32+ file shows its own 29 optional-header rows, a 16-digit ImageBase and its layout in the
// text heading.
TEST_F(Command, Pe32PlusFilesAreReadInTheirOwnLayout) {
  const std::string a = write("a.exe", make_pe32()), b = write("b.exe", test::make_pe32_plus());
  const Outcome shown = run({"--show", "--format=json", b});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const Json document = Json::parse(shown.out);
  EXPECT_EQ(document["results"][0]["files"][0]["layout"], "PE32+");
  EXPECT_EQ(table_of(document, "optional_header")["rows"].size(), 29u);
  // ImageBase is 64-bit in PE32+, so its text is 16 hex digits.
  EXPECT_EQ(row_of(document, "optional_header", "ImageBase")["values"][0][0], "0000000140000000");
  EXPECT_EQ(row_of(document, "sections", "2")["values"][0][0], ".data");
  EXPECT_NE(run({"--show", b}).out.find("(PE32+)"), std::string::npos);

  const Json compared = Json::parse(run({"--format=json", a, b}).out);
  const Json& base_of_data = row_of(compared, "optional_header", "BaseOfData");
  // BaseOfData exists only in PE32, so the PE32+ side is null and the row counts as differing; it
  // keeps its ninth place in PE32's row order.
  EXPECT_EQ(base_of_data["values"][1], nullptr);
  EXPECT_EQ(base_of_data["differs"], true);
  EXPECT_EQ(table_of(compared, "optional_header")["rows"][8]["name"], "BaseOfData");
}

// A file with an empty import directory is still read through to its sections and says it has no
// imports, in text and in JSON.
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

TEST_F(Command, BriefSaysTheVerdictInOneLineAndSilentSaysNothing) {
  const Bytes base = make_pe32();
  Bytes changed = base;
  changed[0x50] ^= 1;
  const std::string one = write("one.exe", base), same = write("same.exe", base),
                    other = write("other.exe", changed), missing = path("missing.exe");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    bool err;  // a message on standard error
  };
  const Case cases[] = {
      {{"--brief", one, same}, 0, one + " and " + same + ": identical\n", false},
      {{"-q", one, other}, 1, one + " and " + other + ": different\n", false},
      {{"-s", one, same}, 0, "", false},
      {{"-s", one, other}, 1, "", false},
      {{"--silent", "--reproducible", one, other}, 1, "", false},
      // Trouble is still said, as cmp -s says it.
      {{"-s", one, missing}, 2, "", true},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    // Only whether standard error is empty is checked, not its wording.
    EXPECT_EQ(!outcome.err.empty(), c.err) << outcome.err;
  }
}

// A name is printed the one way folder mode prints what it finds: a line
// break, another control character or a byte that is not UTF-8 as \xNN, in
// every mode and format, so that a line stays one line and JSON stays
// valid UTF-8.
TEST_F(Command, NamesWithLineBreaksOrBytesThatAreNotUtf8AreEscapedInEveryMode) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names hold neither line breaks nor bytes that are not UTF-8";
#else
  const std::string good = write("good.exe", make_pe32());
  Bytes changed = make_pe32();
  changed[0x50] ^= 1;
  for (const auto& [name, shown] : std::vector<std::pair<std::string, std::string>>{
           {"new\nline.exe", "new\\x0Aline.exe"}, {"bad\xFF.exe", "bad\\xFF.exe"}}) {
    SCOPED_TRACE(shown);
    const std::string file = write(name, changed);
    // The full path as it must be printed, with the escaped name.
    const std::string printed = path(shown);
    const Outcome brief = run({"--brief", good, file});
    EXPECT_EQ(brief.out, good + " and " + printed + ": different\n");
    const Outcome text = run({file, good});
    EXPECT_EQ(text.out.rfind("File 1: " + printed + " (PE32)\n", 0), 0u) << text.out;
    const Outcome missing = run({good, path(name + ".gone")});
    // The missing path must also be printed escaped in the error.
    EXPECT_TRUE(in_process::says_missing(missing.err, printed + ".gone")) << missing.err;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--show", "--format=json", file},
          std::vector<std::string>{"--format=json", file, good}}) {
      const Json document = Json::parse(run(arguments).out);  // throws on invalid UTF-8
      EXPECT_EQ(document["results"][0]["files"][0]["path"], printed);
    }
    const Outcome records = run({"--show", "--records", file});
    // --records prints a JSON object per file; with one file, the whole output parses as one
    // object.
    EXPECT_EQ(Json::parse(records.out)["path"], printed);
  }
#endif
}

// The width of a line as a terminal shows it: a column a code point.
std::size_t columns_of(const std::string& line) {
  // Bytes of the form 10xxxxxx continue a code point, so only the other bytes are counted: the
  // three-byte ellipsis counts as one column.
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

TEST_F(Command, TextFitsTheTerminalOrTheWidthAskedAndMachineFormatsKeepWholeValues) {
  // An import name as long as mangled C++ names get.
  const std::string long_name = "?" + std::string(240, 'x') + "@@YAXXZ";
  // The two files differ only in the long name's hint, 1 against 7, so the row holding that name
  // differs.
  const auto file = [&](const std::string& name, std::uint16_t hint) {
    Bytes bytes = make_pe32();
    test::lay_out_raw_data(bytes);
    test::put_imports(bytes, {{"KERNEL32.dll", {{long_name, hint}, {"ExitProcess", 2}}}});
    return write(name, bytes);
  };
  const std::string one = file("one.dll", 1), two = file("two.dll", 7);
  struct Case {
    std::vector<std::string> arguments;
    bool terminal;
    std::optional<std::size_t> columns;
    std::size_t widest;  // 0: no limit, the long name whole
  };
  // An explicit --width wins over the terminal's own width. With no width from the terminal, with
  // no terminal, or with --width=0, lines are not cut.
  const Case cases[] = {
      {{"--width=70", one, two}, false, std::nullopt, 70},
      {{"--width", "100", one, two}, true, 80, 100},
      {{one, two}, true, 80, 80},
      {{one, two}, true, std::nullopt, 0},  // a terminal that gives no width
      {{one, two}, false, 80, 0},           // not a terminal: no limit
      {{"--width=0", one, two}, true, 80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments) + (c.terminal ? " on a terminal" : ""));
    in_process::RunSettings settings;
    settings.out_terminal = c.terminal;
    settings.out_columns = c.columns;
    // NO_COLOR keeps colour codes out, so the widths count only visible text.
    settings.no_color = "1";
    const Outcome outcome = in_process::run(c.arguments, settings);
    // Every case differs through the hint, so each must give status 1.
    ASSERT_EQ(outcome.status, 1) << outcome.err;
    std::istringstream lines(outcome.out);
    std::size_t cut = 0;
    bool sections = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("File ", 0) == 0) continue;  // the paths stay whole
      // Eight columns of hex and their headings, never cut: 97 columns.
      if (line.rfind("Sections", 0) == 0) sections = true;
      // A blank line ends the sections block, after which the width limit applies again.
      if (line.empty()) sections = false;
      if (c.widest > 0) {
        EXPECT_LE(columns_of(line), sections ? 97 : c.widest) << line;
      }
      // A cut is marked by an ellipsis, U+2026; each line holding one adds one.
      cut += line.find("\u2026") != std::string::npos;
    }
    // The long name appears whole exactly when there is no limit, and some line is cut exactly
    // when there is one.
    EXPECT_EQ(outcome.out.find(long_name) == std::string::npos, c.widest > 0);
    EXPECT_EQ(cut > 0, c.widest > 0);
    if (c.widest > 0) {
      // Cut names keep their start: the DLL in lower case, then the first letters of the function.
      EXPECT_NE(outcome.out.find("kernel32.dll ?xxxx"), std::string::npos) << outcome.out;
    }
  }
  // JSON and CSV hold the whole name whatever the width.
  for (const char* format : {"--format=json", "--format=csv"}) {
    // A terminal and a width of 40 leave the machine formats untouched.
    const Outcome outcome = run({format, "--width=40", one, two}, true);
    EXPECT_NE(outcome.out.find("kernel32.dll " + long_name), std::string::npos) << format;
  }
}

TEST_F(Command, AReasonSharedByManyRowsIsSaidOnceUnderItsTable) {
  const std::vector<test::RichHeaderEntry> entries = {
      {0x0105, 30795, 12}, {0x0104, 30795, 40}, {0x0103, 33145, 1}};
  std::vector<test::RichHeaderEntry> other = entries;
  // Each count is one higher, so every entry row differs between the files.
  for (auto& entry : other) entry.count += 1;
  Bytes a = test::make_pe32_with_rich_header(entries), b = test::make_pe32_with_rich_header(other);
  test::lay_out_raw_data(a);
  test::lay_out_raw_data(b);
  // --width=0 keeps the note from being cut, so its full text can be searched for.
  const Outcome outcome = run({"--width=0", write("a.exe", a), write("b.exe", b)});
  ASSERT_EQ(outcome.status, 1) << outcome.err;
  const std::string reason = "not rebuild noise: the Rich header lists the tools";
  const std::size_t first = outcome.out.find(reason);
  ASSERT_NE(first, std::string::npos) << outcome.out;
  // The reason is written only once, as note (1) under the table.
  EXPECT_EQ(outcome.out.find(reason, first + 1), std::string::npos) << outcome.out;
  // Four spaces and the note number begin the note's line.
  EXPECT_NE(outcome.out.find("    (1) " + reason), std::string::npos) << outcome.out;
  std::istringstream lines(outcome.out);
  std::size_t referring = 0;
  for (std::string line; std::getline(lines, line);) {
    // Rows that point to the note end in "(1)"; checking the size first keeps compare from
    // starting before the line's beginning.
    referring += line.size() > 3 && line.compare(line.size() - 3, 3, "(1)") == 0;
  }
  EXPECT_GE(referring, 5u) << outcome.out;  // key, hash and the three entries
  // The JSON keeps each row's note whole.
  const Json document =
      Json::parse(run({"--format=json", write("a.exe", a), write("b.exe", b)}).out);
  // JSON has no shared note: each differing rich_header row begins its own note with the reason.
  for (const Json& structure : document["results"][0]["structures"]) {
    if (structure["name"] != "rich_header") continue;
    for (const Json& row : structure["rows"]) {
      if (row["differs"] == true) {
        EXPECT_EQ(row["note"].get<std::string>().rfind(reason, 0), 0u);
      }
    }
  }
}

// The rows of a structure table of a JSON document by name: each row's values.
std::vector<std::pair<std::string, Json>> structure_rows(const Json& document,
                                                         const std::string& table) {
  // Name and values of every row of the named structure, in document order; if no structure has
  // that name, the list is empty.
  std::vector<std::pair<std::string, Json>> rows;
  for (const Json& structure : document["results"][0]["structures"]) {
    if (structure["name"] != table) continue;
    for (const Json& row : structure["rows"]) rows.emplace_back(row["name"], row["values"]);
  }
  return rows;
}

TEST_F(Command, ADllImportedThroughSeveralDescriptorsIsOneDllWithAllItsFunctions) {
  // GNU ld writes a descriptor for each import library that names a DLL;
  // the same imports written once are the same DLL and functions.
  const auto file = [&](const std::string& name, const std::vector<test::ImportDllSpec>& dlls) {
    Bytes bytes = make_pe32();
    test::lay_out_raw_data(bytes);
    test::put_imports(bytes, dlls);
    test::put_delay_imports(bytes, dlls);
    return write(name, bytes);
  };
  // kernel32 is named in two descriptors, in two letter cases, with CreateFileW in both.
  const std::string twice =
      file("twice.dll", {{"KERNEL32.dll", {{"CreateFileW", 1}, {"ReadFile", 2}}},
                         {"user32.dll", {{"MessageBoxW", 3}}},
                         {"kernel32.dll", {{"CloseHandle", 4}, {"CreateFileW", 1}}}});
  // The same functions under one descriptor, with CreateFileW still twice, so only the descriptor
  // count differs.
  const std::string once = file(
      "once.dll", {{"KERNEL32.dll",
                    {{"CreateFileW", 1}, {"ReadFile", 2}, {"CloseHandle", 4}, {"CreateFileW", 1}}},
                   {"user32.dll", {{"MessageBoxW", 3}}}});
  const Outcome compared = run({"--format=json", twice, once});
  ASSERT_EQ(compared.status, 1) << compared.err;
  const Json document = Json::parse(compared.out);
  for (const char* table : {"imports", "delay_imports"}) {
    // DLL names are shown in lower case and merged across descriptors; a function's second import
    // gets "#2" added to its name.
    std::vector<std::pair<std::string, Json>> expected = {
        {"DLLs", {"2 (3 descriptors)", "2"}},
        {"kernel32.dll", {"4 functions, 2 descriptors", "4 functions"}},
        {"kernel32.dll CreateFileW", {"hint 0001", "hint 0001"}},
        {"kernel32.dll ReadFile", {"hint 0002", "hint 0002"}},
        {"kernel32.dll CloseHandle", {"hint 0004", "hint 0004"}},
        {"kernel32.dll CreateFileW #2", {"hint 0001", "hint 0001"}},
        {"user32.dll", {"1 function", "1 function"}},
        {"user32.dll MessageBoxW", {"hint 0003", "hint 0003"}}};
    std::vector<std::pair<std::string, Json>> rows = structure_rows(document, table);
    if (std::string(table) == "imports") {
      ASSERT_FALSE(rows.empty());
      // Only the imports table starts with an import hash row.
      EXPECT_EQ(rows[0].first, "Import hash");
      // The import hash goes descriptor by descriptor, as pefile's does:
      // the files' differ though their DLLs and functions are the same.
      EXPECT_NE(rows[0].second[0], rows[0].second[1]);
      // With the import hash removed, the remaining rows must match the same list as the
      // delay-load table.
      rows.erase(rows.begin());
    }
    EXPECT_EQ(rows, expected) << table;
  }
  // In text the DLL stands once in each table, beside the other file's.
  const Outcome text = run({twice, once});
  std::size_t dll_rows = 0;
  std::istringstream lines(text.out);
  for (std::string line; std::getline(lines, line);) {
    // The spaces after the DLL name match the DLL's own row, not its function rows, which have a
    // function name in that place.
    if (line.find(" kernel32.dll    ") != std::string::npos) {
      ++dll_rows;
      EXPECT_NE(line.find("4 functions, 2 descriptors  "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(dll_rows, 2u) << text.out;  // imports and delay-load imports
}

TEST_F(Command, SectionsPairByPositionOrByNameWithOneSidedOnesListed) {
  PeSpec swapped;
  // Swapping the two sections changes every section row when sections are paired by position.
  std::swap(swapped.sections[0], swapped.sections[1]);
  PeSpec extra;
  // An extra .rsrc section that only c has, which gives a row with one side.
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

  // c is given first, so the missing side of the .rsrc row is the second.
  const Outcome one_sided = run({"--sections-by-name", "--format=json", c, a});
  EXPECT_EQ(one_sided.status, 1);
  const Json document = Json::parse(one_sided.out);
  EXPECT_EQ(table_of(document, "sections")["paired_by"], "name");
  // The second file has no .rsrc, so its values are null and the text shows (none).
  EXPECT_EQ(row_of(document, "sections", ".rsrc")["values"][1], nullptr);
  EXPECT_NE(run({"--sections-by-name", c, a}).out.find("(none)"), std::string::npos);
}

TEST_F(Command, NonAsciiPathsAreReadAndNamedAsGiven) {
  // Chinese, Greek and Cyrillic names, one with a space, must be opened and printed byte for byte
  // as given.
  const std::string one = write("样本 α.exe", make_pe32()), two = write("файл.exe", make_pe32());
  const Outcome result = run({one, two});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("File 1: " + one + " (PE32)"), std::string::npos);
  const Outcome missing = run({one, path("缺失.exe")});
  EXPECT_EQ(missing.status, 2);
  // Only the prefix is checked, since the system's reason varies.
  EXPECT_EQ(missing.err.rfind("twinlens-diff: " + path("缺失.exe") + ": ", 0), 0u);
}

TEST_F(Command, ColourOnlyOnATerminalOrWhenAskedAndNeverUnderNoColor) {
  Bytes changed = make_pe32();
  put32(changed, kNt + test::kTimeDateStampOffset, 1);
  const std::string a = write("a.exe", make_pe32()), b = write("b.exe", changed);
  // Colour is recognised by the red escape code; the time stamp change makes the files differ.
  const std::string red = "\x1b[31m";
  struct Case {
    std::vector<std::string> options;
    bool terminal;
    std::optional<std::string> no_color;
    bool coloured;
  };
  // Colour appears on a terminal unless NO_COLOR is set and non-empty, or --color=never is given.
  // --color and --color=always force it even off a terminal and under NO_COLOR. JSON never has it.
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
