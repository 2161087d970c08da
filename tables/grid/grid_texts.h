// The texts of one table's rows, held by the program. The window's list views
// hold no texts of their own: they ask for the cells they paint, and the
// table operations read and write here.
//
// A large section table is 65,535 rows of six short texts, so the texts lie
// one after another in one block of characters and each cell is an offset
// and a length into it: no allocation per row or per cell. A text rewritten
// no longer than before stays in its place; a longer one goes to the end, and
// the block is compacted once most of it is left-over text.
//
// Rows can also come from a RowSource: their texts are made when a cell is
// read, until a cell is written, which then holds its own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/grid/row_source.h"
#include "tables/grid/table_operations.h"

namespace twinlens {

class GridTexts {
 public:
  explicit GridTexts(std::size_t column_count) : column_count_(column_count) {}

  std::size_t column_count() const { return column_count_; }
  int row_count() const { return static_cast<int>(cells_.size() / column_count_); }

  // Appends a row with `text` in column 0 and every other cell empty, and
  // returns its index.
  std::int32_t append_row(std::string_view text);
  // Replaces every row with the source's rows.
  void show_source(std::shared_ptr<const RowSource> source);
  // Replaces a cell's text; false, and nothing changes, for a cell that does
  // not exist.
  bool set_text(int row, int column, std::string_view text);
  // The cell's text, valid until the next change or the next read of a cell
  // made by the source; nothing for a cell that does not exist.
  std::optional<std::string_view> text(int row, int column) const;
  // Removes every row and gives their memory back.
  void clear();

  // The characters held, left-over text included: memory follows the rows.
  std::size_t characters_held() const { return characters_.size(); }

 private:
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  // The offset of a cell whose text the source makes.
  static constexpr std::uint32_t kFromSource = 0xFFFFFFFF;

  bool exists(int row, int column) const;
  Span& cell(int row, int column);
  void compact();

  std::size_t column_count_;
  std::string characters_;
  std::vector<Span> cells_;
  std::size_t left_over_ = 0;  // characters no cell shows any more
  std::shared_ptr<const RowSource> source_;
  mutable std::string made_;  // the last text the source made
};

// A table's rows as the window creates it: its layout's columns and, for the
// directory table, the 16 preset rows.
GridTexts rows_as_created(TableId table);

}  // namespace twinlens
