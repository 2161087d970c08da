// twinlens-diff compares every byte of two files, region by region: a pair
// whose headers agree but whose code, stub or overlay does not is different,
// and the report says where and in what.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "command_runner.h"
#include "comparison/contents.h"
#include "comparison/model.h"
#include "pe/crypto/digest.h"
#include "support/memory_file.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"

namespace twinlens::cli {
namespace {

using test::Bytes;
using test::put16;
using test::put32;
using Json = nlohmann::json;

constexpr std::size_t kNt = test::kNtHeadersAt;
// The builder's sections: .text has 0x1400 raw bytes at 0x400 (RVA 0x1000),
// .data 0x200 at 0x1800 (RVA 0x3000); the file ends with .data's.
constexpr std::size_t kTextAt = 0x400;
constexpr std::size_t kFileSize = 0x1A00;

// A whole file: the builder's headers, a DOS stub, and every section's raw
// data filled with bytes that are not all alike.
Bytes whole_file() {
  Bytes bytes = test::make_pe32();
  bytes.resize(kFileSize, 0);
  for (std::size_t i = 0x40; i < kNt; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = kTextAt; i < kFileSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  return bytes;
}

class Contents : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    return dir_.write(name, bytes).u8string();
  }

  Json json_of(const std::vector<std::string>& arguments) {
    std::vector<std::string> with = arguments;
    with.insert(with.begin(), "--format=json");
    const in_process::Outcome outcome = in_process::run(with);
    return Json::parse(outcome.out);
  }

  static const Json& region_named(const Json& document, const std::string& name) {
    for (const Json& region : document["results"][0]["bytes"]["regions"]) {
      if (region["name"] == name) return region;
    }
    throw std::runtime_error("no region " + name);
  }

