/*
 * Decodes the blob with OpenSSL's libcrypto. decode_signature parses the PKCS#7 once and records
 * the content type, and for SpcIndirectDataContent the file digest. It then records the first
 * signer's issuer, serial and digest algorithm, a summary of every certificate in the blob, the
 * signing time and nested blobs from the unsigned attributes, and finally the signer check. Each
 * text is built through signature_texts, so the Windows build can give the same one. libcrypto
 * objects sit in unique_ptrs whose deleters are the matching free functions, so every early return
 * releases them. Encoded spans point into the decoded message and must not outlive it.
 */
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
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

// A deleter type for unique_ptr that calls the given libcrypto free function; unique_ptr calls it
// only for a non-null pointer.
template <auto free_function>
struct Free {
  template <typename T>
  void operator()(T* pointer) const {
    free_function(pointer);
  }
};
// OPENSSL_free is a macro and cannot be a template argument, so this function stands in for it in
// Free.
void free_buffer(void* pointer) {
  OPENSSL_free(pointer);
}
using Pkcs7 = std::unique_ptr<PKCS7, Free<PKCS7_free>>;
using SignerInfo = std::unique_ptr<PKCS7_SIGNER_INFO, Free<PKCS7_SIGNER_INFO_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Free<BN_free>>;
using Buffer = std::unique_ptr<unsigned char, Free<free_buffer>>;
using Bio = std::unique_ptr<BIO, Free<BIO_free_all>>;
using TstInfo = std::unique_ptr<TS_TST_INFO, Free<TS_TST_INFO_free>>;
using DigestInfo = std::unique_ptr<X509_SIG, Free<X509_SIG_free>>;
// Frees the stack and every ASN1_TYPE in it, which is what d2i_ASN1_SEQUENCE_ANY allocated.
void free_any_sequence(ASN1_SEQUENCE_ANY* sequence) {
  sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free);
}
using AnySequence = std::unique_ptr<ASN1_SEQUENCE_ANY, Free<free_any_sequence>>;

// An encoding in the blob: where it starts and how long it is.
struct Encoded {
  const unsigned char* data = nullptr;
  // A long, the length type the d2i functions take, so spans pass to them without a cast.
  long size = 0;
};

// The whole encoding (tag, length and contents) of a SEQUENCE value.
Encoded sequence_of(const ASN1_TYPE* value) {
  // Anything other than a SEQUENCE gives {nullptr, 0}, and callers test data for null to skip such
  // values.
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) {
    return {};
  }
  return {ASN1_STRING_get0_data(value->value.sequence), ASN1_STRING_length(value->value.sequence)};
}

// A failed d2i leaves its reasons in the thread's error queue; nothing here
// reads them, and they would confuse whoever reads the queue next.
struct ClearErrorsOnExit {
  ~ClearErrorsOnExit() { ERR_clear_error(); }
};

// The flag 1 asks for the dotted numeric form, never a short name, so both builds compare the same
// text.
std::string oid_text(const ASN1_OBJECT* object) {
  char text[128];
  const int length = OBJ_obj2txt(text, sizeof text, object, 1);
  if (length <= 0) return {};
  // OBJ_obj2txt returns the full length without the NUL; a length of 128 or more means the text
  // was cut. For example, 130 gets a 131-byte string, is written again, and is resized to 130.
  if (static_cast<std::size_t>(length) < sizeof text) return text;
  // A longer OID than any real one: ask again with room for it.
  std::string long_text(static_cast<std::size_t>(length) + 1, '\0');
  OBJ_obj2txt(long_text.data(), length + 1, object, 1);
  long_text.resize(static_cast<std::size_t>(length));
  return long_text;
}

// The raw bytes of any ASN.1 string, with no conversion; empty for a null or zero-length string.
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
    // Entries with the same set index belong to one multi-valued RDN, which name_text joins with
    // "+".
    attribute.same_rdn_as_previous =
        i > 0 &&
        X509_NAME_ENTRY_set(entry) == X509_NAME_ENTRY_set(X509_NAME_get_entry(name, i - 1));
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    unsigned char* utf8 = nullptr;
    // A negative length means the value could not be made UTF-8; its raw bytes are then written as
    // #hex. owned frees the buffer on both paths.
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
  // The BIGNUM keeps the sign apart from the magnitude. A serial of zero has zero bytes, and
  // serial_text turns the empty magnitude into "00".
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
  // tm counts years from 1900 and months from 0: tm_year 123 and tm_mon 10 give 2023-11.
  return utc_text(calendar.tm_year + 1900, calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour,
                  calendar.tm_min, calendar.tm_sec);
}

