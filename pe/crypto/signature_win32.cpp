#include <windows.h>
// After windows.h, which they need.
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe/crypto/digest.h"
#include "pe/crypto/signature.h"
#include "pe/crypto/signature_texts.h"
#include "pe/wide_text.h"

namespace twinlens {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct MessageClose {
  void operator()(void* message) const { CryptMsgClose(message); }
};
struct StoreClose {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
struct LocalMemoryFree {
  void operator()(void* memory) const { LocalFree(memory); }
};
using Message = std::unique_ptr<void, MessageClose>;
using Store = std::unique_ptr<void, StoreClose>;
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// A structure CryptDecodeObjectEx made, freed with LocalFree.
template <typename T>
using Decoded = std::unique_ptr<T, LocalMemoryFree>;

template <typename T>
Decoded<T> decode(const char* structure, const BYTE* data, DWORD size) {
  void* decoded = nullptr;
  DWORD decoded_size = 0;
  if (!CryptDecodeObjectEx(kEncoding, structure, data, size, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           &decoded, &decoded_size)) {
    return nullptr;
  }
  return Decoded<T>(static_cast<T*>(decoded));
}

// A parameter of the message in a buffer of its own; empty when it has none.
std::vector<BYTE> message_parameter(HCRYPTMSG message, DWORD parameter, DWORD index) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, parameter, index, nullptr, &size) || size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!CryptMsgGetParam(message, parameter, index, buffer.data(), &size)) return {};
  buffer.resize(size);
  return buffer;
}

bool message_number(HCRYPTMSG message, DWORD parameter, DWORD& number) {
  DWORD size = sizeof number;
  return CryptMsgGetParam(message, parameter, 0, &number, &size) && size == sizeof number;
}

std::string name_of(const CERT_NAME_BLOB& name) {
  // The Unicode form gives every string type's value as UTF-16.
  const auto info = decode<CERT_NAME_INFO>(X509_UNICODE_NAME, name.pbData, name.cbData);
  if (!info) return {};
  std::vector<NameAttribute> attributes;
  for (DWORD r = 0; r < info->cRDN; ++r) {
    const CERT_RDN& rdn = info->rgRDN[r];
    for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
      const CERT_RDN_ATTR& value = rdn.rgRDNAttr[a];
      NameAttribute attribute;
      attribute.type = value.pszObjId != nullptr ? value.pszObjId : "";
      attribute.same_rdn_as_previous = a > 0;
      const auto* bytes = reinterpret_cast<const char*>(value.Value.pbData);
      if (value.dwValueType == CERT_RDN_ENCODED_BLOB ||
          value.dwValueType == CERT_RDN_OCTET_STRING) {
        attribute.is_text = false;
        attribute.value.assign(bytes, value.Value.cbData);
      } else {
        std::wstring_view text(reinterpret_cast<const wchar_t*>(bytes),
                               value.Value.cbData / sizeof(wchar_t));
        // Wine counts a UTF8String's terminating NUL in cbData; no NUL
        // ends a name's text.
        while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
        attribute.value = wide_to_utf8(text);
      }
      attributes.push_back(std::move(attribute));
    }
  }
  return name_text(attributes);
}

std::string serial_of(const CRYPT_INTEGER_BLOB& serial) {
  // Crypt32 keeps the INTEGER's bytes little-endian.
  std::vector<std::uint8_t> bytes(serial.pbData, serial.pbData + serial.cbData);
  std::reverse(bytes.begin(), bytes.end());
  return serial_text_of_twos_complement(bytes);
}

std::string time_of(const FILETIME& time) {
  SYSTEMTIME calendar{};
  if (!FileTimeToSystemTime(&time, &calendar)) return {};
  return utc_text(calendar.wYear, calendar.wMonth, calendar.wDay, calendar.wHour, calendar.wMinute,
                  calendar.wSecond);
}

// The first attribute of the type, as OpenSSL's lookup takes it; null when
// it has no value.
const CRYPT_ATTRIBUTE* find_attribute(const CRYPT_ATTRIBUTES& attributes, const char* oid) {
  for (DWORD i = 0; i < attributes.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[i];
    if (attribute.pszObjId != nullptr && std::strcmp(attribute.pszObjId, oid) == 0) {
      return attribute.cValue > 0 ? &attribute : nullptr;
    }
  }
  return nullptr;
}

