// A short soak of the real program, in one running window: 50 rounds of a
// load into each slot (real, malformed and failing files in turn, message
// boxes answered) and a comparison. Every load ends as the failure table
// says, with its one message, and closes its file; after a warm-up, what the
// process holds stays flat, apart from the colour registry's texts, which
// grow by design. The full 1,000 rounds are benchmarks/soak_benchmark.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/soak.h"

namespace twinlens {
namespace {

constexpr int kWarmUpRounds = 20;
constexpr int kRounds = 50;
// Under Wine the measure is the working set, which moves by some hundred
// KiB on its own.
constexpr std::uint64_t kMemorySlack = 2 << 20;

TEST(Soak, FiftyRoundsOfLoadsAndComparisonsLeaveNothingBehind) {
  test::Soak soak;
  soak.run_until(kWarmUpRounds);
  const test::SoakSample warm = soak.sample();
  soak.run_until(kRounds);
  const test::SoakSample end = soak.sample();

  for (const std::string& problem : soak.problems()) ADD_FAILURE() << problem;
  EXPECT_EQ(soak.rounds(), kRounds);
  // A real file, one that cannot be opened, and the six malformed kinds.
  EXPECT_EQ(soak.loads_by_kind().size(), 8u);

  for (const std::string& growth : test::growth_beyond_allowance(warm, end, kMemorySlack)) {
    ADD_FAILURE() << growth << " (rounds " << warm.rounds << " to " << end.rounds << ")";
  }
  // What answers on Wine and Windows alike, so that the check above had figures.
  EXPECT_TRUE(end.counters.listed_handles.has_value());
  EXPECT_GT(test::memory_in_use(end.counters), 0u);
  EXPECT_GT(end.counters.windows, 0u);

  EXPECT_EQ(soak.close(), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace twinlens