  test::TempDir dir_;
};

// One changed byte anywhere makes the pair different, in the region and
// structure it lies in; headers alone do not see it.
TEST_F(Contents, AChangedByteIsFoundWhereverItIs) {
  struct Case {
    const char* what;
    std::size_t offset;
    const char* region;
    const char* in;
  };
  const Case cases[] = {
      {"code", kTextAt + 0x100, "Section 1 (.text)", "Section 1 (.text)"},
      {"the DOS stub", 0x50, "DOS stub", "DOS stub"},
      {"a section header field no row shows", kNt + 248 + 24, "Section table", "Section header 1"},
      {"data", 0x1810, "Section 2 (.data)", "Section 2 (.data)"},
      {"the rest of the headers", 0x3F0, "Rest of headers", "Rest of headers"},
  };
  const Bytes base = whole_file();
  const std::string one = write("one.exe", base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes changed = base;
    changed[c.offset] ^= 0xFF;
    const std::string two = write("two.exe", changed);
    const in_process::Outcome text = in_process::run({one, two});
    EXPECT_EQ(text.status, 1) << text.out;
    EXPECT_NE(text.out.find(std::string("! ") + c.region + ": 1 byte differs"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("1 byte differs in 1 region."), std::string::npos) << text.out;
    // The header rows alone see none of these.
    EXPECT_EQ(in_process::run({"--headers-only", one, two}).status, 0);

    const Json document = json_of({one, two});
    const Json& region = region_named(document, c.region);
    EXPECT_EQ(region["differing_bytes"], 1);
    ASSERT_EQ(region["ranges"].size(), 1u);
    EXPECT_EQ(region["ranges"][0]["offsets"][0], c.offset);
    EXPECT_EQ(region["ranges"][0]["in"], c.in);
    // The digests are of the region's bytes in each file.
    const std::size_t at = region["files"][1]["offset"], size = region["files"][1]["size"];
    EXPECT_EQ(region["files"][1]["sha256"],
              to_hex(digest_of(DigestKind::Sha256, changed.data() + at, size)));
  }
}

// The bytes before the first that differs are compared once; every
// difference after it is still found, in its region and in later ones.
TEST_F(Contents, EveryDifferenceAfterTheFirstIsFound) {
  struct Case {
    const char* what;
    std::size_t first, second;
    const char* first_region;
    const char* second_region;
  };
  const Case cases[] = {
      {"two in the code", kTextAt + 0x10, kTextAt + 0x1300, "Section 1 (.text)",
       "Section 1 (.text)"},
      {"code, then data", kTextAt + 0x200, 0x19FF, "Section 1 (.text)", "Section 2 (.data)"},
      {"the DOS stub, then data", 0x48, 0x1800, "DOS stub", "Section 2 (.data)"},
      {"the code's second and last bytes", kTextAt + 1, kTextAt + 0x13FF, "Section 1 (.text)",
       "Section 1 (.text)"},
  };
  const Bytes base = whole_file();
  const std::string one = write("one.exe", base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes changed = base;
    changed[c.first] ^= 0x01;
    changed[c.second] ^= 0x80;
    const Json document = json_of({one, write("two.exe", changed)});
    const Json& bytes = document["results"][0]["bytes"];
    EXPECT_EQ(bytes["differing_bytes"], 2) << bytes.dump(1);
    const Json& first = region_named(document, c.first_region);
    EXPECT_EQ(first["ranges"][0]["offsets"][1], c.first);
    const Json& second = region_named(document, c.second_region);
    EXPECT_EQ(second["ranges"].back()["offsets"][1], c.second);
    const std::size_t at = second["files"][1]["offset"], size = second["files"][1]["size"];
    EXPECT_EQ(second["files"][1]["sha256"],
              to_hex(digest_of(DigestKind::Sha256, changed.data() + at, size)));
  }
}

TEST_F(Contents, RangesSayTheirRvaAndTheDirectoryTheyLieIn) {
  Bytes base = whole_file();
  // The import directory at RVA 0x1100, in .text.
  put32(base, kNt + test::kDataDirectoryOffset + test::kDataDirectoryEntrySize, 0x1100);
  Bytes changed = base;
  changed[kTextAt + 0x104] ^= 1;
  const Json document = json_of({write("one.exe", base), write("two.exe", changed)});
  const Json& range = region_named(document, "Section 1 (.text)")["ranges"][0];
  EXPECT_EQ(range["rva"], 0x1104);
  EXPECT_EQ(range["in"], "Import directory");
}

TEST_F(Contents, BytesOfOneFileOnlyDiffer) {
  const Bytes base = whole_file();
  Bytes longer = base;
  longer.insert(longer.end(), 100, 0xAB);  // an overlay
  Bytes shorter = base;
  shorter.resize(kFileSize - 0x100);  // .data cut short
  const std::string one = write("one.exe", base);

  const Json overlay = json_of({one, write("longer.exe", longer)});
  const Json& region = region_named(overlay, "Overlay");
  EXPECT_EQ(region["files"][0], nullptr);
  EXPECT_EQ(region["differing_bytes"], 100);
  EXPECT_EQ(region["ranges"][0]["offsets"][0], nullptr);
  EXPECT_EQ(region["ranges"][0]["offsets"][1], kFileSize);

  const Json cut = json_of({one, write("shorter.exe", shorter)});
  EXPECT_EQ(region_named(cut, "Section 2 (.data)")["differing_bytes"], 0x100);
  EXPECT_EQ(cut["results"][0]["status"], "different");
}

TEST_F(Contents, ManyRangesAreCountedAndTheFirstOnesKept) {
  const Bytes base = whole_file();
  Bytes changed = base;
  for (std::size_t i = kTextAt; i < kTextAt + 0x1400; i += 64) changed[i] ^= 1;
  const std::string one = write("one.exe", base), two = write("two.exe", changed);
  const Json document = json_of({one, two});
  const Json& region = region_named(document, "Section 1 (.text)");
  EXPECT_EQ(region["differing_bytes"], 0x1400 / 64);
  EXPECT_EQ(region["ranges"].size(), kMaxRanges);
  EXPECT_EQ(region["ranges_left_out"], 0x1400 / 64 - kMaxRanges);
  EXPECT_NE(in_process::run({one, two}).out.find("and 64 more ranges"), std::string::npos);
}

// What --reproducible ignores is ignored byte for byte too: the time stamp,
// the checksum, and a signature (its directory entry, table and padding).
TEST_F(Contents, ReproducibleIgnoresTheBytesOfWhatItIgnores) {
  const Bytes base = whole_file();
  Bytes rebuilt = base;
  put32(rebuilt, kNt + test::kTimeDateStampOffset, 0x12345678);
  put32(rebuilt, kNt + test::kCheckSumOffset, 0x0000BEEF);
  // A signature: a few bytes of padding, then the certificate table.
  Bytes signed_copy = rebuilt;
  signed_copy.resize(kFileSize + 4, 0);
  const std::size_t table = signed_copy.size();
  signed_copy.resize(table + 0x20, 0x5A);
  put32(signed_copy, table, 0x20);  // dwLength
  const std::size_t entry = kNt + test::kDataDirectoryOffset + 4 * test::kDataDirectoryEntrySize;
  put32(signed_copy, entry, static_cast<std::uint32_t>(table));
  put32(signed_copy, entry + 4, 0x20);

  const std::string one = write("one.exe", base);
  for (const Bytes* other : {&rebuilt, &signed_copy}) {
    const std::string two = write("two.exe", *other);
    EXPECT_EQ(in_process::run({one, two}).status, 1);
    const in_process::Outcome outcome = in_process::run({"--reproducible", one, two});
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_NE(outcome.out.find("No differences ("), std::string::npos) << outcome.out;
  }
  // Anything else still counts.
  Bytes changed = signed_copy;
  changed[kTextAt] ^= 1;
  EXPECT_EQ(in_process::run({"--reproducible", one, write("changed.exe", changed)}).status, 1);
}

// A signed copy is the unsigned file, zeros up to a multiple of 8, and the
// certificate table: with --reproducible that is all noise. What a signer
// does not write there (bytes other than zero, data after the last entry,
// bytes the unsigned file has) still counts.
TEST_F(Contents, TheSignaturesPaddingIsNoiseAndWhatHidesThereIsNot) {
  // The unsigned build ends 3 bytes past .data, as a symbol table would.
  Bytes unsigned_file = whole_file();
  unsigned_file.insert(unsigned_file.end(), {0x11, 0x22, 0x33});
  const std::size_t entry = kNt + test::kDataDirectoryOffset + 4 * test::kDataDirectoryEntrySize;
  // The table at `table`, one entry of `length` bytes (its header and 0x5A
  // bytes), padded with `pad` to a multiple of 8, then `extra` bytes in the
  // table after the entry.
  const auto signed_copy = [&](const Bytes& unsigned_bytes, std::size_t table, std::uint32_t length,
                               std::uint8_t pad, std::size_t extra) {
    Bytes bytes = unsigned_bytes;
    bytes.resize(table, 0);
    bytes.resize(table + length, 0x5A);
    put32(bytes, table, length);
    put32(bytes, table + 4, 0x00020200);
    bytes.resize((bytes.size() + 7) / 8 * 8, pad);
    bytes.resize(bytes.size() + extra, 0x77);
    put32(bytes, entry, static_cast<std::uint32_t>(table));
    put32(bytes, entry + 4, static_cast<std::uint32_t>(bytes.size() - table));
    put32(bytes, kNt + test::kCheckSumOffset, 0x0000BEEF);
    return bytes;
  };
  Bytes gap_not_zero = signed_copy(unsigned_file, kFileSize + 8, 0x20, 0, 0);
  gap_not_zero[kFileSize + 5] = 0x01;
  Bytes tail_zeroed = unsigned_file;
  std::fill(tail_zeroed.end() - 3, tail_zeroed.end(), 0);
  struct Case {
    const char* what;
    Bytes copy;
    int status;  // with --reproducible
  };
  const Case cases[] = {
      {"zeros up to the table, entry padded with zeros",
       signed_copy(unsigned_file, kFileSize + 8, 0x1D, 0, 0), 0},
      {"the entry's length counts its padding",
       signed_copy(unsigned_file, kFileSize + 8, 0x20, 0, 0), 0},
      {"a byte other than zero before the table", gap_not_zero, 1},
      {"the unsigned file's last bytes zeroed", signed_copy(tail_zeroed, kFileSize + 3, 0x20, 0, 0),
       1},
      {"an entry's padding not zero", signed_copy(unsigned_file, kFileSize + 8, 0x1D, 0xEE, 0), 1},
      {"data after the last entry", signed_copy(unsigned_file, kFileSize + 8, 0x20, 0, 5), 1},
  };
  const std::string one = write("unsigned.exe", unsigned_file);
  for (const Case& c : cases) {
    const std::string two = write("signed.exe", c.copy);
    const in_process::Outcome outcome = in_process::run({"--reproducible", one, two});
    EXPECT_EQ(outcome.status, c.status) << c.what << "\n" << outcome.out;
    EXPECT_EQ(in_process::run({one, two}).status, 1) << c.what;
  }
}

// The verdict for rebuilds: identical, equivalent (all rebuild noise, with
// --reproducible), different (and said when all of it is noise).
TEST_F(Contents, TheVerdictSaysWhetherOnlyRebuildNoiseDiffers) {
  const Bytes base = whole_file();
  Bytes rebuilt = base;
  put32(rebuilt, kNt + test::kTimeDateStampOffset, 0x12345678);
  Bytes changed = rebuilt;
  changed[kTextAt + 9] ^= 1;
  const std::string one = write("one.exe", base), same = write("same.exe", base),
                    noise = write("noise.exe", rebuilt), real = write("real.exe", changed);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* verdict;
  };
  const Case cases[] = {
      {{one, same}, 0, "Verdict: identical (every byte is the same).\n"},
      {{"--reproducible", one, same}, 0, "Verdict: identical (every byte is the same).\n"},
      {{one, noise},
       1,
       "Verdict: different. Every byte that differs is rebuild noise: with --reproducible the "
       "files are equivalent.\n"},
      {{"--reproducible", one, noise},
       0,
       "Verdict: equivalent (every byte that differs is rebuild noise).\n"},
      {{"--ignore", "TimeDateStamp", one, noise},
       0,
       "Verdict: equivalent (every byte that differs is rebuild noise).\n"},
      {{"--reproducible", one, real}, 1, "Verdict: different.\n"},
      {{one, real}, 1, "Verdict: different.\n"},
  };
  for (const Case& c : cases) {
    const in_process::Outcome outcome = in_process::run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.out;
    // The verdict is the last line.
    const std::string verdict = c.verdict;
    ASSERT_GE(outcome.out.size(), verdict.size());
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - verdict.size()), verdict) << outcome.out;
  }
  const Json document = json_of({"--reproducible", one, noise});
  EXPECT_EQ(document["results"][0]["verdict"], "equivalent");
  EXPECT_EQ(document["results"][0]["bytes"]["rebuild_noise"][0]["what"],
            "TimeDateStamp (file header)");
  EXPECT_EQ(json_of({"--headers-only", one, noise})["results"][0]["verdict"], nullptr);
}

