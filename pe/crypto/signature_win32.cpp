#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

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

std::optional<std::string> signing_time(const CMSG_SIGNER_INFO& signer) {
  if (auto time = signed_signing_time(signer)) return time;
  const CRYPT_ATTRIBUTE* attribute = find_attribute(signer.UnauthAttrs, szOID_RSA_counterSign);
  if (attribute == nullptr) return std::nullopt;
  // The attribute's value is the countersigner's SignerInfo, whole.
  const CRYPT_ATTR_BLOB& value = attribute->rgValue[0];
  const auto countersigner =
      decode<CMSG_SIGNER_INFO>(PKCS7_SIGNER_INFO, value.pbData, value.cbData);
  if (!countersigner) return std::nullopt;
  return signed_signing_time(*countersigner);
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

}  // namespace

SignatureSummary decode_signature(const std::uint8_t* der, std::size_t size) {
  if (const char* failure = blob_size_failure(der, size)) return not_decoded(failure);

  // Type 0: the message says its type itself, checked below.
  const Message message(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!message) return not_decoded(kNotSignedData);
  DWORD type = 0;
  if (!CryptMsgUpdate(message.get(), der, static_cast<DWORD>(size), TRUE) ||
      !message_number(message.get(), CMSG_TYPE_PARAM, type) || type != CMSG_SIGNED) {
    return not_decoded(kNotSignedData);
  }
  DWORD signer_count = 0;
  if (!message_number(message.get(), CMSG_SIGNER_COUNT_PARAM, signer_count) || signer_count < 1) {
    return not_decoded(kNoSigner);
  }
  const std::vector<BYTE> signer_buffer =
      message_parameter(message.get(), CMSG_SIGNER_INFO_PARAM, 0);
  if (signer_buffer.size() < sizeof(CMSG_SIGNER_INFO)) return not_decoded(kNotSignedData);
  const auto& signer = *reinterpret_cast<const CMSG_SIGNER_INFO*>(signer_buffer.data());

  SignatureSummary summary;
  summary.decoded = true;
  const std::vector<BYTE> content_type =
      message_parameter(message.get(), CMSG_INNER_CONTENT_TYPE_PARAM, 0);
  if (!content_type.empty()) {
    const auto* text = reinterpret_cast<const char*>(content_type.data());
    summary.content_type.assign(text, strnlen(text, content_type.size()));
  }
  summary.signer.issuer = name_of(signer.Issuer);
  summary.signer.serial_number = serial_of(signer.SerialNumber);
  if (signer.HashAlgorithm.pszObjId != nullptr) {
    summary.signer.digest_algorithm = signer.HashAlgorithm.pszObjId;
  }
  summary.signer.signing_time = signing_time(signer);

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

  const Store store(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message.get()));
  if (store) {
    CERT_INFO wanted{};
    wanted.Issuer = signer.Issuer;
    wanted.SerialNumber = signer.SerialNumber;
    const Certificate own(CertFindCertificateInStore(store.get(), kEncoding, 0,
                                                     CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
    if (own) summary.signer.subject = name_of(own->pCertInfo->Subject);
  }
  return summary;
}

}  // namespace twinlens
