// Helpers for tests that drive the real main window under Wine, in process.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tables/grid/table_operations.h"

namespace twinlens::test {

// Dispatches messages, paints included, until the queue has stayed empty for
// `quiet_ms` or `limit_ms` has passed.
void pump_messages(DWORD quiet_ms = 150, DWORD limit_ms = 5000);

// Milliseconds from the performance counter, for benchmarks' timings.
double now_ms();

// The program's main window with the program-wide state around it, as
// program_main sets them up, shown and painted.
class RunningMainWindow {
 public:
  RunningMainWindow();
  ~RunningMainWindow();
  RunningMainWindow(const RunningMainWindow&) = delete;
  RunningMainWindow& operator=(const RunningMainWindow&) = delete;

  HWND window() const { return window_; }
  HWND control(int id) const { return GetDlgItem(window_, id); }
  HWND table(TableId id) const;
  // Clicks a push button as the user would, and lets the window react.
  void click(int control_id) const;
  // Makes a page of the tab control current, as a click on its title does.
  void select_page(int page) const;

 private:
  HWND window_ = nullptr;
};

// The colours a painted list-view row shows, read back from the screen.
struct RowPixels {
  std::vector<COLORREF> pixels;
  bool contains(COLORREF colour) const;
  // The colour most pixels have: the row's background.
  COLORREF background() const;
  // Any pixel clearly red (as text drawn in 255 gives, antialiasing included).
  bool has_reddish() const;
};

// Reads the pixels of a visible row of a list view (its whole width).
RowPixels read_row_pixels(HWND list_view, int row);
// The same where the screen shows the row: a window larger than the screen
// reaches beyond its edges, and nothing is painted there. Nothing when the
// row is not shown from top to bottom, or less than 50 pixels wide.
std::optional<RowPixels> read_row_pixels_on_screen(HWND list_view, int row);

// Whether a header table's row shows different texts for the two files, as
// its list view gives them: a directory row by its RVAs and by its sizes.
bool shown_texts_differ(HWND list_view, TableId table, int row);

}  // namespace twinlens::test