std::optional<std::string> signed_signing_time(const PKCS7_SIGNER_INFO* signer) {
  const ASN1_TYPE* value = PKCS7_get_signed_attribute(signer, NID_pkcs9_signingTime);
  if (value == nullptr) return std::nullopt;
  // utctime is read for both types because the union member is an ASN1_TIME either way; any other
  // type counts as no time.
  if (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME) return std::nullopt;
  std::string text = time_of(value->value.utctime);
  if (text.empty()) return std::nullopt;
  return text;
}

X509* certificate_of(STACK_OF(X509) * certificates, const PKCS7_ISSUER_AND_SERIAL* id) {
  // A SignedData without a certificates field has a null stack, and then no certificate is found.
  if (certificates == nullptr || id == nullptr) return nullptr;
  return X509_find_by_issuer_and_serial(certificates, id->issuer, id->serial);
}

// The time and its authority from an RFC 3161 time-stamp token: a SignedData
// whose content is a TSTInfo.
bool read_time_stamp_token(Encoded token, SignerSummary& summary) {
  const unsigned char* next = token.data;
  const Pkcs7 message(d2i_PKCS7(nullptr, &next, token.size));
  // The token must itself be SignedData; PKCS7_to_TS_TST_INFO then decodes its content as a
  // TSTInfo.
  if (!message || !PKCS7_type_is_signed(message.get()) || message->d.sign == nullptr) return false;
  const TstInfo info(PKCS7_to_TS_TST_INFO(message.get()));
  if (!info) return false;
  // The time is set only when it converts, so a token with an unreadable genTime leaves the
  // summary untouched and lets the next source be tried.
  std::string time = time_of(TS_TST_INFO_get_time(info.get()));
  if (time.empty()) return false;
  summary.signing_time = std::move(time);
  summary.time_source = TimeSource::TimeStampToken;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message.get());
  if (sk_PKCS7_SIGNER_INFO_num(signers) > 0) {
    const PKCS7_SIGNER_INFO* authority = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    // The authority's certificate is looked up in the token's own certificates, not the outer
    // blob's.
    if (X509* own = certificate_of(message->d.sign->cert, authority->issuer_and_serial)) {
      summary.time_stamp_authority = name_of(X509_get_subject_name(own));
    }
  }
  return true;
}

// A countersignature's signingTime, and its signer as the authority.
bool read_countersignature(Encoded countersignature, STACK_OF(X509) * certificates,
                           SignerSummary& summary) {
  const unsigned char* next = countersignature.data;
  // The attribute's value is the countersigner's whole SignerInfo.
  const SignerInfo countersigner(d2i_PKCS7_SIGNER_INFO(nullptr, &next, countersignature.size));
  if (!countersigner) return false;
  std::optional<std::string> time = signed_signing_time(countersigner.get());
  if (!time) return false;
  summary.signing_time = std::move(time);
  summary.time_source = TimeSource::Countersignature;
  // The countersigner's certificate comes from the outer blob's certificates, passed in by the
  // caller.
  if (X509* own = certificate_of(certificates, countersigner->issuer_and_serial)) {
    summary.time_stamp_authority = name_of(X509_get_subject_name(own));
  }
  return true;
}

