// A file's signatures as pe/signing reads them, on files built in memory:
// the Authenticode digest's bytes, and the bad input a certificate table
// can hold (entries that are no PKCS#7, no signature at all, nesting 1,000
// deep, more signatures than are read, a digest algorithm no platform
// gives). Natively and under Wine, so both builds give the same notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/opened_file.h"
#include "pe/crypto/digest.h"
#include "pe/crypto/signature_texts.h"
#include "pe/signing/authenticode.h"
#include "pe/signing/signatures.h"
#include "support/pe_builder.h"

namespace twinlens {
namespace {

using test::Bytes;
using test::OpenedFile;

// ---- DER for fixtures: a tag, its definite length, its contents ----

Bytes der(std::uint8_t tag, const Bytes& contents) {
  Bytes out = {tag};
  const std::size_t size = contents.size();
  if (size < 0x80) {
    out.push_back(static_cast<std::uint8_t>(size));
  } else {
    Bytes length;
    for (std::size_t rest = size; rest > 0; rest >>= 8) {
      length.insert(length.begin(), static_cast<std::uint8_t>(rest & 0xFF));
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes sequence(std::initializer_list<Bytes> parts) {
  return der(0x30, cat(parts));
}

const Bytes kSignedDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kSpcIndirectOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04,
                               0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
const Bytes kSpcPeImageOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04,
                              0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};
const Bytes kNestedOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x04, 0x01};
const Bytes kSha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kRsaOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kUnknownOid = {0x06, 0x03, 0x2A, 0x03, 0x04};  // 1.2.3.4
const Bytes kNull = {0x05, 0x00};

// An Authenticode SignedData whose SpcIndirectDataContent holds `digest` in
// the algorithm `algorithm`, with one signer (no certificate, no signed
// attributes: nothing here verifies) and `nested` blobs in its unsigned
// attributes.
Bytes signed_data(const Bytes& algorithm, const Bytes& digest, const std::vector<Bytes>& nested) {
  const Bytes indirect = sequence(
      {sequence({kSpcPeImageOid}), sequence({sequence({algorithm, kNull}), der(0x04, digest)})});
  Bytes unsigned_attributes;
  if (!nested.empty()) {
    Bytes values;
    for (const Bytes& blob : nested) values = cat({values, blob});
    unsigned_attributes = der(0xA1, sequence({kNestedOid, der(0x31, values)}));
  }
  const Bytes signer = sequence({der(0x02, {1}), sequence({sequence({}), der(0x02, {1})}),
                                 sequence({kSha256Oid, kNull}), sequence({kRsaOid, kNull}),
                                 der(0x04, Bytes(16, 0xAB)), unsigned_attributes});
  const Bytes body =
      sequence({der(0x02, {1}), der(0x31, sequence({kSha256Oid, kNull})),
                sequence({kSpcIndirectOid, der(0xA0, indirect)}), der(0x31, signer)});
  return sequence({kSignedDataOid, der(0xA0, body)});
}

// The builder's file, its raw data laid out, with these certificate entries
// (PKCS_SIGNED_DATA) appended.
Bytes signed_file(const std::vector<Bytes>& certificates) {
  Bytes bytes = test::make_pe32();
  test::lay_out_raw_data(bytes);
  test::append_certificates(bytes, certificates);
  return bytes;
}

std::string authenticode_sha256(const Bytes& bytes) {
  OpenedFile opened(bytes);
  const auto digests = authenticode_digests(opened.image(), {DigestKind::Sha256});
  return digests ? to_hex((*digests)[0]) : "";
}

// The digest's bytes chosen by hand: all but the CheckSum, the certificate
// directory entry and the table, the padding where there is no table.
TEST(AuthenticodeDigest, EveryByteButTheSignaturesOwn) {
  const std::size_t checksum = test::kNtHeadersAt + test::kCheckSumOffset;
  const std::size_t entry =
      test::kNtHeadersAt + test::kDataDirectoryOffset + 4 * test::kDataDirectoryEntrySize;
  Bytes unsigned_file = test::make_pe32();
  test::lay_out_raw_data(unsigned_file);
  for (std::size_t i = 0x400; i < unsigned_file.size(); ++i) {
    unsigned_file[i] = static_cast<std::uint8_t>(i * 7);
  }
  unsigned_file.insert(unsigned_file.end(), {1, 2, 3});  // no multiple of 8
  const auto expected = [&](const Bytes& bytes, std::size_t table, std::size_t table_size,
                            bool pad) {
    Bytes kept;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const bool left_out = (i >= checksum && i < checksum + 4) || (i >= entry && i < entry + 8) ||
                            (i >= table && i < table + table_size);
      if (!left_out) kept.push_back(bytes[i]);
    }
    if (pad) kept.resize((bytes.size() + 7) / 8 * 8 - (bytes.size() - kept.size()), 0);
    return to_hex(digest_of(DigestKind::Sha256, kept.data(), kept.size()));
  };
  Bytes signed_copy = unsigned_file;
  test::append_certificates(signed_copy, {Bytes(20, 0x55)});
  test::put32(signed_copy, checksum, 0xBEEF);
  const std::size_t table = (unsigned_file.size() + 7) / 8 * 8;
  Bytes after_table = signed_copy;
  after_table.insert(after_table.end(), {9, 9, 9});

  EXPECT_EQ(authenticode_sha256(unsigned_file), expected(unsigned_file, 0, 0, true));
  EXPECT_EQ(authenticode_sha256(signed_copy), expected(signed_copy, table, 32, false));
  // A signed file is its unsigned build's digest.
  EXPECT_EQ(authenticode_sha256(signed_copy), authenticode_sha256(unsigned_file));
  // Bytes after the table are digested like any other.
  EXPECT_EQ(authenticode_sha256(after_table), expected(after_table, table, 32, false));
  EXPECT_NE(authenticode_sha256(after_table), authenticode_sha256(unsigned_file));
  Bytes changed = signed_copy;
  changed[0x410] ^= 1;
  EXPECT_NE(authenticode_sha256(changed), authenticode_sha256(unsigned_file));
}

// Each kind of bad input: a record and a note, never a crash or a hang.
TEST(FileSignatures, BadInputGivesANoteEach) {
  const Bytes digest(32, 0x11);
  Bytes deep = signed_data(kSha256Oid, digest, {});
  for (int level = 0; level < 1000; ++level) deep = signed_data(kSha256Oid, digest, {deep});
  std::vector<Bytes> many(kMaxSignatures + 6, signed_data(kSha256Oid, digest, {}));
  Bytes x509_entry = signed_file({Bytes(24, 0x30)});
  // wCertificateType X509 instead of PKCS_SIGNED_DATA.
  x509_entry[x509_entry.size() - 32 + 6] = 0x01;
  const struct {
    const char* name;
    Bytes file;
    std::size_t signatures;
    const char* note;  // a note that says it, in part
    const char* first_digest;
  } cases[] = {
      {"no PKCS#7", signed_file({Bytes(40, 0x42)}), 1, nullptr,
       "not checked: not decoded: not PKCS#7 signed data"},
      {"an X509 entry", x509_entry, 0, "of type X509, not a signature", nullptr},
      {"an unknown digest algorithm", signed_file({signed_data(kUnknownOid, digest, {})}), 1,
       nullptr, "not checked: digest algorithm 1.2.3.4 unknown"},
      {"a digest that does not match", signed_file({signed_data(kSha256Oid, digest, {})}), 1,
       nullptr, "does not match: the file changed after it was signed"},
      {"nesting 1,000 deep", signed_file({deep}), kMaxSignatureDepth, "nested 8 deep and more",
       "does not match: the file changed after it was signed"},
      {"more signatures than are read", signed_file(many), kMaxSignatures,
       "more than 64 signatures", "does not match: the file changed after it was signed"},
  };
  for (const auto& c : cases) {
    OpenedFile opened(c.file);
    const CertificateTableReading table = read_certificate_table(opened.image());
    const SignaturesReading reading = read_signatures(opened.image(), table);
    EXPECT_EQ(reading.signatures.size(), c.signatures) << c.name;
    EXPECT_EQ(reading.authenticode_sha256.size(), 64u) << c.name;
    if (c.note) {
      EXPECT_TRUE(std::any_of(reading.notes.begin(), reading.notes.end(),
                              [&](const std::string& n) { return n.find(c.note) != n.npos; }))
          << c.name << ": " << ::testing::PrintToString(reading.notes);
    }
    if (c.first_digest && !reading.signatures.empty()) {
      EXPECT_EQ(digest_verdict_text(reading.signatures[0]), c.first_digest) << c.name;
    }
  }
}

// Nested signatures are numbered depth first and say which one holds them.
TEST(FileSignatures, NestedOnesFollowTheOneTheyAreIn) {
  const Bytes digest(32, 0x22);
  const Bytes inner = signed_data(kSha256Oid, digest, {});
  const Bytes outer =
      signed_data(kSha256Oid, digest, {inner, signed_data(kSha256Oid, digest, {inner})});
  OpenedFile opened(signed_file({outer, inner}));
  const SignaturesReading reading =
      read_signatures(opened.image(), read_certificate_table(opened.image()));
  ASSERT_EQ(reading.signatures.size(), 5u);
  const std::size_t entries[] = {0, 0, 0, 0, 1};
  const std::optional<std::size_t> in[] = {std::nullopt, 0, 0, 2, std::nullopt};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(reading.signatures[i].entry, entries[i]) << i;
    EXPECT_EQ(reading.signatures[i].nested_in, in[i]) << i;
    EXPECT_TRUE(reading.signatures[i].summary.decoded) << i;
    EXPECT_EQ(reading.signatures[i].summary.file_digest, digest) << i;
  }
  EXPECT_EQ(reading.mismatches(), 5u);
}

}  // namespace
}  // namespace twinlens
