// Rows of two files are paired by name, one rule for the header tables and
// the structures' tables: file 1's rows in their order, file 2's others
// behind the last row they follow that both files have.
#include "comparison/pairing.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "comparison/noise.h"

namespace twinlens::cli {
namespace {

// Copies the names into string_views that point into the caller's strings, so the vector passed in
// must outlive the result; the expected and actual lists are then compared as text.
std::vector<std::string_view> views(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

TEST(Pairing, FileTwosOtherRowsStandBehindTheRowTheyFollow) {
  struct Case {
    const char* what;
    std::vector<std::string> one, two, merged;
  };
  // Traced through the last case: file 1 gives a, b, c in its order; file 2's only other row, x,
  // comes after c, the last shared row file 2 has passed, so x goes behind c. In "no shared row",
  // x comes before any shared row, so it leads.
  const Case cases[] = {
      {"the same rows", {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}},
      {"PE32 beside PE32+: BaseOfData once, where PE32 has it",
       {"Magic", "BaseOfCode", "BaseOfData", "ImageBase"},
       {"Magic", "BaseOfCode", "ImageBase"},
       {"Magic", "BaseOfCode", "BaseOfData", "ImageBase"}},
      {"PE32+ beside PE32: file 2's BaseOfData behind BaseOfCode",
       {"Magic", "BaseOfCode", "ImageBase"},
       {"Magic", "BaseOfCode", "BaseOfData", "ImageBase"},
       {"Magic", "BaseOfCode", "BaseOfData", "ImageBase"}},
      {"file 2's rows before any shared one come first",
       {"b", "c"},
       {"x", "y", "b"},
       {"x", "y", "b", "c"}},
      {"several of file 2's rows behind one, in their order",
       {"a", "b"},
       {"a", "x", "y", "b", "z"},
       {"a", "x", "y", "b", "z"}},
      {"no shared row", {"a", "b"}, {"x"}, {"x", "a", "b"}},
      {"file 2 empty", {"a", "b"}, {}, {"a", "b"}},
      {"file 1 empty", {}, {"a", "b"}, {"a", "b"}},
      {"shared rows in another order: behind the last one file 2 passed",
       {"a", "b", "c"},
       {"c", "x", "a"},
       {"a", "b", "c", "x"}},
  };
  for (const Case& c : cases) {
    // The case's description is streamed into the failure message, so a failing case can be told
    // from the others in the table.
    EXPECT_EQ(merged_names(views(c.one), views(c.two)), views(c.merged)) << c.what;
  }
}

TEST(RebuildNoise, TheRowsThatAreNoiseAreWhatReproducibleIgnores) {
  // SizeOfImage and Debug map to Noise::None, so they are still compared. The ignored set holds
  // exactly the three rows whose noise is not None.
  EXPECT_EQ(noise_of_row("TimeDateStamp"), Noise::TimeDateStamp);
  EXPECT_EQ(noise_of_row("CheckSum"), Noise::CheckSum);
  EXPECT_EQ(noise_of_row("Certificate"), Noise::Signature);
  EXPECT_EQ(noise_of_row("SizeOfImage"), Noise::None);
  EXPECT_EQ(noise_of_row("Debug"), Noise::None);
  EXPECT_EQ(reproducible_ignored_rows(),
            (std::set<std::string>{"TimeDateStamp", "CheckSum", "Certificate"}));
}

}  // namespace
}  // namespace twinlens::cli
