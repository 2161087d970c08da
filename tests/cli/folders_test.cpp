// twinlens-diff over two folders, run in-process on trees of files built by
// the test builder: how files are paired, what each entry is, the order,
// the exit statuses, trouble, and (on POSIX) names that are not UTF-8,
// links, FIFOs and devices.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/folder_tree.h"
#include "command_runner.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace twinlens::cli {
namespace {

using in_process::Outcome;
using in_process::run;
using in_process::RunSettings;
using Json = nlohmann::json;
using test::Bytes;
namespace fs = std::filesystem;

// The reference copy that most pairs put on both sides, so those pairs compare as the same.
Bytes pe_file() {
  return test::make_pe32();
}

// A PE file that differs from pe_file() in its time stamp.
Bytes changed_pe_file() {
  // Only the stamp differs, so pairing this with pe_file() gives exactly one differing row, as the
  // count of 1 in the first test expects.
  test::PeSpec spec;
  spec.time_date_stamp = 0x12345678;
  return test::make_pe32(spec);
}

// The default text is longer than 64 bytes, so its rejection reason is the missing MZ signature; a
// short text such as "one" gets the length reason instead.
Bytes text_file(const std::string& text =
                    "not a PE file, just words, and more than the sixty-four bytes of a DOS "
                    "header of them") {
  return Bytes(text.begin(), text.end());
}

// A PE file whose section headers are cut short: trouble, not a PE file
// that could be compared.
Bytes damaged_pe_file() {
  // Removing 10 bytes from the end cuts into the section headers, which the trouble test sees as
  // 80 bytes needed and 70 there.
  Bytes bytes = pe_file();
  bytes.resize(bytes.size() - 10);
  return bytes;
}

// A path inside the folders with "/" as written in the tests, in the
// platform's spelling.
std::string native(std::string path) {
  // Only the first character of kPathSeparator is used; on POSIX it is "/", so the replace changes
  // nothing.
  std::replace(path.begin(), path.end(), '/', kPathSeparator[0]);
  return path;
}

// Gathers one string member from each object in array order, so a whole ordering can be checked in
// one comparison.
std::vector<std::string> member_list(const Json& array, const char* member) {
  std::vector<std::string> values;
  for (const Json& item : array) values.push_back(item[member].get<std::string>());
  return values;
}

// Builds the folders "one" and "two" under a fresh temporary directory and runs the tool
// in-process with them as its last two arguments.
class Folders : public ::testing::Test {
 protected:
  // Writes a file into folder 1 or 2 at a path written with "/".
  void put(int folder, const std::string& path, const Bytes& bytes) {
    // u8path keeps the UTF-8 test names intact on Windows too; parent folders are not made first,
    // as nested paths such as "lib/deep/x.dll" show.
    dir_.write(fs::u8path(side(folder)) / fs::u8path(path), bytes);
  }
  // With an empty path this makes just the side's root, which the exit-status test relies on after
  // removing both sides.
  void make_folder(int folder, const std::string& path) {
    fs::create_directories(fs::u8path(side(folder)) / fs::u8path(path));
  }
  std::string side(int folder) const {
    // Any folder number other than 1 maps to "two".
    return (dir_.path() / (folder == 1 ? "one" : "two")).u8string();
  }
  std::string in(int folder, const std::string& path) const {
    // The full path as the tool prints it, for matching text output and the JSON "files" paths.
    return side(folder) + kPathSeparator + native(path);
  }

  // The two folders are appended after the given options, so every option precedes the operands.
  Outcome compare(std::vector<std::string> options = {}, RunSettings settings = {}) {
    options.push_back(side(1));
    options.push_back(side(2));
    return run(options, settings);
  }

  // The status is kept in json_status_ because only the parsed document is returned; Json::parse
  // throws on output that is not JSON, failing the test.
  Json compare_json(std::vector<std::string> options = {}) {
    options.push_back("--format=json");
    const Outcome outcome = compare(options);
    json_status_ = outcome.status;
    return Json::parse(outcome.out);
  }