std::optional<std::string> signed_signing_time(const CMSG_SIGNER_INFO& signer) {
  const CRYPT_ATTRIBUTE* attribute = find_attribute(signer.AuthAttrs, szOID_RSA_signingTime);
  if (attribute == nullptr) return std::nullopt;
  FILETIME time{};
  DWORD size = sizeof time;
  const CRYPT_ATTR_BLOB& value = attribute->rgValue[0];
  // Either time type: signingTime is a GeneralizedTime from 2050 on, which
  // Wine's decoder for szOID_RSA_signingTime refuses.
  if (!CryptDecodeObjectEx(kEncoding, X509_CHOICE_OF_TIME, value.pbData, value.cbData, 0, nullptr,
                           &time, &size)) {
    return std::nullopt;
  }
  std::string text = time_of(time);
  if (text.empty()) return std::nullopt;
  return text;
}

CertificateSummary certificate_summary(const CERT_CONTEXT& certificate) {
  const CERT_INFO& info = *certificate.pCertInfo;
  CertificateSummary summary;
  summary.subject = name_of(info.Subject);
  summary.issuer = name_of(info.Issuer);
  summary.serial_number = serial_of(info.SerialNumber);
  summary.not_before = time_of(info.NotBefore);
  summary.not_after = time_of(info.NotAfter);
  summary.sha256 =
      to_hex(digest_of(DigestKind::Sha256, certificate.pbCertEncoded, certificate.cbCertEncoded));
  return summary;
}

// The certificate of the signer with this issuer and serial number in the
// message's certificates; null when they do not hold it.
Certificate certificate_of(HCRYPTMSG message, const CERT_NAME_BLOB& issuer,
                           const CRYPT_INTEGER_BLOB& serial) {
  const Store store(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message));
  if (!store) return nullptr;
  CERT_INFO wanted{};
  wanted.Issuer = issuer;
  wanted.SerialNumber = serial;
  return Certificate(CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_SUBJECT_CERT,
                                                &wanted, nullptr));
}

// A decoded message, or null when the bytes are not one.
Message open_message(const BYTE* data, DWORD size) {
  Message message(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!message || !CryptMsgUpdate(message.get(), data, size, TRUE)) return nullptr;
  return message;
}

// The message's first signer, in a buffer that holds what it points to.
std::vector<BYTE> first_signer(HCRYPTMSG message) {
  std::vector<BYTE> buffer = message_parameter(message, CMSG_SIGNER_INFO_PARAM, 0);
  if (buffer.size() < sizeof(CMSG_SIGNER_INFO)) buffer.clear();
  return buffer;
}

const CMSG_SIGNER_INFO& as_signer(const std::vector<BYTE>& buffer) {
  return *reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
}

// A SEQUENCE's elements, each its whole encoding.
Decoded<CRYPT_SEQUENCE_OF_ANY> elements_of(const BYTE* data, DWORD size) {
  return decode<CRYPT_SEQUENCE_OF_ANY>(X509_SEQUENCE_OF_ANY, data, size);
}

// The time and its authority from an RFC 3161 time-stamp token: a SignedData
// whose content is a TSTInfo, whose fifth element is genTime.
bool read_time_stamp_token(const CRYPT_ATTR_BLOB& token, SignerSummary& summary) {
  const Message message = open_message(token.pbData, token.cbData);
  if (!message) return false;
  std::vector<BYTE> content = message_parameter(message.get(), CMSG_CONTENT_PARAM, 0);
  // The content as its OCTET STRING, as Wine gives it, or already without.
  if (const auto octets = decode<CRYPT_DATA_BLOB>(X509_OCTET_STRING, content.data(),
                                                  static_cast<DWORD>(content.size()))) {
    content.assign(octets->pbData, octets->pbData + octets->cbData);
  }
  const auto info = elements_of(content.data(), static_cast<DWORD>(content.size()));
  if (!info || info->cValue < 5) return false;
  FILETIME time{};
  DWORD size = sizeof time;
  if (!CryptDecodeObjectEx(kEncoding, X509_CHOICE_OF_TIME, info->rgValue[4].pbData,
                           info->rgValue[4].cbData, 0, nullptr, &time, &size)) {
    return false;
  }
  std::string text = time_of(time);
  if (text.empty()) return false;
  summary.signing_time = std::move(text);
  summary.time_source = TimeSource::TimeStampToken;
  const std::vector<BYTE> authority = first_signer(message.get());
  if (!authority.empty()) {
    const CMSG_SIGNER_INFO& signer = as_signer(authority);
    if (const Certificate own = certificate_of(message.get(), signer.Issuer, signer.SerialNumber)) {
      summary.time_stamp_authority = name_of(own->pCertInfo->Subject);
    }
  }
  return true;
}

