// Decoding an Authenticode signature: the PKCS#7 SignedData blob that
// follows a WIN_CERTIFICATE's 8-byte header in a PE file's certificate
// table. The caller cuts the blob out; decoding reads only those bytes, with
// the platform's own decoder (OpenSSL's libcrypto on Linux, Crypt32 on
// Windows), and both builds give the same record for the same blob.
//
// What is checked is integrity, not trust: whether the signer's signature
// over its signed attributes verifies with the signer's certificate, and
// whether those attributes sign the content the blob holds. No chain to a
// root is built, and no certificate's validity or purpose is checked.
//
// Names are one text, most specific first as in RFC 4514:
// "CN=Test Signer,O=Twinlens Tests,C=DE" (see signature_texts.h). Times are
// UTC, "2023-11-14 22:13:20 UTC". Serial numbers are upper-case hex without
// separators, "1A2B3C4D5E6F".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twinlens {

struct CertificateSummary {
  std::string subject;
  std::string issuer;
  std::string serial_number;
  std::string sha256;  // of the certificate's DER encoding, lower-case hex
  std::string not_before;
  std::string not_after;
};

// Where a signing time comes from: an RFC 3161 time-stamp token or a
// countersignature (a time-stamping authority's word), or the signer's own
// signingTime attribute.
enum class TimeSource { None, TimeStampToken, Countersignature, SignedAttribute };

// The check of the signer's signature (see the top of this file).
enum class SignerCheck {
  Verified,              // the signed attributes sign the content, and the signature verifies
  ContentDigestDiffers,  // the messageDigest attribute is not the content's digest
  SignatureFails,        // the signature over the signed attributes does not verify
  NoCertificate,         // the blob does not hold the signer's certificate
  NoSignedAttributes,    // Authenticode signs attributes; these signers sign none
  UnknownAlgorithm,      // a digest or signature algorithm the platform does not give
};

struct SignerSummary {
  // Of the signer's certificate, found in the blob by issuer and serial
  // number; empty when the blob does not hold it.
  std::string subject;
  std::string issuer;
  std::string serial_number;
  std::string digest_algorithm;  // dotted OID: "2.16.840.1.101.3.4.2.1" is SHA-256
  // The time-stamp token's time, or else the countersignature's, or else
  // the signed attributes' signingTime; absent when none has one.
  std::optional<std::string> signing_time;
  TimeSource time_source = TimeSource::None;
  // The subject of the time-stamping authority's certificate, for a time
  // from a token or a countersignature; empty when the blob lacks it.
  std::string time_stamp_authority;
  SignerCheck check = SignerCheck::SignatureFails;
};

struct SignatureSummary {
  bool decoded = false;
  std::string failure;  // why not, when not decoded: "not PKCS#7 signed data", ...
  // How many of the given bytes the blob's encoding takes: the rest of a
  // certificate entry is no part of the signature.
  std::size_t encoded_size = 0;
  // The signed content's type, dotted: "1.3.6.1.4.1.311.2.1.4" for
  // Authenticode's SpcIndirectDataContent.
  std::string content_type;
  // SpcIndirectDataContent's digest of the file, and its algorithm (dotted);
  // empty when the content is not one.
  std::string file_digest_algorithm;
  std::vector<std::uint8_t> file_digest;
  SignerSummary signer;                          // the first signer; Authenticode has exactly one
  std::vector<CertificateSummary> certificates;  // in the blob's order
  // The blobs of the signatures nested in the signer's unsigned attributes
  // (1.3.6.1.4.1.311.2.4.1), in their order, undecoded: a caller decodes
  // them within its own limits.
  std::vector<std::vector<std::uint8_t>> nested;
};

// Decodes the `size` bytes at `der` and never reads past them. Any bytes are
// safe to give: what does not decode is reported in `failure`. Bytes after
// the blob's end (a WIN_CERTIFICATE pads it to 8 bytes) are ignored.
SignatureSummary decode_signature(const std::uint8_t* der, std::size_t size);

}  // namespace twinlens
