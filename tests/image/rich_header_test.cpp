// The Rich header's reader on files built in memory: the header as
// Microsoft's linker writes it, and each way a stub can hold some of one or none.
#include "pe/image/rich_header.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "opened_file.h"
#include "pe/image/little_endian.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::kRichHeaderAt;
using test::OpenedFile;
using test::RichHeaderEntry;

// Products and builds as the linker's own tools stamp them: C and C++
// compilers, the linker, the resource converter and the import entries
// (product 1, build 0).
const std::vector<RichHeaderEntry> kEntries = {
    {0x0105, 30795, 12}, {0x0104, 30795, 40}, {0x0001, 0, 142}, {0x0102, 33145, 1}};

// Builds a PE32 whose stub holds the four entries, reads it back and checks the key, the whole
// header's span, each entry's fields and span, and the "DanS" through last-entry bytes as they are
// before the key is applied. An empty `notes` vector is how a file read without complaint shows.
TEST(RichHeader, EntriesKeyAndTheBytesItsHashTakes) {
  const Bytes bytes = test::make_pe32_with_rich_header(kEntries);
  const OpenedFile opened(bytes);
  const RichHeaderReading reading = read_rich_header(opened.image());

  EXPECT_EQ(reading.notes, std::vector<std::string>{});
  ASSERT_TRUE(reading.header);
  const RichHeader& header = *reading.header;
  EXPECT_EQ(header.key, test::rich_header_key(bytes, kEntries));
  // 16 bytes for "DanS" and its three zero dwords, 8 per entry (4 × 8 = 32) and 8 for "Rich" and
  // the key: 56 bytes, so 0x80 to 0xB8.
  EXPECT_EQ(header.span, (FileSpan{kRichHeaderAt, 16 + 8 * 4 + 8}));
  ASSERT_EQ(header.entries.size(), kEntries.size());
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(header.entries[i].product_id, kEntries[i].product_id);
    EXPECT_EQ(header.entries[i].build, kEntries[i].build);
    EXPECT_EQ(header.entries[i].count, kEntries[i].count);
    // Entries start 16 bytes into the header and take 8 bytes each, so entry 2 lies at 0x80 + 16 +
    // 16 = 0xA0.
    EXPECT_EQ(header.entries[i].span, (FileSpan{kRichHeaderAt + 16 + 8 * i, 8}));
  }
  // "DanS", three zero dwords and the entries in the clear, up to "Rich".
  Bytes clear = {'D', 'a', 'n', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Each entry in the clear is two dwords: product id in the high half and build in the low half
  // of the first, then the count; {0x0105, 30795} gives 0x0105784B.
  for (const RichHeaderEntry& entry : kEntries) {
    clear.resize(clear.size() + 8);
    test::put32(clear, clear.size() - 8, std::uint32_t{entry.product_id} << 16 | entry.build);
    test::put32(clear, clear.size() - 4, entry.count);
  }
  EXPECT_EQ(header.clear_bytes, clear);
  // The clear span starts with the header and covers the 48 bytes up to "Rich", leaving out "Rich"
  // and the key.
  EXPECT_EQ(header.clear_span, (FileSpan{kRichHeaderAt, clear.size()}));
}

// With four entries the header takes 0x80 to 0xB8: "Rich" at 0xB0, the key
// at 0xB4, the NT headers at 0xB8.
constexpr std::size_t kRichAt = 0xB0;

