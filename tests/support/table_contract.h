// What every implementation of the table operations must do, as one typed
// test suite: the in-memory tables run it natively, the window's list views
// under Wine. A subject owns the tables as the window creates them (columns,
// the directory table's 16 rows, nothing else) and does what only a user or
// the control itself can: count rows and select one.
//
//   struct Subject {
//     TableOperations& tables();
//     int row_count(TableId table);
//     void select_row(TableId table, int row);
//   };
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "tables/grid/table_operations.h"
#include "tables/grid/row_source.h"
#include "tables/grid/table_layout.h"

namespace twinlens::test {

// The fixture builds a fresh Subject for each test and forwards to it. tables() gives the
// operations under test. Counting rows and selecting one go through the subject, because only a
// user or the control itself does those.
template <class Subject>
class TableContract : public ::testing::Test {
 protected:
  TableOperations& tables() { return subject_.tables(); }
  int row_count(TableId table) { return subject_.row_count(table); }
  void select_row(TableId table, int row) { subject_.select_row(table, row); }

 private:
  Subject subject_;
};

// Declares the suite as type-parameterised. Each TYPED_TEST_P below must appear in the
// REGISTER_TYPED_TEST_SUITE_P list at the end, and each implementation's test file then
// instantiates the suite with its own Subject.
TYPED_TEST_SUITE_P(TableContract);

TYPED_TEST_P(TableContract, AtStartOnlyTheDirectoryTableHasRows) {
  TableOperations& tables = this->tables();
  EXPECT_EQ(this->row_count(TableId::Directory), 16);
  EXPECT_EQ(tables.get_cell_text(TableId::Directory, 0, 0), "导出表");
  EXPECT_EQ(tables.get_cell_text(TableId::Directory, 9, 0), "TLS表");
  EXPECT_EQ(tables.get_cell_text(TableId::Directory, 15, 0), "保留");
  // At start only the name column of a directory row is filled; row 3's four value columns must
  // read empty.
  for (int column = 1; column <= 4; ++column) {
    EXPECT_EQ(tables.get_cell_text(TableId::Directory, 3, column), "");
  }
  // Together with Directory these make the six tables, and none but Directory may have rows before
  // anything is inserted.
  for (TableId table : {TableId::Dos, TableId::FileHeader, TableId::OptionalHeader,
                        TableId::Sections1, TableId::Sections2}) {
    EXPECT_EQ(this->row_count(table), 0);
  }
}

TYPED_TEST_P(TableContract, FieldNameRowsFillTheThreeHeaderTablesInOrder) {
  TableOperations& tables = this->tables();
  // Fills Dos with 19 rows, FileHeader with 7 and OptionalHeader with 30, and leaves Directory at
  // its 16 and the section tables empty. The first and last names checked show the rows went in in
  // order.
  insert_field_name_rows(tables);
  EXPECT_EQ(this->row_count(TableId::Dos), 19);
  EXPECT_EQ(this->row_count(TableId::FileHeader), 7);
  EXPECT_EQ(this->row_count(TableId::OptionalHeader), 30);
  EXPECT_EQ(this->row_count(TableId::Directory), 16);
  EXPECT_EQ(this->row_count(TableId::Sections1), 0);
  EXPECT_EQ(tables.get_cell_text(TableId::Dos, 0, 0), "e_magic");
  EXPECT_EQ(tables.get_cell_text(TableId::Dos, 18, 0), "e_lfanew");
  EXPECT_EQ(tables.get_cell_text(TableId::FileHeader, 1, 0), "NumberOfSections");
  EXPECT_EQ(tables.get_cell_text(TableId::OptionalHeader, 29, 0), "NumberOfRvaAndSizes");
  EXPECT_EQ(tables.get_cell_text(TableId::Dos, 0, 1), "");
  EXPECT_EQ(tables.get_cell_text(TableId::Dos, 0, 2), "");
}

TYPED_TEST_P(TableContract, MissingCellsReadEmptyAndSwallowWrites) {
  TableOperations& tables = this->tables();
  insert_field_name_rows(tables);
  // Dos has rows 0 to 18 after the field names, so row 19 is one past its end. Column 3 lies past
  // the three columns read in the test before. Each of these writes must be dropped without adding
  // a row or a column.
  tables.set_cell_text(TableId::Dos, 19, 1, "lost");
  tables.set_cell_text(TableId::Dos, -1, 1, "lost");
  tables.set_cell_text(TableId::Dos, 0, 3, "lost");
  tables.set_cell_text(TableId::Dos, 0, -1, "lost");
  EXPECT_EQ(tables.get_cell_text(TableId::Dos, 19, 1), "");
  EXPECT_EQ(tables.get_cell_text(TableId::Dos, -1, 1), "");
  EXPECT_EQ(tables.get_cell_text(TableId::Dos, 0, 3), "");
  EXPECT_EQ(tables.get_cell_text(TableId::Dos, 0, 0), "e_magic");
  // Column 5 is one past the directory table's four value columns.
  EXPECT_EQ(tables.get_cell_text(TableId::Directory, 0, 5), "");
  // Still 19, so no dropped write grew the table.
  EXPECT_EQ(this->row_count(TableId::Dos), 19);
}

TYPED_TEST_P(TableContract, CellsHoldWholeTextsOfAnyLength) {
  TableOperations& tables = this->tables();
  // 5000 characters is far past any small fixed buffer. The UTF-8 text includes an emoji, a
  // four-byte sequence outside the BMP, so conversions both ways must keep it whole.
  const std::string long_text(5000, 'A');
  const std::string chinese = "节表信息 V.偏移 😀";
  ASSERT_EQ(tables.insert_row(TableId::Sections1, chinese), 0);
  tables.set_cell_text(TableId::Sections1, 0, 5, long_text);
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 0, 0), chinese);
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 0, 5), long_text);
  // A write replaces the whole text, a shorter one included.
  tables.set_cell_text(TableId::Sections1, 0, 5, "00000020");
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 0, 5), "00000020");
  // An empty write must clear the cell, not be ignored.
  tables.set_cell_text(TableId::Sections1, 0, 5, "");
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 0, 5), "");
}

