// The certificate table (directory entry 4): its WIN_CERTIFICATE entries and
// where each entry, its certificate and its padding lie in the file. Unlike
// every other directory entry, this one's "RVA" is a file offset: the table
// is not loaded, and lies outside the sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr std::size_t kCertificateHeaderSize = 8;
// Each entry is padded to a multiple of 8 bytes; the bytes from its end up
// to there are its padding.
inline constexpr std::size_t kCertificateAlignment = 8;
// A signed file holds one entry (further signatures nest inside the first);
// a table that goes on past this many is read this far and said to be so.
inline constexpr std::size_t kMaxCertificates = 1024;

struct WinCertificate {
  std::uint32_t dwLength = 0;
  std::uint16_t wRevision = 0;
  std::uint16_t wCertificateType = 0;
};

template <class Record, class Visit>
constexpr void visit_fields_of_win_certificate(Record& r, Visit&& visit) {
  visit("dwLength", r.dwLength);
  visit("wRevision", r.wRevision);
  visit("wCertificateType", r.wCertificateType);
}

// "REVISION_1_0" and "REVISION_2_0" (wintrust.h's WIN_CERT_REVISION_*), or
// "unknown".
const char* certificate_revision_name(std::uint16_t revision);
// "X509", "PKCS_SIGNED_DATA", "RESERVED_1", "TS_STACK_SIGNED" (its
// WIN_CERT_TYPE_*), or "unknown".
const char* certificate_type_name(std::uint16_t type);

struct CertificateEntry {
  WinCertificate fields;
  const char* revision_name = "unknown";
  const char* type_name = "unknown";
  FileSpan span;         // dwLength bytes from the entry's start
  FileSpan certificate;  // the bytes after the 8-byte header
  // From the entry's end to its length's next multiple of 8, within the
  // table. Signing tools (osslsigncode, for one) count the padding into
  // dwLength: the certificate then ends in zeros, and this is empty.
  FileSpan padding;
  // Whether the padding is all zero bytes, as a signer writes it. Other
  // bytes there are not part of any signature: data put there stays hidden
  // from a check of the signature.
  bool padding_zero = true;
};

struct CertificateTableReading {
  bool present = false;  // the file has a certificate table entry
  FileSpan table;        // what the file holds of the table
  // The zero bytes (at most 7) right before the table, after the sections'
  // raw data, that a signer wrote to put the table at a multiple of 8: part
  // of the signing, not of the build. Empty when there are none. In a file
  // without a table, the zeros a removed signature left at its end.
  FileSpan alignment;
  std::vector<CertificateEntry> entries;
  // The table's bytes after the last entry that could be read: no entry's,
  // so no signature covers them, and data smuggled into a signed file sits
  // exactly there. Empty when the entries fill the table.
  FileSpan after_entries;
  std::vector<std::string> notes;
};

CertificateTableReading read_certificate_table(const Image& image);

}  // namespace twinlens