// One file under two names is one file: identical, and its bytes are not
// read again to say so.
TEST_F(Contents, AHardLinkIsTheSameFileAndIsNotReadTwice) {
  const std::string one = write("one.exe", whole_file());
  const std::filesystem::path link = std::filesystem::path(one).parent_path() / "link.exe";
  std::error_code error;
  std::filesystem::create_hard_link(one, link, error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  const in_process::Outcome outcome = in_process::run({one, link.u8string()});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("Verdict: identical"), std::string::npos) << outcome.out;

  // Two readers of one file (the same identity) against two of two copies.
  class Named : public test::MemoryFile {
   public:
    Named(Bytes bytes, std::uint64_t number) : MemoryFile(std::move(bytes)), number_(number) {}
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity() override {
      return std::make_pair(std::uint64_t{1}, number_);
    }
    std::size_t bytes_asked() const {
      std::size_t total = 0;
      for (std::size_t count : asked) total += count;
      return total;
    }

   private:
    std::uint64_t number_;
  };
  for (const std::uint64_t other : {1u, 2u}) {
    SCOPED_TRACE(other == 1 ? "one file" : "two copies");
    Named a(whole_file(), 1), b(whole_file(), other);
    FileReport report_a = read_file_report("a.exe", a), report_b = read_file_report("b.exe", b);
    const std::size_t headers = b.bytes_asked();
    const Result result = compare_files(std::move(report_a), a, std::move(report_b), b, Options{});
    EXPECT_EQ(result.verdict(), Verdict::Identical);
    const std::size_t contents = b.bytes_asked() - headers;
    if (other == 1) {
      EXPECT_LT(contents, kFileSize) << "the sections' bytes were read again";
    } else {
      EXPECT_GE(contents, kFileSize);
    }
  }
}

