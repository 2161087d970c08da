/*
 * Runs the shared table contract against the in-memory tables, then tests how GridTexts stores
 * text and the fixed column layout. The GridTexts tests check that many rewrites keep
 * characters_held close to the live text, that cells supplied by a RowSource stay readable after
 * other cells are rewritten, and that clear empties everything.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/memory_tables.h"
#include "support/table_contract.h"
#include "tables/grid/table_layout.h"
#include "tables/grid/grid_texts.h"

namespace twinlens {
namespace test {

// The adapter the typed contract suite is instantiated with; it forwards to MemoryTables.
struct InMemoryTables {
  MemoryTables memory;
  TableOperations& tables() { return memory; }
  int row_count(TableId table) { return memory.row_count(table); }
  void select_row(TableId table, int row) { memory.select_row(table, row); }
};

// The name generator is given so that the macro has all its arguments (-Wpedantic).
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, TableContract, ::testing::Types<InMemoryTables>,
                               ::testing::internal::DefaultNameGenerator);

}  // namespace test

namespace {

TEST(GridTexts, RewritesKeepTheMemoryToWhatTheRowsShow) {
  GridTexts rows(3);
  for (int row = 0; row < 30; ++row) rows.append_row("e_magic");
  // A load rewrites every value cell; ten thousand loads later the rows
  // still take about what their texts take.
  for (int load = 0; load < 10000; ++load) {
    // Values alternate between 4 and 20 characters, so every load replaces each cell with text of
    // a different length.
    const std::string value = load % 2 == 0 ? "5A4D" : "00000000000000000000";
    for (int row = 0; row < 30; ++row) rows.set_text(row, 1, value);
    for (int row = 0; row < 30; ++row) rows.set_text(row, 2, std::to_string(load));
  }
  EXPECT_EQ(rows.text(29, 1), "00000000000000000000");
  EXPECT_EQ(rows.text(29, 2), "9999");
  EXPECT_EQ(rows.text(0, 0), "e_magic");
  // The bound is 30 rows × (7 + 20 + 4) characters, doubled, plus 4096, which is 5956. It grows
  // with the rows shown, not with the 600,000 writes.
  EXPECT_LT(rows.characters_held(), 30u * (7 + 20 + 4) * 2 + 4096);

  rows.clear();
  EXPECT_EQ(rows.row_count(), 0);
  EXPECT_EQ(rows.characters_held(), 0u);
  // After clear, row 0 gives no value at all rather than an empty string, and the next appended
  // row gets index 0 again.
  EXPECT_FALSE(rows.text(0, 0).has_value());
  EXPECT_EQ(rows.append_row("again"), 0);
}

// Cells the source makes survive the compaction of the written ones, and a
// written cell stays written after many rewrites.
TEST(GridTexts, CellsFromASourceSurviveRewritesOfOthers) {
  struct Source : RowSource {
    int row_count() const override { return 1000; }
    std::string_view text(int row, int column, std::string& buffer) const override {
      // Each source cell reads row*10+column, so row 999, column 2 gives "9992".
      buffer = std::to_string(row * 10 + column);
      return buffer;
    }
  };
  GridTexts rows(3);
  rows.show_source(std::make_shared<Source>());
  for (int load = 0; load < 20; ++load) {
    // Even rows get 0, 1 or 2 'x's in column 2; the last load, 19, gives 19 % 3 = 1, which is "x".
    for (int row = 0; row < 1000; row += 2)
      rows.set_text(row, 2, std::string(static_cast<std::size_t>(load % 3), 'x'));
  }
  EXPECT_EQ(rows.row_count(), 1000);
  EXPECT_EQ(rows.text(998, 2), "x");
  EXPECT_EQ(rows.text(999, 2), "9992");
  EXPECT_EQ(rows.text(998, 1), "9981");
  // 500 written cells of at most 2 characters each, doubled, plus 4096.
  EXPECT_LT(rows.characters_held(), 500u * 2 * 2 + 4096);
  rows.clear();
  EXPECT_FALSE(rows.text(0, 0).has_value());
}

TEST(TableLayout, ColumnsHaveTheirTitlesAndWidths) {
  const auto& dos = table_columns(TableId::Dos);
  ASSERT_EQ(dos.size(), 3u);
  EXPECT_STREQ(dos[1].title, "文件1");
  EXPECT_EQ(dos[1].width, 270);
  const auto& directory = table_columns(TableId::Directory);
  ASSERT_EQ(directory.size(), 5u);
  EXPECT_STREQ(directory[4].title, "文件2(大小)");
  const auto& sections = table_columns(TableId::Sections2);
  ASSERT_EQ(sections.size(), 6u);
  EXPECT_STREQ(sections[1].title, "V.偏移");
  EXPECT_STREQ(sections[5].title, "标志");
  EXPECT_EQ(table_columns(TableId::OptionalHeader)[0].width, 150);
}

}  // namespace
}  // namespace twinlens
