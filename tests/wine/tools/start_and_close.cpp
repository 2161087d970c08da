// Starts the window program at the path given, waits for its main window,
// closes it as its close button does and waits for the program to end. Says
// what it saw; ends with 0 when the window showed and the program then ended
// with 0. The package check starts the programs of the .zip with it.
//
// Usage: twinlens_start_and_close PROGRAM.exe
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/main_window_win32.h"
#include "pe/wide_text.h"
#include "support/child_process.h"
#include "support/dialog_driver.h"

int wmain(int argc, wchar_t** argv) {
  using namespace twinlens;
  if (argc != 2) {
    std::fputs("usage: twinlens_start_and_close PROGRAM.exe\n", stderr);
    return 2;
  }
  test::ChildProcess program(argv[1], L"");
  if (!program.started()) {
    std::printf("%s did not start (error %lu)\n", wide_to_utf8(argv[1]).c_str(), GetLastError());
    return 1;
  }
  const HWND window = test::wait_for_top_level_window(program.id(), kMainWindowClass);
  if (window == nullptr) {
    std::puts("the program showed no main window");
    return 1;
  }
  RECT frame{};
  GetWindowRect(window, &frame);
  std::printf("main window \"%s\", %ld x %ld\n", test::window_text_utf8(window).c_str(),
              frame.right - frame.left, frame.bottom - frame.top);
  PostMessageW(window, WM_CLOSE, 0, 0);
  const std::optional<DWORD> code = program.wait_for_exit(std::chrono::seconds(30));
  if (!code) {
    std::puts("the program was still running 30 s after its window was closed");
    return 1;
  }
  std::printf("closed; the program ended with %lu\n", *code);
  return *code == 0 ? 0 : 1;
}
