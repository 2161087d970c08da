/*
 * Writes the process's standard output and error through POSIX write on their file descriptors,
 * with one function-local static console per stream, created on first use. Environment variables
 * are read with getenv.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/console.h"

namespace twinlens::cli {
namespace {

class PosixConsole : public Console {
 public:
  explicit PosixConsole(int fd) : fd_(fd) {}

  void write(std::string_view utf8) override {
    while (!utf8.empty() && !failure_) {
      const ssize_t written = ::write(fd_, utf8.data(), utf8.size());
      if (written < 0 && errno == EINTR) continue;
      // A write of zero bytes would loop forever, so it is recorded as a failure, as an error is.
      if (written <= 0) {
        failure_ = written < 0 ? std::strerror(errno) : "nothing written";
        return;
      }
      utf8.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  bool terminal() override { return ::isatty(fd_) != 0; }

  bool colour_terminal() override {
    if (!terminal()) return false;
    const char* term = std::getenv("TERM");
    // An unset TERM still counts as a colour terminal; only "dumb" does not.
    return term == nullptr || std::string_view(term) != "dumb";
  }

 private:
  int fd_;
};

}  // namespace

Console& standard_output() {
  static PosixConsole console(STDOUT_FILENO);
  return console;
}

Console& standard_error() {
  static PosixConsole console(STDERR_FILENO);
  return console;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace twinlens::cli
