// The soak: one running twinlens.exe of this build loads files into both
// slots again and again through its open dialogs, real, malformed and
// failing files in turn, answers the message boxes, and compares after
// every round. Each load is checked against the loader's failure table (its
// one message, what the tables show afterwards, the path kept) and its file
// must be closed, so deletable, right after; what the process holds is
// sampled along the way.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/process_counters.h"
#include "support/remote_window.h"
#include "support/temp_dir.h"

namespace twinlens::test {

// What the colour registry's three texts hold after `comparisons`
// comparisons: 72 rows a comparison, each adding "|row", "|text colour" and
// "|background" (the text colour counted as "|255", the longer of the two).
std::uint64_t expected_registry_text_bytes(int comparisons);

struct SoakSample {
  int rounds = 0;
  double elapsed_ms = 0;
  ProcessCounters counters;
  std::uint64_t registry_text_bytes = 0;
};

// The memory the process has in use: its private bytes where the platform
// counts them (Wine answers 0 for another process), else its working set.
std::uint64_t memory_in_use(const ProcessCounters& counters);

// What grew from `from` to `to` beyond what the rounds in between may add:
// no handle, window or GDI/USER object (where counted), and no more memory
// than the colour registry's texts take, with their strings' spare capacity,
// plus `memory_slack` bytes for the heap's own granularity.
std::vector<std::string> growth_beyond_allowance(const SoakSample& from, const SoakSample& to,
                                                 std::uint64_t memory_slack);

class Soak {
 public:
  Soak();  // starts the program and waits for its window
  ~Soak();
  Soak(const Soak&) = delete;
  Soak& operator=(const Soak&) = delete;

  bool running() const { return window_ != nullptr && problems_.empty(); }
  int rounds() const { return rounds_; }
  int loads() const { return loads_; }

  // Runs rounds (a load into slot 1, one into slot 2, a comparison) until
  // `rounds` are done or a check fails.
  void run_until(int rounds);
  SoakSample sample() const;

  // Closes the window as its close button does; the program's exit code.
  std::optional<DWORD> close();

  // Every check that failed, with the round and load it failed in.
  const std::vector<std::string>& problems() const { return problems_; }
  // How many loads of each kind ("real file", "cannot open", ...) were made.
  const std::map<std::string, int>& loads_by_kind() const { return loads_by_kind_; }

 private:
  struct Snapshot {
    std::string path1, path2;
    std::vector<std::vector<std::vector<std::string>>> tables;
  };
  struct Load;

  Snapshot snapshot() const;
  void load(int slot);
  bool open_through_dialog(int slot, const std::filesystem::path& file);
  std::vector<std::pair<std::string, std::string>> answer_message_boxes();
  void check(const Load& load, int slot, const std::filesystem::path& file, const Snapshot& before,
             const Snapshot& after, const std::vector<std::pair<std::string, std::string>>& boxes);
  void compare();
  void fail(const std::string& what);

  TempDir dir_;
  ChildProcess program_;
  HWND window_ = nullptr;
  std::optional<RemoteListViewReader> reader_;
  Snapshot shown_;
  int rounds_ = 0;
  int loads_ = 0;
  double started_ms_ = 0;
  std::vector<std::string> problems_;
  std::map<std::string, int> loads_by_kind_;
};

}  // namespace twinlens::test
