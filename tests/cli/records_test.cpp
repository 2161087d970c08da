// --show --records run in-process on files built by the test builder: what
// the command line accepts, each section's digest and entropy over exactly
// its raw bytes, sections that overlap, files that are no PE files, and the
// CSV's shape.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "command_runner.h"
#include "pe/crypto/digest.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace twinlens::cli {
namespace {

using in_process::Outcome;
using in_process::run;
using Json = nlohmann::json;
using test::Bytes;

// Splits the output at each '\n' and parses each piece as one JSON record; empty output gives no
// records, and a line that is not JSON makes Json::parse throw, which fails the test.
std::vector<Json> lines_of(const std::string& out) {
  std::vector<Json> records;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    records.push_back(Json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return records;
}

// Hex SHA-256 of bytes[offset, offset + size); the caller keeps that range inside `bytes`.
std::string sha256_of(const Bytes& bytes, std::size_t offset, std::size_t size) {
  return to_hex(digest_of(DigestKind::Sha256, bytes.data() + offset, size));
}

// Each test gets its own temporary folder; write() returns the file's path as a UTF-8 string,
// ready to pass as an argument.
class Records : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    return dir_.write(name, bytes).u8string();
  }
  test::TempDir dir_;
};

TEST_F(Records, CommandLinesThatMakeNoSenseAreRefused) {
  const std::string a = write("a.exe", test::make_pe32());
  const std::string folder = dir_.path().u8string();
  // The first three cases give two files and no --show, so the options named in their messages are
  // refused there. Every case must exit with 2, print nothing on stdout and name the reason on
  // stderr.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--records", a, a}, "--records applies to --show"},
      {{"--format=jsonl", a, a}, "--format=jsonl applies to --show"},
      {{"--files-from", "-", a, a}, "--files-from applies to --show"},
      {{"--show", "--records", "--format=json", a}, "--records prints --format=jsonl or"},
      {{"--show", "--records", "--format=text", a}, "--records prints --format=jsonl or"},
      {{"--show", folder}, "is a folder: --show --records prints a line for each file"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(message);
    const Outcome result = run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  }
}

TEST_F(Records, SectionsAreDigestedOverTheirRawBytesAlone) {
  // .text: every byte value 0x20 times (entropy 8); .data: zeros (0); a
  // third section whose raw data runs past the end of the file: what the
  // file holds of it.
  test::PeSpec spec;
  // The fourth and fifth fields are each section's raw size and file offset, the spans that the
  // digests below are checked against.
  spec.sections = {{".text", 0x2000, 0x1000, 0x2000, 0x400, 0x60000020},
                   {".data", 0x200, 0x3000, 0x200, 0x2400, 0xC0000040},
                   {".cut", 0x1000, 0x4000, 0x1000, 0x2600, 0x40000040}};
  Bytes bytes = test::make_pe32(spec);
  // This cuts the file 0x100 bytes into .cut, so only 0x100 of its 0x1000 raw bytes are present.
  bytes.resize(0x2600 + 0x100);
  // Casting 0x2000 indices to a byte gives each of the 256 values exactly 0x20 times, a uniform
  // spread, which has the largest possible entropy of 8 bits per byte.
  for (std::size_t i = 0; i < 0x2000; ++i) bytes[0x400 + i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < 0x100; ++i) bytes[0x2600 + i] = 0x41;
  const std::string path = write("sections.exe", bytes);

  const Outcome result = run({"--show", "--records", path});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<Json> records = lines_of(result.out);
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records[0];
  EXPECT_EQ(record["path"], path);
  EXPECT_EQ(record["size"], bytes.size());
  EXPECT_EQ(record["sha256"], sha256_of(bytes, 0, bytes.size()));
  EXPECT_EQ(record["machine_name"], "I386");
  EXPECT_EQ(record["time_date_stamp"], "5F3759DF");
  const Json& sections = record["sections"];
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0]["sha256"], sha256_of(bytes, 0x400, 0x2000));
  EXPECT_DOUBLE_EQ(sections[0]["entropy"].get<double>(), 8.0);
  EXPECT_EQ(sections[1]["sha256"], sha256_of(bytes, 0x2400, 0x200));
  EXPECT_DOUBLE_EQ(sections[1]["entropy"].get<double>(), 0.0);
  // The header's raw size is reported as written, while the digest covers only the 0x100 bytes the
  // file holds.
  EXPECT_EQ(sections[2]["size_of_raw_data"], 0x1000);
  EXPECT_EQ(sections[2]["sha256"], sha256_of(bytes, 0x2600, 0x100));
}

