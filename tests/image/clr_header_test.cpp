// The CLR header reader on files built in memory: the header and its
// metadata's version string where the file puts them, and each way a
// hostile file can lie.
#include "pe/image/clr_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opened_file.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::laid_out;
using test::OpenedFile;

// Subtracting the .text section's RVA-to-offset difference turns each RVA that put_clr_header uses
// into the file offset where the bytes land.
constexpr std::size_t kClrAt = test::kClrHeaderRva - test::kTextRvaToOffset;     // 0xC00
constexpr std::size_t kRootAt = test::kClrMetadataRva - test::kTextRvaToOffset;  // 0xC80

TEST(ClrHeader, HeaderAndMetadataVersionWhereTheFilePutsThem) {
  // Both layouts from laid_out must give the same header and metadata offsets and the same values.
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus);
    Bytes bytes = laid_out(plus);
    // The version string's 10 characters and terminator fill the 12 bytes of Length that the
    // metadata root declares, in 44 bytes of metadata.
    test::put_clr_header(bytes, 0x0002000B, "v4.0.30319");
    const OpenedFile opened(bytes);
    const ClrReading r = read_clr_header(opened.image());
    EXPECT_TRUE(r.present);
    EXPECT_EQ(r.notes, std::vector<std::string>{});
    ASSERT_TRUE(r.header);
    // The header span is as long as cb says: 72 bytes.
    EXPECT_EQ(r.span, (FileSpan{kClrAt, 72}));
    EXPECT_EQ(r.header->cb, 72u);
    EXPECT_EQ(r.header->MajorRuntimeVersion, 2u);
    EXPECT_EQ(r.header->MinorRuntimeVersion, 5u);
    EXPECT_EQ(r.header->MetaData.VirtualAddress, test::kClrMetadataRva);
    EXPECT_EQ(r.header->MetaData.Size, 44u);
    EXPECT_EQ(r.header->Flags, 0x0002000Bu);
    EXPECT_EQ(r.header->EntryPointToken, 0x06000001u);
    EXPECT_EQ(r.header->Resources.VirtualAddress, 0x1900u);
    EXPECT_EQ(r.header->StrongNameSignature.Size, 0x80u);
    EXPECT_EQ(r.header->ManagedNativeHeader.Size, 0u);
    // 0x0002000B holds bits 0x1, 0x2, 0x8 and 0x20000, and the names follow in that rising bit
    // order.
    EXPECT_EQ(r.flag_names, (std::vector<std::string>{"ILONLY", "32BITREQUIRED", "STRONGNAMESIGNED",
                                                      "32BITPREFERRED"}));
    ASSERT_TRUE(r.metadata);
    EXPECT_EQ(r.metadata->signature, kMetadataSignature);
    EXPECT_EQ(r.metadata->major_version, 1u);
    EXPECT_EQ(r.metadata->minor_version, 1u);
    EXPECT_EQ(r.metadata->length, 12u);
    EXPECT_EQ(r.metadata->version, "v4.0.30319");
    // The root's span covers its 16 fixed bytes, and the version's span covers the Length bytes
    // right after them.
    EXPECT_EQ(r.metadata->span, (FileSpan{kRootAt, 16}));
    EXPECT_EQ(r.metadata->version_span, (FileSpan{kRootAt + 16, 12}));
  }
}

TEST(ComImageFlagNames, NamedBitsInOrderUnknownBitsInHex) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(com_image_flag_names(0), Names{});
  // 0x00010014 is bits 0x4, 0x10 and 0x10000.
  EXPECT_EQ(com_image_flag_names(0x00010014),
            (Names{"IL_LIBRARY", "NATIVE_ENTRYPOINT", "TRACKDEBUGDATA"}));
  // Bits without a name, 0x40 and 0x80000000, take their place in bit order as hex text.
  EXPECT_EQ(com_image_flag_names(0x80000041), (Names{"ILONLY", "0x40", "0x80000000"}));
}

// Hostile CLR headers: a PE32 file with "v4.0.30319" (Length 12, metadata
// 44 bytes), then one change. `entries` is 1 when the version was read.
using HostileClr = test::HostileCase<ClrReading>;
class HostileClrHeaders : public ::testing::TestWithParam<HostileClr> {};

TEST_P(HostileClrHeaders, ReadsWhatTheFileHoldsAndSaysWhy) {
  const HostileClr& c = GetParam();
  Bytes bytes = laid_out(false);
  // A flags value of 1 sets ILONLY alone, so only the change made by each case can add a note.
  test::put_clr_header(bytes, 1, "v4.0.30319");
  c.change(bytes);
  const OpenedFile opened(bytes);
  const ClrReading r = read_clr_header(opened.image());
  EXPECT_EQ(r.metadata && r.metadata->version ? 1u : 0u, c.entries);
  EXPECT_EQ(r.notes, c.notes);
  if (r.metadata && r.metadata->version_span) {
    EXPECT_LE(r.metadata->version_span->end(), bytes.size());
  }
  c.check(r);
}

