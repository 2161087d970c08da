#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <climits>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe/crypto/digest.h"
#include "pe/crypto/signature.h"
#include "pe/crypto/signature_texts.h"

namespace twinlens {

namespace {

template <auto free_function>
struct Free {
  template <typename T>
  void operator()(T* pointer) const {
    free_function(pointer);
  }
};
void free_buffer(void* pointer) {
  OPENSSL_free(pointer);
}
using Pkcs7 = std::unique_ptr<PKCS7, Free<PKCS7_free>>;
using SignerInfo = std::unique_ptr<PKCS7_SIGNER_INFO, Free<PKCS7_SIGNER_INFO_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Free<BN_free>>;
using Buffer = std::unique_ptr<unsigned char, Free<free_buffer>>;

// A failed d2i leaves its reasons in the thread's error queue; nothing here
// reads them, and they would confuse whoever reads the queue next.
struct ClearErrorsOnExit {
  ~ClearErrorsOnExit() { ERR_clear_error(); }
};

std::string oid_text(const ASN1_OBJECT* object) {
  char text[128];
  const int length = OBJ_obj2txt(text, sizeof text, object, 1);
  if (length <= 0) return {};
  if (static_cast<std::size_t>(length) < sizeof text) return text;
  // A longer OID than any real one: ask again with room for it.
  std::string long_text(static_cast<std::size_t>(length) + 1, '\0');
  OBJ_obj2txt(long_text.data(), length + 1, object, 1);
  long_text.resize(static_cast<std::size_t>(length));
  return long_text;
}

std::string bytes_of(const ASN1_STRING* string) {
  const unsigned char* data = ASN1_STRING_get0_data(string);
  const int length = ASN1_STRING_length(string);
  if (data == nullptr || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

std::string name_of(const X509_NAME* name) {
  std::vector<NameAttribute> attributes;
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    NameAttribute attribute;
    attribute.type = oid_text(X509_NAME_ENTRY_get_object(entry));
    attribute.same_rdn_as_previous =
        i > 0 &&
        X509_NAME_ENTRY_set(entry) == X509_NAME_ENTRY_set(X509_NAME_get_entry(name, i - 1));
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    const Buffer owned(utf8);
    if (length >= 0) {
      attribute.value.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    } else {
      attribute.is_text = false;
      attribute.value = bytes_of(value);
    }
    attributes.push_back(std::move(attribute));
  }
  return name_text(attributes);
}

std::string serial_of(const ASN1_INTEGER* serial) {
  const BigNumber number(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!number) return {};
  std::vector<std::uint8_t> magnitude(static_cast<std::size_t>(BN_num_bytes(number.get())));
  BN_bn2bin(number.get(), magnitude.data());
  return serial_text(BN_is_negative(number.get()) != 0, magnitude);
}

std::string time_of(const ASN1_TIME* time) {
  // ASN1_TIME_to_tm takes a null time as "now".
  std::tm calendar{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &calendar) != 1) return {};
  return utc_text(calendar.tm_year + 1900, calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour,
                  calendar.tm_min, calendar.tm_sec);
}

std::optional<std::string> signed_signing_time(const PKCS7_SIGNER_INFO* signer) {
  const ASN1_TYPE* value = PKCS7_get_signed_attribute(signer, NID_pkcs9_signingTime);
  if (value == nullptr) return std::nullopt;
  if (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME) return std::nullopt;
  std::string text = time_of(value->value.utctime);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> signing_time(PKCS7_SIGNER_INFO* signer) {
  if (auto time = signed_signing_time(signer)) return time;
  const ASN1_TYPE* countersignature = PKCS7_get_attribute(signer, NID_pkcs9_countersignature);
  if (countersignature == nullptr || countersignature->type != V_ASN1_SEQUENCE) {
    return std::nullopt;
  }
  // The attribute's value is the countersigner's SignerInfo, whole.
  const ASN1_STRING* encoded = countersignature->value.sequence;
  const unsigned char* next = ASN1_STRING_get0_data(encoded);
  const SignerInfo countersigner(
      d2i_PKCS7_SIGNER_INFO(nullptr, &next, ASN1_STRING_length(encoded)));
  if (!countersigner) return std::nullopt;
  return signed_signing_time(countersigner.get());
}

CertificateSummary certificate_summary(X509* certificate) {
  CertificateSummary summary;
  summary.subject = name_of(X509_get_subject_name(certificate));
  summary.issuer = name_of(X509_get_issuer_name(certificate));
  summary.serial_number = serial_of(X509_get0_serialNumber(certificate));
  summary.not_before = time_of(X509_get0_notBefore(certificate));
  summary.not_after = time_of(X509_get0_notAfter(certificate));
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  const Buffer owned(der);
  if (length > 0) {
    summary.sha256 = to_hex(digest_of(DigestKind::Sha256, der, static_cast<std::size_t>(length)));
  }
  return summary;
}

}  // namespace

SignatureSummary decode_signature(const std::uint8_t* der, std::size_t size) {
  if (const char* failure = blob_size_failure(der, size)) return not_decoded(failure);
  if (size > static_cast<std::size_t>(LONG_MAX)) return not_decoded(kTooLarge);
  const ClearErrorsOnExit clear_errors;

  const unsigned char* next = der;
  const Pkcs7 message(d2i_PKCS7(nullptr, &next, static_cast<long>(size)));
  if (!message || !PKCS7_type_is_signed(message.get()) || message->d.sign == nullptr) {
    return not_decoded(kNotSignedData);
  }
  const PKCS7_SIGNED* signed_data = message->d.sign;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message.get());
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return not_decoded(kNoSigner);

  SignatureSummary summary;
  summary.decoded = true;
  if (signed_data->contents != nullptr)
    summary.content_type = oid_text(signed_data->contents->type);

  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  const PKCS7_ISSUER_AND_SERIAL* id = signer->issuer_and_serial;
  summary.signer.issuer = name_of(id->issuer);
  summary.signer.serial_number = serial_of(id->serial);
  summary.signer.digest_algorithm = oid_text(signer->digest_alg->algorithm);
  summary.signer.signing_time = signing_time(signer);

  STACK_OF(X509)* certificates = signed_data->cert;
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    summary.certificates.push_back(certificate_summary(sk_X509_value(certificates, i)));
  }
  if (certificates != nullptr) {
    if (X509* own = X509_find_by_issuer_and_serial(certificates, id->issuer, id->serial)) {
      summary.signer.subject = name_of(X509_get_subject_name(own));
    }
  }
  return summary;
}

}  // namespace twinlens
