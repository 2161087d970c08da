// Bytes from a file (a PDB path, a signer's name) printed as one line of
// valid UTF-8, whatever they hold.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "comparison/structures.h"
#include "pe/image/unicode_text.h"

namespace twinlens::cli {
namespace {

TEST(PrintableText, IsOneLineOfValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\build\\app.pdb", "C:\\build\\app.pdb"},
      {"D:\\\xE6\xA0\xB7\xE6\x9C\xAC.pdb", "D:\\\xE6\xA0\xB7\xE6\x9C\xAC.pdb"},
      {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
      {"del\x7F", "del\\x7F"},
      {"bad\xFF", "bad\\xFF"},
      {"cut\xE6\xA0", "cut\\xE6\\xA0"},
      {"overlong\xC0\xAF", "overlong\\xC0\\xAF"},
      {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
      {"past\xF4\x90\x80\x80", "past\\xF4\\x90\\x80\\x80"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [bytes, printed] : cases) {
    EXPECT_EQ(printable_text(bytes), printed) << printed;
    EXPECT_TRUE(is_valid_utf8(printable_text(bytes))) << printed;
  }
}

}  // namespace
}  // namespace twinlens::cli
