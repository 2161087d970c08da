#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>
#include <stdexcept>

#include "pe/crypto/digest.h"

namespace twinlens {

namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The algorithms, fetched from the default provider once for the process:
// a fetch looks the name up in the library's tables, which costs more than
// digesting a small file. OpenSSL's configuration file is not read: it
// chooses providers and policies for protocols, and a digest of a file's
// bytes is the same under any of them; reading it took half a millisecond
// of every run.
class Algorithms {
 public:
  Algorithms() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    md5_ = EVP_MD_fetch(nullptr, "MD5", nullptr);
    sha1_ = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    sha256_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  }
  ~Algorithms() {
    EVP_MD_free(md5_);
    EVP_MD_free(sha1_);
    EVP_MD_free(sha256_);
  }
  Algorithms(const Algorithms&) = delete;
  Algorithms& operator=(const Algorithms&) = delete;

  const EVP_MD* of(DigestKind kind) const {
    switch (kind) {
      case DigestKind::Md5:
        return md5_;
      case DigestKind::Sha1:
        return sha1_;
      case DigestKind::Sha256:
        return sha256_;
    }
    return nullptr;
  }

 private:
  EVP_MD* md5_ = nullptr;
  EVP_MD* sha1_ = nullptr;
  EVP_MD* sha256_ = nullptr;
};

const EVP_MD* algorithm_of(DigestKind kind) {
  static const Algorithms algorithms;
  return algorithms.of(kind);
}

void start(EVP_MD_CTX* context, DigestKind kind) {
  const EVP_MD* algorithm = algorithm_of(kind);
  if (algorithm == nullptr || EVP_DigestInit_ex(context, algorithm, nullptr) != 1) {
    throw std::runtime_error("OpenSSL cannot start this digest");
  }
}

}  // namespace

struct Digest::State {
  std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
};

Digest::Digest(DigestKind kind) : kind_(kind), state_(std::make_unique<State>()) {
  if (!state_->context) throw std::bad_alloc();
  start(state_->context.get(), kind_);
}

Digest::~Digest() = default;
Digest::Digest(Digest&& other) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept = default;

void Digest::update(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  if (EVP_DigestUpdate(state_->context.get(), data, size) != 1) {
    throw std::runtime_error("OpenSSL refused the digest's input");
  }
}

std::vector<std::uint8_t> Digest::finish() {
  std::vector<std::uint8_t> bytes(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), bytes.data(), &length) != 1) {
    throw std::runtime_error("OpenSSL cannot finish the digest");
  }
  bytes.resize(length);
  start(state_->context.get(), kind_);
  return bytes;
}

}  // namespace twinlens
