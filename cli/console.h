// Where twinlens-diff meets its platform: file names from the command line,
// the console it writes to, and the environment.
//
// Texts are UTF-8 inside the program. On Windows the command line arrives
// wide (wmain) and is converted to UTF-8; paths go back to the wide file API;
// a console gets UTF-16 through WriteConsoleW, whatever its code page, and a
// pipe or a file gets the UTF-8 bytes. On POSIX all of them are bytes as they
// come.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comparison/paths.h"

namespace twinlens::cli {

// One of the two output streams of the process.
class Console {
 public:
  virtual ~Console() = default;
  // Writes all of `utf8`; once a write has failed (a full disk, a closed
  // pipe), nothing more is written and failure() says why.
  virtual void write(std::string_view utf8) = 0;
  const std::optional<std::string>& failure() const { return failure_; }
  // True when it is a terminal that shows colour escapes (on Windows, a
  // console that accepted virtual-terminal processing).
  virtual bool colour_terminal() = 0;
  // True when a person is likely watching it: a terminal or a console.
  virtual bool terminal() = 0;

 protected:
  std::optional<std::string> failure_;
};

Console& standard_output();
Console& standard_error();

// An environment variable, or nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace twinlens::cli
