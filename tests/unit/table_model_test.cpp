#include <gtest/gtest.h>

#include "support/memory_tables.h"
#include "support/table_contract.h"
#include "tables/table_layout.h"

namespace twinlens {
namespace test {

struct InMemoryTables {
  MemoryTables memory;
  TableBackend& tables() { return memory; }
  int row_count(TableId table) { return memory.row_count(table); }
  void select_row(TableId table, int row) { memory.select_row(table, row); }
};

// The name generator is given so that the macro has all its arguments (-Wpedantic).
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, TableContract, ::testing::Types<InMemoryTables>,
                               ::testing::internal::DefaultNameGenerator);

}  // namespace test

namespace {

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
