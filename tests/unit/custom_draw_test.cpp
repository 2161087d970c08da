/*
 * Tests answer_custom_draw, which answers a list control's custom-draw request from the row-colour
 * registry. At the control prepaint stage it asks for per-item notifications. At item prepaint
 * from a table with an entry, it writes that row's last recorded colours, or the selected-row
 * colours, into the fields and clears item_state. Every other stage, and every window without an
 * entry, is passed on with the fields unchanged. The fixture records DOS rows 0, 1, 10, 2, 3 and
 * 5, and records rows 2 and 3 twice with opposite colours.
 */
#include "compare/custom_draw.h"

#include <gtest/gtest.h>

#include <tuple>

#include "unit/row_colour_state.h"

namespace twinlens {
namespace {

// Custom-draw values the answer does not handle, by value.
constexpr std::uint32_t kCddsPostpaint = 0x2;
constexpr std::uint32_t kCddsPreerase = 0x3;
constexpr std::uint32_t kCddsItemPostpaint = 0x10002;
constexpr std::uint32_t kCddsItemPreerase = 0x10003;
constexpr std::uint32_t kCddsSubitemPrepaint = 0x30001;  // CDDS_SUBITEM | CDDS_ITEMPREPAINT
// Set on every request, so the test can see a coloured answer reset it to 0.
constexpr std::uint32_t kCdisSelectedFocus = 0x11;       // CDIS_SELECTED | CDIS_FOCUS

// The colours the control would draw with when nobody changes them.
constexpr std::uint32_t kControlText = 0x00112233;
constexpr std::uint32_t kControlBackground = 0x00445566;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// Puts every field in one tuple, so a single comparison shows whether any field changed.
auto as_tuple(const CustomDrawFields& f) {
  return std::make_tuple(f.from, f.draw_stage, f.item_spec, f.item_state, f.text_colour,
                         f.background_colour);
}

// Starts from the control's own colours and a selected, focused state, so a test can see what the
// answer replaced.
CustomDrawFields fields(NativeWindowHandle from, std::uint32_t stage, std::uintptr_t row) {
  CustomDrawFields f;
  f.from = from;
  f.draw_stage = stage;
  f.item_spec = row;
  f.item_state = kCdisSelectedFocus;
  f.text_colour = kControlText;
  f.background_colour = kControlBackground;
  return f;
}

class CustomDraw : public test::RowColourState {
 protected:
  void SetUp() override {
    RowColourState::SetUp();
    insert_field_name_rows(tables);
    const WindowRef main = WindowRef::main_window(), dos = WindowRef::table(TableId::Dos);
    // Rows 1 and 10 are both recorded to check that a row number is matched whole, not by its
    // leading digit.
    set_row_colour(row_colouring(), main, dos, 0, 255, 0xFFFFFF);
    set_row_colour(row_colouring(), main, dos, 1, 0, 0xFFFFFF);
    set_row_colour(row_colouring(), main, dos, 10, 255, 0xFFFFFF);
    // Rows 2 and 3 get a second, opposite colour later, and that later colour must be the one
    // used.
    set_row_colour(row_colouring(), main, dos, 2, 255, 0xFFFFFF);
    set_row_colour(row_colouring(), main, dos, 3, 0, 0xFFFFFF);
    set_row_colour(row_colouring(), main, dos, 2, 0, 0xFFFFFF);
    set_row_colour(row_colouring(), main, dos, 3, 255, 0xFFFFFF);
    // A background of -1 reads back as 0xFFFFFFFF once taken as unsigned.
    set_row_colour(row_colouring(), main, dos, 5, 0x00FF00, -1);
  }

  NativeWindowHandle dos() { return tables.table_window_handle(TableId::Dos); }
  NativeWindowHandle file_header() { return tables.table_window_handle(TableId::FileHeader); }

  // Answers and checks that nothing in the record changed.
  void expect_untouched(CustomDrawFields f, CustomDrawAnswer answer) {
    const auto before = as_tuple(f);
    EXPECT_EQ(answer_custom_draw(row_colour_registry(), tables, f), answer);
    EXPECT_EQ(as_tuple(f), before);
  }

