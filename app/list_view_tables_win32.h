// The six field tables as the main window's report list views.
//
// The list views hold no texts of their own (owner data): the rows live in
// the program (GridTexts), the item count is set once per fill, and a list
// view asks its parent for the cells it paints (LVN_GETDISPINFO), which the
// main window hands on to ListViewTables. Other programs still read the
// texts with LVM_GETITEMTEXT: the control asks the same way for them.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <array>

#include "tables/grid/table_operations.h"
#include "tables/grid/grid_texts.h"

namespace twinlens {

// Control identifiers of the main window's children.
enum ControlId : int {
  kEditFile1 = 1001,   // 编辑框_文件1
  kOpenFile1 = 1002,   // 按钮_文件1
  kEditFile2 = 1003,   // 编辑框_文件2
  kOpenFile2 = 1004,   // 按钮_文件2
  kTabControl = 1005,  // 选择夹1
  kCompare = 1006,     // 按钮_比较
  kAbout = 1007,       // 按钮1
  kFirstTable = 1100,  // + TableId: 超级列表框_DOS ... 超级列表框_区段列表2
};

inline int table_control_id(TableId table) {
  return kFirstTable + static_cast<int>(table);
}

// Creates one table's list view as a child of `parent`, with its columns at
// their widths for `dpi` and no rows yet. Hidden until its page shows.
HWND create_table_list_view(HWND parent, TableId table, const RECT& bounds, HFONT font, int dpi);

// Gives the table's columns their widths for `dpi`.
void set_table_column_widths(HWND list_view, TableId table, int dpi);

// Serves the table operations from the list views of one parent window and
// the rows it holds for them.
class ListViewTables : public TableOperations {
 public:
  explicit ListViewTables(HWND parent);

  std::int32_t insert_row(TableId table, std::string_view text) override;
  void set_cell_text(TableId table, int row, int column, std::string_view text) override;
  std::string get_cell_text(TableId table, int row, int column) override;
  void delete_all_rows(TableId table) override;
  void replace_rows(TableId table, std::shared_ptr<const RowSource> rows) override;
  bool is_row_selected(TableId table, int row) override;
  NativeWindowHandle table_window_handle(TableId table) override;
  std::intptr_t send_table_message(TableId table, std::uint32_t message, std::uintptr_t wparam,
                                   std::intptr_t lparam) override;
  void suspend_redraw(TableId table) override;
  void resume_redraw(TableId table) override;

  // Gives the list views, once created, the rows held for them (the
  // directory table's preset rows).
  void show_rows();

  // The parent's answers to its list views' owner-data notifications: the
  // text of a cell (LVN_GETDISPINFO) and the row a typed prefix starts
  // (LVN_ODFINDITEM). False when the sender is not one of the tables.
  bool answer_display_info(NMLVDISPINFOW& request) const;
  bool find_row(const NMLVFINDITEMW& request, LRESULT& row) const;

 private:
  HWND list_view(TableId table) const;
  const GridTexts* rows_of_sender(const NMHDR& sender) const;
  // Tells the list view how many rows it has, unless a fill is under way.
  void show_row_count(TableId table);

  struct Table {
    explicit Table(TableId id) : rows(rows_as_created(id)) {}
    GridTexts rows;
    bool held = false;     // between suspend_redraw and resume_redraw
    bool emptied = false;  // rows deleted since the list view was last told
  };

  HWND parent_;
  mutable HWND views_[kTableCount] = {};
  std::array<Table, kTableCount> tables_;
};

}  // namespace twinlens
