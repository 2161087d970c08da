/*
 * Gathers every signature of a file and checks each against the file's Authenticode digest.
 * read_signatures walks the certificate table, reads each PKCS#7 entry whole and hands it to Walk,
 * which decodes it and its nested signatures depth first into one flat list, under caps on count
 * and depth. A first pass collects each checkable signature's digest algorithm, one reading of the
 * file computes all of them beside SHA-256, and a second pass sets each verdict. The text
 * functions turn the enums into words.
 */
#include "pe/signing/signatures.h"

#include <algorithm>
#include <utility>

#include "pe/crypto/digest.h"
#include "pe/crypto/signature_texts.h"
#include "pe/pe_records.h"
#include "pe/signing/authenticode.h"

namespace twinlens {
namespace {

// The wCertificateType of a PKCS#7 SignedData entry; entries of any other type are noted and
// skipped.
constexpr std::uint16_t kPkcsSignedData = 0x0002;

// One Walk spans the whole table, so the count cap and its single note apply to all entries
// together.
class Walk {
 public:
  explicit Walk(SignaturesReading& reading) : reading_(reading) {}

  // Decodes a blob and the signatures nested in it, depth first.
  void add(const std::uint8_t* der, std::size_t size, std::size_t entry,
           std::optional<std::size_t> nested_in, std::size_t depth) {
    // Once 64 signatures are held, each further blob is dropped with its nested ones, and the note
    // is written only the first time.
    if (reading_.signatures.size() == kMaxSignatures) {
      if (!said_too_many_) {
        reading_.notes.push_back("more than " + std::to_string(kMaxSignatures) +
                                 " signatures; the first " + std::to_string(kMaxSignatures) +
                                 " read");
        said_too_many_ = true;
      }
      return;
    }
    FileSignature signature;
    signature.entry = entry;
    signature.nested_in = nested_in;
    signature.summary = decode_signature(der, size);
    // The index it is about to take, which its nested signatures record as nested_in.
    const std::size_t index = reading_.signatures.size();
    // The nested blobs move out so the stored summary holds none; clear leaves the moved-from
    // vector empty.
    std::vector<std::vector<std::uint8_t>> nested = std::move(signature.summary.nested);
    signature.summary.nested.clear();
    reading_.signatures.push_back(std::move(signature));
    if (nested.empty()) return;
    // Depth counts from 0, so with a maximum of 8, signatures at depths 0 to 7 are read and one at
    // depth 7 with nested blobs gets this note instead.
    if (depth + 1 == kMaxSignatureDepth) {
      reading_.notes.push_back("signature " + std::to_string(index + 1) + ": signatures nested " +
                               std::to_string(kMaxSignatureDepth) +
                               " deep and more; those deeper not read");
      return;
    }
    // Recursing before the next sibling puts each signature's nested ones right after it in the
    // list.
    for (const std::vector<std::uint8_t>& blob : nested) {
      add(blob.data(), blob.size(), entry, index, depth + 1);
    }
  }

