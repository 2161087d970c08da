#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "pe/crypto/digest.h"

namespace twinlens {

namespace {

// An algorithm provider, opened once per kind and shared by the digests of
// every thread (opening one is slow; each digest has a hash object of its
// own, which is what must not be shared). Closed at exit, after every digest
// made from it, since it was made before the first of them.
class Provider {
 public:
  explicit Provider(const wchar_t* algorithm) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) {
      handle_ = nullptr;
    }
  }
  ~Provider() {
    if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  BCRYPT_ALG_HANDLE handle() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

BCRYPT_ALG_HANDLE provider_of(DigestKind kind) {
  // Function-local statics: initialised once even when threads race to it.
  switch (kind) {
    case DigestKind::Md5: {
      static const Provider md5(BCRYPT_MD5_ALGORITHM);
      return md5.handle();
    }
    case DigestKind::Sha1: {
      static const Provider sha1(BCRYPT_SHA1_ALGORITHM);
      return sha1.handle();
    }
    case DigestKind::Sha256: {
      static const Provider sha256(BCRYPT_SHA256_ALGORITHM);
      return sha256.handle();
    }
    case DigestKind::Sha384: {
      static const Provider sha384(BCRYPT_SHA384_ALGORITHM);
      return sha384.handle();
    }
    case DigestKind::Sha512: {
      static const Provider sha512(BCRYPT_SHA512_ALGORITHM);
      return sha512.handle();
    }
  }
  return nullptr;
}

struct HashDestroy {
  void operator()(void* hash) const { BCryptDestroyHash(hash); }
};
using HashHandle = std::unique_ptr<void, HashDestroy>;

HashHandle start(DigestKind kind) {
  const BCRYPT_ALG_HANDLE provider = provider_of(kind);
  BCRYPT_HASH_HANDLE hash = nullptr;
  // No object buffer: BCrypt keeps the hash's memory itself (Windows 7 on).
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("BCrypt cannot start this digest");
  }
  return HashHandle(hash);
}

}  // namespace

struct Digest::State {
  HashHandle hash;
};

Digest::Digest(DigestKind kind) : kind_(kind), state_(std::make_unique<State>()) {
  state_->hash = start(kind_);
}

Digest::~Digest() = default;
Digest::Digest(Digest&& other) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept = default;

void Digest::update(const std::uint8_t* data, std::size_t size) {
  // BCrypt takes a ULONG count: larger inputs, possible in the 64-bit build,
  // go in several calls.
  while (size > 0) {
    const std::size_t piece = std::min<std::size_t>(size, 0xFFFFFFFFu);
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash.get(), const_cast<PUCHAR>(data),
                                       static_cast<ULONG>(piece), 0))) {
      throw std::runtime_error("BCrypt refused the digest's input");
    }
    data += piece;
    size -= piece;
  }
}

std::vector<std::uint8_t> Digest::finish() {
  std::vector<std::uint8_t> bytes(digest_size(kind_));
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash.get(), bytes.data(),
                                       static_cast<ULONG>(bytes.size()), 0))) {
    throw std::runtime_error("BCrypt cannot finish the digest");
  }
  // A finished hash object cannot be used again before Windows 8.
  state_->hash = start(kind_);
  return bytes;
}

}  // namespace twinlens