// The signer's unsigned attributes: the signing time of the first time
// stamp (a token before a countersignature, as Windows reads them), and the
// nested signatures' blobs.
void read_unsigned_attributes(PKCS7_SIGNER_INFO* signer, STACK_OF(X509) * certificates,
                              SignatureSummary& summary) {
  const STACK_OF(X509_ATTRIBUTE)* attributes = signer->unauth_attr;
  std::vector<Encoded> tokens, countersignatures;
  // Every value is collected first and the time is chosen afterwards, so the order of the
  // attributes does not matter: any token wins over any countersignature.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    const std::string oid = oid_text(X509_ATTRIBUTE_get0_object(attribute));
    for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
      const Encoded value = sequence_of(X509_ATTRIBUTE_get0_type(attribute, v));
      // A value that is not a SEQUENCE is skipped under every OID.
      if (value.data == nullptr) continue;
      if (oid == kNestedSignatureOid) {
        summary.nested.emplace_back(value.data, value.data + value.size);
      } else if (oid == kTimeStampTokenOid) {
        tokens.push_back(value);
      } else if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)) == NID_pkcs9_countersignature) {
        countersignatures.push_back(value);
      }
    }
  }
  for (const Encoded& token : tokens) {
    // The first token that yields a time ends the search; a failing one only moves on to the next.
    if (read_time_stamp_token(token, summary.signer)) return;
  }
  for (const Encoded& countersignature : countersignatures) {
    if (read_countersignature(countersignature, certificates, summary.signer)) return;
  }
  // The assignment stores nullopt too, so with no time anywhere signing_time stays empty and
  // time_source stays None.
  if ((summary.signer.signing_time = signed_signing_time(signer))) {
    summary.signer.time_source = TimeSource::SignedAttribute;
  }
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
// messageDigest DigestInfo }: the digest of the file the signer signed.
void read_indirect_data(Encoded content, SignatureSummary& summary) {
  const unsigned char* next = content.data;
  const AnySequence elements(d2i_ASN1_SEQUENCE_ANY(nullptr, &next, content.size));
  // Exactly two elements are required; otherwise the file digest fields stay empty.
  if (!elements || sk_ASN1_TYPE_num(elements.get()) != 2) return;
  const Encoded digest_info = sequence_of(sk_ASN1_TYPE_value(elements.get(), 1));
  next = digest_info.data;
  // A DigestInfo has the same shape as X509_SIG (an AlgorithmIdentifier and an OCTET STRING), so
  // the X509_SIG decoder reads it.
  const DigestInfo info(d2i_X509_SIG(nullptr, &next, digest_info.size));
  if (!info) return;
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(info.get(), &algorithm, &digest);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  summary.file_digest_algorithm = oid_text(oid);
  const std::string bytes = bytes_of(digest);
  summary.file_digest.assign(bytes.begin(), bytes.end());
}

// The bytes the signer's messageDigest attribute is the digest of: for
// content other than data, the contents of the content's encoding without
// its tag and length (as PKCS #7 and Authenticode define it).
Encoded signed_bytes(const PKCS7* message) {
  const PKCS7* content = message->d.sign->contents;
  if (content == nullptr) return {};
  if (PKCS7_type_is_data(content)) {
    if (content->d.data == nullptr) return {};
    return {ASN1_STRING_get0_data(content->d.data), ASN1_STRING_length(content->d.data)};
  }
  // For content other than data, d.other holds the content's whole encoding as a SEQUENCE.
  const Encoded whole = sequence_of(content->d.other);
  if (whole.data == nullptr) return {};
  const unsigned char* inside = whole.data;
  long length = 0;
  int tag = 0, object_class = 0;
  // The 0x80 bit of the result marks a malformed header. For example, 30 82 01 2C leaves inside
  // four bytes on and length 300.
  if (ASN1_get_object(&inside, &length, &tag, &object_class, whole.size) & 0x80) return {};
  return {inside, length};
}