 private:
  SignaturesReading& reading_;
  bool said_too_many_ = false;
};

// Whether the bytes are padding: zeros, fewer than 8.
bool is_padding(const std::vector<std::uint8_t>& bytes) {
  // Three zero bytes are padding; eight zeros, or one nonzero byte, are not.
  return bytes.size() < kCertificateAlignment &&
         std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// NotChecked signatures are not counted.
std::size_t SignaturesReading::mismatches() const {
  return static_cast<std::size_t>(std::count_if(
      signatures.begin(), signatures.end(),
      [](const FileSignature& s) { return s.digest == DigestVerdict::DoesNotMatch; }));
}

SignaturesReading read_signatures(const Image& image, const CertificateTableReading& table) {
  SignaturesReading reading;
  Walk walk(reading);
  std::vector<std::uint8_t> blob;
  for (std::size_t e = 0; e < table.entries.size(); ++e) {
    const CertificateEntry& entry = table.entries[e];
    const std::string name = "certificate entry " + std::to_string(e + 1);
    if (entry.fields.wCertificateType != kPkcsSignedData) {
      reading.notes.push_back(name + ": of type " + entry.type_name + ", not a signature");
      continue;
    }
    // The index the entry's own top-level signature takes, if the cap leaves room.
    const std::size_t first = reading.signatures.size();
    if (!image.read(entry.certificate.offset, static_cast<std::size_t>(entry.certificate.size),
                    blob)) {
      reading.notes.push_back(name + ": its " + std::to_string(entry.certificate.size) +
                              " bytes could not be read");
      continue;
    }
    walk.add(blob.data(), blob.size(), e, std::nullopt, 0);
    // Nothing was added, as the cap was already reached.
    if (first == reading.signatures.size()) continue;
    // The reference is taken after the walk, when the list no longer grows.
    FileSignature& own = reading.signatures[first];
    // With a 1,000-byte blob whose encoding is 995 bytes, after_blob starts 995 bytes into the
    // certificate and is 5 bytes long.
    if (own.summary.decoded && own.summary.encoded_size < blob.size()) {
      own.after_blob = {entry.certificate.offset + own.summary.encoded_size,
                        blob.size() - own.summary.encoded_size};
      const std::vector<std::uint8_t> after(
          blob.begin() + static_cast<std::ptrdiff_t>(own.summary.encoded_size), blob.end());
      own.after_blob_is_padding = is_padding(after);
      if (!own.after_blob_is_padding) {
        reading.notes.push_back(name + ": " + std::to_string(after.size()) +
                                " bytes after its signature, which no signature covers");
      }
    }
  }

  // One reading of the file for SHA-256 and each signature's algorithm.
  std::vector<DigestKind> kinds = {DigestKind::Sha256};
  // SHA-256 stays at index 0 for authenticode_sha256 and each other algorithm is added once; every
  // signature skipped here gets a nonempty digest_note.
  for (FileSignature& signature : reading.signatures) {
    const SignatureSummary& summary = signature.summary;
    if (!summary.decoded) {
      signature.digest_note = "not decoded: " + summary.failure;
      continue;
    }
    if (summary.file_digest.empty()) {
      signature.digest_note = "the signature holds no Authenticode digest of a file";
      continue;
    }
    const std::optional<DigestKind> kind = digest_kind_of(summary.file_digest_algorithm);
    if (!kind) {
      signature.digest_note =
          "digest algorithm " + digest_algorithm_name(summary.file_digest_algorithm) + " unknown";
      continue;
    }
    if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) kinds.push_back(*kind);
  }
  const auto digests = authenticode_digests(image, kinds);
  if (!digests) {
    reading.notes.push_back("the file could not be read whole for its Authenticode digest");
  }
  if (digests) reading.authenticode_sha256 = to_hex((*digests)[0]);
  // An empty digest_note means the first pass found a known algorithm, so the dereference below
  // has a value.
  for (FileSignature& signature : reading.signatures) {
    if (!signature.digest_note.empty()) continue;
    if (!digests) {
      signature.digest_note = "the file could not be read";
      continue;
    }
    const DigestKind kind = *digest_kind_of(signature.summary.file_digest_algorithm);
    // Its position in kinds, which is also the position of its digest in the results.
    const std::size_t at =
        static_cast<std::size_t>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
    const std::vector<std::uint8_t>& computed = (*digests)[at];
    signature.file_digest = to_hex(computed);
    signature.digest = computed == signature.summary.file_digest ? DigestVerdict::Matches
                                                                 : DigestVerdict::DoesNotMatch;
  }
  return reading;
}

std::string digest_verdict_text(const FileSignature& signature) {
  switch (signature.digest) {
    case DigestVerdict::Matches:
      return "matches";
    case DigestVerdict::DoesNotMatch:
      return "does not match: the file changed after it was signed";
    case DigestVerdict::NotChecked:
      break;
  }
  // NotChecked falls through to the reason kept in digest_note.
  return "not checked: " + signature.digest_note;
}

const char* digest_verdict_word(DigestVerdict verdict) {
  switch (verdict) {
    case DigestVerdict::Matches:
      return "matches";
    case DigestVerdict::DoesNotMatch:
      return "does-not-match";
    case DigestVerdict::NotChecked:
      break;
  }
  return "not-checked";
}

const char* signer_check_text(SignerCheck check) {
  switch (check) {
    case SignerCheck::Verified:
      return "verifies with the signer's certificate (integrity only: no chain to a trusted root "
             "is checked)";
    case SignerCheck::ContentDigestDiffers:
      return "does not verify: the signed attributes do not sign this content";
    case SignerCheck::SignatureFails:
      return "does not verify with the signer's certificate";
    case SignerCheck::NoCertificate:
      return "not checked: the signer's certificate is not in the signature";
    case SignerCheck::NoSignedAttributes:
      return "not checked: the signer signs no attributes";
    case SignerCheck::UnknownAlgorithm:
      return "not checked: its digest algorithm is unknown";
  }
  // Reached only by a value that matches none of the cases.
  return "not checked";
}

const char* time_source_text(TimeSource source) {
  switch (source) {
    case TimeSource::TimeStampToken:
      return "RFC 3161 time stamp";
    case TimeSource::Countersignature:
      return "countersignature";
    case TimeSource::SignedAttribute:
      return "the signer's own signingTime";
    case TimeSource::None:
      break;
  }
  return "none";
}

}  // namespace twinlens
