// The debug directory's reader on files built in memory: every entry and
// payload where the file puts it, and each way a hostile file can lie.
#include "pe/image/debug_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "opened_file.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::DebugPayload;
using test::kDebugDirectoryAt;
using test::OpenedFile;

// A GUID as stored: Data1, Data2 and Data3 little-endian, Data4 as it is.
constexpr std::array<std::uint8_t, 16> kGuid = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// The text form of kGuid: the first three groups read back the little-endian Data1, Data2 and
// Data3, so bytes 78 56 34 12 give 12345678. Data4's eight bytes follow in stored order, split two
// and six.
const std::string kGuidText = "{12345678-9ABC-DEF0-0123-456789ABCDEF}";
// Sixteen characters long. An RSDS record for it is therefore 24 fixed bytes, 16 path bytes and a
// terminator: 41 bytes, the size both the layout test and the note on kRsdsAt expect.
const std::string kPdbPath = "C:\\build\\app.pdb";

// Builds a REPRO payload: the hash length in the first four bytes, then `length` hash bytes
// counting up from 0xA0. A test can rebuild the expected hash and tell each byte's place, and the
// payload's size is always 4 + length.
Bytes repro_payload(std::uint32_t length) {
  Bytes payload(4 + length);
  test::put32(payload, 0, length);
  for (std::uint32_t i = 0; i < length; ++i) payload[4 + i] = static_cast<std::uint8_t>(0xA0 + i);
  return payload;
}

// Every kind of entry: both CodeView records, a REPRO entry with its hash
// and an older empty one, a type without a decoded payload, an unknown type.
std::vector<DebugPayload> every_kind() {
  // Payload sizes follow from the builders. RSDS is 41, NB10 is 16 fixed bytes plus "old.pdb" and
  // its terminator (24), and REPRO is 4 + 32 = 36. The empty REPRO is 0, then 8 and 4 raw bytes.
  return {{2, test::codeview_rsds(kGuid, 7, kPdbPath)},
          {2, test::codeview_nb10(0x4A3B2C1D, 2, "old.pdb")},
          {16, repro_payload(32)},
          {16, {}},
          {13, {'P', 'G', 'U', 0, 1, 2, 3, 4}},
          {21, {9, 9, 9, 9}}};
}

// The parameter picks the layout: true builds PE32+ and false builds PE32, so one set of
// expectations covers both optional header forms.
class DebugDirectoryLayouts : public ::testing::TestWithParam<bool> {};

