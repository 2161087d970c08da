// Decoding signatures made at build time: a PE file signed by osslsigncode,
// checked against what openssl says of the same certificates; blobs with
// the signing time in each place it can be; and bytes that are not a
// signature, cut short, or changed. Natively and under Wine, on the same
// files, so both builds are held to the same texts.
#include "pe/crypto/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pe/crypto/digest.h"
#include "pe/crypto/signature_texts.h"
#include "pe/header_reading.h"

namespace twinlens {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path data_file(const char* name) {
  std::string folder = TWINLENS_CRYPTO_TEST_DATA;
#ifdef _WIN32
  // Wine shows the Linux file system as drive Z:.
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;
#endif
  return std::filesystem::path(folder) / name;
}

Bytes read_file(const char* name) {
  std::ifstream in(data_file(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes from a buffer of exactly `size` bytes, so that AddressSanitizer
// sees any read past the end.
SignatureSummary decode(const Bytes& bytes) {
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() + (bytes.empty())]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return decode_signature(exact.get(), bytes.size());
}

// Every field, one a line, for comparisons that show what differs.
std::string describe(const SignatureSummary& s) {
  std::ostringstream out;
  out << "decoded: " << s.decoded << "\nfailure: " << s.failure
      << "\ncontent type: " << s.content_type << "\nsigner subject: " << s.signer.subject
      << "\nsigner issuer: " << s.signer.issuer << "\nsigner serial: " << s.signer.serial_number
      << "\nsigner digest: " << s.signer.digest_algorithm
      << "\nsigning time: " << s.signer.signing_time.value_or("(none)")
      << "\ntime source: " << static_cast<int>(s.signer.time_source)
      << "\nauthority: " << s.signer.time_stamp_authority
      << "\ncheck: " << static_cast<int>(s.signer.check) << "\nencoded size: " << s.encoded_size
      << "\nfile digest: " << s.file_digest_algorithm << " " << to_hex(s.file_digest)
      << "\nnested: " << s.nested.size() << "\n";
  for (const CertificateSummary& c : s.certificates) {
    out << "certificate: " << c.subject << " | " << c.issuer << " | " << c.serial_number << " | "
        << c.sha256 << " | " << c.not_before << " | " << c.not_after << "\n";
  }
  return out.str();
}

// What `openssl x509` printed for each of the blob's certificates.
std::vector<CertificateSummary> certificates_by_openssl() {
  std::ifstream in(data_file("certificates.txt"), std::ios::binary);
  std::vector<CertificateSummary> certificates;
  CertificateSummary certificate;
  const auto utc = [](std::string time) {  // "2026-12-13 03:26:32Z"
    if (!time.empty() && time.back() == 'Z') time.pop_back();
    return time + " UTC";
  };
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      certificates.push_back(certificate);
      certificate = {};
      continue;
    }
    const std::size_t equals = line.find('=');
    EXPECT_NE(equals, std::string::npos) << line;
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "subject") certificate.subject = value;
    if (key == "issuer") certificate.issuer = value;
    if (key == "serial") certificate.serial_number = value;
    if (key == "notBefore") certificate.not_before = utc(value);
    if (key == "notAfter") certificate.not_after = utc(value);
    if (key == "sha256 Fingerprint") {
      for (char c : value) {
        if (c != ':') certificate.sha256 += static_cast<char>(std::tolower(c));
      }
    }
  }
  return certificates;
}

constexpr const char* kSigner = "CN=Test Signer,O=Twinlens Tests,C=DE";
constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kData = "1.2.840.113549.1.7.1";
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";

