// Message digests from the platform's own crypto (OpenSSL's libcrypto on
// Linux, BCrypt on Windows), fed in pieces so that a file of any size is
// digested in bounded memory. One Digest object belongs to one thread at a
// time; any number of them may run on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace twinlens {

// MD5 and SHA-1 because the common tools give the import hash and the Rich
// header hash in them; SHA-256 for everything else; SHA-384 and SHA-512 for
// the signatures that use them.
enum class DigestKind { Md5, Sha1, Sha256, Sha384, Sha512 };

// The digest's length in bytes: 16, 20, 32, 48, 64.
std::size_t digest_size(DigestKind kind);

class Digest {
 public:
  // Throws std::runtime_error when the platform does not give the algorithm.
  explicit Digest(DigestKind kind);
  ~Digest();
  // A moved-from Digest may only be destroyed or assigned to.
  Digest(Digest&& other) noexcept;
  Digest& operator=(Digest&& other) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  DigestKind kind() const { return kind_; }
  // Adds `size` bytes from `data` (which may be null when size is 0).
  void update(const std::uint8_t* data, std::size_t size);
  // The digest of everything added since construction or the last finish(),
  // digest_size(kind()) bytes; the object then starts again, empty.
  std::vector<std::uint8_t> finish();

 private:
  struct State;  // the platform's, in digest_openssl.cpp or digest_win32.cpp
  DigestKind kind_;
  std::unique_ptr<State> state_;
};

// The bytes at `data` digested in one go.
std::vector<std::uint8_t> digest_of(DigestKind kind, const std::uint8_t* data, std::size_t size);

// Bytes as lower-case hex, two digits a byte, no separators.
std::string to_hex(const std::vector<std::uint8_t>& bytes);

}  // namespace twinlens
