/*
 * Runs the program's main window inside the test process and reads what it paints.
 * RunningMainWindow sets up the common controls and the program's globals, then creates and shows
 * the window. Its actions are messages sent to the window, each followed by pump_messages so the
 * window has reacted before the test reads it. RowPixels holds one row's colours, read through
 * WindowPixels, for checks on its background and on red text.
 */
#include "support/window_test_support.h"

#include <commctrl.h>

#include <map>
#include <stdexcept>

#include "app/list_view_tables_win32.h"
#include "app/main_window_win32.h"
#include "app/program_state.h"
#include "support/window_pixels.h"
#include "support/window_reading.h"

namespace twinlens::test {

void pump_messages(DWORD quiet_ms, DWORD limit_ms) {
  const DWORD start = GetTickCount();
  DWORD last_message = start;
  for (;;) {
    MSG message;
    bool any = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const DWORD now = GetTickCount();
    // Only a pass that dispatched something restarts the quiet interval: with 150 ms quiet, a last
    // message at 1000 ms allows a return at 1150 ms at the earliest. DWORD subtraction stays right
    // across GetTickCount's wrap.
    if (any) last_message = now;
    if (now - last_message >= quiet_ms || now - start >= limit_ms) return;
    // Waits up to 10 ms or until input arrives, so the loop does not spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

double now_ms() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

RunningMainWindow::RunningMainWindow() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_STANDARD_CLASSES;
  // The list view and tab classes must be registered before the window creates its controls.
  InitCommonControlsEx(&controls);
  // The globals are set up before the window is created and are freed on failure below, because a
  // constructor that throws runs no destructor.
  init_globals();
  window_ = create_main_window(GetModuleHandleW(nullptr));
  if (window_ == nullptr) {
    free_globals();
    throw std::runtime_error("the main window could not be created");
  }
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  pump_messages();
}

RunningMainWindow::~RunningMainWindow() {
  DestroyWindow(window_);
  // Lets the destroy messages run before the globals are freed.
  pump_messages(50, 1000);
  free_globals();
}

HWND RunningMainWindow::table(TableId id) const {
  return control(table_control_id(id));
}

void RunningMainWindow::click(int control_id) const {
  SendMessageW(control(control_id), BM_CLICK, 0, 0);
  pump_messages();
}

void RunningMainWindow::select_page(int page) const {
  const HWND tab = control(kTabControl);
  TabCtrl_SetCurSel(tab, page);
  // TabCtrl_SetCurSel sends no TCN_SELCHANGE, so the notification the parent would get from a
  // click is sent by hand.
  NMHDR header{tab, static_cast<UINT_PTR>(kTabControl), static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(window_, WM_NOTIFY, kTabControl, reinterpret_cast<LPARAM>(&header));
  pump_messages();
}

bool RowPixels::contains(COLORREF colour) const {
  for (COLORREF pixel : pixels) {
    if (pixel == colour) return true;
  }
  return false;
}

COLORREF RowPixels::background() const {
  std::map<COLORREF, int> counts;
  for (COLORREF pixel : pixels) ++counts[pixel];
  // An empty row gives CLR_INVALID. On a tie the lower COLORREF wins, since the map is ordered and
  // only a greater count replaces the best.
  COLORREF most = CLR_INVALID;
  int best = 0;
  for (const auto& [colour, count] : counts) {
    if (count > best) {
      best = count;
      most = colour;
    }
  }
  return most;
}

bool RowPixels::has_reddish() const {
  for (COLORREF pixel : pixels) {
    const int red = GetRValue(pixel), green = GetGValue(pixel), blue = GetBValue(pixel);
    // Red must be at least 160 and both other channels at most half of it: (200, 90, 100) counts
    // and (200, 110, 60) does not.
    if (red >= 160 && green <= red / 2 && blue <= red / 2) return true;
  }
  return false;
}

namespace {

RECT row_bounds(HWND list_view, int row) {
  RECT bounds{};
  // LVM_GETITEMRECT reads from left which rectangle to return.
  bounds.left = LVIR_BOUNDS;
  SendMessageW(list_view, LVM_GETITEMRECT, static_cast<WPARAM>(row),
               reinterpret_cast<LPARAM>(&bounds));
  return bounds;
}

// The part of the row's rectangle between `left` and `right`, one pixel in
// from each edge: the edges belong to the grid.
RowPixels pixels_inside_row(HWND list_view, const RECT& row, LONG left, LONG right) {
  // Clipped horizontally to [left, right], then shrunk by one pixel on every side.
  const RECT inside{std::max(row.left, left) + 1, row.top + 1, std::min(row.right, right) - 1,
                    row.bottom - 1};
  const WindowPixels area(list_view, inside);
  RowPixels result;
  for (int y = 0; y < area.height(); ++y) {
    // Pixels are stored row by row, left to right.
    for (int x = 0; x < area.width(); ++x) result.pixels.push_back(area.at(x, y));
  }
  return result;
}

}  // namespace

RowPixels read_row_pixels(HWND list_view, int row) {
  RECT client{};
  GetClientRect(list_view, &client);
  return pixels_inside_row(list_view, row_bounds(list_view, row), 0, client.right);
}

std::optional<RowPixels> read_row_pixels_on_screen(HWND list_view, int row) {
  const RECT bounds = row_bounds(list_view, row);
  RECT client{}, screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  GetClientRect(list_view, &client);
  // Maps the screen rectangle into the list view's client coordinates, so its intersection with
  // the client area is the part actually on screen.
  MapWindowPoints(HWND_DESKTOP, list_view, reinterpret_cast<POINT*>(&screen), 2);
  RECT shown{};
  IntersectRect(&shown, &client, &screen);
  // The width left after the one-pixel insets: a row from 0 to 400 shown up to 300 gives 298.
  const LONG width = std::min(bounds.right, shown.right) - std::max(bounds.left, shown.left) - 2;
  if (bounds.top < shown.top || bounds.bottom > shown.bottom || width < 50) return std::nullopt;
  return pixels_inside_row(list_view, bounds, shown.left, shown.right);
}

bool shown_texts_differ(HWND list_view, TableId table, int row) {
  const auto cell = [&](int column) { return list_view_text(list_view, row, column); };
  // Header tables hold the two files' values in columns 1 and 2; directory rows compare column 1
  // with 3 and column 2 with 4.
  if (table == TableId::Directory) return cell(1) != cell(3) || cell(2) != cell(4);
  return cell(1) != cell(2);
}

}  // namespace twinlens::test
