// Loads of files with 5, 1,000, 32,767 and 65,535 sections chosen in the real
// open dialog, each timed from the dialog's OK to the section table filled
// and painted, and the load alone (as the open button runs it once the
// dialog is gone) to the same point. As a yardstick, the bare fill of a plain
// report list view (one that holds its own texts) with 32,767 rows of six
// cells, painting held back.
//
// Run under Wine on a display, from the repository's folder:
//   state="$PWD/build/win64/wine"
//   sh cmake/wine/wine-session.sh start "$state"
//   exe=build/win64/tests/wine/window_load_benchmark/window_load_benchmark.exe
//   sh cmake/wine/wine-run.sh "$state" "$exe"
//   sh cmake/wine/wine-session.sh stop "$state"
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "app/list_view_tables_win32.h"
#include "app/load_file.h"
#include "app/program_state.h"
#include "support/dialog_driver.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "support/window_reading.h"
#include "support/window_test_support.h"
#include "tables/grid/table_operations.h"

namespace {

using namespace twinlens;
using test::now_ms;

constexpr int kRuns = 9;

struct DialogLoad {
  double ok_to_painted = 0;  // what the user waits for
  int rows = 0;
};

// Chooses `file` in slot 1's open dialog; the clock starts at OK and stops
// once the section table has painted.
DialogLoad load_through_dialog(const test::RunningMainWindow& ui,
                               const std::filesystem::path& file) {
  std::atomic<double> ok_at{0};
  double painted_at = 0;
  const HWND table = ui.table(TableId::Sections1);
  // The clock stops on this thread, as soon as the table has painted: the
  // driving thread lingers a while to catch dialogs left open.
  test::drive_modal(
      [&] {
        SendMessageW(ui.control(kOpenFile1), BM_CLICK, 0, 0);
        UpdateWindow(table);
        painted_at = now_ms();
      },
      [&] {
        const HWND dialog = test::wait_for_dialog(GetCurrentProcessId());
        if (dialog == nullptr) return;
        test::set_file_name_box_text(dialog, file.wstring());
        ok_at = now_ms();
        test::press_dialog_button(dialog, IDOK);
        test::wait_until_gone(dialog);
      });
  DialogLoad result;
  result.ok_to_painted = painted_at - ok_at;
  result.rows = test::list_view_row_count(table);
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A plain report list view with the section table's six columns, filled as
// a list view that holds its own texts must be: one insert and five texts a
// row, painting held back.
double bare_fill_ms(HWND parent, int rows) {
  const HWND view =
      CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 24, 105, 487, 127,
                      parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  for (int column = 0; column < 6; ++column) {
    LVCOLUMNW lvc{};
    lvc.mask = LVCF_WIDTH;
    lvc.cx = 80;
    ListView_InsertColumn(view, column, &lvc);
  }
  test::pump_messages(50, 2000);
  const double start = now_ms();
  SendMessageW(view, WM_SETREDRAW, FALSE, 0);
  wchar_t text[] = L"00001000";
  for (int row = 0; row < rows; ++row) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = text;
    ListView_InsertItem(view, &item);
    for (int column = 1; column < 6; ++column) ListView_SetItemText(view, row, column, text);
  }
  SendMessageW(view, WM_SETREDRAW, TRUE, 0);
  RedrawWindow(view, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE);
  UpdateWindow(view);
  const double elapsed = now_ms() - start;
  DestroyWindow(view);
  return elapsed;
}

}  // namespace

// The load alone, called as the open button does once the dialog is gone,
// until the section table has painted.
double direct_load_ms(const test::RunningMainWindow& ui, const std::filesystem::path& file) {
  const double start = now_ms();
  load_file_into_slot(file, 1);
  UpdateWindow(ui.table(TableId::Sections1));
  return now_ms() - start;
}

int main() {
  test::RunningMainWindow ui;
  test::TempDir dir;
  // The sections page showing: the table the user waits for paints.
  ui.select_page(4);

  std::printf("median of %d loads, until the section table has painted (ms):\n", kRuns);
  std::printf("  %8s %10s %16s %16s\n", "sections", "file KiB", "from dialog's OK", "load alone");
  double five = 0, most = 0;
  for (const int count : {5, 1000, 32767, 65535}) {
    // Two files with different flags, loaded in turn, so every load replaces
    // rows that differ.
    const auto a = dir.write("a" + std::to_string(count) + ".exe",
                             test::make_pe32_with_sections(count, 0x60000020));
    const auto b = dir.write("b" + std::to_string(count) + ".exe",
                             test::make_pe32_with_sections(count, 0xC0000040));
    load_through_dialog(ui, b);  // warms the dialog and the file cache
    std::vector<double> total, load;
    int rows = 0;
    for (int run = 0; run < kRuns; ++run) {
      const DialogLoad result = load_through_dialog(ui, run % 2 == 0 ? a : b);
      total.push_back(result.ok_to_painted);
      rows = result.rows;
      test::pump_messages(20, 500);
      load.push_back(direct_load_ms(ui, run % 2 == 0 ? b : a));
      test::pump_messages(20, 500);
    }
    std::printf("  %8d %10llu %16.1f %16.1f%s\n", count,
                static_cast<unsigned long long>(std::filesystem::file_size(a) / 1024),
                median(total), median(load), rows == count ? "" : "  (rows missing!)");
    std::fflush(stdout);
    if (count == 5) five = median(total);
    if (count == 65535) most = median(total);
  }
  std::printf("65,535 sections / 5 sections, from the dialog's OK: %.2f\n", most / five);

  std::vector<double> bare;
  for (int run = 0; run < 3; ++run) bare.push_back(bare_fill_ms(ui.window(), 32767));
  std::printf(
      "yardstick: bare fill of a plain list view, 32,767 rows x 6 cells, painting held "
      "back: %.0f ms\n",
      median(bare));
  return 0;
}