// --brief wants the verdict alone: a pair where every differing byte counts
// is different from its first one, as cmp stops there, or from its sizes;
// nothing past it is read, nothing decoded. Where rebuild noise may be
// ignored, the pair goes the whole way.
TEST_F(Contents, BriefStopsAtTheFirstDifferenceThatDecidesTheVerdict) {
  // 4 MiB of overlay behind the sections: many chunks to read.
  constexpr std::size_t kLarge = kFileSize + 4 * 1024 * 1024;
  Bytes base = whole_file();
  base.resize(kLarge, 0x5A);
  Bytes stub = base;
  stub[0x50] ^= 1;  // in the DOS stub, before the first chunk ends
  Bytes longer = base;
  longer.push_back(0);
  Bytes noise = base;
  put32(noise, kNt + test::kTimeDateStampOffset, 0x12345678);
  const auto asked = [](const test::MemoryFile& file) {
    std::size_t total = 0;
    for (std::size_t count : file.asked) total += count;
    return total;
  };
  struct Case {
    const char* what;
    const Bytes* other;
    bool reproducible;
    Verdict verdict;
    bool whole_read;  // the second file's every byte read
  };
  for (const Case& c :
       {Case{"a byte of the stub", &stub, false, Verdict::Different, false},
        Case{"one byte longer", &longer, false, Verdict::Different, false},
        Case{"a byte of the stub, noise ignored", &stub, true, Verdict::Different, true},
        Case{"rebuild noise", &noise, false, Verdict::Different, false},
        Case{"rebuild noise ignored", &noise, true, Verdict::Equivalent, true},
        Case{"the same bytes", &base, false, Verdict::Identical, true}}) {
    SCOPED_TRACE(c.what);
    test::MemoryFile a(base), b(*c.other);
    FileReport report_a = read_file_report("a.exe", a), report_b = read_file_report("b.exe", b);
    const std::size_t headers = asked(b);
    Options options;
    options.verdict_only = true;
    options.reproducible = c.reproducible;
    if (c.reproducible) options.ignored = reproducible_ignored_rows();
    const Result result = compare_files(std::move(report_a), a, std::move(report_b), b, options);
    EXPECT_EQ(result.verdict(), c.verdict);
    EXPECT_EQ(result.status(), c.verdict == Verdict::Different ? Status::Different : Status::Same);
    if (c.whole_read) {
      EXPECT_GE(asked(b) - headers, c.other->size());
    } else {
      EXPECT_LE(asked(b) - headers, kChunkSize + 1) << "read past the first difference";
      EXPECT_TRUE(result.structures.empty()) << "decoded";
    }
  }
}

