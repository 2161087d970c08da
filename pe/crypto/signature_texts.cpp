/*
 * Builds, in one place, every text the decoders report: failure records, RFC 4514 names, hex
 * serial numbers, digest names and UTC times. Each platform's decoder only collects raw parts
 * (OIDs, bytes, a sign and magnitude, calendar fields) and hands them here. Names go through
 * name_text, which takes short names from kShortNames and escapes values with escape_name_value.
 * Serials go through serial_text, directly or after two's-complement conversion. Digest OIDs are
 * looked up in kDigestAlgorithms, which also decides which algorithms the signer check accepts.
 */
#include "pe/crypto/signature_texts.h"

#include <cstdio>

#include "pe/crypto/signature.h"

namespace twinlens {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Upper-case, high nibble first: 0x3C gives "3C".
void append_hex(std::string& text, std::uint8_t byte) {
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0x0F];
}

// The short names OpenSSL prints for the attribute types that certificates
// use, Authenticode's EV certificates among them (jurisdiction*).
struct ShortName {
  const char* oid;
  const char* name;
};
// An OID not in this table is written in dotted form.
constexpr ShortName kShortNames[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "serialNumber"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.9", "street"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "title"},
    {"2.5.4.13", "description"},
    {"2.5.4.15", "businessCategory"},
    {"2.5.4.17", "postalCode"},
    {"2.5.4.42", "GN"},
    {"2.5.4.43", "initials"},
    {"2.5.4.46", "dnQualifier"},
    {"2.5.4.65", "pseudonym"},
    {"2.5.4.97", "organizationIdentifier"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.2.840.113549.1.9.1", "emailAddress"},
    {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
    {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"},
    {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
};

std::string type_text(const std::string& oid) {
  for (const ShortName& known : kShortNames) {
    if (oid == known.oid) return known.name;
  }
  return oid;
}

}  // namespace

const char* blob_size_failure(const std::uint8_t* der, std::size_t size) {
  if (der == nullptr || size == 0) return kNoBytes;
  if (size > 0xFFFFFFFFu) return kTooLarge;
  return nullptr;
}

SignatureSummary not_decoded(const char* reason) {
  SignatureSummary summary;
  summary.failure = reason;
  return summary;
}

std::string escape_name_value(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes and DEL become a backslash and two hex digits: a newline gives "\0A".
    if (byte < 0x20 || byte == 0x7F) {
      text += '\\';
      append_hex(text, byte);
      continue;
    }
    const bool special =
        c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';';
    const bool first_special = i == 0 && (c == '#' || c == ' ');
    const bool last_special = i + 1 == value.size() && c == ' ';
    if (special || first_special || last_special) text += '\\';
    text += c;
  }
  return text;
}

std::string name_text(const std::vector<NameAttribute>& attributes) {
  std::string text;
  // Attributes are stored in encoding order and written from last to first: [C=DE, O=X, CN=Y]
  // gives "CN=Y,O=X,C=DE".
  for (std::size_t i = attributes.size(); i-- > 0;) {
    const NameAttribute& attribute = attributes[i];
    text += type_text(attribute.type);
    text += '=';
    if (attribute.is_text) {
      text += escape_name_value(attribute.value);
    } else {
      text += '#';
      for (char byte : attribute.value) append_hex(text, static_cast<std::uint8_t>(byte));
    }
    // The separator comes before attribute i-1 and depends on whether attribute i continues the
    // same RDN as i-1.
    if (i > 0) text += attribute.same_rdn_as_previous ? '+' : ',';
  }
  return text;
}

std::string serial_text(bool negative, const std::vector<std::uint8_t>& magnitude) {
  std::size_t first = 0;
  while (first < magnitude.size() && magnitude[first] == 0) ++first;
  // An empty or all-zero magnitude gives "00" with no sign, even when negative is set.
  if (first == magnitude.size()) return "00";
  std::string text = negative ? "-" : "";
  for (std::size_t i = first; i < magnitude.size(); ++i) append_hex(text, magnitude[i]);
  return text;
}

std::string serial_text_of_twos_complement(const std::vector<std::uint8_t>& bytes) {
  // Bytes that are empty or have a clear top bit are already the magnitude.
  if (bytes.empty() || (bytes[0] & 0x80) == 0) return serial_text(false, bytes);
  // Negative: the magnitude is the bytes inverted, plus one.
  std::vector<std::uint8_t> magnitude(bytes.size());
  unsigned carry = 1;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    // Inverts each byte from the last and adds the carry: {FF, 38} gives {00, C8}, written "-C8",
    // which is -200.
    const unsigned sum = static_cast<std::uint8_t>(~bytes[i]) + carry;
    magnitude[i] = static_cast<std::uint8_t>(sum & 0xFF);
    carry = sum >> 8;
  }
  return serial_text(true, magnitude);
}

namespace {

struct DigestAlgorithm {
  const char* oid;
  const char* name;
  // No kind means the algorithm has a name for display, but check_signer reports UnknownAlgorithm
  // for it.
  std::optional<DigestKind> kind;
};
constexpr DigestAlgorithm kDigestAlgorithms[] = {
    {"1.2.840.113549.2.5", "MD5", DigestKind::Md5},
    {"1.3.14.3.2.26", "SHA-1", DigestKind::Sha1},
    {"2.16.840.1.101.3.4.2.1", "SHA-256", DigestKind::Sha256},
    {"2.16.840.1.101.3.4.2.2", "SHA-384", DigestKind::Sha384},
    {"2.16.840.1.101.3.4.2.3", "SHA-512", DigestKind::Sha512},
    {"2.16.840.1.101.3.4.2.4", "SHA-224", std::nullopt},
};

const DigestAlgorithm* digest_algorithm(const std::string& oid) {
  for (const DigestAlgorithm& algorithm : kDigestAlgorithms) {
    if (oid == algorithm.oid) return &algorithm;
  }
  return nullptr;
}

}  // namespace

std::string digest_algorithm_name(const std::string& oid) {
  const DigestAlgorithm* algorithm = digest_algorithm(oid);
  return algorithm ? algorithm->name : oid;
}

std::optional<DigestKind> digest_kind_of(const std::string& oid) {
  const DigestAlgorithm* algorithm = digest_algorithm(oid);
  // nullopt both for an unknown OID and for a listed one without a kind.
  return algorithm ? algorithm->kind : std::nullopt;
}

std::string utc_text(int year, int month, int day, int hour, int minute, int second) {
  // 40 bytes fit the format even with out-of-range field widths, and snprintf cuts anything
  // longer.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", year, month, day, hour,
                minute, second);
  return text;
}

}  // namespace twinlens
