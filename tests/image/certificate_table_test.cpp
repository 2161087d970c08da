// The certificate table's reader on files built in memory: each entry, its
// certificate and its padding, and the lengths that lie.
#include "pe/image/certificate_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "opened_file.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::OpenedFile;

// The built file ends at 0x1A00 (.data's raw data), where the table starts.
constexpr std::uint64_t kTableAt = 0x1A00;

// make_pe32 and lay_out_raw_data leave the file ending at kTableAt, so the table appended there
// begins exactly at the old end of the file. Each appended entry is an 8-byte header and its
// certificate, padded to a multiple of 8.
Bytes signed_file(const std::vector<Bytes>& certificates) {
  Bytes bytes = test::make_pe32();
  test::lay_out_raw_data(bytes);
  test::append_certificates(bytes, certificates);
  return bytes;
}

TEST(CertificateTable, EachEntryItsCertificateAndItsPadding) {
  // The entries come out as 8+13=21 padded to 24, then 8+16=24 with no padding, then 8+1=9 padded
  // to 16, for a 64-byte table.
  Bytes bytes = signed_file({Bytes(13, 0x30), Bytes(16, 0x31), Bytes(1, 0x32)});
  // The last entry an X509 certificate of revision 1.0.
  test::put16(bytes, kTableAt + 48 + 4, 0x0100);
  // The third entry starts at 48 = 24+24; wRevision sits at offset 4 of its header and
  // wCertificateType at offset 6, after the 4-byte dwLength.
  test::put16(bytes, kTableAt + 48 + 6, 0x0001);
  const OpenedFile opened(bytes);
  const CertificateTableReading reading = read_certificate_table(opened.image());

  EXPECT_TRUE(reading.present);
  EXPECT_EQ(reading.notes, std::vector<std::string>{});
  EXPECT_EQ(reading.table, (FileSpan{kTableAt, 24 + 24 + 16}));
  ASSERT_EQ(reading.entries.size(), 3u);
  const CertificateEntry& first = reading.entries[0];
  // dwLength counts the header with the certificate, 8+13. Entries the helper appends carry
  // revision 2.0 and type 2 unless a test rewrites them.
  EXPECT_EQ(first.fields.dwLength, 21u);
  EXPECT_EQ(first.fields.wRevision, 0x0200);
  EXPECT_EQ(first.fields.wCertificateType, 0x0002);
  EXPECT_STREQ(first.revision_name, "REVISION_2_0");
  EXPECT_STREQ(first.type_name, "PKCS_SIGNED_DATA");
  EXPECT_EQ(first.span, (FileSpan{kTableAt, 21}));
  EXPECT_EQ(first.certificate, (FileSpan{kTableAt + 8, 13}));
  EXPECT_EQ(first.padding, (FileSpan{kTableAt + 21, 3}));

  EXPECT_EQ(reading.entries[1].span, (FileSpan{kTableAt + 24, 24}));
  // An entry already 8-byte sized still gets a padding span, empty and placed at its end,
  // 0x1A00+48.
  EXPECT_EQ(reading.entries[1].padding, (FileSpan{kTableAt + 48, 0}));

  const CertificateEntry& last = reading.entries[2];
  EXPECT_STREQ(last.revision_name, "REVISION_1_0");
  EXPECT_STREQ(last.type_name, "X509");
  EXPECT_EQ(last.certificate, (FileSpan{kTableAt + 56, 1}));
  // The 1-byte certificate starts after the header at 48+8=56, and its padding runs from 57 to the
  // table's end at 64.
  EXPECT_EQ(last.padding, (FileSpan{kTableAt + 57, 7}));
}

TEST(CertificateTable, NamesOfRevisionsAndTypes) {
  const std::vector<std::pair<std::uint16_t, std::string>> types = {
      {0, "unknown"},         {1, "X509"},    {2, "PKCS_SIGNED_DATA"}, {3, "RESERVED_1"},
      {4, "TS_STACK_SIGNED"}, {5, "unknown"}, {0x0200, "unknown"}};
  // Types 0 and 5 upward have no name. Revisions match whole values only, so 0x0002 is unknown.
  for (const auto& [type, name] : types) EXPECT_EQ(certificate_type_name(type), name) << type;
  const std::vector<std::pair<std::uint16_t, std::string>> revisions = {
      {0x0100, "REVISION_1_0"}, {0x0200, "REVISION_2_0"}, {0x0002, "unknown"}, {0, "unknown"}};
  for (const auto& [revision, name] : revisions) {
    EXPECT_EQ(certificate_revision_name(revision), name) << revision;
  }
}

using TableCase = test::HostileCase<CertificateTableReading>;

class HostileCertificateTable : public ::testing::TestWithParam<TableCase> {};

// Whatever the change, the table span stays inside the file and each kept entry and its padding
// stay inside the table.
TEST_P(HostileCertificateTable, StopsTheWalkWithANote) {
  const TableCase& c = GetParam();
  // Two entries of 24 bytes each, no padding.
  Bytes bytes = signed_file({Bytes(16, 0x30), Bytes(16, 0x31)});
  c.change(bytes);
  const OpenedFile opened(bytes);
  const CertificateTableReading reading = read_certificate_table(opened.image());
  EXPECT_EQ(reading.entries.size(), c.entries);
  EXPECT_EQ(reading.notes, c.notes);
  c.check(reading);
  EXPECT_LE(reading.table.end(), bytes.size());
  for (const CertificateEntry& entry : reading.entries) {
    EXPECT_TRUE(reading.table.contains(entry.span));
    EXPECT_TRUE(reading.table.contains(entry.padding));
  }
}

