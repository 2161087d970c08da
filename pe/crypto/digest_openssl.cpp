#include <openssl/evp.h>

#include <new>
#include <stdexcept>

#include "pe/crypto/digest.h"

namespace twinlens {

namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const EVP_MD* algorithm_of(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5:
      return EVP_md5();
    case DigestKind::Sha1:
      return EVP_sha1();
    case DigestKind::Sha256:
      return EVP_sha256();
  }
  return nullptr;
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