TYPED_TEST_P(TableContract, InsertRowReturnsTheRowCountBeforeAndDeleteAllStartsOver) {
  TableOperations& tables = this->tables();
  // insert_row returns the new row's index, which equals the row count before the call. The first
  // insert gives 0, and after five rows the sixth gives 5.
  EXPECT_EQ(tables.insert_row(TableId::Sections1, ".text"), 0);
  for (int i = 1; i < 5; ++i) tables.insert_row(TableId::Sections1, "x");
  EXPECT_EQ(tables.insert_row(TableId::Sections1, ".rsrc"), 5);
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 5, 0), ".rsrc");
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 5, 1), "");
  // Inserting into one section table leaves the other untouched.
  EXPECT_EQ(this->row_count(TableId::Sections2), 0);
  tables.delete_all_rows(TableId::Sections1);
  EXPECT_EQ(this->row_count(TableId::Sections1), 0);
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 0, 0), "");
  // After delete_all_rows, numbering starts again at 0.
  EXPECT_EQ(tables.insert_row(TableId::Sections1, ".data"), 0);
}

TYPED_TEST_P(TableContract, EachTableKeepsItsOwnSingleSelection) {
  TableOperations& tables = this->tables();
  insert_field_name_rows(tables);
  EXPECT_FALSE(tables.is_row_selected(TableId::Dos, 0));
  this->select_row(TableId::Dos, 3);
  this->select_row(TableId::FileHeader, 1);
  // The second Dos selection must drop Dos row 3 while FileHeader's row 1 stays selected, so there
  // is one selection per table. Rows outside a table read as not selected.
  this->select_row(TableId::Dos, 4);
  EXPECT_FALSE(tables.is_row_selected(TableId::Dos, 3));
  EXPECT_TRUE(tables.is_row_selected(TableId::Dos, 4));
  EXPECT_TRUE(tables.is_row_selected(TableId::FileHeader, 1));
  EXPECT_FALSE(tables.is_row_selected(TableId::Dos, 99));
  EXPECT_FALSE(tables.is_row_selected(TableId::Dos, -1));
}

TYPED_TEST_P(TableContract, EveryTableHasItsOwnStableWindowHandle) {
  TableOperations& tables = this->tables();
  // Each handle must be non-null and equal on repeated calls. The inner loop starts at a + 1 so
  // each pair is compared once for being distinct.
  for (int a = 0; a < kTableCount; ++a) {
    const auto table = static_cast<TableId>(a);
    ASSERT_NE(tables.table_window_handle(table), nullptr);
    EXPECT_EQ(tables.table_window_handle(table), tables.table_window_handle(table));
    for (int b = a + 1; b < kTableCount; ++b) {
      EXPECT_NE(tables.table_window_handle(table),
                tables.table_window_handle(static_cast<TableId>(b)));
    }
  }
}