TEST(SignedFile, DecodesAsOpensslReadsIt) {
  const SignatureSummary summary = decode(read_file("signature.der"));
  ASSERT_TRUE(summary.decoded) << summary.failure;
  EXPECT_EQ(summary.content_type, kSpcIndirectData);
  EXPECT_EQ(summary.signer.subject, kSigner);
  EXPECT_EQ(summary.signer.issuer, kSigner);
  EXPECT_EQ(summary.signer.serial_number, "1A2B3C4D5E6F");
  EXPECT_EQ(summary.signer.digest_algorithm, kSha256);
  EXPECT_EQ(summary.signer.signing_time, "2023-11-14 22:13:20 UTC");  // osslsigncode -st 1700000000
  EXPECT_EQ(summary.signer.time_source, TimeSource::SignedAttribute);
  EXPECT_EQ(summary.signer.time_stamp_authority, "");
  EXPECT_EQ(summary.signer.check, SignerCheck::Verified);
  EXPECT_EQ(summary.file_digest_algorithm, kSha256);
  EXPECT_EQ(summary.file_digest.size(), 32u);
  EXPECT_EQ(summary.encoded_size, read_file("signature.der").size());
  EXPECT_TRUE(summary.nested.empty());

  // Both certificates, the awkwardly named one among them, in the blob's
  // order, each field as openssl prints it.
  const std::vector<CertificateSummary> expected = certificates_by_openssl();
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(summary.certificates.size(), expected.size()) << describe(summary);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const CertificateSummary& got = summary.certificates[i];
    EXPECT_EQ(got.subject, expected[i].subject) << i;
    EXPECT_EQ(got.issuer, expected[i].issuer) << i;
    EXPECT_EQ(got.serial_number, expected[i].serial_number) << i;
    EXPECT_EQ(got.sha256, expected[i].sha256) << i;
    EXPECT_EQ(got.not_before, expected[i].not_before) << i;
    EXPECT_EQ(got.not_after, expected[i].not_after) << i;
  }
  // The signer's is one of them; the other's name has every escape in it.
  EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const CertificateSummary& c) {
    return c.subject == kSigner && c.serial_number == "1A2B3C4D5E6F";
  }));
  EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const CertificateSummary& c) {
    return c.serial_number == "80FF00112233445566778899AABBCCDDEEFF0011" &&
           c.not_after.compare(0, 2, "21") == 0;
  }));
}

// What a caller does: the certificate table's entry, cut behind the
// WIN_CERTIFICATE header, with the padding to 8 bytes that follows the blob.
TEST(SignedFile, TheBlobInTheCertificateTableDecodesTheSame) {
  const std::filesystem::path path = data_file("signed.exe");
  const HeaderReading reading = read_headers_of_file(path);
  ASSERT_EQ(reading.stop, ReadStop::Complete);
  const ImageDataDirectory table = reading.nt_headers.OptionalHeader.DataDirectory[4];
  const Bytes file = read_file("signed.exe");
  const auto offset = static_cast<std::size_t>(static_cast<std::uint32_t>(table.VirtualAddress));
  const auto size = static_cast<std::size_t>(static_cast<std::uint32_t>(table.Size));
  ASSERT_GT(size, 8u);
  ASSERT_LE(offset + size, file.size());
  const std::uint8_t* header = file.data() + offset;
  EXPECT_EQ(header[4] | header[5] << 8, 0x0200);  // wRevision
  EXPECT_EQ(header[6] | header[7] << 8, 0x0002);  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
  const Bytes entry(header + 8, header + size);

  const Bytes extracted = read_file("signature.der");
  ASSERT_GE(entry.size(), extracted.size());
  EXPECT_TRUE(std::equal(extracted.begin(), extracted.end(), entry.begin()));
  const SignatureSummary from_entry = decode(entry);
  EXPECT_TRUE(from_entry.decoded) << from_entry.failure;
  EXPECT_EQ(describe(from_entry), describe(decode(extracted)));
  EXPECT_EQ(from_entry.encoded_size, extracted.size());

  // Whatever follows the blob is left alone.
  for (int filler : {0x00, 0xAB}) {
    Bytes padded = extracted;
    padded.resize(padded.size() + 7, static_cast<std::uint8_t>(filler));
    EXPECT_EQ(describe(decode(padded)), describe(decode(extracted))) << filler;
  }
}

struct TimeCase {
  const char* file;
  std::optional<std::string> signing_time;
  TimeSource source;
};

void PrintTo(const TimeCase& c, std::ostream* out) {
  *out << c.file;
}

class SigningTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(SigningTimes, FromACountersignatureElseTheSignedAttributes) {
  const TimeCase& c = GetParam();
  const SignatureSummary summary = decode(read_file(c.file));
  ASSERT_TRUE(summary.decoded) << summary.failure;
  EXPECT_EQ(summary.signer.signing_time, c.signing_time);
  EXPECT_EQ(summary.signer.time_source, c.source);
  // The countersigner's certificate is not in the blob either.
  EXPECT_EQ(summary.signer.time_stamp_authority, "");
  EXPECT_EQ(summary.signer.check, SignerCheck::NoCertificate);
  EXPECT_EQ(summary.content_type, kData);
  EXPECT_EQ(summary.signer.issuer, kSigner);
  EXPECT_EQ(summary.signer.serial_number, "1A2B3C4D5E6F");
  EXPECT_EQ(summary.signer.digest_algorithm, kSha256);
  // The blobs hold no certificates, so the signer's subject is not known.
  EXPECT_EQ(summary.signer.subject, "");
  EXPECT_TRUE(summary.certificates.empty());
}

