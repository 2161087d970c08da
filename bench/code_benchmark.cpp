// Compares two files as code (code/'s function maps and matching) and, as
// the baseline in the same run, byte for byte, and prints the figures:
// time, functions and instructions a second, and the process's peak
// memory after each. Timings are the best of ROUNDS runs.
//
// Usage: twinlens_code_benchmark FILE1 FILE2 [ROUNDS]   (default 3)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "code/code_comparison.h"
#include "pe/file_reader.h"
#include "pe/header_reading.h"
#include "pe/image/image.h"

namespace twinlens {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// getrusage reports the peak resident size, in KiB on Linux. The peak never falls, so the reading
// after the code phase also covers the byte phase before it.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The baseline: both files read whole in 1 MiB pieces, their bytes compared
// one by one; how many differ.
std::uint64_t differing_bytes(const char* one, const char* two) {
  // If either file fails to open, the count is 0.
  auto a = open_file_for_reading(one), b = open_file_for_reading(two);
  if (!a || !b) return 0;
  std::vector<std::uint8_t> x(1 << 20), y(1 << 20);
  std::uint64_t differ = 0;
  std::int64_t offset = 0;
  for (;;) {
    const std::size_t got_x = a->read_at(offset, x.data(), x.size());
    const std::size_t got_y = b->read_at(offset, y.data(), y.size());
    const std::size_t both = std::min(got_x, got_y);
    for (std::size_t i = 0; i < both; ++i) differ += x[i] != y[i];
    // The longer file's tail counts as differing, byte for byte. If x gets 1048576 bytes and y
    // gets 307200, another 741376 are added.
    differ += std::max(got_x, got_y) - both;
    // The loop stops only when both reads return 0. The offset advances by the longer read, so the
    // longer file is still read to its end after the shorter one is exhausted.
    if (got_x == 0 && got_y == 0) break;
    offset += static_cast<std::int64_t>(std::max(got_x, got_y));
  }
  return differ;
}

}  // namespace
}  // namespace twinlens

int main(int argc, char** argv) {
  using namespace twinlens;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE1 FILE2 [ROUNDS]\n", argv[0]);
    return 2;
  }
  // A ROUNDS of 0, a negative ROUNDS or an unparsable one (atoi gives 0) becomes 1.
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  // 1e9 seconds is the starting minimum, so the first round's time always replaces it.
  double bytes_time = 1e9;
  std::uint64_t differ = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    differ = differing_bytes(argv[1], argv[2]);
    bytes_time = std::min(bytes_time, seconds_since(start));
  }
  const long bytes_peak = peak_kib();

  double code_time = 1e9;
  CodeComparison result;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    // Each round reopens the files and reads their headers inside the timed span, so the code
    // timing includes opening and header parsing as well as compare_code.
    auto one = open_file_for_reading(argv[1]), two = open_file_for_reading(argv[2]);
    if (!one || !two) {
      std::fprintf(stderr, "%s: cannot open the files\n", argv[0]);
      return 2;
    }
    const ReadingRules rules{false, true, true};
    const HeaderReading h1 = read_headers(*one, rules), h2 = read_headers(*two, rules);
    if (h1.stop != ReadStop::Complete || h2.stop != ReadStop::Complete) {
      std::fprintf(stderr, "%s: not complete PE files\n", argv[0]);
      return 2;
    }
    const Image a(*one, h1), b(*two, h2);
    result = compare_code(a, b);
    code_time = std::min(code_time, seconds_since(start));
  }
  const long code_peak = peak_kib();

  const std::size_t functions = result.functions_mapped[0] + result.functions_mapped[1];
  const std::size_t instructions = result.instructions[0] + result.instructions[1];
  const CodeSummary& s = result.summary;
  std::printf("files:            %s, %s\n", argv[1], argv[2]);
  std::printf("bytes (baseline): %.4f s, %llu bytes differ, peak %ld KiB\n", bytes_time,
              static_cast<unsigned long long>(differ), bytes_peak);
  std::printf("as code:          %.4f s (%.1fx the baseline), peak %ld KiB\n", code_time,
              code_time / std::max(bytes_time, 1e-9), code_peak);
  std::printf("functions:        %zu + %zu, %.0f a second\n", result.functions_mapped[0],
              result.functions_mapped[1], static_cast<double>(functions) / code_time);
  std::printf("instructions:     %zu + %zu, %.0f a second\n", result.instructions[0],
              result.instructions[1], static_cast<double>(instructions) / code_time);
  std::printf(
      "result:           %zu identical, %zu moved, %zu changed, %zu added, %zu removed; "
      "strings %zu added, %zu removed\n",
      s.identical, s.moved, s.changed, s.added, s.removed, result.strings.added,
      result.strings.removed);
  return 0;
}
