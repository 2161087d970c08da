#include <windows.h>

#include <string>
#include <vector>

#include "cli/console.h"
#include "pe/wide_text.h"

namespace twinlens::cli {
namespace {

// The system's text for the last error, in the user's language, without its
// line break.
std::string last_error_text() {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", length);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(error);
  return wide_to_utf8(message);
}

class Win32Console : public Console {
 public:
  explicit Win32Console(DWORD which) : which_(which) {}

  void write(std::string_view utf8) override {
    const StandardStream stream = standard_stream();
    if (stream.handle == nullptr || failure_) return;
    if (stream.console) {
      // A console shows UTF-16 as it is, whatever its output code page.
      const std::wstring wide = utf8_to_wide(utf8);
      const wchar_t* text = wide.data();
      std::size_t left = wide.size();
      while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
        if (!WriteConsoleW(stream.handle, text, chunk, &written, nullptr) || written == 0) {
          failure_ = last_error_text();
          return;
        }
        text += written;
        left -= written;
      }
      return;
    }
    // A pipe or a file gets UTF-8, as the programs reading it expect.
    while (!utf8.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(utf8.size() < (1u << 30) ? utf8.size() : (1u << 30));
      if (!WriteFile(stream.handle, utf8.data(), chunk, &written, nullptr) || written == 0) {
        failure_ = last_error_text();
        return;
      }
      utf8.remove_prefix(written);
    }
  }

  bool terminal() override { return standard_stream().console; }

  bool colour_terminal() override {
    const StandardStream stream = standard_stream();
    if (!stream.console) return false;
    // Consoles before Windows 10 do not take escapes: no colour there.
    return (stream.mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(stream.handle, stream.mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }

 private:
  // The stream's handle, nullptr when the process has none; whether it is
  // a console, and then the console's mode.
  struct StandardStream {
    HANDLE handle = nullptr;
    bool console = false;
    DWORD mode = 0;
  };

  StandardStream standard_stream() const {
    StandardStream stream;
    const HANDLE handle = GetStdHandle(which_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return stream;
    stream.handle = handle;
    stream.console = GetConsoleMode(handle, &stream.mode) != 0;
    return stream;
  }

  DWORD which_;
};

}  // namespace

Console& standard_output() {
  static Win32Console console(STD_OUTPUT_HANDLE);
  return console;
}

Console& standard_error() {
  static Win32Console console(STD_ERROR_HANDLE);
  return console;
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = utf8_to_wide(name);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::vector<wchar_t> value(needed);
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  if (length >= needed) return std::nullopt;
  return wide_to_utf8(std::wstring_view(value.data(), length));
}

}  // namespace twinlens::cli
