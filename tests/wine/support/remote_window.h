// Reads the windows of another process, as a user's other program would:
// texts through WM_GETTEXT, which the system carries across processes, and
// list-view cells through a buffer inside the target process, since list
// view messages carry pointers that are only valid there. The reader must
// have the target's bitness (the structures hold pointers).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace twinlens::test {

// A window's text (UTF-8), from any process.
std::string remote_window_text(HWND window);

class RemoteListViewReader {
 public:
  // `process` needs PROCESS_VM_OPERATION, PROCESS_VM_READ and PROCESS_VM_WRITE.
  explicit RemoteListViewReader(HANDLE process);
  ~RemoteListViewReader();
  RemoteListViewReader(const RemoteListViewReader&) = delete;
  RemoteListViewReader& operator=(const RemoteListViewReader&) = delete;

  std::string text(HWND list_view, int row, int column) const;
  // Every cell, row by row.
  std::vector<std::vector<std::string>> cells(HWND list_view) const;

 private:
  HANDLE process_;
  void* block_ = nullptr;  // in the target: an LVITEMW, then the text buffer
};

}  // namespace twinlens::test
