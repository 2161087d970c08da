#include "app/list_view_tables_win32.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>

#include "app/window_layout.h"
#include "pe/wide_text.h"
#include "tables/grid/table_layout.h"

namespace twinlens {
namespace {

// Copies UTF-8 text into a buffer of UTF-16 characters, cut to fit with its
// terminator. The hex texts, the bulk of what is painted, take the short way.
void copy_text(std::string_view utf8, wchar_t* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return;
  const auto limit = static_cast<std::size_t>(capacity - 1);
  if (is_ascii(utf8)) {
    const std::size_t length = std::min(utf8.size(), limit);
    std::copy_n(utf8.begin(), length, buffer);
    buffer[length] = L'\0';
    return;
  }
  const std::wstring wide = utf8_to_wide(utf8);
  const std::size_t length = std::min(wide.size(), limit);
  wide.copy(buffer, length);
  buffer[length] = L'\0';
}

// Whether `text` begins with `prefix`, letter case aside, as a list view's
// own type-ahead search compares.
bool starts_with_ignoring_case(const std::wstring& text, const wchar_t* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != L'\0'; ++i) {
    if (i >= text.size() || std::towlower(static_cast<wint_t>(text[i])) !=
                                std::towlower(static_cast<wint_t>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// What deleting a list view's items did, for one whose rows were replaced:
// no row selected or focused, no selection anchor, the view at its top, even
// when the new rows are as many as the old. (Setting the row count to 0 and
// back would do the same, at twice the cost of the count for a large table.)
void forget_rows_shown(HWND view) {
  if (ListView_GetSelectedCount(view) > 0) {
    const int selected = ListView_GetNextItem(view, -1, LVNI_SELECTED);
    if (selected >= 0) ListView_SetItemState(view, selected, 0, LVIS_SELECTED);
  }
  const int focused = ListView_GetNextItem(view, -1, LVNI_FOCUSED);
  if (focused >= 0) ListView_SetItemState(view, focused, 0, LVIS_FOCUSED);
  ListView_SetSelectionMark(view, -1);
  if (ListView_GetItemCount(view) > 0) ListView_EnsureVisible(view, 0, FALSE);
  InvalidateRect(view, nullptr, TRUE);
}

}  // namespace

HWND create_table_list_view(HWND parent, TableId table, const RECT& bounds, HFONT font, int dpi) {
  // Column headers act as push buttons only in the DOS header table; a click
  // on them does nothing in any table.
  DWORD style = WS_CHILD | WS_TABSTOP | WS_CLIPSIBLINGS | LVS_REPORT | LVS_SINGLESEL |
                LVS_SHOWSELALWAYS | LVS_OWNERDATA;
  if (table != TableId::Dos) style |= LVS_NOSORTHEADER;
  const HWND list_view = CreateWindowExW(
      0, WC_LISTVIEWW, L"", style, bounds.left, bounds.top, bounds.right - bounds.left,
      bounds.bottom - bounds.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(table_control_id(table))),
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  if (list_view == nullptr) return nullptr;

  SendMessageW(list_view, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  ListView_SetExtendedListViewStyle(list_view, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  ListView_SetTextColor(list_view, RGB(0, 0, 0));
  ListView_SetTextBkColor(list_view, RGB(255, 255, 255));
  ListView_SetBkColor(list_view, RGB(255, 255, 255));

  int index = 0;
  for (const TableColumn& column : table_columns(table)) {
    std::wstring title = utf8_to_wide(column.title);
    LVCOLUMNW lvc{};
    lvc.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    lvc.fmt = LVCFMT_LEFT;
    lvc.cx = scale_for_dpi(column.width, dpi);
    lvc.pszText = title.data();
    ListView_InsertColumn(list_view, index++, &lvc);
  }
  return list_view;
}

void set_table_column_widths(HWND list_view, TableId table, int dpi) {
  int index = 0;
  for (const TableColumn& column : table_columns(table)) {
    ListView_SetColumnWidth(list_view, index++, scale_for_dpi(column.width, dpi));
  }
}

ListViewTables::ListViewTables(HWND parent)
    : parent_(parent), tables_{Table(TableId::Dos),
                               Table(TableId::FileHeader),
                               Table(TableId::OptionalHeader),
                               Table(TableId::Directory),
                               Table(TableId::Sections1),
                               Table(TableId::Sections2)} {}

// The fills use a remembered handle: under Wine GetDlgItem asks the window
// server.
HWND ListViewTables::list_view(TableId table) const {
  HWND& view = views_[static_cast<int>(table)];
  if (view == nullptr || !IsWindow(view)) view = GetDlgItem(parent_, table_control_id(table));
  return view;
}

void ListViewTables::show_rows() {
  for (int i = 0; i < kTableCount; ++i) show_row_count(static_cast<TableId>(i));
}

void ListViewTables::show_row_count(TableId table) {
  Table& t = tables_[static_cast<std::size_t>(table)];
  if (t.held) return;
  const HWND view = list_view(table);
  if (view == nullptr) return;
  if (t.emptied) {
    forget_rows_shown(view);
    t.emptied = false;
  }
  const int rows = t.rows.row_count();
  if (ListView_GetItemCount(view) != rows) ListView_SetItemCountEx(view, rows, LVSICF_NOSCROLL);
}

// In a fill this touches nothing but the rows held here: no call per row
// reaches the window manager.
std::int32_t ListViewTables::insert_row(TableId table, std::string_view text) {
  Table& t = tables_[static_cast<std::size_t>(table)];
  if (!t.held && list_view(table) == nullptr) return -1;
  const std::int32_t row = t.rows.append_row(text);
  show_row_count(table);
  return row;
}

void ListViewTables::set_cell_text(TableId table, int row, int column, std::string_view text) {
  Table& t = tables_[static_cast<std::size_t>(table)];
  if (!t.rows.set_text(row, column, text) || t.held) return;
  if (const HWND view = list_view(table)) ListView_RedrawItems(view, row, row);
}

std::string ListViewTables::get_cell_text(TableId table, int row, int column) {
  return std::string(
      tables_[static_cast<std::size_t>(table)].rows.text(row, column).value_or(std::string_view()));
}

// Not LVM_DELETEALLITEMS: the list view would notify its parent of each row
// it never held. Rows asked for that are gone read as empty until the fill
// ends and the row count is set.
void ListViewTables::delete_all_rows(TableId table) {
  Table& t = tables_[static_cast<std::size_t>(table)];
  t.rows.clear();
  t.emptied = true;
  show_row_count(table);
}

// The list view asks for the few rows it paints; only those are made.
void ListViewTables::replace_rows(TableId table, std::shared_ptr<const RowSource> rows) {
  Table& t = tables_[static_cast<std::size_t>(table)];
  t.rows.show_source(std::move(rows));
  t.emptied = true;
  show_row_count(table);
}

bool ListViewTables::is_row_selected(TableId table, int row) {
  const HWND view = list_view(table);
  if (view == nullptr || row < 0) return false;
  return ListView_GetItemState(view, row, LVIS_SELECTED) != 0;
}

// Looked up anew each time: what is matched against a notification's sender
// must be the table as it is now.
NativeWindowHandle ListViewTables::table_window_handle(TableId table) {
  return GetDlgItem(parent_, table_control_id(table));
}

std::intptr_t ListViewTables::send_table_message(TableId table, std::uint32_t message,
                                                 std::uintptr_t wparam, std::intptr_t lparam) {
  return SendMessageW(list_view(table), message, wparam, lparam);
}

// A fill only changes the rows held here; the list view learns the new row
// count once, at the end, and repaints once.
void ListViewTables::suspend_redraw(TableId table) {
  tables_[static_cast<std::size_t>(table)].held = true;
}

void ListViewTables::resume_redraw(TableId table) {
  Table& t = tables_[static_cast<std::size_t>(table)];
  if (!t.held) return;
  t.held = false;
  show_row_count(table);
  if (const HWND view = list_view(table)) InvalidateRect(view, nullptr, TRUE);
}

const GridTexts* ListViewTables::rows_of_sender(const NMHDR& sender) const {
  const auto index = static_cast<INT_PTR>(sender.idFrom) - kFirstTable;
  if (index < 0 || index >= kTableCount) return nullptr;
  if (sender.hwndFrom != list_view(static_cast<TableId>(index))) return nullptr;
  return &tables_[static_cast<std::size_t>(index)].rows;
}

bool ListViewTables::answer_display_info(NMLVDISPINFOW& request) const {
  const GridTexts* rows = rows_of_sender(request.hdr);
  if (rows == nullptr) return false;
  LVITEMW& item = request.item;
  if ((item.mask & LVIF_TEXT) != 0) {
    copy_text(rows->text(item.iItem, item.iSubItem).value_or(std::string_view()), item.pszText,
              item.cchTextMax);
  }
  return true;
}

bool ListViewTables::find_row(const NMLVFINDITEMW& request, LRESULT& row) const {
  const GridTexts* rows = rows_of_sender(request.hdr);
  if (rows == nullptr) return false;
  row = -1;
  const LVFINDINFOW& find = request.lvfi;
  if ((find.flags & (LVFI_STRING | LVFI_PARTIAL)) == 0 || find.psz == nullptr) return true;
  const int count = rows->row_count();
  if (count == 0) return true;
  const int start = std::clamp(request.iStart, 0, count);
  const int steps = (find.flags & LVFI_WRAP) != 0 ? count : count - start;
  for (int step = 0; step < steps; ++step) {
    const int candidate = (start + step) % count;
    const std::wstring name = utf8_to_wide(rows->text(candidate, 0).value_or(std::string_view()));
    const bool whole = (find.flags & LVFI_PARTIAL) == 0;
    if (whole ? _wcsicmp(name.c_str(), find.psz) == 0 : starts_with_ignoring_case(name, find.psz)) {
      row = candidate;
      return true;
    }
  }
  return true;
}

}  // namespace twinlens
