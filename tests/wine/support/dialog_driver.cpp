/*
 * Finds and operates the standard dialogs of a process from a driving thread: waiting for them,
 * reading their text and buttons, filling the open dialog's file-name box and pressing buttons.
 * Buttons are pressed by posting WM_COMMAND, so the driver never blocks on a dialog's modal loop.
 * drive_modal ties these together. It runs the UI action that opens a modal dialog on the calling
 * thread while the driver runs on a second thread. Afterwards it cancels any dialog still up, so
 * that the UI thread can return.
 */
#include "support/dialog_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pe/wide_text.h"
#include "support/window_reading.h"

namespace twinlens::test {
namespace {

// One class shared by dialogs and message boxes, so visible_dialogs finds both.
constexpr wchar_t kDialogClass[] = L"#32770";
// Control IDs looked up with GetDlgItem by file_name_edit and message_box_text.
constexpr int kFileNameBoxId = 0x47C;
constexpr int kMessageBoxTextId = 0xFFFF;

struct DialogSearch {
  DWORD process_id;
  std::vector<HWND> found;
};

// Enumeration callbacks are named functions: on 32-bit Windows they must be
// stdcall, which a lambda is not.
BOOL CALLBACK collect_dialog(HWND window, LPARAM context) {
  auto& s = *reinterpret_cast<DialogSearch*>(context);
  DWORD owner_process = 0;
  GetWindowThreadProcessId(window, &owner_process);
  // Always returns TRUE, so every visible dialog of the process is collected, in z-order.
  if (owner_process == s.process_id && IsWindowVisible(window) &&
      class_name(window) == kDialogClass) {
    s.found.push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK find_edit(HWND child, LPARAM context) {
  // Stops at the first Edit. EnumChildWindows also visits nested children, which the ComboBoxEx32
  // case needs.
  if (class_name(child) != L"Edit") return TRUE;
  *reinterpret_cast<HWND*>(context) = child;
  return FALSE;
}

std::vector<HWND> visible_dialogs(DWORD process_id) {
  DialogSearch search{process_id, {}};
  EnumWindows(collect_dialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

HWND wait_for_dialog(DWORD process_id, std::chrono::milliseconds timeout, HWND other_than) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (HWND dialog : visible_dialogs(process_id)) {
      // Lets a caller wait for a second dialog while a first one is still showing.
      if (dialog == other_than) continue;
      // Answered only once the dialog's thread runs its modal loop, i.e. the
      // dialog has finished initialising.
      DWORD_PTR ignored = 0;
      SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
      // The dialog may have closed during the wait; only one that still exists is returned, else
      // the search goes on.
      if (IsWindow(dialog)) return dialog;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

bool wait_until_gone(HWND window, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Checked before the deadline, so an already gone window returns true at once, even with a zero
  // timeout.
  while (IsWindow(window)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string window_text_utf8(HWND window) {
  const int length = GetWindowTextLengthW(window);
  // One extra character for the terminator. A failed or empty read, e.g. on a null window, leaves
  // an empty string.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return wide_to_utf8(text);
}

std::string message_box_text(HWND box) {
  return window_text_utf8(GetDlgItem(box, kMessageBoxTextId));
}

std::vector<int> visible_button_ids(HWND dialog) {
  std::vector<int> ids;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (class_name(child) != L"Button" || !IsWindowVisible(child)) continue;
    // Check boxes and radio buttons share the Button class; only push buttons count. An OK/Cancel
    // box gives {IDOK, IDCANCEL} in child order.
    const auto type = GetWindowLongPtrW(child, GWL_STYLE) & BS_TYPEMASK;
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) ids.push_back(GetDlgCtrlID(child));
  }
  return ids;
}

HWND file_name_edit(HWND open_dialog) {
  const HWND box = GetDlgItem(open_dialog, kFileNameBoxId);
  if (box == nullptr) return nullptr;
  // Some dialog layouts give the edit itself this ID, others a combo box around it.
  if (class_name(box) == L"Edit") return box;
  // A ComboBoxEx32 holds a ComboBox holding the edit; a plain combo box holds it directly.
  HWND edit = nullptr;
  EnumChildWindows(box, find_edit, reinterpret_cast<LPARAM>(&edit));
  return edit;
}

std::string file_name_box_text(HWND open_dialog) {
  return window_text_utf8(file_name_edit(open_dialog));
}

void set_file_name_box_text(HWND open_dialog, const std::wstring& text) {
  // Sent, so it returns only once the dialog's thread has taken the text, before any button press
  // is posted.
  SendMessageW(file_name_edit(open_dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void press_dialog_button(HWND dialog, int id) {
  // Posted, so the driver does not wait on the dialog's thread. The button's handle goes in lParam
  // as with a real click.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void drive_modal(const std::function<void()>& ui_action, const std::function<void()>& driver) {
  std::atomic<bool> ui_done{false};
  std::atomic<int> left_open{0};
  std::thread driver_thread([&] {
    driver();
    // Whatever the driver left open would block the UI thread for good. A
    // dialog it has just dismissed may take a moment to go.
    std::this_thread::sleep_for(500ms);
    const auto deadline = std::chrono::steady_clock::now() + kDialogTimeout;
    // Repeats until ui_action returns, since closing one dialog may bring up another. Each dialog
    // found adds to left_open, which should stay 0.
    while (!ui_done && std::chrono::steady_clock::now() < deadline) {
      for (HWND dialog : visible_dialogs(GetCurrentProcessId())) {
        ++left_open;
        // Cancel first, then WM_CLOSE for boxes without a Cancel button.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        PostMessageW(dialog, WM_CLOSE, 0, 0);
      }
      std::this_thread::sleep_for(200ms);
    }
  });
  // Blocks in the modal loop until the driver closes the dialogs.
  ui_action();
  ui_done = true;
  driver_thread.join();
  EXPECT_EQ(left_open, 0) << "the driver left a dialog open; it was cancelled";
}

}  // namespace twinlens::test
