// The TLS directory reader on files built in memory: the directory and its
// callbacks where the file puts them in both layouts, and each way a
// hostile file can lie.
#include "pe/image/tls_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opened_file.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::laid_out;
using test::OpenedFile;

constexpr std::size_t kTlsAt = test::kTlsRva - test::kTextRvaToOffset;                 // 0xA00
constexpr std::size_t kCallbacksAt = test::kTlsCallbacksRva - test::kTextRvaToOffset;  // 0xA80

// The parameter picks the layout: false builds a PE32 file and true a PE32+ file, so each test
// runs once for each pointer width.
class TlsLayouts : public ::testing::TestWithParam<bool> {};

TEST_P(TlsLayouts, DirectoryAndCallbacksWhereTheFilePutsThem) {
  const bool plus = GetParam();
  Bytes bytes = laid_out(plus);
  // ImageBase differs between the two layouts, so every VA here is built from the file's own base.
  const std::uint64_t base = test::image_base_of(bytes);
  test::put_tls_directory(bytes, {base + 0x1010, base + 0x1234, base + 0x1020});
  const OpenedFile opened(bytes);
  const TlsReading r = read_tls_directory(opened.image());
  EXPECT_TRUE(r.present);
  EXPECT_EQ(r.pe32_plus, plus);
  EXPECT_EQ(r.notes, std::vector<std::string>{});
  const std::size_t width = plus ? 8 : 4;
  // The directory holds four pointer-sized fields and two 32-bit ones: 4*4 + 8 = 24 bytes in PE32
  // and 4*8 + 8 = 40 in PE32+.
  EXPECT_EQ(r.span, (FileSpan{kTlsAt, plus ? 40u : 24u}));
  // The lambda is generic because fields32 and fields64 are distinct types with the same member
  // names; only the one that matches the layout is checked.
  auto check_fields = [&](const auto& f) {
    EXPECT_EQ(f.StartAddressOfRawData, base + 0x3000);
    EXPECT_EQ(f.EndAddressOfRawData, base + 0x3010);
    EXPECT_EQ(f.AddressOfIndex, base + 0x3020);
    EXPECT_EQ(f.AddressOfCallBacks, base + test::kTlsCallbacksRva);
    EXPECT_EQ(f.SizeOfZeroFill, 0x20u);
    EXPECT_EQ(f.Characteristics, 0x00300000u);
  };
  if (plus) {
    check_fields(r.fields64);
  } else {
    check_fields(r.fields32);
  }
  EXPECT_EQ(r.callbacks, (std::vector<std::uint64_t>{base + 0x1010, base + 0x1234, base + 0x1020}));
  EXPECT_TRUE(r.callbacks_terminated);
  // Three callbacks plus the zero terminator make four slots, so the span is 16 bytes in PE32 and
  // 32 in PE32+.
  EXPECT_EQ(r.callbacks_span, (FileSpan{kCallbacksAt, 4 * width}));
}

TEST_P(TlsLayouts, NoCallbacksWhenTheArrayIsEmptyOrAbsent) {
  Bytes bytes = laid_out(GetParam());
  test::put_tls_directory(bytes, {});
  {
    const OpenedFile opened(bytes);
    const TlsReading r = read_tls_directory(opened.image());
    EXPECT_EQ(r.notes, std::vector<std::string>{});
    EXPECT_TRUE(r.callbacks.empty());
    EXPECT_TRUE(r.callbacks_terminated);
    // An empty array is still read: its span covers just the zero terminator, one slot of 4 or 8
    // bytes.
    EXPECT_EQ(r.callbacks_span, (FileSpan{kCallbacksAt, GetParam() ? 8u : 4u}));
  }
  const std::size_t width = GetParam() ? 8 : 4;
  // AddressOfCallBacks is the fourth field, at 3 * width; in PE32+ it is 8 bytes wide, so the next
  // line clears its high half too.
  test::put32(bytes, kTlsAt + 3 * width, 0);  // AddressOfCallBacks 0
  if (GetParam()) test::put32(bytes, kTlsAt + 3 * width + 4, 0);
  const OpenedFile opened(bytes);
  const TlsReading r = read_tls_directory(opened.image());
  EXPECT_EQ(r.notes, std::vector<std::string>{});
  // A zero AddressOfCallBacks means there is no array at all: no span, and unlike a bad address,
  // no note.
  EXPECT_FALSE(r.callbacks_span);
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, TlsLayouts, ::testing::Bool());

// Hostile TLS directories: a PE32 file with two callbacks, then one change.
using HostileTls = test::HostileCase<TlsReading>;
class HostileTlsDirectories : public ::testing::TestWithParam<HostileTls> {};

// Each case starts from the same PE32 file with two callbacks and applies one change; the span and
// count bounds below must hold whatever the file says.
TEST_P(HostileTlsDirectories, ReadsWhatTheFileHoldsAndSaysWhy) {
  const HostileTls& c = GetParam();
  Bytes bytes = laid_out(false);
  test::put_tls_directory(bytes, {0x401010, 0x401020});
  c.change(bytes);
  const OpenedFile opened(bytes);
  const TlsReading r = read_tls_directory(opened.image());
  EXPECT_EQ(r.callbacks.size(), c.entries);
  EXPECT_EQ(r.notes, c.notes);
  if (r.callbacks_span) {
    EXPECT_LE(r.callbacks_span->end(), bytes.size());
  }
  EXPECT_LE(r.callbacks.size(), kMaxTlsCallbacks);
  c.check(r);
}

