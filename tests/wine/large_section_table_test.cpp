// The section tables hold no texts of their own: a file with 65,535 sections
// must still read back row by row through the list-view messages any other
// program uses, keep its selection, find rows by their names as the user
// types, and refill exactly however often files are loaded.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/list_view_tables_win32.h"
#include "app/load_file.h"
#include "app/program_state.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "support/window_reading.h"
#include "support/window_test_support.h"

namespace twinlens {
namespace {

using test::Bytes;

constexpr int kMostSections = 65535;

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The row make_pe32_with_sections gives section i, column by column as the
// table shows it: the name, VirtualAddress, VirtualSize, PointerToRawData,
// SizeOfRawData and the flags.
std::vector<std::string> expected_row(int i, std::uint32_t flags) {
  const auto n = static_cast<std::uint32_t>(i);
  return {"s" + std::to_string(i),
          hex8(0x1000 * (n + 1)),
          hex8(0x200 + n),
          hex8(0x400 + 0x200 * n),
          "00000200",
          hex8(flags)};
}

class LargeSectionTable : public ::testing::Test {
 protected:
  void SetUp() override {
    services().show_message_box = [this](const std::string& text, const std::string&) {
      messages.push_back(text);
    };
    ui_.select_page(4);
  }
  void TearDown() override { services().show_message_box = {}; }

  HWND table(int slot) const {
    return ui_.table(slot == 1 ? TableId::Sections1 : TableId::Sections2);
  }
  void load(const std::filesystem::path& file, int slot) {
    load_file_into_slot(file, slot);
    test::pump_messages(20, 1000);
  }
  bool selected(int slot, int row) const {
    return ListView_GetItemState(table(slot), row, LVIS_SELECTED) != 0;
  }

  test::RunningMainWindow ui_;
  test::TempDir dir_;
  std::vector<std::string> messages;
};

TEST_F(LargeSectionTable, EveryRowReadsBackThroughTheListViewMessages) {
  load(dir_.write("most.exe", test::make_pe32_with_sections(kMostSections, 0x60000020)), 1);
  ASSERT_TRUE(messages.empty());
  ASSERT_EQ(test::list_view_row_count(table(1)), kMostSections);
  int wrong = 0;
  for (int row = 0; row < kMostSections; ++row) {
    if (test::list_view_row_texts(table(1), row) != expected_row(row, 0x60000020) && ++wrong < 5) {
      ADD_FAILURE() << "row " << row;
    }
  }
  EXPECT_EQ(wrong, 0);
  // Beyond the last row the control has nothing to ask for.
  EXPECT_EQ(test::list_view_text(table(1), kMostSections, 0), "");
}

TEST_F(LargeSectionTable, SelectionIsTheControlsAndGoesWithARefill) {
  const auto file = dir_.write("many.exe", test::make_pe32_with_sections(40000, 0x60000020));
  load(file, 1);
  LVITEMW item{};
  item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(table(1), LVM_SETITEMSTATE, 39999, reinterpret_cast<LPARAM>(&item));
  EXPECT_TRUE(selected(1, 39999));
  EXPECT_TRUE(tables().is_row_selected(TableId::Sections1, 39999));
  SendMessageW(table(1), LVM_SETITEMSTATE, 12345, reinterpret_cast<LPARAM>(&item));
  EXPECT_FALSE(selected(1, 39999)) << "single selection";
  EXPECT_TRUE(selected(1, 12345));

  ListView_EnsureVisible(table(1), 39999, FALSE);
  ASSERT_GT(ListView_GetTopIndex(table(1)), 30000);

  // A new load replaces the rows; as when the rows were the control's own,
  // no row stays selected or focused and the table shows its top, even with
  // as many rows as before.
  load(file, 1);
  EXPECT_EQ(test::list_view_row_count(table(1)), 40000);
  EXPECT_FALSE(selected(1, 12345));
  EXPECT_EQ(ListView_GetNextItem(table(1), -1, LVNI_SELECTED), -1);
  EXPECT_EQ(ListView_GetNextItem(table(1), -1, LVNI_FOCUSED), -1);
  EXPECT_EQ(ListView_GetTopIndex(table(1)), 0);
}

TEST_F(LargeSectionTable, TypingANameGoesToItsRow) {
  load(dir_.write("names.exe", test::make_pe32_with_sections(3000, 0x60000020)), 1);
  SetFocus(table(1));
  // lParam: a repeat count of 1, as a real key press carries.
  for (wchar_t c : std::wstring(L"s2999")) SendMessageW(table(1), WM_CHAR, c, 1);
  test::pump_messages(20, 500);
  EXPECT_EQ(ListView_GetNextItem(table(1), -1, LVNI_FOCUSED), 2999);
}

TEST_F(LargeSectionTable, RefusedAndAlternatingLoadsKeepTheTablesExact) {
  const auto most =
      dir_.write("most.exe", test::make_pe32_with_sections(kMostSections, 0x60000020));
  const auto few = dir_.write("few.exe", test::make_pe32_with_sections(3, 0xC0000040));
  // 65,535 sections announced, the file ending in the middle of them.
  Bytes cut = test::make_pe32_with_sections(kMostSections, 0x40000040);
  cut.resize(cut.size() / 2);
  const auto cut_short = dir_.write("cut.exe", cut);

  for (int round = 0; round < 3; ++round) {
    load(round % 2 == 0 ? most : few, 1);
    load(round % 2 == 0 ? few : most, 2);
    load(cut_short, 1 + round % 2);  // refused: the rows stay as they were
  }
  EXPECT_EQ(messages.size(), 3u);
  // After the last round: slot 1 holds "most" (round 2), slot 2 "few".
  ASSERT_EQ(test::list_view_row_count(table(1)), kMostSections);
  ASSERT_EQ(test::list_view_row_count(table(2)), 3);
  for (int row : {0, 1, 32767, kMostSections - 1}) {
    EXPECT_EQ(test::list_view_row_texts(table(1), row), expected_row(row, 0x60000020)) << row;
  }
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(test::list_view_row_texts(table(2), row), expected_row(row, 0xC0000040)) << row;
  }
  EXPECT_EQ(tables().get_cell_text(TableId::Sections2, 3, 0), "");
}

}  // namespace
}  // namespace twinlens
