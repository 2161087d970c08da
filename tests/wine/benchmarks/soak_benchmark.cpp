// The full soak: 1,000 rounds in one running twinlens.exe of this build, each
// a load into slot 1, a load into slot 2 (real, malformed and failing files
// in turn, message boxes answered) and a comparison. Prints what the process
// holds at the start, after 20 rounds (the warm-up), every 100 rounds and at
// the end, what grew beyond the colour registry's texts, and every failed
// check. Ends with 0 when nothing grew and every check held.
//
// Run under Wine on a display, from the repository's folder, for either build:
//   state="$PWD/build/win64/wine"
//   sh cmake/wine/wine-session.sh start "$state"
//   export TWINLENS_EXE="$PWD/build/win64/app/twinlens.exe"
//   exe=build/win64/tests/wine/benchmarks/soak_benchmark.exe
//   sh cmake/wine/wine-run.sh "$state" "$exe" [ROUNDS]
//   sh cmake/wine/wine-session.sh stop "$state"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/soak.h"

namespace {

using twinlens::test::memory_in_use;
using twinlens::test::ProcessCounters;
using twinlens::test::SoakSample;

constexpr int kWarmUpRounds = 20;
constexpr std::uint64_t kMemorySlack = 1 << 20;

std::string counted(const std::optional<std::uint32_t>& value) {
  return value ? std::to_string(*value) : "-";
}

void print_sample(const std::string& when, const SoakSample& s) {
  const ProcessCounters& c = s.counters;
  std::printf("%-6s %6d %8.1f %8s %8s %7u %6s %6s %8u %10llu %10llu %10llu\n", when.c_str(),
              s.rounds, s.elapsed_ms / 1000, counted(c.handles).c_str(),
              counted(c.listed_handles).c_str(), c.open_dialog_keys, counted(c.gdi_objects).c_str(),
              counted(c.user_objects).c_str(), c.windows,
              static_cast<unsigned long long>(c.private_bytes / 1024),
              static_cast<unsigned long long>(c.working_set / 1024),
              static_cast<unsigned long long>(s.registry_text_bytes / 1024));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::printf("soak of the %d-bit twinlens.exe: %d rounds of two loads and a comparison\n",
              static_cast<int>(sizeof(void*) * 8), rounds);
  std::printf(
      "handles: GetProcessHandleCount; listed: the process's entries in the system's handle\n"
      "list, of which dialog: the open dialog's LastVisitedMRU keys; GDI, USER: GetGuiResources;\n"
      "windows: top-level, child and message-only; private, working: GetProcessMemoryInfo (KiB);\n"
      "registry: what the colour registry's texts hold by then (KiB); -: not counted here.\n");
  std::printf("%-6s %6s %8s %8s %8s %7s %6s %6s %8s %10s %10s %10s\n", "when", "rounds", "seconds",
              "handles", "listed", "dialog", "GDI", "USER", "windows", "private", "working",
              "registry");

  twinlens::test::Soak soak;
  print_sample("start", soak.sample());
  soak.run_until(std::min(kWarmUpRounds, rounds));
  const SoakSample warm = soak.sample();
  print_sample("warm", warm);
  for (int done = 100; done < rounds; done += 100) {
    soak.run_until(done);
    print_sample(std::to_string(done), soak.sample());
  }
  soak.run_until(rounds);
  const SoakSample end = soak.sample();
  print_sample("end", end);

  std::printf("loads: %d (", soak.loads());
  const char* separator = "";
  for (const auto& [kind, count] : soak.loads_by_kind()) {
    std::printf("%s%s %d", separator, kind.c_str(), count);
    separator = ", ";
  }
  const double measured_rounds = end.rounds - warm.rounds;
  std::printf(")\n%.0f ms a round\n", (end.elapsed_ms - warm.elapsed_ms) / measured_rounds);
  const double memory_per_round = (static_cast<double>(memory_in_use(end.counters)) -
                                   static_cast<double>(memory_in_use(warm.counters))) /
                                  measured_rounds;
  const double registry_per_round =
      static_cast<double>(end.registry_text_bytes - warm.registry_text_bytes) / measured_rounds;
  std::printf("after the warm-up, a round: memory in use (%s) %+.0f bytes, registry texts %.0f\n",
              end.counters.private_bytes != 0 ? "private" : "working set", memory_per_round,
              registry_per_round);

  const auto grown = twinlens::test::growth_beyond_allowance(warm, end, kMemorySlack);
  for (const std::string& what : grown) std::printf("GREW: %s\n", what.c_str());
  const auto exit_code = soak.close();
  std::printf("twinlens.exe ended with %s\n",
              exit_code ? std::to_string(static_cast<long>(*exit_code)).c_str()
                        : "nothing (still running)");
  for (const std::string& problem : soak.problems()) std::printf("FAILED: %s\n", problem.c_str());
  const bool ok = grown.empty() && soak.problems().empty() && exit_code == 0u;
  std::printf("%s\n", ok ? "nothing grew, every check held" : "see above");
  return ok ? 0 : 1;
}
