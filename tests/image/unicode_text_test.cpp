// One UTF-8 encoder and one UTF-8 decoder serve every text the program
// makes from bytes: resource strings, file names, PDB paths.
#include "pe/image/unicode_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace twinlens {
namespace {

TEST(Utf8, SequencesAreWellFormedOrRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t length;  // 0: no sequence
    std::uint32_t code_point;
  };
  // The lead byte "\xC3" and the "A" are split into two literals because a hex escape takes every
  // hex digit after it, so "\xC3A" would be read as one escape.
  const Case cases[] = {
      {"ASCII", "A", 1, 0x41},
      {"two bytes", "\xC3\xA9", 2, 0xE9},
      {"three bytes", "\xE6\xA0\xB7", 3, 0x6837},
      {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
      {"the last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"overlong two bytes", "\xC0\xAF", 0, 0},
      {"overlong three bytes", "\xE0\x80\xAF", 0, 0},
      {"overlong four bytes", "\xF0\x80\x80\xAF", 0, 0},
      {"a surrogate", "\xED\xA0\x80", 0, 0},
      {"cut short", "\xE6\xA0", 0, 0},
      {"a continuation byte first", "\x80", 0, 0},
      {"a lead byte without continuation",
       "\xC3"
       "A",
       0, 0},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t code_point = 0;
    EXPECT_EQ(utf8_sequence(c.bytes, code_point), c.length) << c.what;
    if (c.length > 0) {
      EXPECT_EQ(code_point, c.code_point) << c.what;
      std::string encoded;
      // Each accepted sequence must encode back to exactly its own bytes, so the encoder writes
      // the shortest form; a refused case has no code point to encode back.
      append_utf8(encoded, code_point);
      EXPECT_EQ(encoded, c.bytes) << c.what << ": encoded back";
    }
    // A string is valid only when its one sequence covers all of it; the empty case passes because
    // its length of 0 equals its size of 0.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.length == c.bytes.size()) << c.what;
  }
  EXPECT_TRUE(is_valid_utf8("plain \xE6\xA0\xB7\xE6\x9C\xAC \xF0\x9F\x98\x80"));
  // The string ends in the first two bytes of a three-byte sequence, so the whole string is
  // refused.
  EXPECT_FALSE(is_valid_utf8("plain \xE6\xA0\xB7\xE6\x9C"));
}

}  // namespace
}  // namespace twinlens
