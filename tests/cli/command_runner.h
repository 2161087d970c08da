// twinlens-diff run in-process: its arguments in, its exit status and what
// it wrote to each stream out.
#pragma once

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace twinlens::cli::in_process {

// A stream that keeps what is written, and says whether it is a terminal.
class CapturedConsole : public Console {
 public:
  explicit CapturedConsole(bool terminal = false, std::optional<std::size_t> columns = {})
      : terminal_(terminal), columns_(columns) {}
  void write(std::string_view utf8) override { text.append(utf8); }
  bool colour_terminal() override { return terminal_; }
  bool terminal() override { return terminal_; }
  std::optional<std::size_t> columns() override { return columns_; }
  std::string text;

 private:
  bool terminal_;
  std::optional<std::size_t> columns_;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

struct RunSettings {
  bool out_terminal = false;
  std::optional<std::size_t> out_columns;  // a terminal's width
  bool err_terminal = false;
  std::optional<std::string> no_color;  // NO_COLOR, unset by default
  unsigned workers = 0;
  std::chrono::milliseconds progress_after{500};
  std::string standard_input;  // what "-" reads
};

inline Outcome run(const std::vector<std::string>& arguments, const RunSettings& settings = {}) {
  CapturedConsole out(settings.out_terminal, settings.out_columns), err(settings.err_terminal);
  const auto no_color = settings.no_color;
  CommandStreams streams{out, err, [no_color](const char* name) {
                           return std::string(name) == "NO_COLOR" ? no_color : std::nullopt;
                         }};
  streams.workers = settings.workers;
  streams.progress_after = settings.progress_after;
  std::istringstream in(settings.standard_input);
  streams.in = &in;
  const int status = run_command(arguments, streams);
  return {status, out.text, err.text};
}

// Whether `err` is the one message that `path` does not exist, with the
// system's reason: POSIX's words; Windows says it in the user's language
// (FormatMessage), so there any reason of one line but the old fixed text.
inline bool says_missing(const std::string& err, const std::string& path) {
  const std::string prefix = "twinlens-diff: " + path + ": ";
#ifdef _WIN32
  return err.rfind(prefix, 0) == 0 && err.size() > prefix.size() + 1 && err.back() == '\n' &&
         err.find('\n') == err.size() - 1 &&
         err.find("cannot be opened for reading") == std::string::npos;
#else
  return err == prefix + "No such file or directory\n";
#endif
}

}  // namespace twinlens::cli::in_process