// Writes a nonzero VA into every whole 4-byte slot from the callback array up to end, so the
// reader finds no zero terminator before end.
void fill_callbacks(Bytes& b, std::size_t end) {
  for (std::size_t at = kCallbacksAt; at + 4 <= end; at += 4) test::put32(b, at, 0x401000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTlsDirectories,
    ::testing::Values(
        HostileTls{"callbacks without a terminator in the file",
                   [](Bytes& b) { fill_callbacks(b, 0x1800); },  // .text's raw data ends there
                   864,
                   {"TLS callbacks at RVA 0x1680 have no terminator within the file's bytes; 864 "
                    "read"},
                   [](const TlsReading& r) {
                     EXPECT_FALSE(r.callbacks_terminated);
                     // The slots from 0xA80 to 0x1800 number (0x1800 - 0xA80) / 4 = 0xD80 / 4 =
                     // 864; all of them are read, and the span stops where .text's raw data ends.
                     EXPECT_EQ(r.callbacks_span, (FileSpan{kCallbacksAt, 864 * 4}));
                   }},
        HostileTls{"callbacks without a terminator in the limit",
                   [](Bytes& b) {
                     // .text's raw data made 0x8000 bytes long, and all callbacks.
                     test::put32(b, test::kNtHeadersAt + test::kSectionTableOffset + 16, 0x8000);
                     // Offset 16 in a section header is SizeOfRawData; raising it to 0x8000 and
                     // growing the file gives room for (0x8400 - 0xA80) / 4 = 7776 slots, past the
                     // 4096 limit, so the limit stops the read before the file's end does.
                     b.resize(0x8400);
                     fill_callbacks(b, b.size());
                   },
                   kMaxTlsCallbacks,
                   {"TLS callbacks at RVA 0x1680 have no terminator within 4096 entries; 4096 "
                    "read"}},
        HostileTls{"terminator right after the limit",
                   [](Bytes& b) {
                     test::put32(b, test::kNtHeadersAt + test::kSectionTableOffset + 16, 0x8000);
                     b.resize(0x8400);
                     // Exactly kMaxTlsCallbacks nonzero slots are written, and the slot after them
                     // is left untouched; the case expects a terminator right after the last
                     // allowed entry to count, so no note is given.
                     fill_callbacks(b, kCallbacksAt + 4 * kMaxTlsCallbacks);
                   },
                   kMaxTlsCallbacks,
                   {},
                   [](const TlsReading& r) { EXPECT_TRUE(r.callbacks_terminated); }},
        HostileTls{"callbacks VA below ImageBase",
                   [](Bytes& b) { test::put32(b, kTlsAt + 12, 0x1680); },
                   0,
                   {"TLS AddressOfCallBacks 0x1680 lies below ImageBase 0x400000"},
                   [](const TlsReading& r) { EXPECT_FALSE(r.callbacks_span); }},
        HostileTls{"callbacks VA in no byte of the file",
                   [](Bytes& b) { test::put32(b, kTlsAt + 12, 0x409000); },
                   0,
                   {"TLS AddressOfCallBacks 0x409000 (RVA 0x9000) maps to no byte of the file"}},
        HostileTls{"callbacks VA 4 GiB past ImageBase",
                   [](Bytes& b) {
                     // The file is rebuilt as PE32+ because only a 64-bit AddressOfCallBacks can
                     // reach that far; offset 28 is the high half of the fourth 8-byte field,
                     // which starts at 24.
                     b = laid_out(true);
                     test::put_tls_directory(b, {0x140001000});
                     // With 0x2 in the high half the VA is 0x240001680; less ImageBase 0x140000000
                     // this is 0x100001680, at least 4 GiB, so the VA has no 32-bit RVA.
                     test::put32(b, kTlsAt + 28, 0x2);  // AddressOfCallBacks' high half
                   },
                   0,
                   {"TLS AddressOfCallBacks 0x240001680 lies 4 GiB or more past ImageBase "
                    "0x140000000"}},
        HostileTls{"directory entry smaller than the directory",
                   [](Bytes& b) { test::put_directory(b, kTlsDirectory, test::kTlsRva, 8); },
                   2,
                   {"TLS directory entry of 8 bytes is smaller than the 24-byte directory"}},
        HostileTls{"directory in no byte of the file",
                   [](Bytes& b) { test::put_directory(b, kTlsDirectory, 0x9000, 24); },
                   0,
                   {"TLS directory at RVA 0x9000 lies in no byte of the file"}},
        HostileTls{"file ends inside the directory",
                   [](Bytes& b) { b.resize(kTlsAt + 10); },
                   0,
                   {"TLS directory at 0xA00: the file holds 10 of its 24 bytes"},
                   [](const TlsReading& r) { EXPECT_FALSE(r.span); }}));

}  // namespace
}  // namespace twinlens
