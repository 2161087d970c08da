// Digests against the published test vectors, fed in one piece and in many,
// and on several threads at once.
#include "pe/crypto/digest.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace twinlens {
namespace {

// Copies each character of the text as one byte, so the string constants can be used as digest
// input.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct KnownAnswer {
  DigestKind kind;
  std::string input;
  const char* hex;
};

// Lets googletest name a failing parameter by its digest width and input length, e.g. "256-bit
// digest of 3 bytes", instead of printing a million-byte input.
void PrintTo(const KnownAnswer& answer, std::ostream* out) {
  *out << digest_size(answer.kind) * 8 << "-bit digest of " << answer.input.size() << " bytes";
}

// A million bytes, so the streamed path in the test below feeds it as 1000 pieces of 1000 bytes
// each.
const std::string kMillionAs(1000000, 'a');
// 56 bytes: once SHA-256's padding byte and 8-byte length are added, the total runs past one
// 64-byte block into a second.
const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

class KnownAnswers : public ::testing::TestWithParam<KnownAnswer> {};

// The same answer must come from one call over the whole input and from a `Digest` fed in slices.
TEST_P(KnownAnswers, OneShotAndStreamedInThousandBytePieces) {
  const KnownAnswer& answer = GetParam();
  const std::vector<std::uint8_t> input = bytes_of(answer.input);
  const std::vector<std::uint8_t> digest = digest_of(answer.kind, input.data(), input.size());
  EXPECT_EQ(digest.size(), digest_size(answer.kind));
  EXPECT_EQ(to_hex(digest), answer.hex);

  Digest streamed(answer.kind);
  // For the empty input the loop never runs, so `finish` is checked on an object that was never
  // updated; for "abc" it runs once with 3 bytes.
  for (std::size_t at = 0; at < input.size(); at += 1000) {
    // The last slice is cut to what remains; for 1,000,000 bytes every slice is a full 1000.
    streamed.update(input.data() + at, std::min<std::size_t>(1000, input.size() - at));
  }
  EXPECT_EQ(to_hex(streamed.finish()), answer.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, KnownAnswers,
    ::testing::Values(
        KnownAnswer{DigestKind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        KnownAnswer{DigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        KnownAnswer{DigestKind::Md5, kMillionAs, "7707d6ae4e027c70eea2a935c2296f21"},
        KnownAnswer{DigestKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        KnownAnswer{DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        KnownAnswer{DigestKind::Sha1, kMillionAs, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        KnownAnswer{DigestKind::Sha256, "",
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        KnownAnswer{DigestKind::Sha256, "abc",
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        KnownAnswer{DigestKind::Sha256, kTwoBlocks,
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        KnownAnswer{DigestKind::Sha256, kMillionAs,
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        KnownAnswer{DigestKind::Sha384, "abc",
                    "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                    "8086072ba1e7cc2358baeca134c825a7"},
        KnownAnswer{DigestKind::Sha384, kMillionAs,
                    "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b"
                    "07b8b3dc38ecc4ebae97ddd87f3d8985"},
        KnownAnswer{DigestKind::Sha512, "abc",
                    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        KnownAnswer{DigestKind::Sha512, kMillionAs,
                    "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                    "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"}));

// Bytes that no digest's block size divides, from a fixed generator.
std::vector<std::uint8_t> test_bytes(std::size_t count) {
  // Bytes come from a multiply-and-add step on a 32-bit state, which wraps modulo 2^32; bits 16 to
  // 23 of each new state become the byte, so every run yields the same bytes.
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

const DigestKind kKinds[] = {DigestKind::Md5, DigestKind::Sha1, DigestKind::Sha256,
                             DigestKind::Sha384, DigestKind::Sha512};

TEST(Digest, PiecesOfOddSizesGiveTheOneShotDigest) {
  const std::vector<std::uint8_t> bytes = test_bytes(100003);
  for (DigestKind kind : kKinds) {
    const std::vector<std::uint8_t> one_shot = digest_of(kind, bytes.data(), bytes.size());
    Digest digest(kind);
    // An empty update with a null pointer must leave the state as it was.
    digest.update(nullptr, 0);
    // Pieces that end inside a 64-byte block, on its edge, and past several;
    // half way through, the digest changes hands by a move.
    const std::size_t kPieces[] = {0, 1, 2, 3, 7, 13, 63, 64, 65, 127, 128, 129, 1000, 4099};
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
      // Sizes cycle through the 14 entries of `kPieces`, zero-length pieces included, and the last
      // one is cut to the bytes that remain.
      const std::size_t size = std::min(kPieces[i % std::size(kPieces)], bytes.size() - at);
      digest.update(bytes.data() + at, size);
      at += size;
      // After piece 100, the state moves into a temporary and back, so the remaining pieces land
      // in a moved-to object.
      if (i == 100) {
        Digest moved = std::move(digest);
        digest = std::move(moved);
      }
    }
    EXPECT_EQ(digest.finish(), one_shot) << digest_size(kind);
    // finish() starts again: the same object now digests something else.
    digest.update(bytes.data(), 3);
    // After the first `finish`, only the 3 new bytes count toward the next digest.
    EXPECT_EQ(digest.finish(), digest_of(kind, bytes.data(), 3)) << digest_size(kind);
    // Finishing again with nothing fed since must give the digest of empty input.
    EXPECT_EQ(digest.finish(), digest_of(kind, nullptr, 0)) << digest_size(kind);
  }
}

TEST(Digest, OneObjectPerThreadOnSeveralThreadsAtOnce) {
  // 1 << 20 bytes is exactly 16 slices of 65536, so the fixed-size updates below never read past
  // the end.
  const std::vector<std::uint8_t> bytes = test_bytes(1 << 20);
  std::vector<std::vector<std::uint8_t>> expected;
  // The expected digests are computed on this thread before any worker starts.
  for (DigestKind kind : kKinds) expected.push_back(digest_of(kind, bytes.data(), bytes.size()));

  // Each thread digests the same megabyte eight times over in pieces, in
  // each kind in turn, starting at a different kind from its neighbours.
  constexpr int kThreads = 6;
  constexpr int kRounds = 8;
  // Each thread appends only to its own slot, so no two threads write to the same vector.
  std::vector<std::vector<std::vector<std::uint8_t>>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Everything is captured by reference except `t`, which is copied so each thread keeps its own
    // index.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const auto kind = kKinds[static_cast<std::size_t>(t + round) % 3];
        Digest digest(kind);
        for (std::size_t at = 0; at < bytes.size(); at += 65536) {
          digest.update(bytes.data() + at, 65536);
        }
        results[static_cast<std::size_t>(t)].push_back(digest.finish());
      }
    });
  }
  // All threads are joined before `results` is read.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // Checks the count first, so the indexing in the loop below stays in range.
    ASSERT_EQ(results[static_cast<std::size_t>(t)].size(), static_cast<std::size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(results[static_cast<std::size_t>(t)][static_cast<std::size_t>(round)],
                expected[static_cast<std::size_t>(t + round) % 3])
          << "thread " << t << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace twinlens