  test::TempDir dir_;
  // Stays -1 until compare_json runs, so reading it before a JSON run cannot look like a real
  // status.
  int json_status_ = -1;
};

// The tree of this test has one entry of each kind.
TEST_F(Folders, PairFilesByPathAndSayWhatEachEntryIs) {
  // Equal files on both sides pair as "same"; the folder "empty", present in both, yields no entry
  // in any list.
  for (int folder : {1, 2}) {
    put(folder, "same.exe", pe_file());
    put(folder, "lib/deep/x.dll", pe_file());
    make_folder(folder, "empty");
  }
  put(1, "changed.exe", pe_file());
  put(2, "changed.exe", changed_pe_file());
  put(1, "lib/only-one.dll", pe_file());
  put(2, "lib/only-two.dll", test::make_pe32_plus());
  put(1, "notes.txt", text_file("one"));
  put(2, "notes.txt", text_file("two"));
  put(1, "half.dll", pe_file());
  put(2, "half.dll", text_file());
  // A file in one folder, a folder of that name in the other: not a pair.
  put(1, "mixed", pe_file());
  // Besides "mixed" from folder 1, the file inside folder 2's "mixed" is listed on its own as only
  // in folder 2.
  put(2, "mixed/inner.dll", pe_file());
  // Folder 2 alone has new-folder: its DLL becomes one-sided, its text file is skipped.
  put(2, "new-folder/a.dll", pe_file());
  put(2, "new-folder/readme.txt", text_file());

  const Json document = compare_json();
  // Status 1: differences or one-sided PE files, with no trouble.
  EXPECT_EQ(json_status_, 1);
  EXPECT_EQ(document["schema_version"], 4);  // as docs/twinlens-diff-json.md promises
  EXPECT_EQ(document["mode"], "folders");
  EXPECT_EQ(document["folders"], Json::array({side(1), side(2)}));

  const Json& results = document["results"];
  // Results hold only pairs where both sides are files; the paths are relative to the roots and
  // sorted by bytes.
  EXPECT_EQ(
      member_list(results, "path"),
      (std::vector<std::string>{"changed.exe", "half.dll", native("lib/deep/x.dll"), "same.exe"}));
  EXPECT_EQ(member_list(results, "status"),
            (std::vector<std::string>{"different", "different", "same", "same"}));
  // files[1] is folder 2's side of the pair, given with its full path while the entry's path stays
  // relative.
  EXPECT_EQ(results[0]["files"][1]["path"], in(2, "changed.exe"));
  EXPECT_EQ(results[0]["differences"], 1);
  // Only one of the two is a PE file: different, without rows.
  EXPECT_EQ(results[1]["files"][1]["outcome"], "no-mz-signature");
  EXPECT_TRUE(results[1]["tables"].empty());

  const Json& only_in = document["only_in"];
  // "lib/..." sorts before "mixed" because "l" precedes "m", and "mixed" precedes
  // "mixed/inner.dll" as a prefix of it.
  EXPECT_EQ(
      member_list(only_in, "path"),
      (std::vector<std::string>{native("lib/only-one.dll"), native("lib/only-two.dll"), "mixed",
                                native("mixed/inner.dll"), native("new-folder/a.dll")}));
  std::vector<int> folders;
  for (const Json& entry : only_in) folders.push_back(entry["folder"]);
  EXPECT_EQ(folders, (std::vector<int>{1, 2, 1, 2, 2}));
  // A one-sided entry carries the layout read from its file, here the PE32+ build.
  EXPECT_EQ(only_in[1]["layout"], "PE32+");

  EXPECT_EQ(member_list(document["skipped"], "path"),
            (std::vector<std::string>{native("new-folder/readme.txt"), "notes.txt"}));
  // reasons has one slot per folder; null marks the folder that lacks the file.
  EXPECT_EQ(document["skipped"][0]["reasons"][0], nullptr);
  // Folder 2's "notes.txt" holds "two", three bytes, so it gets the length reason.
  EXPECT_EQ(document["skipped"][1]["reasons"][1],
            "not a PE file: 3 bytes, shorter than the 64-byte MS-DOS header");
  EXPECT_TRUE(document["trouble"].empty());
  // "same" is identical plus equivalent, and compared counts only the pairs in results, leaving
  // out skipped files.
  EXPECT_EQ(document["summary"], Json::parse(R"({"compared": 4, "same": 2, "identical": 2,
      "equivalent": 0, "different": 2,
      "only_in": 5, "skipped": 2, "trouble": 0, "signed_not_matching": 0})"));

  // The text run of the same trees gives the same status and writes nothing to standard error.
  const Outcome text = compare();
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "");
  // One-sided entries are written as diff writes them, naming the entry's parent folder rather
  // than the side's root.
  for (const std::string& line :
       {"Only in " + side(1) + kPathSeparator + "lib: only-one.dll\n",
        "Only in " + side(1) + ": mixed\n", "Only in " + in(2, "mixed") + ": inner.dll\n",
        "File 2: " + in(2, "half.dll") + " (not a PE file: no MZ signature at offset 0)\n\n" +
            "Only file 1 is a PE file.\n",
        "File 1: " + in(1, "same.exe") + " (PE32)\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line;
  }
  // The summary closes the output after a blank line.
  const std::string summary =
      "\nPairs compared: 4 (2 identical, 0 equivalent, 2 different). Only in one folder: 5. "
      "Skipped, not PE files: 2. "
      "Trouble: 0.\n";
  EXPECT_EQ(text.out.substr(text.out.size() - summary.size()), summary);

  // CSV: a line per value of each pair, and one for each other entry.
  const Outcome csv = compare({"--format=csv", "--only-differences"});
  // rfind at position 0 checks that the output starts with this header row.
  EXPECT_EQ(csv.out.rfind("path,status,table,name,column,file1,file2,differs,ignored,", 0), 0u);
  // Lines end in CRLF. A pair that is not two PE files gets one line with each side's layout or
  // reason in file1 and file2. A one-sided entry leaves the other side's column empty.
  for (const std::string& line : std::vector<std::string>{
           "changed.exe,different,file_header,TimeDateStamp,Value,5F3759DF,12345678,true,false,,,"
           "\r\n",
           "half.dll,different,,,,PE32,not a PE file: no MZ signature at offset 0,,,,,\r\n",
           native("lib/only-two.dll") + ",only-in-2,,,,,PE32+,,,,,\r\n"}) {
    EXPECT_NE(csv.out.find(line), std::string::npos) << line;
  }
  const Outcome markdown = compare({"--format=markdown"});
  // (Markdown escapes the backslashes of Windows paths.)
  const std::size_t mixed = markdown.out.find(": mixed\n");
  ASSERT_NE(mixed, std::string::npos);
  // The line holding it must start with "- Only in ", so one-sided entries are Markdown list
  // items.
  EXPECT_EQ(markdown.out.rfind("\n- Only in ", mixed), markdown.out.rfind('\n', mixed));
}

TEST_F(Folders, ExitStatusIsZeroOnlyWhenEveryPairIsTheSameAndNothingIsOneSided) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::pair<std::string, Bytes>>> files;  // folder 0: both
    int status;
  };
  // A file that is not a PE file never raises the status, whether it is in one folder or both. A
  // difference or a one-sided PE file gives 1. Trouble gives 2 even beside a difference.
  const Case cases[] = {
      {"the same files", {{0, {"a.dll", pe_file()}}, {0, {"sub/b.txt", text_file()}}}, 0},
      {"no PE files at all", {{1, {"a.txt", text_file("a")}}, {2, {"a.txt", text_file("b")}}}, 0},
      {"empty folders", {}, 0},
      {"a file that is no PE file in one folder only", {{1, {"a.txt", text_file()}}}, 0},
      {"a difference", {{1, {"a.dll", pe_file()}}, {2, {"a.dll", changed_pe_file()}}}, 1},
      {"a PE file in one folder only", {{0, {"a.dll", pe_file()}}, {2, {"b/c.dll", pe_file()}}}, 1},
      {"trouble besides a difference",
       {{1, {"a.dll", pe_file()}},
        {2, {"a.dll", changed_pe_file()}},
        {0, {"b.dll", damaged_pe_file()}}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes both sides and remakes them empty, so each case sees only its own files.
    fs::remove_all(side(1));
    fs::remove_all(side(2));
    make_folder(1, "");
    make_folder(2, "");
    for (const auto& [folder, file] : c.files) {
      for (int side_number : {1, 2}) {
        // Folder 0 puts the file on both sides.
        if (folder == 0 || folder == side_number) put(side_number, file.first, file.second);
      }
    }
    // Text and JSON runs must give the same status.
    EXPECT_EQ(compare().status, c.status);
    EXPECT_EQ(compare({"--format=json"}).status, c.status);
  }
}

TEST_F(Folders, OnlyDifferencesLeavesTheEqualPairsOutButCountsThem) {
  for (int folder : {1, 2}) {
    put(folder, "a.dll", pe_file());
    put(folder, "c.dll", pe_file());
  }
  put(1, "b.dll", pe_file());
  put(2, "b.dll", changed_pe_file());
  const Outcome text = compare({"--only-differences"});
  EXPECT_EQ(text.status, 1);
  // a.dll is identical, so its name must appear nowhere in the text.
  EXPECT_EQ(text.out.find("a.dll"), std::string::npos) << text.out;
  // Nothing comes before b.dll's report, not even a header for the left-out pairs.
  EXPECT_EQ(text.out.rfind("File 1: " + in(1, "b.dll") + " (PE32)\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("  ! TimeDateStamp"), std::string::npos);
  EXPECT_EQ(text.out.find("  e_magic"), std::string::npos) << "the same rows are left out too";
  // The left-out pairs still count in the summary.
  EXPECT_NE(text.out.find("Pairs compared: 3 (2 identical, 0 equivalent, 1 different)."),
            std::string::npos);

  const Json document = compare_json({"--only-differences"});
  EXPECT_EQ(member_list(document["results"], "path"), std::vector<std::string>{"b.dll"});
  EXPECT_EQ(document["summary"]["same"], 2);
  EXPECT_EQ(document["options"]["only_differences"], true);
}

// Entries come in the byte order of their printed paths, a folder's entries
// where its name followed by the separator sorts, whatever the threads do.
// --brief: a line a pair with its verdict, the one-sided files as diff
// lists them, then the summary; nothing of the rows or the bytes.
TEST_F(Folders, BriefGivesALinePerPairWithItsVerdict) {
  for (int folder : {1, 2}) put(folder, "a.dll", pe_file());
  put(1, "b.dll", pe_file());
  put(2, "b.dll", changed_pe_file());
  put(1, "c.dll", pe_file());
  const Outcome brief = compare({"--brief"});
  EXPECT_EQ(brief.status, 1);
  // The whole output: pair lines first, then one-sided lines, then the summary on the line right
  // after them.
  EXPECT_EQ(brief.out, "a.dll: identical\nb.dll: different\nOnly in " + side(1) +
                           ": c.dll\nPairs compared: 2 (1 identical, 0 equivalent, 1 different). "
                           "Only in one folder: 1. Skipped, not PE files: 0. Trouble: 0.\n");
  const Outcome only = compare({"--brief", "--only-differences"});
  EXPECT_EQ(only.out.find("a.dll"), std::string::npos) << only.out;
  EXPECT_NE(only.out.find("b.dll: different\n"), std::string::npos) << only.out;
}

TEST_F(Folders, EntriesComeInTheOrderOfTheirPathsWhateverTheNumberOfWorkers) {
  // These names make byte order stand out. "Z" precedes lowercase. "a-c" and "a.b" precede "a/"
  // because "-" and "." sort below "/". "a/..." precedes "ab.dll". "é", whose UTF-8 bytes are
  // above 0x7F, comes after the ASCII names.
  const std::vector<std::string> names = {"a-c.dll", "a.b.dll", "a/x.dll", "a/y/z.dll",
                                          "Z.dll",   "b.dll",   "é.dll",   "ab.dll"};
  for (int folder : {1, 2}) {
    for (const std::string& name : names) put(folder, name, pe_file());
    // Sixty more pairs give several workers something to share; every third one differs on side 2.
    for (int i = 0; i < 60; ++i) {
      put(folder, "many/" + std::to_string(i) + ".dll",
          i % 3 == 0 && folder == 2 ? changed_pe_file() : pe_file());
    }
  }
  const Json document = compare_json();
  std::vector<std::string> paths;
  for (std::string path : member_list(document["results"], "path")) {
    // Mapping separators back to "/" lets one sortedness check serve every platform.
    std::replace(path.begin(), path.end(), kPathSeparator[0], '/');
    paths.push_back(path);
  }
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end())) << ::testing::PrintToString(paths);
  // Every one of the 8 named files and 60 numbered ones must be a pair in results.
  EXPECT_EQ(paths.size(), names.size() + 60);
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 4),
            (std::vector<std::string>{"Z.dll", "a-c.dll", "a.b.dll", "a/x.dll"}));

  // One worker and five must give byte-identical output in each format, so order cannot depend on
  // which thread finishes first.
  RunSettings one_worker, many_workers;
  one_worker.workers = 1;
  many_workers.workers = 5;
  for (const char* format : {"--format=text", "--format=json", "--format=csv"}) {
    const Outcome one = compare({format}, one_worker);
    const Outcome many = compare({format}, many_workers);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out, many.out) << format;
  }
}

