// The table operations' contract, run against the window's list views as the
// window creates them: a parent window with the six tables, columns and the
// directory table's preset rows.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include "app/list_view_tables_win32.h"
#include "support/table_contract.h"
#include "support/window_test_support.h"

namespace twinlens::test {

// The typed TableContract suite's subject owns a hidden parent window that holds one list view per
// table, plus the ListViewTables working on them. It reads row counts and sets selection directly
// on the controls.
class ListViewSubject {
 public:
  ListViewSubject() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    parent_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 700, 400, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    const auto font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // Every TableId from 0 to kTableCount - 1 gets a list view at the same bounds and 96 DPI,
    // before ListViewTables is built on the parent.
    for (int i = 0; i < kTableCount; ++i) {
      const RECT bounds = {10, 10, 600, 300};
      create_table_list_view(parent_, static_cast<TableId>(i), bounds, font, 96);
    }
    tables_ = std::make_unique<ListViewTables>(parent_);
    tables_->show_rows();
  }
  ~ListViewSubject() {
    // The tables are released before their parent window is destroyed, and messages are then
    // pumped so the destruction is handled.
    tables_.reset();
    DestroyWindow(parent_);
    pump_messages(10, 200);
  }
  ListViewSubject(const ListViewSubject&) = delete;
  ListViewSubject& operator=(const ListViewSubject&) = delete;

  TableOperations& tables() { return *tables_; }
  int row_count(TableId table) { return ListView_GetItemCount(view(table)); }
  void select_row(TableId table, int row) {
    // The mask limits the change to the selected and focused bits, and sets both.
    ListView_SetItemState(view(table), row, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
  }

 private:
  // Finds a table's list view among the parent's children by its control ID.
  HWND view(TableId table) const { return GetDlgItem(parent_, table_control_id(table)); }

  HWND parent_ = nullptr;
  std::unique_ptr<ListViewTables> tables_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(ListViews, TableContract, ::testing::Types<ListViewSubject>,
                               ::testing::internal::DefaultNameGenerator);

}  // namespace twinlens::test
