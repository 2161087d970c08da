// twinlens-diff's command line, from arguments to exit status. The entry
// point only converts the arguments to UTF-8 and hands the process's
// streams in; tests hand in their own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
};

// `arguments` without the program name: FILE1 FILE2, DIR1 DIR2 or --show
// FILE... with options. Returns the exit status: 0 no differences, 1
// differences (in folder mode also files in one folder only), 2 trouble.
int run_command(const std::vector<std::string>& arguments, const CommandStreams& streams);

}  // namespace twinlens::cli