TEST_P(DebugDirectoryLayouts, EveryEntryAndPayloadWhereTheFilePutsThem) {
  const OpenedFile opened(GetParam() ? test::make_pe32_plus_with_debug_directory(every_kind())
                                     : test::make_pe32_with_debug_directory(every_kind()));
  const DebugDirectoryReading reading = read_debug_directory(opened.image());

  EXPECT_TRUE(reading.present);
  // A well-formed directory must read without a single note.
  EXPECT_EQ(reading.notes, std::vector<std::string>{});
  // Six entries of 28 bytes each make 168 bytes from kDebugDirectoryAt.
  EXPECT_EQ(reading.table, (FileSpan{kDebugDirectoryAt, 6 * 28}));
  ASSERT_EQ(reading.entries.size(), 6u);
  const std::vector<std::string> names = {"CODEVIEW", "CODEVIEW", "REPRO",
                                          "REPRO",    "POGO",     "unknown"};
  const std::vector<std::uint32_t> sizes = {41, 24, 36, 0, 8, 4};
  // The builder places payloads right behind the table, in entry order, each on a 4-byte boundary.
  // This cursor replays that placement to know where each payload should be.
  std::uint64_t payload_at = kDebugDirectoryAt + 6 * 28;
  for (std::size_t i = 0; i < reading.entries.size(); ++i) {
    SCOPED_TRACE(i);
    const DebugEntry& entry = reading.entries[i];
    EXPECT_EQ(entry.span, (FileSpan{kDebugDirectoryAt + 28 * i, 28}));
    EXPECT_EQ(entry.type_name, names[i]);
    // The builder stamps every entry with the same TimeDateStamp, so an entry read from the wrong
    // bytes shows here.
    EXPECT_EQ(entry.fields.TimeDateStamp, 0x5F3759DFu);
    EXPECT_EQ(entry.fields.SizeOfData, sizes[i]);
    // An entry with SizeOfData 0 has no payload and no mapped offset. It takes no room, so the
    // cursor does not move.
    if (sizes[i] == 0) {
      EXPECT_FALSE(entry.payload);
      EXPECT_FALSE(entry.mapped_offset);
      continue;
    }
    // Rounds up to a multiple of 4. With the table at 0x500, RSDS lands at 0x5A8 and ends at
    // 0x5D1, so NB10 goes to 0x5D4. NB10 ends at 0x5EC, already aligned, where REPRO starts.
    payload_at = (payload_at + 3) / 4 * 4;
    EXPECT_EQ(entry.fields.PointerToRawData, payload_at);
    EXPECT_EQ(entry.payload, (FileSpan{payload_at, sizes[i]}));
    // The builder's AddressOfRawData maps back to the same file offset as PointerToRawData, so the
    // two must agree.
    EXPECT_EQ(entry.mapped_offset, payload_at);
    payload_at += sizes[i];
  }

  const auto& rsds = reading.entries[0].codeview;
  ASSERT_TRUE(rsds);
  EXPECT_EQ(rsds->format, CodeViewFormat::Rsds);
  EXPECT_EQ(rsds->guid, kGuid);
  EXPECT_EQ(rsds->guid_text, kGuidText);
  EXPECT_EQ(rsds->age, 7u);
  EXPECT_EQ(rsds->pdb_path, kPdbPath);
  EXPECT_TRUE(rsds->pdb_path_terminated);
  const std::uint64_t rsds_at = reading.entries[0].fields.PointerToRawData;
  // The fixed part is signature, GUID and age: 4 + 16 + 4 = 24 bytes. The path span then covers
  // the 16 characters and the terminator, 17 bytes.
  EXPECT_EQ(rsds->fixed_fields, (FileSpan{rsds_at, 24}));
  EXPECT_EQ(rsds->pdb_path_span, (FileSpan{rsds_at + 24, kPdbPath.size() + 1}));

  const auto& nb10 = reading.entries[1].codeview;
  ASSERT_TRUE(nb10);
  EXPECT_EQ(nb10->format, CodeViewFormat::Nb10);
  EXPECT_EQ(nb10->offset, 0u);
  EXPECT_EQ(nb10->signature, 0x4A3B2C1Du);
  EXPECT_EQ(nb10->age, 2u);
  EXPECT_EQ(nb10->pdb_path, "old.pdb");
  // NB10's fixed part is four 4-byte fields, 16 bytes, ahead of its path.
  EXPECT_EQ(nb10->fixed_fields.size, 16u);

  const auto& repro = reading.entries[2].repro;
  ASSERT_TRUE(repro);
  EXPECT_EQ(repro->length, 32u);
  const Bytes expected_hash = repro_payload(32);
  // The hash is the payload without its 4-byte length prefix, and hash_span likewise starts 4
  // bytes into the payload.
  EXPECT_EQ(repro->hash, Bytes(expected_hash.begin() + 4, expected_hash.end()));
  EXPECT_EQ(repro->hash_span, (FileSpan{reading.entries[2].fields.PointerToRawData + 4, 32}));
  // The empty REPRO entry has no bytes to hold a length, so no REPRO record is made. No note is
  // made either, since the notes were checked empty.
  EXPECT_FALSE(reading.entries[3].repro);
  // Only the two type-2 entries decode as CodeView; REPRO, POGO and the unknown type carry no
  // CodeView record.
  for (std::size_t i = 2; i < 6; ++i) EXPECT_FALSE(reading.entries[i].codeview);
}

// ::testing::Bool() runs the layout test once with false and once with true.
INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, DebugDirectoryLayouts, ::testing::Bool());