// The root's Length field sits 12 bytes into the root, and the header's MetaData.Size sits 12
// bytes into the header, after its VirtualAddress at 8.
constexpr std::size_t kLength = kRootAt + 12;
constexpr std::size_t kMetaDataSize = kClrAt + 12;

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileClrHeaders,
    ::testing::Values(
        HostileClr{"wrong signature",
                   [](Bytes& b) { b[kRootAt] = 'C'; },
                   0,
                   {"CLR metadata signature 0x424A5343 is not BSJB (0x424A5342); its version not "
                    "read"},
                   [](const ClrReading& r) {
                     // A wrong signature still leaves the root read, but its version span stays
                     // empty.
                     ASSERT_TRUE(r.metadata);
                     EXPECT_FALSE(r.metadata->version_span);
                   }},
        HostileClr{"Length past the metadata",
                   [](Bytes& b) { test::put32(b, kLength, 32); },
                   0,
                   {"CLR metadata version Length 32 runs past the metadata's 44 bytes; not read"}},
        HostileClr{"Length past the limit",
                   [](Bytes& b) {
                     // MetaData.Size is raised to 0x10000 so that only the 256-byte limit can turn
                     // a Length of 260 away.
                     test::put32(b, kMetaDataSize, 0x10000);
                     test::put32(b, kLength, 260);
                   },
                   0,
                   {"CLR metadata version Length 260 is more than the 256 bytes the format "
                    "allows; not read"}},
        HostileClr{"Length at the limit",
                   [](Bytes& b) {
                     // Exactly 256 is accepted. The version stops at its terminator, but its span
                     // still covers all 256 bytes.
                     test::put32(b, kMetaDataSize, 0x10000);
                     test::put32(b, kLength, 256);
                   },
                   1,
                   {},
                   [](const ClrReading& r) {
                     EXPECT_EQ(r.metadata->version, "v4.0.30319");
                     EXPECT_EQ(r.metadata->version_span, (FileSpan{kRootAt + 16, 256}));
                   }},
        HostileClr{"Length past the file",
                   [](Bytes& b) {
                     test::put32(b, kMetaDataSize, 0x10000);
                     // The file is cut 100 bytes after the root's fixed part, so a Length of 200
                     // fits the metadata size but not the file.
                     test::put32(b, kLength, 200);
                     b.resize(kRootAt + 16 + 100);
                   },
                   0,
                   {"CLR metadata version Length 200 runs past the file's bytes; not read"}},
        HostileClr{"version without terminator",
                   [](Bytes& b) { test::put32(b, kLength, 8); },
                   1,
                   {"CLR metadata version has no terminator within its 8 bytes"},
                   [](const ClrReading& r) { EXPECT_EQ(r.metadata->version, "v4.0.303"); }},
        HostileClr{"metadata shorter than its root",
                   [](Bytes& b) { test::put32(b, kMetaDataSize, 15); },
                   0,
                   {"CLR metadata of 15 bytes is shorter than its root's 16 fixed bytes"}},
        HostileClr{"metadata in no byte of the file",
                   [](Bytes& b) { test::put32(b, kClrAt + 8, 0x9000); },
                   0,
                   {"CLR metadata at RVA 0x9000 lies in no byte of the file"}},
        HostileClr{"no metadata",
                   [](Bytes& b) { test::put32(b, kClrAt + 8, 0); },
                   0,
                   {"CLR header has no metadata"}},
        HostileClr{"cb not 72",
                   [](Bytes& b) { test::put32(b, kClrAt, 80); },
                   1,
                   {"CLR header's cb is 80, not 72"}},
        HostileClr{"directory entry smaller than the header",
                   [](Bytes& b) { test::put_directory(b, kClrDirectory, test::kClrHeaderRva, 8); },
                   1,
                   {"CLR directory entry of 8 bytes is smaller than the 72-byte header"}},
        HostileClr{"file ends inside the header",
                   [](Bytes& b) { b.resize(kClrAt + 71); },
                   0,
                   {"CLR header at 0xC00: the file holds 71 of its 72 bytes"},
                   [](const ClrReading& r) { EXPECT_FALSE(r.header); }},
        HostileClr{"file ends inside the metadata root",
                   [](Bytes& b) { b.resize(kRootAt + 15); },
                   0,
                   {"CLR metadata at 0xC80: the file ends inside its root's 16 fixed bytes"},
                   [](const ClrReading& r) { EXPECT_FALSE(r.metadata); }}));

}  // namespace
}  // namespace twinlens