SignerCheck check_signer(PKCS7* message, PKCS7_SIGNER_INFO* signer, X509* certificate) {
  if (certificate == nullptr) return SignerCheck::NoCertificate;
  // With no signed attributes there is no messageDigest to compare, so the check stops here.
  if (sk_X509_ATTRIBUTE_num(signer->auth_attr) <= 0) return SignerCheck::NoSignedAttributes;
  // The digests both builds give, so that both say the same.
  const EVP_MD* md = digest_kind_of(oid_text(signer->digest_alg->algorithm))
                         ? EVP_get_digestbyobj(signer->digest_alg->algorithm)
                         : nullptr;
  // SHA-224 has a name in the table but no kind, so it ends here even though libcrypto has it.
  // This matches the Windows build.
  if (md == nullptr) return SignerCheck::UnknownAlgorithm;
  const Encoded content = signed_bytes(message);
  const ASN1_OCTET_STRING* claimed = PKCS7_digest_from_attributes(signer->auth_attr);
  unsigned char actual[EVP_MAX_MD_SIZE];
  unsigned int actual_size = 0;
  // A missing content, a missing messageDigest, a failed digest, a length difference or a byte
  // difference all give ContentDigestDiffers.
  if (content.data == nullptr || claimed == nullptr ||
      EVP_Digest(content.data, static_cast<std::size_t>(content.size), actual, &actual_size, md,
                 nullptr) != 1 ||
      static_cast<unsigned int>(ASN1_STRING_length(claimed)) != actual_size ||
      std::memcmp(ASN1_STRING_get0_data(claimed), actual, actual_size) != 0) {
    return SignerCheck::ContentDigestDiffers;
  }
  // The signature over the signed attributes, by the library's own check:
  // it takes the content's digest from a digesting BIO the content went
  // through.
  Bio chain(BIO_new(BIO_f_md()));
  // Before BIO_push the source belongs to no chain, so the failure path below frees it by itself.
  BIO* source = BIO_new_mem_buf(content.data, static_cast<int>(content.size));
  if (!chain || source == nullptr || BIO_set_md(chain.get(), md) != 1) {
    BIO_free(source);
    return SignerCheck::UnknownAlgorithm;
  }
  // After the push, freeing chain with BIO_free_all also frees source.
  BIO_push(chain.get(), source);
  unsigned char buffer[4096];
  // Reads the whole content through the digest BIO. Without this loop the digest that
  // PKCS7_signatureVerify reads would be of no bytes, and the check would fail.
  while (BIO_read(chain.get(), buffer, sizeof buffer) > 0) {
  }
  return PKCS7_signatureVerify(chain.get(), message, signer, certificate) == 1
             ? SignerCheck::Verified
             : SignerCheck::SignatureFails;
}

CertificateSummary certificate_summary(X509* certificate) {
  CertificateSummary summary;
  summary.subject = name_of(X509_get_subject_name(certificate));
  summary.issuer = name_of(X509_get_issuer_name(certificate));
  summary.serial_number = serial_of(X509_get0_serialNumber(certificate));
  summary.not_before = time_of(X509_get0_notBefore(certificate));
  summary.not_after = time_of(X509_get0_notAfter(certificate));
  unsigned char* der = nullptr;
  // i2d_X509 allocates the DER when der starts null; owned frees it. When encoding fails the
  // sha256 text stays empty.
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
  // d2i takes the length as a long. Where long is 32 bits, sizes between LONG_MAX and 0xFFFFFFFF
  // stop here.
  if (size > static_cast<std::size_t>(LONG_MAX)) return not_decoded(kTooLarge);
  // Declared before the first decode, so every return after it leaves the thread's error queue
  // empty.
  const ClearErrorsOnExit clear_errors;

  const unsigned char* next = der;
  // d2i moves next past exactly the bytes it decoded. encoded_size below is that distance: a
  // 1234-byte blob in a 1240-byte entry gives 1234.
  const Pkcs7 message(d2i_PKCS7(nullptr, &next, static_cast<long>(size)));
  if (!message || !PKCS7_type_is_signed(message.get()) || message->d.sign == nullptr) {
    return not_decoded(kNotSignedData);
  }
  const PKCS7_SIGNED* signed_data = message->d.sign;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message.get());
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return not_decoded(kNoSigner);

  SignatureSummary summary;
  summary.decoded = true;
  summary.encoded_size = static_cast<std::size_t>(next - der);
  if (signed_data->contents != nullptr) {
    summary.content_type = oid_text(signed_data->contents->type);
    if (summary.content_type == kSpcIndirectDataOid) {
      read_indirect_data(sequence_of(signed_data->contents->d.other), summary);
    }
  }

  // Only the first signer is read; any later signers are ignored.
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  const PKCS7_ISSUER_AND_SERIAL* id = signer->issuer_and_serial;
  summary.signer.issuer = name_of(id->issuer);
  summary.signer.serial_number = serial_of(id->serial);
  summary.signer.digest_algorithm = oid_text(signer->digest_alg->algorithm);

  STACK_OF(X509)* certificates = signed_data->cert;
  // sk_X509_num gives -1 for a null stack, so a blob without certificates adds none.
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    summary.certificates.push_back(certificate_summary(sk_X509_value(certificates, i)));
  }
  // The time is read before the check, so a signature that fails still reports its time.
  read_unsigned_attributes(signer, certificates, summary);
  X509* own = certificate_of(certificates, id);
  if (own != nullptr) summary.signer.subject = name_of(X509_get_subject_name(own));
  // own may be null, and check_signer then reports NoCertificate.
  summary.signer.check = check_signer(message.get(), signer, own);
  return summary;
}

}  // namespace twinlens