// Type 0 has the name "UNKNOWN", while 21 and anything beyond, up to the largest 32-bit value, get
// lowercase "unknown". The two spellings tell a known type 0 apart from a number the reader has no
// name for.
TEST(DebugTypeNames, WinntNumbersAndUnknownBeyond) {
  using Name = std::pair<std::uint32_t, const char*>;
  for (const auto& [type, name] :
       {Name{0, "UNKNOWN"}, Name{1, "COFF"}, Name{2, "CODEVIEW"}, Name{7, "OMAP_TO_SRC"},
        Name{10, "RESERVED10"}, Name{12, "VC_FEATURE"}, Name{13, "POGO"}, Name{16, "REPRO"},
        Name{17, "EMBEDDED_PORTABLE_PDB"}, Name{18, "SPGO"}, Name{19, "PDBCHECKSUM"},
        Name{20, "EX_DLLCHARACTERISTICS"}, Name{21, "unknown"}, Name{0xFFFFFFFF, "unknown"}}) {
    EXPECT_STREQ(debug_type_name(type), name) << type;
  }
}

// Hostile files: an RSDS entry and a REPRO entry, then one change.
constexpr std::size_t kEntry0 = kDebugDirectoryAt;
// Two entries make a 56-byte table, so the RSDS payload starts at kDebugDirectoryAt + 56. Since
// that is 0x538, the table itself sits at 0x500.
constexpr std::size_t kEntry1 = kDebugDirectoryAt + 28;
constexpr std::size_t kRsdsAt = kDebugDirectoryAt + 56;  // 0x538, 41 bytes
constexpr std::size_t kReproAt = 0x564;                  // 4-byte aligned behind it
// Byte offsets inside a 28-byte entry, laid out as IMAGE_DEBUG_DIRECTORY: Characteristics at 0,
// TimeDateStamp at 4, the two version words at 8 and 10, and Type at 12, then these three.
constexpr std::size_t kSizeOfData = 16, kAddressOfRawData = 20, kPointerToRawData = 24;

using HostileCase = test::HostileCase<DebugDirectoryReading>;

// Each case gives a name, a change to the bytes, the entry count and notes expected, and
// optionally an extra check on the reading.
class HostileDebugDirectory : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDebugDirectory, ReadsWhatTheFileHoldsAndSaysWhy) {
  const HostileCase& c = GetParam();
  Bytes bytes = test::make_pe32_with_debug_directory(
      {{2, test::codeview_rsds(kGuid, 7, kPdbPath)}, {16, repro_payload(32)}});
  // Guards the constants: if the builder's layout does not match them, these fail before a change
  // edits the wrong bytes. 'R' starts the RSDS signature, and 32 is the low byte of the REPRO hash
  // length.
  ASSERT_EQ(bytes[kRsdsAt], 'R');
  ASSERT_EQ(bytes[kReproAt], 32);
  c.change(bytes);
  const OpenedFile opened(bytes);
  const DebugDirectoryReading reading = read_debug_directory(opened.image());
  EXPECT_EQ(reading.entries.size(), c.entries);
  EXPECT_EQ(reading.notes, c.notes);
  c.check(reading);
  // Whatever the file claims, every payload span the reader gives must end within the bytes it was
  // handed.
  for (const DebugEntry& entry : reading.entries) {
    if (entry.payload) {
      EXPECT_LE(entry.payload->end(), bytes.size());
    }
  }
}

