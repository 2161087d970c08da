// Decoding an Authenticode signature: the PKCS#7 SignedData blob that
// follows a WIN_CERTIFICATE's 8-byte header in a PE file's certificate
// table. The caller cuts the blob out; decoding reads only those bytes, with
// the platform's own decoder (OpenSSL's libcrypto on Linux, Crypt32 on
// Windows), and both builds give the same record for the same blob. Nothing
// is verified: the record says what the blob claims, not whether to trust it.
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

struct SignerSummary {
  // Of the signer's certificate, found in the blob by issuer and serial
  // number; empty when the blob does not hold it.
  std::string subject;
  std::string issuer;
  std::string serial_number;
  std::string digest_algorithm;  // dotted OID: "2.16.840.1.101.3.4.2.1" is SHA-256
  // The signed attributes' signingTime, or else the first countersignature's
  // (where older time stamps put it); absent when neither has one.
  std::optional<std::string> signing_time;
};

struct SignatureSummary {
  bool decoded = false;
  std::string failure;  // why not, when not decoded: "not PKCS#7 signed data", ...
  // The signed content's type, dotted: "1.3.6.1.4.1.311.2.1.4" for
  // Authenticode's SpcIndirectDataContent.
  std::string content_type;
  SignerSummary signer;                          // the first signer; Authenticode has exactly one
  std::vector<CertificateSummary> certificates;  // in the blob's order
};

// Decodes the `size` bytes at `der` and never reads past them. Any bytes are
// safe to give: what does not decode is reported in `failure`. Bytes after
// the blob's end (a WIN_CERTIFICATE pads it to 8 bytes) are ignored.
SignatureSummary decode_signature(const std::uint8_t* der, std::size_t size);

}  // namespace twinlens