// The five-char array takes only four-letter literals; the trailing NUL is not copied, so exactly
// four bytes of the file change.
void put_text(Bytes& bytes, std::size_t at, const char (&text)[5]) {
  std::copy(text, text + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// A plain PE32 with no Rich header whose NT headers sit at `e_lfanew`; the notes show the stub as
// the bytes from 0x40 up to there, so 0x40 gives 0 bytes and 0x50 gives 16.
Bytes with_e_lfanew(std::int32_t e_lfanew) {
  test::PeSpec layout;
  layout.e_lfanew = e_lfanew;
  return test::make_pe32(layout);
}

// Each note's "KEY" stands for the key, as the note quotes it; `entries`
// are the header's, none where no header is read.
using StubCase = test::HostileCase<RichHeaderReading>;

class RichHeaderStubs : public ::testing::TestWithParam<StubCase> {};

// The key is taken from the intact file before `change` runs, because some changes replace the
// file outright; notes then quote that key where the case wrote "KEY".
TEST_P(RichHeaderStubs, NoEntriesInventedAndANoteSaysWhy) {
  const StubCase& c = GetParam();
  Bytes bytes = test::make_pe32_with_rich_header(kEntries);
  const std::string key = hex_text(test::rich_header_key(bytes, kEntries));
  c.change(bytes);
  const OpenedFile opened(bytes);
  const RichHeaderReading reading = read_rich_header(opened.image());

  std::vector<std::string> notes = c.notes;
  for (std::string& note : notes) {
    // Only the first "KEY" in each note is replaced, which is all any case's note holds.
    if (const auto at = note.find("KEY"); at != std::string::npos) note.replace(at, 3, key);
  }
  EXPECT_EQ(reading.notes, notes);
  c.check(reading);
  // A case with zero entries expects no header at all; otherwise the partial header must still
  // start with "DanS", keep its clear bytes and span in step, and decode the first entry as built.
  if (c.entries == 0) {
    EXPECT_FALSE(reading.header);
    return;
  }
  ASSERT_TRUE(reading.header);
  const RichHeader& header = *reading.header;
  EXPECT_EQ(header.entries.size(), c.entries);
  EXPECT_EQ(header.clear_span.offset, header.span.offset);
  EXPECT_EQ(header.clear_bytes.size(), header.clear_span.size);
  EXPECT_EQ(std::string(header.clear_bytes.begin(), header.clear_bytes.begin() + 4), "DanS");
  EXPECT_EQ(header.entries[0].product_id, kEntries[0].product_id);
}

// The ASSERT here returns from this helper only, so a missing header fails the test without
// stopping the caller.
void header_at(const RichHeaderReading& reading, std::uint64_t offset) {
  ASSERT_TRUE(reading.header);
  EXPECT_EQ(reading.header->span.offset, offset);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RichHeaderStubs,
    ::testing::Values(
        StubCase{"a stub without a header", [](Bytes& b) { b = test::make_pe32(); }, 0, {}},
        StubCase{"no stub",
                 [](Bytes& b) { b = with_e_lfanew(0x40); },
                 0,
                 {"DOS stub of 0 bytes is too short for a Rich header"}},
        StubCase{"stub too short",
                 [](Bytes& b) { b = with_e_lfanew(0x50); },
                 0,
                 {"DOS stub of 16 bytes is too short for a Rich header"}},
        StubCase{"no \"Rich\"",
                 [](Bytes& b) { put_text(b, kRichAt, "Rick"); },
                 0,
                 {"Rich header start marker at 0x80 (key KEY) but no \"Rich\" after it"}},
        StubCase{"no \"DanS\"",
                 [](Bytes& b) { b[kRichHeaderAt] ^= 1; },
                 0,
                 {"\"Rich\" at 0xB0 (key KEY) has no start marker before it"}},
        StubCase{"\"Rich\" without its key",
                 [](Bytes& b) {
                   // "Rick" hides the real "Rich", and a "Rich" written over the key at 0xB4
                   // leaves its key at 0xB8, the stub's end.
                   put_text(b, kRichAt, "Rick");
                   put_text(b, kRichAt + 4, "Rich");
                 },
                 0,
                 {"\"Rich\" at 0xB4 has no key before the stub's end"}},
        StubCase{"\"Rich\" right behind \"DanS\"",
                 [](Bytes& b) {
                   // A "Rich" at 0x88, inside the 12 zero bytes after "DanS", with the key copied
                   // next to it at 0x8C.
                   put_text(b, kRichHeaderAt + 8, "Rich");
                   std::copy_n(b.begin() + kRichAt + 4, 4, b.begin() + kRichHeaderAt + 12);
                 },
                 0,
                 {"Rich header at 0x80 ends before its start marker's padding"}},
        StubCase{"padding not zero",
                 [](Bytes& b) { b[kRichHeaderAt + 4] ^= 1; },
                 4,
                 {"Rich header at 0x80: the padding after \"DanS\" is not zero"},
                 [](const RichHeaderReading& r) { header_at(r, kRichHeaderAt); }},
        StubCase{"half an entry before \"Rich\"",
                 [](Bytes& b) {
                   // "Rich" and its key move 4 bytes earlier to 0xAC and the old key slot is
                   // zeroed, leaving 28 bytes after the start: three whole entries and half of a
                   // fourth.
                   std::copy_n(b.begin() + kRichAt, 8, b.begin() + kRichAt - 4);
                   test::put32(b, kRichAt + 4, 0);
                 },
                 3,
                 {"Rich header at 0x80: the dword before \"Rich\" is half an entry, not decoded"},
                 [](const RichHeaderReading& r) { header_at(r, kRichHeaderAt); }},
        StubCase{"header away from 0x80",
                 [](Bytes& b) {
                   // NT headers at 0x100 give a stub long enough to hold the whole 56-byte header
                   // copied to 0x90, which is found there with no note.
                   Bytes moved = with_e_lfanew(0x100);
                   std::copy(b.begin() + kRichHeaderAt, b.begin() + kRichAt + 8,
                             moved.begin() + 0x90);
                   b = moved;
                 },
                 4,
                 {},
                 [](const RichHeaderReading& r) { header_at(r, 0x90); }},
        StubCase{"stub larger than the search",
                 [](Bytes& b) {
                   // A stub of 0x3000 − 0x40 = 12224 bytes; the search covers 0x40 to 0x2040, so a
                   // header at 0x2100 lies beyond it.
                   Bytes moved = with_e_lfanew(0x3000);
                   // A whole header past the search's end is not found.
                   std::copy(b.begin() + kRichHeaderAt, b.begin() + kRichAt + 8,
                             moved.begin() + 0x2100);
                   b = moved;
                 },
                 0,
                 {"DOS stub of 12224 bytes; its first 8192 searched for a Rich header"}}));

}  // namespace
}  // namespace twinlens