// A countersignature's signingTime, and its signer as the authority.
bool read_countersignature(HCRYPTMSG message, const CRYPT_ATTR_BLOB& value,
                           SignerSummary& summary) {
  // The attribute's value is the countersigner's SignerInfo, whole.
  const auto countersigner =
      decode<CMSG_SIGNER_INFO>(PKCS7_SIGNER_INFO, value.pbData, value.cbData);
  if (!countersigner) return false;
  std::optional<std::string> time = signed_signing_time(*countersigner);
  if (!time) return false;
  summary.signing_time = std::move(time);
  summary.time_source = TimeSource::Countersignature;
  if (const Certificate own =
          certificate_of(message, countersigner->Issuer, countersigner->SerialNumber)) {
    summary.time_stamp_authority = name_of(own->pCertInfo->Subject);
  }
  return true;
}

// The signer's unsigned attributes: the signing time of the first time
// stamp (a token before a countersignature), and the nested signatures'
// blobs.
void read_unsigned_attributes(HCRYPTMSG message, const CMSG_SIGNER_INFO& signer,
                              SignatureSummary& summary) {
  std::vector<const CRYPT_ATTR_BLOB*> tokens, countersignatures;
  for (DWORD i = 0; i < signer.UnauthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = signer.UnauthAttrs.rgAttr[i];
    if (attribute.pszObjId == nullptr) continue;
    for (DWORD v = 0; v < attribute.cValue; ++v) {
      const CRYPT_ATTR_BLOB& value = attribute.rgValue[v];
      if (std::strcmp(attribute.pszObjId, kNestedSignatureOid) == 0) {
        summary.nested.emplace_back(value.pbData, value.pbData + value.cbData);
      } else if (std::strcmp(attribute.pszObjId, kTimeStampTokenOid) == 0) {
        tokens.push_back(&value);
      } else if (std::strcmp(attribute.pszObjId, szOID_RSA_counterSign) == 0) {
        countersignatures.push_back(&value);
      }
    }
  }
  for (const CRYPT_ATTR_BLOB* token : tokens) {
    if (read_time_stamp_token(*token, summary.signer)) return;
  }
  for (const CRYPT_ATTR_BLOB* countersignature : countersignatures) {
    if (read_countersignature(message, *countersignature, summary.signer)) return;
  }
  if ((summary.signer.signing_time = signed_signing_time(signer))) {
    summary.signer.time_source = TimeSource::SignedAttribute;
  }
}

// SpcIndirectDataContent: the digest of the file the signer signed.
void read_indirect_data(const std::vector<BYTE>& content, SignatureSummary& summary) {
  const auto indirect = decode<SPC_INDIRECT_DATA_CONTENT>(
      SPC_INDIRECT_DATA_CONTENT_STRUCT, content.data(), static_cast<DWORD>(content.size()));
  if (!indirect) return;
  if (indirect->DigestAlgorithm.pszObjId != nullptr) {
    summary.file_digest_algorithm = indirect->DigestAlgorithm.pszObjId;
  }
  summary.file_digest.assign(indirect->Digest.pbData,
                             indirect->Digest.pbData + indirect->Digest.cbData);
}

// The bytes the signer's messageDigest attribute is the digest of: for
// content other than data, the contents of the content's encoding without
// its tag and length, which are its elements' encodings one after another.
std::vector<BYTE> signed_bytes(HCRYPTMSG message, const std::string& content_type) {
  const std::vector<BYTE> content = message_parameter(message, CMSG_CONTENT_PARAM, 0);
  if (content_type == szOID_RSA_data) return content;  // given without its OCTET STRING
  const auto elements = elements_of(content.data(), static_cast<DWORD>(content.size()));
  if (!elements) return {};
  std::vector<BYTE> bytes;
  for (DWORD i = 0; i < elements->cValue; ++i) {
    const CRYPT_DER_BLOB& element = elements->rgValue[i];
    bytes.insert(bytes.end(), element.pbData, element.pbData + element.cbData);
  }
  return bytes;
}

SignerCheck check_signer(HCRYPTMSG message, const CMSG_SIGNER_INFO& signer,
                         const CERT_CONTEXT* certificate, const std::string& content_type) {
  if (certificate == nullptr) return SignerCheck::NoCertificate;
  if (signer.AuthAttrs.cAttr == 0) return SignerCheck::NoSignedAttributes;
  const std::optional<DigestKind> kind =
      digest_kind_of(signer.HashAlgorithm.pszObjId ? signer.HashAlgorithm.pszObjId : "");
  if (!kind) return SignerCheck::UnknownAlgorithm;
  const std::vector<BYTE> content = signed_bytes(message, content_type);
  const CRYPT_ATTRIBUTE* attribute = find_attribute(signer.AuthAttrs, szOID_PKCS_9_MESSAGE_DIGEST);
  if (content.empty() || attribute == nullptr) return SignerCheck::ContentDigestDiffers;
  const auto claimed = decode<CRYPT_DATA_BLOB>(X509_OCTET_STRING, attribute->rgValue[0].pbData,
                                               attribute->rgValue[0].cbData);
  const std::vector<std::uint8_t> actual = digest_of(*kind, content.data(), content.size());
  if (!claimed || claimed->cbData != actual.size() ||
      std::memcmp(claimed->pbData, actual.data(), actual.size()) != 0) {
    return SignerCheck::ContentDigestDiffers;
  }
  // The signature over the signed attributes.
  CERT_INFO* info = certificate->pCertInfo;
  return CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, info)
             ? SignerCheck::Verified
             : SignerCheck::SignatureFails;
}