// The times are those in signed_data.cnf.in's variants (tests/crypto/CMakeLists.txt).
INSTANTIATE_TEST_SUITE_P(
    Blobs, SigningTimes,
    ::testing::Values(TimeCase{"countersigned_utc.der", "2023-11-14 22:13:20 UTC",
                               TimeSource::Countersignature},
                      TimeCase{"countersigned_generalized.der", "2051-01-02 03:04:05 UTC",
                               TimeSource::Countersignature},
                      // The authority's time, not the signer's own claim.
                      TimeCase{"signed_and_countersigned.der", "2023-11-14 22:13:20 UTC",
                               TimeSource::Countersignature},
                      TimeCase{"no_signing_time.der", std::nullopt, TimeSource::None}));

std::vector<std::string> lines_of(const char* name) {
  std::ifstream in(data_file(name), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Dual signing as Windows does it: a SHA-256 signature, time-stamped by an
// RFC 3161 authority, with a SHA-1 signature nested in it. Each signature's
// digest of the file is the one osslsigncode computes.
TEST(NestedSignature, EachSignatureWithItsTimeAndDigest) {
  const std::vector<std::string> digests = lines_of("nested_digests.txt");
  ASSERT_EQ(digests.size(), 2u);
  const SignatureSummary outer = decode(read_file("nested.der"));
  ASSERT_TRUE(outer.decoded) << outer.failure;
  EXPECT_EQ(outer.signer.subject, kSigner);
  EXPECT_EQ(outer.signer.digest_algorithm, kSha256);
  EXPECT_EQ(outer.signer.signing_time, "2023-11-14 22:13:20 UTC");
  if (lines_of("time_stamped.txt") == std::vector<std::string>{"yes"}) {
    EXPECT_EQ(outer.signer.time_source, TimeSource::TimeStampToken);
    EXPECT_EQ(outer.signer.time_stamp_authority,
              "CN=Test Time-Stamping Authority,O=Twinlens Tests,C=DE");
  } else {
    // An osslsigncode without its own authority: the signer's time alone.
    EXPECT_EQ(outer.signer.time_source, TimeSource::SignedAttribute);
  }
  EXPECT_EQ(outer.signer.check, SignerCheck::Verified);
  EXPECT_EQ(outer.file_digest_algorithm, kSha256);
  EXPECT_EQ(to_hex(outer.file_digest), digests[0]);
  ASSERT_EQ(outer.nested.size(), 1u);

  const SignatureSummary inner = decode(outer.nested[0]);
  ASSERT_TRUE(inner.decoded) << inner.failure;
  EXPECT_EQ(inner.signer.subject, kSigner);
  EXPECT_EQ(inner.signer.digest_algorithm, "1.3.14.3.2.26");
  EXPECT_EQ(inner.signer.signing_time, "2023-11-14 22:15:00 UTC");
  EXPECT_EQ(inner.signer.time_source, TimeSource::SignedAttribute);
  EXPECT_EQ(inner.signer.check, SignerCheck::Verified);
  EXPECT_EQ(inner.file_digest_algorithm, "1.3.14.3.2.26");
  EXPECT_EQ(to_hex(inner.file_digest), digests[1]);
  EXPECT_TRUE(inner.nested.empty());
  EXPECT_EQ(inner.encoded_size, outer.nested[0].size());
}

// The signer's check fails where the blob was changed after signing: the
// digest of the file it holds, or the signature's last byte.
TEST(SignerCheck, FailsWhereTheBlobChanged) {
  const Bytes signature = read_file("signature.der");
  const SignatureSummary intact = decode(signature);
  ASSERT_EQ(intact.signer.check, SignerCheck::Verified);
  const auto at = std::search(signature.begin(), signature.end(), intact.file_digest.begin(),
                              intact.file_digest.end());
  ASSERT_NE(at, signature.end());
  Bytes digest_changed = signature;
  digest_changed[static_cast<std::size_t>(at - signature.begin())] ^= 0x01;
  Bytes signature_changed = signature;
  signature_changed.back() ^= 0x01;
  const struct {
    const char* name;
    const Bytes& bytes;
    SignerCheck check;
  } cases[] = {
      {"the file's digest", digest_changed, SignerCheck::ContentDigestDiffers},
      {"the signature value", signature_changed, SignerCheck::SignatureFails},
  };
  for (const auto& c : cases) {
    const SignatureSummary summary = decode(c.bytes);
    ASSERT_TRUE(summary.decoded) << c.name;
    EXPECT_EQ(summary.signer.check, c.check) << c.name;
  }
}

TEST(DigestAlgorithms, NamedAndKnownByTheirOids) {
  const struct {
    const char* oid;
    const char* name;
    std::optional<DigestKind> kind;
  } cases[] = {
      {"1.2.840.113549.2.5", "MD5", DigestKind::Md5},
      {"1.3.14.3.2.26", "SHA-1", DigestKind::Sha1},
      {"2.16.840.1.101.3.4.2.1", "SHA-256", DigestKind::Sha256},
      {"2.16.840.1.101.3.4.2.2", "SHA-384", DigestKind::Sha384},
      {"2.16.840.1.101.3.4.2.3", "SHA-512", DigestKind::Sha512},
      {"2.16.840.1.101.3.4.2.4", "SHA-224", std::nullopt},
      {"1.2.3.4", "1.2.3.4", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_algorithm_name(c.oid), c.name) << c.oid;
    EXPECT_EQ(digest_kind_of(c.oid), c.kind) << c.oid;
  }
}

TEST(NotDecoded, EachWithItsReason) {
  const Bytes signature = read_file("signature.der");
  ASSERT_FALSE(signature.empty());
  const struct {
    const char* name;
    Bytes bytes;
    const char* failure;
  } cases[] = {
      {"empty", {}, kNoBytes},
      {"text", {'M', 'Z', 0x90, 0}, kNotSignedData},
      {"a SEQUENCE that claims 64 KiB",
       {0x30, 0x83, 0x01, 0x00, 0x00, 0x02, 0x01, 0x01},
       kNotSignedData},
      {"zeros", Bytes(64, 0), kNotSignedData},
      {"the blob without its first byte", Bytes(signature.begin() + 1, signature.end()),
       kNotSignedData},
      {"PKCS#7 data", read_file("not_signed.der"), kNotSignedData},
      {"signed data without a signer", read_file("no_signer.der"), kNoSigner},
  };
  for (const auto& c : cases) {
    const SignatureSummary summary = decode(c.bytes);
    EXPECT_FALSE(summary.decoded) << c.name;
    EXPECT_EQ(summary.failure, c.failure) << c.name;
    EXPECT_TRUE(summary.certificates.empty()) << c.name;
  }
  EXPECT_EQ(decode_signature(nullptr, 0).failure, kNoBytes);
  EXPECT_EQ(decode_signature(nullptr, 100).failure, kNoBytes);
  if (sizeof(std::size_t) > 4) {
    // Refused on its size alone: nothing is read.
    const std::size_t beyond_32_bits = static_cast<std::size_t>(0xFFFFFFFFu) + 1;
    EXPECT_EQ(decode_signature(signature.data(), beyond_32_bits).failure, kTooLarge);
  }
}

TEST(NotDecoded, TheBlobCutShortAtEveryLength) {
  const Bytes signature = read_file("signature.der");
  ASSERT_FALSE(signature.empty());
  for (std::size_t length = 1; length < signature.size(); ++length) {
    const SignatureSummary summary = decode(Bytes(signature.data(), signature.data() + length));
    EXPECT_FALSE(summary.decoded) << length;
    EXPECT_EQ(summary.failure, kNotSignedData) << length;
  }
}

// A changed byte may leave a blob that still decodes (one in a signature
// value, say) or not; either way a record comes back, with a reason when it
// did not decode.
TEST(Hostile, EveryByteChanged) {
  const Bytes signature = read_file("signature.der");
  ASSERT_FALSE(signature.empty());
  int decoded = 0;
  for (std::size_t at = 0; at < signature.size(); ++at) {
    for (int change : {0x01, 0x80, 0xFF}) {
      Bytes changed = signature;
      changed[at] = static_cast<std::uint8_t>(changed[at] ^ change);
      const SignatureSummary summary = decode(changed);
      if (summary.decoded) {
        ++decoded;
        EXPECT_TRUE(summary.failure.empty()) << at;
        EXPECT_LE(summary.certificates.size(), 2u) << at;
      } else {
        EXPECT_FALSE(summary.failure.empty()) << at;
      }
    }
  }
  // Most changes land in certificates and signature values and decode.
  EXPECT_GT(decoded, 0);
}

TEST(Hostile, GarbageThatStartsLikeDer) {
  std::uint32_t state = 7;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  for (int round = 0; round < 500; ++round) {
    Bytes bytes(static_cast<std::size_t>(round % 97 + 2));
    for (std::uint8_t& byte : bytes) byte = next();
    bytes[0] = 0x30;                                           // SEQUENCE
    bytes[1] = static_cast<std::uint8_t>(0x80 | (round % 5));  // a long length, of 0-4 bytes
    const SignatureSummary summary = decode(bytes);
    EXPECT_FALSE(summary.decoded) << round;
    EXPECT_FALSE(summary.failure.empty()) << round;
  }
}

}  // namespace
}  // namespace twinlens
