/*
 * Keeps a table's cell texts as offset-and-length spans into one shared block of characters, or as
 * markers that send reads to a RowSource. Rows added by append_row are written through set_text,
 * which starts a compaction once too much of the block is left over.
 */
#include "tables/grid/grid_texts.h"

#include <utility>

#include "tables/grid/table_layout.h"

namespace twinlens {

std::int32_t GridTexts::append_row(std::string_view text) {
  // The new row's index is the old row count. Its new cells default to offset 0 and length 0,
  // which reads as an empty text.
  const std::int32_t row = row_count();
  cells_.resize(cells_.size() + column_count_);
  set_text(row, 0, text);
  return row;
}

bool GridTexts::exists(int row, int column) const {
  return row >= 0 && column >= 0 && static_cast<std::size_t>(column) < column_count_ &&
         static_cast<std::size_t>(row) * column_count_ + static_cast<std::size_t>(column) <
             cells_.size();
}

// Does no bounds check, so callers test exists first.
GridTexts::Span& GridTexts::cell(int row, int column) {
  return cells_[static_cast<std::size_t>(row) * column_count_ + static_cast<std::size_t>(column)];
}

void GridTexts::show_source(std::shared_ptr<const RowSource> source) {
  // clear leaves column_count_ as it is, so the source's rows get the same columns.
  clear();
  cells_.assign(static_cast<std::size_t>(source->row_count()) * column_count_,
                Span{kFromSource, 0});
  source_ = std::move(source);
}

bool GridTexts::set_text(int row, int column, std::string_view text) {
  if (!exists(row, column)) return false;
  Span& span = cell(row, column);
  // A source cell first becomes an empty span at the end of the block, so from here on it is
  // handled like any cell with its own text.
  if (span.offset == kFromSource) span = Span{static_cast<std::uint32_t>(characters_.size()), 0};
  if (text.size() <= span.length) {
    characters_.replace(span.offset, text.size(), text);
    left_over_ += span.length - text.size();
    span.length = static_cast<std::uint32_t>(text.size());
  } else {
    left_over_ += span.length;
    span.offset = static_cast<std::uint32_t>(characters_.size());
    span.length = static_cast<std::uint32_t>(text.size());
    characters_.append(text);
  }
  // Compacts only when more than 4096 characters are left over and they are more than half the
  // block: 5000 left over in 9000 compacts, but 5000 in 12000 does not.
  if (left_over_ > 4096 && left_over_ > characters_.size() / 2) compact();
  return true;
}

std::optional<std::string_view> GridTexts::text(int row, int column) const {
  if (!exists(row, column)) return std::nullopt;
  const Span& span =
      cells_[static_cast<std::size_t>(row) * column_count_ + static_cast<std::size_t>(column)];
  // Reuses made_, so this call overwrites the text that the previous source read returned.
  if (span.offset == kFromSource) return source_->text(row, column, made_);
  return std::string_view(characters_).substr(span.offset, span.length);
}

void GridTexts::compact() {
  std::string kept;
  kept.reserve(characters_.size() - left_over_);
  for (Span& span : cells_) {
    if (span.offset == kFromSource) continue;
    const auto offset = static_cast<std::uint32_t>(kept.size());
    kept.append(characters_, span.offset, span.length);
    span.offset = offset;
  }
  characters_.swap(kept);
  left_over_ = 0;
}

void GridTexts::clear() {
  std::string().swap(characters_);
  std::vector<Span>().swap(cells_);
  left_over_ = 0;
  source_.reset();
  std::string().swap(made_);
}

GridTexts rows_as_created(TableId table) {
  GridTexts rows(table_columns(table).size());
  if (table == TableId::Directory) {
    for (const char* name : directory_row_names()) rows.append_row(name);
  }
  return rows;
}

}  // namespace twinlens