TEST_F(Folders, TroubleIsSaidOnStandardErrorAndTheWalkGoesOn) {
  for (int folder : {1, 2}) {
    put(folder, "a.dll", pe_file());
    put(folder, "c.dll", pe_file());
  }
  put(1, "b.dll", damaged_pe_file());
  put(2, "b.dll", pe_file());
  const Outcome text = compare();
  EXPECT_EQ(text.status, 2);
  // The trouble goes to standard error with the full path after the "twinlens-diff: " prefix, and
  // the walk still reports c.dll afterwards.
  EXPECT_EQ(text.err, "twinlens-diff: " + in(1, "b.dll") +
                          ": section headers cut short: 2 sections need 80 bytes at offset 0x178, "
                          "70 there\n");
  EXPECT_NE(text.out.find("File 1: " + in(1, "c.dll")), std::string::npos);
  // The damaged pair is not counted as compared; it counts as trouble instead.
  EXPECT_NE(text.out.find("Pairs compared: 2 (2 identical, 0 equivalent, 0 different)."),
            std::string::npos);
  EXPECT_NE(text.out.find("Trouble: 1."), std::string::npos);

  const Json document = compare_json();
  EXPECT_EQ(json_status_, 2);
  ASSERT_EQ(document["trouble"].size(), 1u);
  // In JSON, trouble entries give the path relative to the root and the folder where the trouble
  // was.
  EXPECT_EQ(document["trouble"][0]["path"], "b.dll");
  EXPECT_EQ(document["trouble"][0]["folder"], 1);
  EXPECT_EQ(document["summary"]["trouble"], 1);
}