// The directory entry takes a file offset here, as kTableAt is one, and it takes the table's size.
void table(Bytes& bytes, std::uint64_t at, std::uint64_t size) {
  test::put_directory(bytes, kCertificateDirectory, static_cast<std::uint32_t>(at),
                      static_cast<std::uint32_t>(size));
}

// `entries` counts the entries kept before the walk stopped. The entry that caused the note is not
// among them.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileCertificateTable,
    ::testing::Values(
        TableCase{"length 0",
                  [](Bytes& b) { test::put32(b, kTableAt + 24, 0); },
                  1,
                  {"certificate entry 1 at 0x1A18: dwLength 0 is less than its 8-byte header"}},
        TableCase{"length under its header",
                  [](Bytes& b) { test::put32(b, kTableAt, 7); },
                  0,
                  {"certificate entry 0 at 0x1A00: dwLength 7 is less than its 8-byte header"}},
        TableCase{"length past the table",
                  [](Bytes& b) {
                    // Growing the file by 64 bytes lets entry 1's 0x1A18+25=0x1A31 pass the
                    // table's end at 0x1A30 while staying inside the file, so the table-end note
                    // is chosen over the file-end one.
                    b.resize(b.size() + 64);
                    test::put32(b, kTableAt + 24, 25);
                  },
                  1,
                  {"certificate entry 1 at 0x1A18: dwLength 25 runs past the end of the table "
                   "(0x1A30)"}},
        TableCase{"length past the file",
                  [](Bytes& b) { test::put32(b, kTableAt + 24, 0x7FFFFFFF); },
                  1,
                  {"certificate entry 1 at 0x1A18: dwLength 2147483647 runs past the end of the "
                   "file (0x1A30)"}},
        TableCase{"table past the file",
                  [](Bytes& b) { table(b, 0x1A30, 8); },
                  0,
                  {"certificate table at 0x1A30 lies past the end of the file (0x1A30)"}},
        TableCase{"table runs past the file",
                  [](Bytes& b) { table(b, kTableAt, 0x10000); },
                  2,
                  {"certificate table of 65536 bytes at 0x1A00 runs past the end of the file; 48 "
                   "held"},
                  [](const CertificateTableReading& r) {
                    // The table is cut to the 48 bytes the file holds, and both entries are still
                    // read.
                    EXPECT_EQ(r.table, (FileSpan{kTableAt, 48}));
                  }},
        TableCase{"file ends inside an entry",
                  [](Bytes& b) { b.resize(kTableAt + 30); },
                  1,
                  {"certificate table of 48 bytes at 0x1A00 runs past the end of the file; 30 "
                   "held",
                   "certificate entry 1 at 0x1A18: 6 bytes left, too few for an entry's 8-byte "
                   "header"}},
        TableCase{"bytes left after the last entry",
                  [](Bytes& b) {
                    // After two 24-byte entries the 52-byte table has 4 bytes left, fewer than a
                    // header, so a third entry is reported but not read.
                    b.resize(b.size() + 4);
                    table(b, kTableAt, 52);
                  },
                  2,
                  {"certificate entry 2 at 0x1A30: 4 bytes left, too few for an entry's 8-byte "
                   "header"}},
        TableCase{"table not 8-byte aligned",
                  [](Bytes& b) {
                    // Four zero bytes inserted before the table shift it to 0x1A04. The
                    // misalignment only adds a note; both entries are still read.
                    b.insert(b.begin() + kTableAt, 4, 0);
                    table(b, kTableAt + 4, 48);
                  },
                  2,
                  {"certificate table at 0x1A04 is not 8-byte aligned"}},
        TableCase{"bytes hidden in the padding",
                  [](Bytes& b) {
                    // A dwLength of 21 makes bytes 21 to 23 padding, and the 0xCC at 23 is not
                    // zero. The entry is kept with its 3-byte padding and a note.
                    test::put32(b, kTableAt, 21);
                    b[kTableAt + 23] = 0xCC;
                  },
                  2,
                  {"certificate entry 0 at 0x1A00: its padding holds bytes other than zero"},
                  [](const CertificateTableReading& r) {
                    EXPECT_EQ(r.entries[0].padding, (FileSpan{kTableAt + 21, 3}));
                  }},
        TableCase{"more entries than read",
                  [](Bytes& b) {
                    b = test::make_pe32();
                    test::lay_out_raw_data(b);
                    // The certificates are empty, so each entry is a bare 8-byte header. The walk
                    // stops at the cap and the note names it.
                    test::append_certificates(b, std::vector<Bytes>(kMaxCertificates + 10));
                  },
                  kMaxCertificates,
                  {"certificate table holds more than 1024 entries; 1024 read"}},
        TableCase{"not among NumberOfRvaAndSizes",
                  [](Bytes& b) {
                    // With only 4 directory entries the certificate directory is out of range. The
                    // table then counts as absent, with no entries and no note.
                    test::put32(b, test::kNtHeadersAt + test::kNumberOfRvaAndSizesOffset, 4);
                  },
                  0,
                  {},
                  [](const CertificateTableReading& r) { EXPECT_FALSE(r.present); }}));

}  // namespace
}  // namespace twinlens
