// Digests from libcrypto's own MD5, SHA-1 and SHA-2 functions, not through
// an EVP fetch. A process's first fetch builds OpenSSL's table of every
// algorithm's names before it finds the one asked for: 0.7 ms here, a
// quarter of the whole run that compares two small files. These functions
// run the same code as the default provider's digests (the CPU's SHA
// instructions included) and need no set-up. OpenSSL 3 deprecates them in
// favour of EVP, which is why this file, and only this one, allows
// deprecated declarations.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "pe/crypto/digest.h"

namespace twinlens {

namespace {

// Each of libcrypto's functions returns 1 on success.
void check(int result, const char* what) {
  if (result != 1) throw std::runtime_error(std::string("OpenSSL cannot ") + what);
}

}  // namespace

struct Digest::State {
  std::variant<MD5_CTX, SHA_CTX, SHA256_CTX, SHA512_CTX> context;

  void start(DigestKind kind) {
    switch (kind) {
      case DigestKind::Md5:
        check(MD5_Init(&context.emplace<MD5_CTX>()), "start an MD5 digest");
        return;
      case DigestKind::Sha1:
        check(SHA1_Init(&context.emplace<SHA_CTX>()), "start a SHA-1 digest");
        return;
      case DigestKind::Sha256:
        check(SHA256_Init(&context.emplace<SHA256_CTX>()), "start a SHA-256 digest");
        return;
      // SHA-384 is SHA-512 with other initial values, cut short: one
      // context, whose length its Final honours.
      case DigestKind::Sha384:
        check(SHA384_Init(&context.emplace<SHA512_CTX>()), "start a SHA-384 digest");
        return;
      case DigestKind::Sha512:
        check(SHA512_Init(&context.emplace<SHA512_CTX>()), "start a SHA-512 digest");
        return;
    }
    throw std::runtime_error("OpenSSL cannot start this digest");
  }
};

Digest::Digest(DigestKind kind) : kind_(kind), state_(std::make_unique<State>()) {
  state_->start(kind_);
}

Digest::~Digest() = default;
Digest::Digest(Digest&& other) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept = default;

void Digest::update(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const int result = std::visit(
      [&](auto& context) {
        using Context = std::decay_t<decltype(context)>;
        if constexpr (std::is_same_v<Context, MD5_CTX>) {
          return MD5_Update(&context, data, size);
        } else if constexpr (std::is_same_v<Context, SHA_CTX>) {
          return SHA1_Update(&context, data, size);
        } else if constexpr (std::is_same_v<Context, SHA256_CTX>) {
          return SHA256_Update(&context, data, size);
        } else {
          return SHA512_Update(&context, data, size);
        }
      },
      state_->context);
  check(result, "take the digest's input");
}

std::vector<std::uint8_t> Digest::finish() {
  std::vector<std::uint8_t> bytes(digest_size(kind_));
  const int result = std::visit(
      [&](auto& context) {
        using Context = std::decay_t<decltype(context)>;
        if constexpr (std::is_same_v<Context, MD5_CTX>) {
          return MD5_Final(bytes.data(), &context);
        } else if constexpr (std::is_same_v<Context, SHA_CTX>) {
          return SHA1_Final(bytes.data(), &context);
        } else if constexpr (std::is_same_v<Context, SHA256_CTX>) {
          return SHA256_Final(bytes.data(), &context);
        } else {
          return SHA512_Final(bytes.data(), &context);
        }
      },
      state_->context);
  check(result, "finish the digest");
  state_->start(kind_);
  return bytes;
}

}  // namespace twinlens