// A layout that lies is said, and every byte is still accounted for once.
TEST_F(Contents, OddLayoutsAreSaidAndTheRegionsStillCoverTheFile) {
  struct Case {
    const char* what;
    std::uint32_t pointer, size;  // section 2's PointerToRawData and SizeOfRawData
    const char* note;
  };
  const Case cases[] = {
      {"past the end", 0x1800, 0x10000, "section 2's raw data (0x10000 bytes at 0x1800) runs past"},
      {"overlapping", 0x1000, 0x200, "section 2's raw data overlaps section 1's"},
      {"at offset 0", 0, 0x200, "section 2 has 0x200 bytes of raw data at offset 0"},
      {"near 4 GiB", 0x1800, 0xFFFFFE00, "section 2's raw data (0xFFFFFE00 bytes at 0x1800) runs"},
  };
  const std::string one = write("one.exe", whole_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes odd = whole_file();
    const std::size_t header = kNt + 248 + 40;
    put32(odd, header + 20, c.pointer);
    put32(odd, header + 16, c.size);
    const std::string two = write("odd.exe", odd);
    const in_process::Outcome text = in_process::run({one, two});
    EXPECT_NE(text.out.find(std::string("File 2 note: ") + c.note), std::string::npos) << text.out;
    const Json document = json_of({one, two});
    std::uint64_t covered = 0;
    for (const Json& region : document["results"][0]["bytes"]["regions"]) {
      if (!region["files"][1].is_null()) covered += region["files"][1]["size"].get<std::uint64_t>();
    }
    EXPECT_EQ(covered, kFileSize);
  }
}