  // Answers for a row of the DOS table and checks it was coloured as given.
  void expect_row_coloured(std::uintptr_t row, std::uint32_t text, std::uint32_t background) {
    // A coloured answer clears item_state and sets both colours; every other field must keep the
    // value that fields() gave it.
    CustomDrawFields f = fields(dos(), kCddsItemPrepaint, row);
    EXPECT_EQ(answer_custom_draw(row_colour_registry(), tables, f), CustomDrawAnswer::RowColoured);
    auto expected = fields(dos(), kCddsItemPrepaint, row);
    expected.item_state = 0;
    expected.text_colour = text;
    expected.background_colour = background;
    EXPECT_EQ(as_tuple(f), as_tuple(expected));
  }
};

// Any window gets NotifyItemDraw at the control prepaint stage, even one that is not a table, and
// nothing is changed.
TEST_F(CustomDraw, PrepaintAsksForItemNotificationsFromAnyControl) {
  int not_a_table = 0;
  for (NativeWindowHandle from : {dos(), file_header(), static_cast<void*>(&not_a_table)}) {
    expect_untouched(fields(from, kCddsPrepaint, 0), CustomDrawAnswer::NotifyItemDraw);
  }
}

TEST_F(CustomDraw, ItemPrepaintGivesTheRowItsLastRecordedColours) {
  struct Case {
    std::uintptr_t row;
    std::uint32_t text;
    std::uint32_t background;
  };
  // Rows 4 and 18 were never recorded, so they keep the control's own colours.
  const Case cases[] = {
      {0, 255, kWhite},
      {1, 0, kWhite},     // not confused with row 10
      {10, 255, kWhite},  // not confused with row 1 or 0
      {2, 0, kWhite},     // red, then black
      {3, 255, kWhite},   // black, then red
      {5, 0x00FF00, 0xFFFFFFFF},
      {4, kControlText, kControlBackground},  // never recorded: the control's colours
      {18, kControlText, kControlBackground},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    expect_row_coloured(c.row, c.text, c.background);
  }
}

TEST_F(CustomDraw, SelectedRowOfARecordedTableIsWhiteOnItsOwnColour) {
  // kSelectedTextColour and kSelectedBackgroundColour are pinned to their values here.
  const std::uint32_t white = kSelectedTextColour, pink = kSelectedBackgroundColour;
  EXPECT_EQ(white, 0xFFFFFFu);
  EXPECT_EQ(pink, 0x8050FFu);

  // In a table with entries, the selected row is white on the selected background, whether it was
  // recorded or not.
  tables.select_row(TableId::Dos, 0);
  expect_row_coloured(0, white, pink);
  expect_row_coloured(1, 0, kWhite);

  tables.select_row(TableId::Dos, 4);  // a row never recorded
  expect_row_coloured(4, white, pink);
  expect_row_coloured(0, 255, kWhite);

  // Once nothing is selected, row 4 goes back to the control's colours.
  tables.select_row(TableId::Dos, std::nullopt);
  expect_row_coloured(4, kControlText, kControlBackground);

  // A selected row in a table without colours is left to the control.
  tables.select_row(TableId::FileHeader, 0);
  expect_untouched(fields(file_header(), kCddsItemPrepaint, 0), CustomDrawAnswer::PassOn);
}

TEST_F(CustomDraw, ItemPrepaintFromAWindowWithoutColoursIsPassedOn) {
  int not_a_table = 0;
  // Windows without an entry: a table never recorded, an unrelated address and null.
  for (NativeWindowHandle from :
       {file_header(), static_cast<void*>(&not_a_table), static_cast<void*>(nullptr)}) {
    expect_untouched(fields(from, kCddsItemPrepaint, 0), CustomDrawAnswer::PassOn);
  }
}

TEST_F(CustomDraw, OtherDrawStagesArePassedOnEvenFromARecordedTable) {
  // The stage must equal item prepaint exactly: 0x30001 contains its bits but is still passed on,
  // and so is 0.
  for (std::uint32_t stage : {kCddsPostpaint, kCddsPreerase, kCddsItemPostpaint, kCddsItemPreerase,
                              kCddsSubitemPrepaint, 0u}) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    expect_untouched(fields(dos(), stage, 0), CustomDrawAnswer::PassOn);
  }
}

TEST_F(CustomDraw, TheFirstEntryOfATableDecides) {
  // The DOS table under another parent: a later entry, never consulted.
  set_row_colour(row_colouring(), WindowRef::table(TableId::Directory),
                 WindowRef::table(TableId::Dos), 0, 0x00FF00, 0);
  set_row_colour(row_colouring(), WindowRef::table(TableId::Directory),
                 WindowRef::table(TableId::Dos), 4, 0x00FF00, 0);
  // Row 0 keeps the colours of the fixture's entry for the DOS table, not the green of the entries
  // added here.
  expect_row_coloured(0, 255, kWhite);
  expect_row_coloured(4, kControlText, kControlBackground);
}

}  // namespace
}  // namespace twinlens
