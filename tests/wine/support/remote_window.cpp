/*
 * Reads text from windows in another process. Window text goes through WM_GETTEXT, which the
 * system copies across processes. List-view item text does not, so RemoteListViewReader allocates
 * one block in the target and writes an LVITEMW there whose text pointer points further into that
 * block. It then sends LVM_GETITEMTEXTW with the block's address and reads the text back. The
 * block lives as long as the reader and is reused for every cell.
 */
#include "support/remote_window.h"

#include <commctrl.h>

#include "pe/wide_text.h"

namespace twinlens::test {
namespace {

constexpr int kTextCapacity = 1024;
// The text area starts after the LVITEMW rounded up to 16 bytes; a 60-byte item would give offset
// 64.
constexpr std::size_t kTextOffset = (sizeof(LVITEMW) + 15) / 16 * 16;
constexpr std::size_t kBlockSize = kTextOffset + kTextCapacity * sizeof(wchar_t);

}  // namespace

std::string remote_window_text(HWND window) {
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto copied = SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                   reinterpret_cast<LPARAM>(text.data()));
  // copied excludes the terminator; zero or a failure gives an empty string.
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return wide_to_utf8(text);
}

RemoteListViewReader::RemoteListViewReader(HANDLE process)
    : process_(process),
      block_(
          VirtualAllocEx(process, nullptr, kBlockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}

RemoteListViewReader::~RemoteListViewReader() {
  if (block_ != nullptr) VirtualFreeEx(process_, block_, 0, MEM_RELEASE);
}

std::string RemoteListViewReader::text(HWND list_view, int row, int column) const {
  // If the target allocation failed, each cell reads as this marker.
  if (block_ == nullptr) return "<no buffer in the target>";
  auto* const remote_text = static_cast<unsigned char*>(block_) + kTextOffset;
  LVITEMW item{};
  item.iSubItem = column;
  // This address is valid only in the target process, where the list view writes the text.
  item.pszText = reinterpret_cast<wchar_t*>(remote_text);
  item.cchTextMax = kTextCapacity;
  if (!WriteProcessMemory(process_, block_, &item, sizeof item, nullptr)) return "<unwritable>";
  const auto length = SendMessageW(list_view, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                   reinterpret_cast<LPARAM>(block_));
  // Zero means an empty cell, so nothing is read back.
  if (length <= 0) return "";
  // Exactly length characters are read, without a terminator.
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  if (!ReadProcessMemory(process_, remote_text, text.data(), text.size() * sizeof(wchar_t),
                         nullptr)) {
    return "<unreadable>";
  }
  return wide_to_utf8(text);
}

std::vector<std::vector<std::string>> RemoteListViewReader::cells(HWND list_view) const {
  const auto header = reinterpret_cast<HWND>(SendMessageW(list_view, LVM_GETHEADER, 0, 0));
  // The column count comes from the list view's header control.
  const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  const int rows = static_cast<int>(SendMessageW(list_view, LVM_GETITEMCOUNT, 0, 0));
  // Gives rows × columns texts, each read in its own round trip to the target.
  std::vector<std::vector<std::string>> cells(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      cells[static_cast<std::size_t>(row)].push_back(text(list_view, row, column));
    }
  }
  return cells;
}

}  // namespace twinlens::test