// Rewrites only the size of the debug data directory, keeping its RVA at the builder's
// kDebugDirectoryRva.
void directory_size(Bytes& bytes, std::uint32_t size) {
  test::put_directory(bytes, kDebugDirectory, test::kDebugDirectoryRva, size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDebugDirectory,
    ::testing::Values(
        HostileCase{"a million entries claimed",
                    [](Bytes& b) {
                      // 28,000,000 / 28 = 1,000,000 entries claimed. The reader stops at 4096 and
                      // then finds only 173 whole entries in the mapped bytes.
                      directory_size(b, 28'000'000);
                      // Without payloads: every entry behind the two is zeros.
                      std::fill(b.begin() + kEntry0 + kSizeOfData, b.begin() + kEntry1 + 4, 0);
                      // This zeroes entry 0's size and pointers and everything from entry 1's
                      // SizeOfData up to 0x1800. Every entry the reader reaches then has no
                      // payload, so the only notes are the two about the count.
                      std::fill(b.begin() + kEntry1 + kSizeOfData, b.begin() + 0x1800, 0);
                    },
                    173,  // the rest of .text's raw data from 0x500
                    {"debug directory claims 1000000 entries; 4096 read",
                     "debug directory at RVA 0x1100 claims 4096 entries; the file holds 173"}},
        HostileCase{"size below one entry",
                    [](Bytes& b) { directory_size(b, 27); },
                    0,
                    {"debug directory of 27 bytes holds no 28-byte entry"}},
        HostileCase{"size not whole entries",
                    [](Bytes& b) { directory_size(b, 61); },
                    2,
                    {"debug directory of 61 bytes is no whole number of 28-byte entries"}},
        HostileCase{"table in no byte of the file",
                    [](Bytes& b) { test::put_directory(b, kDebugDirectory, 0x9000, 56); },
                    0,
                    {"debug directory at RVA 0x9000 lies in no byte of the file"}},
        HostileCase{"not among NumberOfRvaAndSizes",
                    [](Bytes& b) {
                      // The debug directory is data directory index 6, so with only six
                      // directories (0 to 5) it does not exist. present is false and nothing is
                      // noted.
                      test::put32(b, test::kNtHeadersAt + test::kNumberOfRvaAndSizesOffset, 6);
                    },
                    0,
                    {},
                    [](const DebugDirectoryReading& r) { EXPECT_FALSE(r.present); }},
        HostileCase{"file ends inside the table",
                    [](Bytes& b) { b.resize(kEntry0 + 38); },
                    1,
                    {"debug directory at RVA 0x1100 claims 2 entries; the file holds 1",
                     "debug entry 0: AddressOfRawData 0x1138 maps to no byte of the file",
                     "debug entry 0: payload at 0x538 lies past the end of the file (0x526)"},
                    [](const DebugDirectoryReading& r) {
                      // The file is cut to 0x526 bytes: entry 0's 28 bytes fit and entry 1 is cut
                      // after 10. Entry 0's payload at 0x538 lies beyond the end, so it has
                      // neither payload nor CodeView record.
                      EXPECT_FALSE(r.entries[0].payload);
                      EXPECT_FALSE(r.entries[0].codeview);
                    }},
        HostileCase{"payload runs past the file's end",
                    [](Bytes& b) { test::put32(b, kEntry0 + kSizeOfData, 0xFFFFFFFF); },
                    2,
                    {"debug entry 0: payload of 4294967295 bytes at 0x538 runs past the end of "
                     "the file; 5320 held"},
                    [](const DebugDirectoryReading& r) {
                      // The span is clipped to what the file holds: 0x538 + 5320 = 0x1A00, the
                      // file's end. In this case no CodeView record is decoded.
                      EXPECT_EQ(r.entries[0].payload, (FileSpan{0x538, 5320}));
                      EXPECT_FALSE(r.entries[0].codeview);
                    }},
        HostileCase{"payload larger than the most read",
                    [](Bytes& b) {
                      // 67,108,864 + 1024 = 67,109,888, as in the note. The file is grown so the
                      // whole payload lies inside it, and only the reader's cap cuts it.
                      const std::uint32_t size = kMaxStructureRead + 1024;
                      b.resize(kRsdsAt + size);
                      test::put32(b, kEntry0 + kSizeOfData, size);
                    },
                    2,
                    {"debug entry 0: payload of 67109888 bytes; the first 67108864 read"},
                    [](const DebugDirectoryReading& r) {
                      // The record and its terminated path sit in the first bytes, so the capped
                      // payload still decodes.
                      ASSERT_TRUE(r.entries[0].codeview);
                      EXPECT_EQ(r.entries[0].codeview->pdb_path, kPdbPath);
                    }},
        HostileCase{"AddressOfRawData elsewhere",
                    [](Bytes& b) { test::put32(b, kEntry0 + kAddressOfRawData, 0x1200); },
                    2,
                    {"debug entry 0: AddressOfRawData 0x1200 lies at file offset 0x600; "
                     "PointerToRawData is 0x538"},
                    [](const DebugDirectoryReading& r) {
                      // The mapping puts RVA 0x1138 at offset 0x538, a difference of 0xC00, so
                      // 0x1200 maps to 0x600. The payload is still read at PointerToRawData, so
                      // the CodeView record decodes.
                      EXPECT_EQ(r.entries[0].mapped_offset, 0x600u);
                      EXPECT_TRUE(r.entries[0].codeview);
                    }},
        HostileCase{
            "AddressOfRawData in no byte",
            [](Bytes& b) { test::put32(b, kEntry0 + kAddressOfRawData, 0x9000); },
            2,
            {"debug entry 0: AddressOfRawData 0x9000 maps to no byte of the file"},
            [](const DebugDirectoryReading& r) { EXPECT_FALSE(r.entries[0].mapped_offset); }},
        HostileCase{"PointerToRawData 0",
                    [](Bytes& b) { test::put32(b, kEntry0 + kPointerToRawData, 0); },
                    2,
                    {"debug entry 0: AddressOfRawData 0x1138 lies at file offset 0x538; "
                     "PointerToRawData is 0x0"},
                    [](const DebugDirectoryReading& r) {
                      // The reader takes no payload from a zero PointerToRawData, even though
                      // AddressOfRawData maps to 0x538.
                      EXPECT_FALSE(r.entries[0].payload);
                      EXPECT_FALSE(r.entries[0].codeview);
                    }},
        HostileCase{"CodeView payload under 4 bytes",
                    [](Bytes& b) { test::put32(b, kEntry0 + kSizeOfData, 3); },
                    2,
                    {"debug entry 0: CodeView payload of 3 bytes has no signature"}},
        HostileCase{"RSDS cut short",
                    [](Bytes& b) { test::put32(b, kEntry0 + kSizeOfData, 20); },
                    2,
                    {"debug entry 0: RSDS record of 20 bytes is shorter than its 24 fixed bytes"}},
        HostileCase{"neither RSDS nor NB10",
                    [](Bytes& b) {
                      // Turns "RSDS" into "RS11". Read little-endian, the bytes 52 53 31 31 make
                      // 0x31315352.
                      b[kRsdsAt + 2] = '1';
                      b[kRsdsAt + 3] = '1';
                    },
                    2,
                    {"debug entry 0: CodeView signature 0x31315352 is neither RSDS nor NB10; not "
                     "decoded"}},
        HostileCase{"PDB path without terminator",
                    [](Bytes& b) { test::put32(b, kEntry0 + kSizeOfData, 40); },
                    2,
                    {"debug entry 0: the PDB path has no terminator within the payload"},
                    [](const DebugDirectoryReading& r) {
                      // SizeOfData 40 is the 24 fixed bytes plus the 16 path characters, which
                      // cuts off the terminator. The path still reads whole, but it is marked
                      // unterminated and its span is 16 bytes.
                      ASSERT_TRUE(r.entries[0].codeview);
                      EXPECT_EQ(r.entries[0].codeview->pdb_path, kPdbPath);
                      EXPECT_FALSE(r.entries[0].codeview->pdb_path_terminated);
                      EXPECT_EQ(r.entries[0].codeview->pdb_path_span, (FileSpan{0x538 + 24, 16}));
                    }},
        HostileCase{"REPRO hash longer than its payload",
                    [](Bytes& b) { test::put32(b, kReproAt, 33); },
                    2,
                    {"debug entry 1: REPRO hash claims 33 bytes; the payload holds 32"},
                    [](const DebugDirectoryReading& r) { EXPECT_FALSE(r.entries[1].repro); }},
        HostileCase{"REPRO payload without its length",
                    [](Bytes& b) { test::put32(b, kEntry1 + kSizeOfData, 2); },
                    2,
                    {"debug entry 1: REPRO payload of 2 bytes has no hash length"}}));

}  // namespace
}  // namespace twinlens
