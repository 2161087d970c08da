/*
 * Maps each digest kind to its output length, digests one buffer by feeding a fresh Digest once
 * and finishing it, and writes bytes out as lower-case hex.
 */
#include "pe/crypto/digest.h"

namespace twinlens {

std::size_t digest_size(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5:
      return 16;
    case DigestKind::Sha1:
      return 20;
    case DigestKind::Sha256:
      return 32;
    case DigestKind::Sha384:
      return 48;
    case DigestKind::Sha512:
      return 64;
  }
  // Only a value outside the five named kinds gets here, and its length is zero.
  return 0;
}

std::vector<std::uint8_t> digest_of(DigestKind kind, const std::uint8_t* data, std::size_t size) {
  Digest digest(kind);
  digest.update(data, size);
  return digest.finish();
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // The high nibble goes first, so 0x3C becomes "3c".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace twinlens