// How many bytes the blob's encoding takes: the ContentInfo's content, read
// in place, ends where the encoding ends.
std::size_t encoded_size_of(const BYTE* der, DWORD size) {
  void* decoded = nullptr;
  DWORD decoded_size = 0;
  if (!CryptDecodeObjectEx(kEncoding, PKCS_CONTENT_INFO, der, size,
                           CRYPT_DECODE_ALLOC_FLAG | CRYPT_DECODE_NOCOPY_FLAG, nullptr, &decoded,
                           &decoded_size)) {
    return size;
  }
  const Decoded<CRYPT_CONTENT_INFO> info(static_cast<CRYPT_CONTENT_INFO*>(decoded));
  const BYTE* end = info->Content.pbData + info->Content.cbData;
  if (info->Content.pbData < der || end > der + size) return size;
  return static_cast<std::size_t>(end - der);
}

}  // namespace

SignatureSummary decode_signature(const std::uint8_t* der, std::size_t size) {
  if (const char* failure = blob_size_failure(der, size)) return not_decoded(failure);

  // Type 0: the message says its type itself, checked below.
  const Message message = open_message(der, static_cast<DWORD>(size));
  DWORD type = 0;
  if (!message || !message_number(message.get(), CMSG_TYPE_PARAM, type) || type != CMSG_SIGNED) {
    return not_decoded(kNotSignedData);
  }
  DWORD signer_count = 0;
  if (!message_number(message.get(), CMSG_SIGNER_COUNT_PARAM, signer_count) || signer_count < 1) {
    return not_decoded(kNoSigner);
  }
  const std::vector<BYTE> signer_buffer = first_signer(message.get());
  if (signer_buffer.empty()) return not_decoded(kNotSignedData);
  const CMSG_SIGNER_INFO& signer = as_signer(signer_buffer);

  SignatureSummary summary;
  summary.decoded = true;
  summary.encoded_size = encoded_size_of(der, static_cast<DWORD>(size));
  const std::vector<BYTE> content_type =
      message_parameter(message.get(), CMSG_INNER_CONTENT_TYPE_PARAM, 0);
  if (!content_type.empty()) {
    const auto* text = reinterpret_cast<const char*>(content_type.data());
    summary.content_type.assign(text, strnlen(text, content_type.size()));
  }
  if (summary.content_type == kSpcIndirectDataOid) {
    read_indirect_data(message_parameter(message.get(), CMSG_CONTENT_PARAM, 0), summary);
  }
  summary.signer.issuer = name_of(signer.Issuer);
  summary.signer.serial_number = serial_of(signer.SerialNumber);
  if (signer.HashAlgorithm.pszObjId != nullptr) {
    summary.signer.digest_algorithm = signer.HashAlgorithm.pszObjId;
  }

  // The certificates in the blob's order, which a store would not keep.
  DWORD certificate_count = 0;
  if (!message_number(message.get(), CMSG_CERT_COUNT_PARAM, certificate_count)) {
    certificate_count = 0;
  }
  for (DWORD i = 0; i < certificate_count; ++i) {
    const std::vector<BYTE> encoded = message_parameter(message.get(), CMSG_CERT_PARAM, i);
    const Certificate certificate(CertCreateCertificateContext(X509_ASN_ENCODING, encoded.data(),
                                                               static_cast<DWORD>(encoded.size())));
    // OpenSSL refuses a blob with a certificate it cannot decode; so here.
    if (!certificate) return not_decoded(kNotSignedData);
    summary.certificates.push_back(certificate_summary(*certificate));
  }
  read_unsigned_attributes(message.get(), signer, summary);
  const Certificate own = certificate_of(message.get(), signer.Issuer, signer.SerialNumber);
  if (own) summary.signer.subject = name_of(own->pCertInfo->Subject);
  summary.signer.check = check_signer(message.get(), signer, own.get(), summary.content_type);
  return summary;
}

}  // namespace twinlens
