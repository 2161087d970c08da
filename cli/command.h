// twinlens-diff's command line, from arguments to exit status. The entry
// point only converts the arguments to UTF-8 and hands the process's
// streams in; tests hand in their own.
#pragma once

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
};

// `arguments` without the program name. Returns the exit status: 0 no
// differences, 1 differences, 2 trouble.
int run_command(const std::vector<std::string>& arguments, const CommandStreams& streams);

}  // namespace twinlens::cli