TEST_F(Folders, ProgressShowsOnlyOnATerminalOnceTheWalkTakesAMoment) {
  for (int folder : {1, 2}) {
    for (int i = 0; i < 20; ++i) put(folder, std::to_string(i) + ".dll", pe_file());
  }
  RunSettings terminal;
  terminal.err_terminal = true;
  terminal.out_terminal = true;
  // Both streams count as terminals and the delay is zero, so progress appears at once.
  terminal.progress_after = std::chrono::milliseconds(0);
  const Outcome shown = compare({"--only-differences"}, terminal);
  EXPECT_EQ(shown.status, 0);
  // Each progress update starts with "\r" so it overwrites the same line.
  EXPECT_EQ(shown.err.rfind("\rtwinlens-diff: ", 0), 0u) << shown.err;
  // Erased at the end, and never in the output.
  ASSERT_FALSE(shown.err.empty());
  EXPECT_EQ(shown.err.back(), '\r');
  EXPECT_EQ(shown.out.find('\r'), std::string::npos);
  // With every pair identical and --only-differences, standard output starts directly with the
  // summary.
  EXPECT_EQ(shown.out.rfind("Pairs compared: 20", 0), 0u);

  // Still on a terminal, but the walk ends long before the delay.
  terminal.progress_after = std::chrono::hours(1);
  EXPECT_EQ(compare({}, terminal).err, "") << "a walk shorter than a moment shows none";
  RunSettings redirected;
  redirected.progress_after = std::chrono::milliseconds(0);
  EXPECT_EQ(compare({}, redirected).err, "") << "not on a terminal";
}

