// The texts of a decoded signature, made here once from what each
// platform's decoder gives, so that both builds write the same text for the
// same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/crypto/digest.h"

namespace twinlens {

// Why a blob did not decode; the same phrases in both builds.
inline constexpr const char* kNoBytes = "no bytes";
inline constexpr const char* kTooLarge = "larger than a certificate table can hold";
inline constexpr const char* kNotSignedData = "not PKCS#7 signed data";
inline constexpr const char* kNoSigner = "no signer";

// What both builds check before decoding: kNoBytes, kTooLarge (the table's
// sizes are 32-bit), or nullptr when the size is fine.
const char* blob_size_failure(const std::uint8_t* der, std::size_t size);

struct SignatureSummary;
// The record of a blob that did not decode, for one of the reasons above.
SignatureSummary not_decoded(const char* reason);

// One attribute of a distinguished name, in the order of its encoding.
struct NameAttribute {
  std::string type;  // dotted OID
  // UTF-8 when `is_text`; otherwise the value's bytes as the platform gives
  // them (a type that is not a string, which RFC 4514 writes as #hex).
  std::string value;
  bool is_text = true;
  bool same_rdn_as_previous = false;  // a multi-valued RDN's second and later attributes
};

// The name as RFC 4514 writes it: the attributes last to first, "," between
// RDNs and "+" within one, short names for the usual types (CN, O, OU, C,
// L, ST, emailAddress, ...) and the dotted OID for others, values escaped.
// Non-ASCII text stays UTF-8; control characters are written as \XX. This
// is the text `openssl x509 -nameopt RFC2253,-esc_msb` prints.
std::string name_text(const std::vector<NameAttribute>& attributes);

// A value escaped as RFC 4514 asks (and control characters as \XX).
std::string escape_name_value(std::string_view value);

// An INTEGER's magnitude, big-endian, as upper-case hex: leading zero bytes
// dropped, at least "00", "-" first when negative. What `openssl x509
// -serial` prints.
std::string serial_text(bool negative, const std::vector<std::uint8_t>& magnitude);
// The same from the INTEGER's two's complement bytes, big-endian.
std::string serial_text_of_twos_complement(const std::vector<std::uint8_t>& bytes);

// A digest algorithm's name ("SHA-256") by its dotted OID, or the OID
// itself when it is none of the ones signatures use.
std::string digest_algorithm_name(const std::string& oid);
// The digest kind of that OID, where the platform's digests have it.
std::optional<DigestKind> digest_kind_of(const std::string& oid);

// The OIDs Authenticode puts in a signer's unsigned attributes.
inline constexpr const char* kNestedSignatureOid = "1.3.6.1.4.1.311.2.4.1";
inline constexpr const char* kTimeStampTokenOid = "1.3.6.1.4.1.311.3.3.1";
inline constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";

// "YYYY-MM-DD HH:MM:SS UTC".
std::string utc_text(int year, int month, int day, int hour, int minute, int second);

}  // namespace twinlens