TYPED_TEST_P(TableContract, OperationsWorkWhilePaintingIsHeldBack) {
  TableOperations& tables = this->tables();
  {
    // The suspension lasts until the block ends. Inserts, writes and reads inside it must still
    // work, and the row must remain afterwards.
    const RedrawSuspended suspended(tables, TableId::Sections2);
    EXPECT_EQ(tables.insert_row(TableId::Sections2, ".text"), 0);
    tables.set_cell_text(TableId::Sections2, 0, 1, "00001000");
    EXPECT_EQ(tables.get_cell_text(TableId::Sections2, 0, 1), "00001000");
  }
  EXPECT_EQ(this->row_count(TableId::Sections2), 1);
  EXPECT_EQ(tables.get_cell_text(TableId::Sections2, 0, 0), ".text");
}

// Rows from a source read as if each cell had been written, take writes and
// rows inserted behind them, and leave no row selected. The list views make
// a cell's text when it is read; the operations' own way (delete, insert,
// set every cell), run on the other section table, must give the same.
TYPED_TEST_P(TableContract, RowsFromASourceReadAsIfWritten) {
  struct Source : RowSource {
    int row_count() const override { return 3; }
    // The text is built into the caller's buffer and a view of it is returned, so the view is
    // valid only while that buffer lives.
    std::string_view text(int row, int column, std::string& buffer) const override {
      buffer = "r" + std::to_string(row) + "c" + std::to_string(column);
      return buffer;
    }
  };
  TableOperations& tables = this->tables();
  tables.insert_row(TableId::Sections1, "old");
  tables.insert_row(TableId::Sections1, "old");
  // Row 1 is selected here so that the check after the replacement can show replace_rows clears
  // the selection.
  this->select_row(TableId::Sections1, 1);

  tables.replace_rows(TableId::Sections1, std::make_shared<Source>());
  // The qualified name calls the base class's replace_rows even where the subject overrides it.
  // Sections1 and Sections2 then check the override against the base way.
  tables.TableOperations::replace_rows(TableId::Sections2, std::make_shared<Source>());
  for (TableId table : {TableId::Sections1, TableId::Sections2}) {
    EXPECT_EQ(this->row_count(table), 3);
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(tables.get_cell_text(table, row, column),
                  "r" + std::to_string(row) + "c" + std::to_string(column));
      }
    }
    // Row 3 and column 6 lie just past the source's three rows and six columns.
    EXPECT_EQ(tables.get_cell_text(table, 3, 0), "");
    EXPECT_EQ(tables.get_cell_text(table, 0, 6), "");
  }
  EXPECT_FALSE(tables.is_row_selected(TableId::Sections1, 1));

  // Writing an empty text must hide the source's "r1c2". A cell never written, such as row 2
  // column 4, still comes from the source.
  tables.set_cell_text(TableId::Sections1, 1, 2, "");
  tables.set_cell_text(TableId::Sections1, 2, 5, "written");
  // The inserted row follows the source's three rows, so it gets index 3.
  EXPECT_EQ(tables.insert_row(TableId::Sections1, ".new"), 3);
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 1, 2), "");
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 2, 5), "written");
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 2, 4), "r2c4");
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 3, 0), ".new");
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 3, 1), "");

  // Rows that came from a source must be cleared too.
  tables.delete_all_rows(TableId::Sections1);
  EXPECT_EQ(this->row_count(TableId::Sections1), 0);
  EXPECT_EQ(tables.get_cell_text(TableId::Sections1, 0, 0), "");
}

// Every test above must be named here. gtest checks this list against the tests defined in the
// suite.
REGISTER_TYPED_TEST_SUITE_P(TableContract, AtStartOnlyTheDirectoryTableHasRows,
                            FieldNameRowsFillTheThreeHeaderTablesInOrder,
                            MissingCellsReadEmptyAndSwallowWrites, CellsHoldWholeTextsOfAnyLength,
                            InsertRowReturnsTheRowCountBeforeAndDeleteAllStartsOver,
                            EachTableKeepsItsOwnSingleSelection,
                            EveryTableHasItsOwnStableWindowHandle,
                            OperationsWorkWhilePaintingIsHeldBack, RowsFromASourceReadAsIfWritten);

}  // namespace twinlens::test
