/*
 * Starts and cleans up child processes for whole-program tests, and offers the helpers those tests
 * drive them with: finding a process's visible top-level window by class, locating the program
 * files, reading another thread's focused window and typing keys. ChildProcess owns the
 * PROCESS_INFORMATION handles from construction to destruction. A failed start leaves them zeroed,
 * which started() reads as not running, so wait_for_exit and the destructor then do nothing. The
 * window search polls EnumWindows until a deadline, then waits for the found window's thread to
 * answer a message.
 */
#include "support/child_process.h"

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "pe/wide_text.h"
#include "support/window_reading.h"

namespace twinlens::test {

ChildProcess::ChildProcess(const std::wstring& program, const std::wstring& arguments,
                           HANDLE output) {
  // CreateProcessW needs a writable command line that repeats the program as argv[0]. The program
  // is quoted so a path with spaces stays one argument, e.g. "C:\a b\x.exe" --flag.
  std::wstring command_line = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  // Handles are inherited only when an output handle was given, so the child can write to the
  // redirected stdout and stderr.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, output != nullptr, 0,
                      nullptr, nullptr, &startup, &info_)) {
    // Zeroing on failure makes started() false, which the members here check first.
    info_ = {};
  }
}

ChildProcess::~ChildProcess() {
  if (!started()) return;
  // A zero wait only polls: WAIT_TIMEOUT means the process still runs, so it is killed with exit
  // code 1 and given up to 10 s to end before its handles close.
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, 10000);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

std::optional<DWORD> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (!started()) return std::nullopt;
  // Any result other than the process's end, whether a timeout or a failed wait, gives no exit
  // code.
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return code;
}

namespace {

struct WindowSearch {
  DWORD process_id;
  const wchar_t* window_class;
  HWND found;
};

// Named, not a lambda: the 32-bit callback must be stdcall.
BOOL CALLBACK find_process_window(HWND window, LPARAM context) {
  auto& s = *reinterpret_cast<WindowSearch*>(context);
  DWORD owner_process = 0;
  GetWindowThreadProcessId(window, &owner_process);
  // Skips windows of other processes, hidden ones and other classes. Returning FALSE on a match
  // stops EnumWindows, so the first match in z-order wins.
  if (owner_process != s.process_id || !IsWindowVisible(window) ||
      class_name(window) != s.window_class) {
    return TRUE;
  }
  s.found = window;
  return FALSE;
}

}  // namespace

HWND wait_for_top_level_window(DWORD process_id, const wchar_t* window_class,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    WindowSearch search{process_id, window_class, nullptr};
    EnumWindows(find_process_window, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      DWORD_PTR ignored = 0;
      // WM_NULL is answered only when the window's thread pumps messages, so this waits up to 5 s
      // for it to be idle. The window is returned even if that wait times out.
      SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
      return search.found;
    }
    // Polls every 50 ms. The do-while makes at least one search even with a zero timeout.
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

std::wstring this_program_path() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is truncated and the buffer size returned, so a length below the
    // size means the whole path was read. Otherwise the buffer doubles (260, 520, ...) and the
    // call repeats.
    if (length < path.size()) return std::wstring(path.data(), length);
    path.resize(path.size() * 2);
  }
}

std::wstring twinlens_program_path() {
  if (const char* linux_path = std::getenv("TWINLENS_EXE"); linux_path && *linux_path == '/') {
    std::wstring path = L"Z:" + utf8_to_wide(linux_path);
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    return path;
  }
  // build/<preset>/tests/wine/X.exe -> build/<preset>/app/twinlens.exe
  const std::filesystem::path self(this_program_path());
  // The three parent_path calls strip X.exe, wine and tests.
  return (self.parent_path().parent_path().parent_path() / L"app" / L"twinlens.exe").wstring();
}

HWND focused_window_of_thread(DWORD thread_id) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  // Gives nullptr for a thread that cannot be queried; hwndFocus is itself null when none of that
  // thread's windows has focus.
  if (!GetGUIThreadInfo(thread_id, &info)) return nullptr;
  return info.hwndFocus;
}

void type_key(WORD key, std::initializer_list<WORD> modifiers) {
  std::vector<INPUT> inputs;
  const auto add = [&inputs](WORD virtual_key, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = flags;
    inputs.push_back(input);
  };
  // Modifiers go down in order, then the key goes down and up, then the modifiers come up in
  // reverse, e.g. Ctrl+Shift+S gives Ctrl, Shift, S down, S up, Shift up, Ctrl up. All of it goes
  // in one SendInput call.
  for (WORD modifier : modifiers) add(modifier, 0);
  add(key, 0);
  add(key, KEYEVENTF_KEYUP);
  for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
    add(*it, KEYEVENTF_KEYUP);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace twinlens::test