TEST(PrintableNames, AreValidUtf8ThatSaysWhichNameItWas) {
  const std::pair<std::string, std::string> bytes[] = {
      {"plain.dll", "plain.dll"},
      {"样本 α.dll", "样本 α.dll"},
      {"bad\xFF.dll", "bad\\xFF.dll"},
      {"line\nbreak\x7F", "line\\x0Abreak\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"\xC3", "\\xC3"},                         // cut short
      {"\xC0\xAF", "\\xC0\\xAF"},                // overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},       // a surrogate
      {"\xC2\x9B", "\\u009B"},                   // a C1 control
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
  };
  for (const auto& [name, printed] : bytes) EXPECT_EQ(printable_bytes(name), printed) << printed;

  const std::pair<std::u16string, std::string> units[] = {
      {u"plain.dll", "plain.dll"},
      {u"样本.dll", "样本.dll"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(u"a") + char16_t(0xD800) + u"b", "a\\uD800b"},
      {std::u16string(1, char16_t(0xDC00)), "\\uDC00"},
      {u"tab\there", "tab\\x09here"},
  };
  for (const auto& [name, printed] : units) EXPECT_EQ(printable_utf16(name), printed) << printed;
}

#ifndef _WIN32

// On POSIX a name is only bytes, so the JSON document must still parse and show each name in its
// escaped form.
TEST_F(Folders, NamesThatAreNotUtf8ArePrintedEscapedAndTheJsonStaysValid) {
  for (const std::string name : {"bad\xFF.dll", "line\nbreak.dll", "back\\slash.dll"}) {
    put(1, name, pe_file());
    put(2, name, changed_pe_file());
  }
  const Json document = compare_json();  // throws if it is not valid JSON
  EXPECT_EQ(member_list(document["results"], "path"),
            (std::vector<std::string>{"back\\\\slash.dll", "bad\\xFF.dll", "line\\x0Abreak.dll"}));
  const Outcome text = compare();
  EXPECT_NE(text.out.find("File 1: " + in(1, "line\\x0Abreak.dll") + " (PE32)\n"),
            std::string::npos);
}

TEST_F(Folders, LinksAreFollowedAsDiffFollowsThemButNeverRoundALoop) {
  for (int folder : {1, 2}) {
    put(folder, "real.dll", pe_file());
    put(folder, "sub/x.dll", pe_file());
  }
  put(2, "link.dll", pe_file());
  // A link in folder 1 pairs with a regular file in folder 2 and compares by the bytes it leads
  // to.
  ASSERT_EQ(::symlink("real.dll", in(1, "link.dll").c_str()), 0);
  // A link to the folder it is in, on one side: the other side's folder is
  // not walked either.
  ASSERT_EQ(::symlink(".", in(1, "sub/loop").c_str()), 0);
  put(2, "sub/loop/y.dll", pe_file());
  // A link to nothing is trouble, with the system's error text as the reason.
  ASSERT_EQ(::symlink("nowhere.dll", in(1, "gone.dll").c_str()), 0);
  // A link to a folder outside the tree is walked like a folder.
  put(1, "elsewhere/x.dll", pe_file());
  dir_.write("outside/x.dll", changed_pe_file());
  // The linked folder's x.dll holds the changed file, so elsewhere/x.dll comes out different.
  ASSERT_EQ(::symlink((dir_.path() / "outside").c_str(), in(2, "elsewhere").c_str()), 0);

  const Json document = compare_json();
  // Status 2 comes from the dangling link and the loop, both reported while the rest is still
  // compared.
  EXPECT_EQ(json_status_, 2);
  EXPECT_EQ(document["trouble"], Json::parse(R"([
      {"path": "gone.dll", "folder": 1, "reason": "No such file or directory"},
      {"path": "sub/loop", "folder": 1, "reason": "recursive directory loop"}])"));
  EXPECT_EQ(member_list(document["results"], "path"),
            (std::vector<std::string>{"elsewhere/x.dll", "link.dll", "real.dll", "sub/x.dll"}));
  EXPECT_EQ(member_list(document["results"], "status"),
            (std::vector<std::string>{"different", "same", "same", "same"}));
}

TEST_F(Folders, FifosAndDevicesAreToldByTheirEntriesAndNeverOpened) {
  for (int folder : {1, 2}) {
    put(folder, "a.dll", pe_file());
    // Opened for reading, a FIFO without a writer would keep the walk waiting.
    ASSERT_EQ(::mkfifo(in(folder, "pipe").c_str(), 0600), 0);
  }
  // Links are followed, so each reason describes the link's target: /dev/null on side 1, the FIFO
  // on side 2.
  ASSERT_EQ(::symlink("/dev/null", in(1, "device").c_str()), 0);
  ASSERT_EQ(::symlink("pipe", in(2, "device").c_str()), 0);
  const Json document = compare_json();
  // Skipped entries, whatever their kind, leave the status at 0.
  EXPECT_EQ(json_status_, 0);
  EXPECT_EQ(document["skipped"], Json::parse(R"([
      {"path": "device", "reasons": ["a character device", "a FIFO"]},
      {"path": "pipe", "reasons": ["a FIFO", "a FIFO"]}])"));
  EXPECT_EQ(document["summary"]["same"], 1);
}

#endif

// The HTML page of a folder: entries made on several threads, each with
// anchors of its own, every link inside the page reaching its element.
TEST_F(Folders, HtmlPageGivesEachEntryItsOwnAnchors) {
  for (const char* name : {"a.exe", "b.exe", "sub/c.exe", "sub/d.exe"}) {
    put(1, name, pe_file());
    put(2, name, changed_pe_file());
  }
  put(1, "only.exe", pe_file());
  put(2, "notes.txt", text_file());
  RunSettings settings;
  settings.workers = 3;
  // Three workers, so entries are built on different threads.
  const Outcome outcome = compare({"--format=html"}, settings);
  EXPECT_EQ(outcome.status, 1);
  const std::string& page = outcome.out;
  EXPECT_EQ(page.find('\x01'), std::string::npos);

  std::set<std::string> ids;
  // Every id attribute in the page must appear only once.
  for (std::size_t at = page.find(" id=\""); at != std::string::npos;
       at = page.find(" id=\"", at + 1)) {
    const std::size_t start = at + 5;
    const std::string id = page.substr(start, page.find('"', start) - start);
    EXPECT_TRUE(ids.insert(id).second) << "anchor " << id << " twice";
  }
  std::size_t links = 0;
  // Every in-page link must name an id collected above.
  for (std::size_t at = page.find("href=\"#"); at != std::string::npos;
       at = page.find("href=\"#", at + 1)) {
    const std::size_t start = at + 7;
    const std::string target = page.substr(start, page.find('"', start) - start);
    EXPECT_EQ(ids.count(target), 1u) << "link to " << target << " reaches nothing";
    ++links;
  }
  // Each changed pair's row links its details.
  EXPECT_EQ(links, 4u);
  // The page carries the one-sided entry and the same summary counts as the text output.
  for (const char* text :
       {"only in 1", "Pairs compared: 4 (0 identical, 0 equivalent, 4 different)"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace twinlens::cli
