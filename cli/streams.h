// Where twinlens-diff writes and what it asks of its surroundings: the two
// output streams, the environment and, for folder mode, its threads. The
// entry point hands in the process's own; tests hand in their own.
#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <optional>
#include <string>

#include "cli/console.h"

namespace twinlens::cli {

inline constexpr char kProgramName[] = "twinlens-diff";

struct CommandStreams {
  Console& out;
  Console& err;
  // Environment variables (NO_COLOR); the process's own unless replaced.
  std::function<std::optional<std::string>(const char*)> environment = environment_variable;
  // Folder mode: threads that read and compare (0 for one per core), and
  // how long a walk runs before it shows its progress on a terminal.
  unsigned workers = 0;
  std::chrono::milliseconds progress_after{500};
  // What "-" reads (a FILE, --files-from): standard input unless replaced.
  std::istream* in = nullptr;
};

}  // namespace twinlens::cli
