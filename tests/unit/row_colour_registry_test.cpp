/*
 * Tests how set_row_colour fills the row colour registry. Each new (parent, table) pair gets one
 * entry spread across five parallel vectors, and later colours for the same pair append to
 * "|"-joined decimal texts. Only the first colour for a pair asks the services to replace the
 * parent's window procedure, and the returned previous procedure is saved only when it is nonzero.
 * Every call then sends an update and a redraw of the coloured row to the table. The fixture's
 * replacer records each parent and answers with scripted previous procedures.
 */
#include "compare/row_colour_registry.h"

#include <gtest/gtest.h>

#include <tuple>

#include "unit/row_colour_state.h"

namespace twinlens {
namespace {

using RowColourRegistryTest = test::RowColourState;

// kFileHeader serves as a table in most tests and as a parent in one.
const WindowRef kMain = WindowRef::main_window();
const WindowRef kDos = WindowRef::table(TableId::Dos);
const WindowRef kFileHeader = WindowRef::table(TableId::FileHeader);

// One registry entry as the test expects it, with the row and colour lists already joined into
// text.
struct Entry {
  WindowRef parent;
  WindowRef table;
  std::string rows;
  std::string text_colours;
  std::string background_colours;
};

// The registry keeps its entries as parallel vectors, so all five must have the expected length
// before entries are compared index by index.
void expect_entries(const std::vector<Entry>& expected) {
  const RowColourRegistry& registry = row_colour_registry();
  ASSERT_EQ(registry.parent_windows.size(), expected.size());
  ASSERT_EQ(registry.table_windows.size(), expected.size());
  ASSERT_EQ(registry.row_texts.size(), expected.size());
  ASSERT_EQ(registry.text_colour_texts.size(), expected.size());
  ASSERT_EQ(registry.background_colour_texts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(registry.parent_windows[i], expected[i].parent);
    EXPECT_EQ(registry.table_windows[i], expected[i].table);
    EXPECT_EQ(registry.row_texts[i], expected[i].rows);
    EXPECT_EQ(registry.text_colour_texts[i], expected[i].text_colours);
    EXPECT_EQ(registry.background_colour_texts[i], expected[i].background_colours);
  }
}

using Message = std::tuple<TableId, std::uint32_t, std::uintptr_t, std::intptr_t>;

// Reduces each sent message to a tuple, so a whole message sequence can be checked with one
// comparison.
std::vector<Message> sent(const MemoryTables& tables) {
  std::vector<Message> result;
  for (const auto& m : tables.sent_messages()) {
    result.emplace_back(m.table, m.message, m.wparam, m.lparam);
  }
  return result;
}

TEST_F(RowColourRegistryTest, FirstColourOfATableMakesAnEntryAndReplacesTheProcedureOnce) {
  set_row_colour(row_colouring(), kMain, kDos, 0, 255, 16777215);

  expect_entries({{kMain, kDos, "0", "255", "16777215"}});
  // The replacement is asked for the parent window, not the table.
  EXPECT_EQ(replaced_for, std::vector<WindowRef>{kMain});
  // 0x401000 is the fixture's first scripted answer.
  EXPECT_EQ(row_colour_registry().saved_procedures, std::vector<std::uintptr_t>{0x401000});
}

TEST_F(RowColourRegistryTest, LaterColoursOfTheSameTableAppendOneMemberEach) {
  set_row_colour(row_colouring(), kMain, kDos, 0, 255, 16777215);
  set_row_colour(row_colouring(), kMain, kDos, 1, 0, 16777215);

  expect_entries({{kMain, kDos, "0|1", "255|0", "16777215|16777215"}});
  // A second colour for the same pair does not call the replacer again.
  EXPECT_EQ(replaced_for.size(), 1u);
  EXPECT_EQ(row_colour_registry().saved_procedures, std::vector<std::uintptr_t>{0x401000});
}

TEST_F(RowColourRegistryTest, EachNewParentAndTablePairGetsItsOwnEntryAndReplacement) {
  set_row_colour(row_colouring(), kMain, kDos, 0, 255, 16777215);
  set_row_colour(row_colouring(), kMain, kFileHeader, 5, 255, 16777215);
  set_row_colour(row_colouring(), kMain, kDos, 2, 0, 16777215);
  // Only the pair matters: the same table under another parent is new.
  set_row_colour(row_colouring(), kFileHeader, kDos, 3, 0, 16777215);

  expect_entries({{kMain, kDos, "0|2", "255|0", "16777215|16777215"},
                  {kMain, kFileHeader, "5", "255", "16777215"},
                  {kFileHeader, kDos, "3", "0", "16777215"}});
  // Each of the three new pairs triggered one replacement for its parent, and the saved procedures
  // follow the scripted answers in call order.
  EXPECT_EQ(replaced_for, (std::vector<WindowRef>{kMain, kMain, kFileHeader}));
  EXPECT_EQ(row_colour_registry().saved_procedures,
            (std::vector<std::uintptr_t>{0x401000, 0x402000, 0x403000}));
}

TEST_F(RowColourRegistryTest, ColoursAreKeptAsSignedDecimal) {
  set_row_colour(row_colouring(), kMain, kDos, 3, -1, INT32_MIN);
  set_row_colour(row_colouring(), kMain, kDos, 4, 0x7FFFFFFF, 0);

  // INT32_MIN and 0x7FFFFFFF show that colours are written as signed 32-bit decimal, with no hex
  // and no unsigned wrap.
  expect_entries({{kMain, kDos, "3|4", "-1|2147483647", "-2147483648|0"}});
}

TEST_F(RowColourRegistryTest, FailedReplacementSavesNothingButTheColourStillCounts) {
  // The first replacement answers 0, which is treated as a failure; the entry is still made and
  // the row is still redrawn.
  previous_procedures = {0, 0x402000};
  set_row_colour(row_colouring(), kMain, kDos, 6, 255, 16777215);

  expect_entries({{kMain, kDos, "6", "255", "16777215"}});
  EXPECT_EQ(replaced_for.size(), 1u);
  EXPECT_TRUE(row_colour_registry().saved_procedures.empty());
  // The update carries 0 and 0, and the redraw gives the row as both its first and last item.
  EXPECT_EQ(sent(tables), (std::vector<Message>{{TableId::Dos, kLvmUpdate, 0, 0},
                                                {TableId::Dos, kLvmRedrawItems, 6, 6}}));

  // The first replacement that worked is the one kept first.
  set_row_colour(row_colouring(), kMain, kFileHeader, 0, 0, 16777215);
  // The second call answers 0x402000, so it becomes the first saved procedure.
  EXPECT_EQ(row_colour_registry().saved_procedures, std::vector<std::uintptr_t>{0x402000});
}

TEST_F(RowColourRegistryTest, WithoutAReplacerTheColourIsRecordedAndNothingSaved) {
  // With an empty replacer, no procedure is saved, yet the entry and both messages still appear.
  services().replace_window_procedure = {};
  set_row_colour(row_colouring(), kMain, kDos, 1, 255, 16777215);

  expect_entries({{kMain, kDos, "1", "255", "16777215"}});
  EXPECT_TRUE(row_colour_registry().saved_procedures.empty());
  EXPECT_EQ(sent(tables).size(), 2u);
}

TEST_F(RowColourRegistryTest, EveryColourUpdatesTheTableAndRedrawsItsRow) {
  set_row_colour(row_colouring(), kMain, kDos, 0, 255, 16777215);
  set_row_colour(row_colouring(), kMain, kDos, 7, 0, 16777215);
  set_row_colour(row_colouring(), kMain, WindowRef::table(TableId::Directory), 15, 255, 16777215);

  // Each call sends one update followed by one redraw, whether or not its pair was new.
  EXPECT_EQ(sent(tables), (std::vector<Message>{{TableId::Dos, kLvmUpdate, 0, 0},
                                                {TableId::Dos, kLvmRedrawItems, 0, 0},
                                                {TableId::Dos, kLvmUpdate, 0, 0},
                                                {TableId::Dos, kLvmRedrawItems, 7, 7},
                                                {TableId::Directory, kLvmUpdate, 0, 0},
                                                {TableId::Directory, kLvmRedrawItems, 15, 15}}));
}

}  // namespace
}  // namespace twinlens