TEST_F(Contents, AFileIsTheSameAsItselfAndItsRegionsCoverIt) {
  const std::string one = write("one.exe", whole_file()), copy = write("copy.exe", whole_file());
  const in_process::Outcome outcome = in_process::run({one, copy});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("\nNo differences.\n"), std::string::npos);
  EXPECT_EQ(outcome.out.find("Bytes"), std::string::npos);

  const Json document = json_of({one, copy});
  std::uint64_t at = 0;
  for (const Json& region : document["results"][0]["bytes"]["regions"]) {
    EXPECT_EQ(region["files"][0]["offset"], at) << region["name"];
    EXPECT_EQ(region["files"][0]["sha256"], nullptr);
    at += region["files"][0]["size"].get<std::uint64_t>();
  }
  EXPECT_EQ(at, kFileSize);
}

// The command reads the section table where SizeOfOptionalHeader puts it
// and only the directory entries the file holds, and says where the window
// would read otherwise.
TEST_F(Contents, TheFilesOwnFieldsPlaceTheSectionTableAndTheDirectory) {
  Bytes bytes = whole_file();
  constexpr std::size_t kShortOptionalHeader = 96 + 6 * 8;
  put16(bytes, kNt + test::kSizeOfOptionalHeaderOffset, kShortOptionalHeader);
  put32(bytes, kNt + test::kNumberOfRvaAndSizesOffset, 6);
  const std::size_t table = kNt + 24 + kShortOptionalHeader;
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(kNt + 248),
            bytes.begin() + static_cast<std::ptrdiff_t>(kNt + 248 + 2 * 40),
            bytes.begin() + static_cast<std::ptrdiff_t>(table));
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(table + 2 * 40),
            bytes.begin() + static_cast<std::ptrdiff_t>(kNt + 248 + 2 * 40), 0xEE);
  const std::string file = write("short.efi", bytes);

  const in_process::Outcome text = in_process::run({"--show", file});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("Note: 6 directory entries"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Note: section table at 0x128"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(".text"), std::string::npos);
  EXPECT_NE(text.out.find(".data"), std::string::npos);

  const Json document = json_of({"--show", file});
  for (const Json& table_json : document["results"][0]["tables"]) {
    if (table_json["name"] != "data_directories") continue;
    for (std::size_t i = 0; i < 16; ++i) {
      EXPECT_EQ(table_json["rows"][i]["values"][0] == nullptr, i >= 6) << i;
    }
  }
}

}  // namespace
}  // namespace twinlens::cli
