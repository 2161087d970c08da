// Every signature of a file, as Windows checks them: each PKCS#7 entry of
// the certificate table and the signatures nested in it, each held against
// the file's Authenticode digest in its own digest algorithm. What is
// checked is integrity (the file is the one that was signed, and the signer's
// signature holds), not trust: no chain to a root is built.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pe/crypto/signature.h"
#include "pe/image/certificate_table.h"
#include "pe/image/image.h"

namespace twinlens {

// Windows nests signatures one level deep (a SHA-1 signature beside a
// SHA-256 one); deeper nesting is read this far, and said to be so.
inline constexpr std::size_t kMaxSignatureDepth = 8;
// Each signature is decoded and its certificates digested: a table of
// 1,024 entries each nesting dozens would take that many decodings.
inline constexpr std::size_t kMaxSignatures = 64;

enum class DigestVerdict {
  Matches,       // the digest the signer signed is the file's
  DoesNotMatch,  // the file changed after it was signed
  NotChecked,    // see the signature's digest_note
};

struct FileSignature {
  std::size_t entry = 0;                 // its certificate entry's index
  std::optional<std::size_t> nested_in;  // the index of the signature it is nested in
  SignatureSummary summary;
  DigestVerdict digest = DigestVerdict::NotChecked;
  std::string digest_note;  // why not checked: "not decoded", "digest algorithm 1.2.3 unknown"
  // The file's Authenticode digest in the signature's algorithm, lower-case
  // hex; empty when not computed.
  std::string file_digest;
  // The bytes of its entry after the blob's encoding; and whether they are
  // padding (zeros, fewer than 8), not data hidden behind the signature.
  // Only for a signature of its own entry.
  FileSpan after_blob;
  bool after_blob_is_padding = true;
};

struct SignaturesReading {
  std::vector<FileSignature> signatures;  // each entry's, then those nested in it, depth first
  // The file's Authenticode digest in SHA-256, lower-case hex, signed or
  // not; empty when the file could not be read whole.
  std::string authenticode_sha256;
  std::vector<std::string> notes;

  // Signatures whose digest does not match the file.
  std::size_t mismatches() const;
};

SignaturesReading read_signatures(const Image& image, const CertificateTableReading& table);

// "matches", "does not match: the file changed after it was signed", "not
// checked: ...".
std::string digest_verdict_text(const FileSignature& signature);
// The verdict as a word for machine formats: "matches", "does-not-match",
// "not-checked".
const char* digest_verdict_word(DigestVerdict verdict);
// What the check of the signer's signature found, for people.
const char* signer_check_text(SignerCheck check);
// "RFC 3161 time stamp", "countersignature", "the signer's own signingTime".
const char* time_source_text(TimeSource source);

}  // namespace twinlens