TEST_F(Records, OverlappingSectionsAreDigestedWithinABound) {
  // 300 sections, each spanning the whole of one another's raw data: the
  // same span is digested once, and spans that differ stop at twice the
  // file's size, with a note.
  test::PeSpec spec;
  spec.sections.clear();
  for (int i = 0; i < 300; ++i) {
    // The first 150 sections share the span [0x2000, 0x6000). Each later one is i bytes shorter,
    // so every one of them is a different span.
    spec.sections.push_back({"s" + std::to_string(i), 0x1000, 0x1000,
                             static_cast<std::uint32_t>(i < 150 ? 0x4000 : 0x4000 - i), 0x2000,
                             0x40000040});
  }
  Bytes bytes = test::make_pe32(spec);
  // Padding with 0x5A brings the file to 0x6000 bytes, the end of the longest span. The bound is
  // then 0xC000 bytes, roughly three spans of nearly 0x4000 bytes each, far fewer than the 151
  // distinct spans, so section 299 gets no digest.
  bytes.resize(0x6000, 0x5A);
  const std::string path = write("overlaps.exe", bytes);

  const Outcome result = run({"--show", "--records", path});
  ASSERT_EQ(result.status, 0) << result.err;
  const Json record = lines_of(result.out).at(0);
  const Json& sections = record["sections"];
  ASSERT_EQ(sections.size(), 300u);
  for (std::size_t i = 0; i < 150; ++i) {
    EXPECT_EQ(sections[i]["sha256"], sha256_of(bytes, 0x2000, 0x4000));
  }
  EXPECT_TRUE(sections[299]["sha256"].is_null());
  bool noted = false;
  for (const Json& note : record["notes"]) {
    noted = noted || note.get<std::string>().find("only the first") != std::string::npos;
  }
  EXPECT_TRUE(noted) << record["notes"];
}

TEST_F(Records, EveryFileGetsALineAndOnlyUnreadableOnesAreTrouble) {
  const Bytes text = {'n', 'o', ' ', 'P', 'E'};
  const std::string pe = write("a.exe", test::make_pe32());
  const std::string plain = write("b.txt", text);
  Bytes cut = test::make_pe32();
  // The headers are still complete enough for the file to count as PE, but its section table ends
  // 20 bytes in, so reading it fails.
  cut.resize(test::kNtHeadersAt + test::kSectionTableOffset + 20);  // inside the section table
  const std::string truncated = write("c.exe", cut);
  const std::string missing = (dir_.path() / "gone.exe").u8string();

  // The missing file gets no line, so the records follow the argument order without it: pe, plain,
  // truncated. Its error alone makes the status 2.
  const Outcome result = run({"--show", "--records", pe, missing, plain, truncated});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(in_process::says_missing(result.err, missing)) << result.err;
  const std::vector<Json> records = lines_of(result.out);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["pe"], true);
  EXPECT_TRUE(records[0]["trouble"].is_null());
  EXPECT_EQ(records[1]["pe"], false);
  EXPECT_EQ(records[1]["sha256"], sha256_of(text, 0, text.size()));
  EXPECT_TRUE(records[1]["sections"].is_null());
  EXPECT_EQ(records[2]["pe"], true);
  EXPECT_FALSE(records[2]["trouble"].is_null());
  EXPECT_TRUE(records[2]["machine"].is_null());
}

TEST_F(Records, CsvHasTheJsonKeysAsColumnsAndOneRowAFile) {
  const std::string a = write("a,1.exe", test::make_pe32());
  const std::string b = write("b.exe", test::make_pe32_plus());
  const Outcome json = run({"--show", "--format=jsonl", a, b});
  const Outcome csv = run({"--show", "--records", "--format=csv", a, b});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> lines;
  // Each row must end in CRLF; a final row without one fails the ASSERT instead of being read.
  for (std::size_t start = 0; start < csv.out.size();) {
    const std::size_t end = csv.out.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(csv.out.substr(start, end - start));
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), 3u);
  std::string header;
  // The keys in the order the line has them.
  const auto first = nlohmann::ordered_json::parse(json.out.substr(0, json.out.find('\n')));
  for (const auto& item : first.items()) {
    header += (header.empty() ? "" : ",") + item.key();
  }
  EXPECT_EQ(lines[0], header);
  // rfind with position 0 matches only at the start, so this checks that the row begins with the
  // quoted path followed by a comma.
  EXPECT_EQ(lines[1].rfind("\"" + a + "\",", 0), 0u) << lines[1];
  // b was built by make_pe32_plus, so its row holds PE32+ as a field of its own.
  EXPECT_NE(lines[2].find(",PE32+,"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace twinlens::cli
