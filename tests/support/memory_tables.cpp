/*
 * Keeps each table's rows, selected row and redraw flag in memory, found through table(id), so
 * tests read back what the program wrote; messages are only logged and answered 0.
 */
#include "support/memory_tables.h"

#include <utility>

namespace twinlens {

std::int32_t MemoryTables::insert_row(TableId id, std::string_view text) {
  return table(id).rows.append_row(text);
}

void MemoryTables::set_cell_text(TableId id, int row, int column, std::string_view text) {
  table(id).rows.set_text(row, column, text);
}

// A cell with no text reads as an empty string.
std::string MemoryTables::get_cell_text(TableId id, int row, int column) {
  return std::string(table(id).rows.text(row, column).value_or(std::string_view()));
}

// The selection is dropped with the rows, so a kept index cannot name a row now missing or
// different.
void MemoryTables::delete_all_rows(TableId id) {
  table(id).rows.clear();
  table(id).selected_row.reset();
}

void MemoryTables::replace_rows(TableId id, std::shared_ptr<const RowSource> rows) {
  table(id).rows.show_source(std::move(rows));
  table(id).selected_row.reset();
}

// A stored index past the current rows, or none, reads as not selected.
bool MemoryTables::is_row_selected(TableId id, int row) {
  return table(id).selected_row == row && row >= 0 && row < row_count(id);
}

NativeWindowHandle MemoryTables::table_window_handle(TableId id) {
  // Distinct, stable stand-ins for window handles: the address of each table.
  return &table(id);
}

std::intptr_t MemoryTables::send_table_message(TableId id, std::uint32_t message,
                                               std::uintptr_t wparam, std::intptr_t lparam) {
  sent_messages_.push_back({id, message, wparam, lparam});
  return 0;
}

// A flag, not a count: one resume undoes any number of suspends.
void MemoryTables::suspend_redraw(TableId id) {
  table(id).redraw_suspended = true;
}

void MemoryTables::resume_redraw(TableId id) {
  table(id).redraw_suspended = false;
}

int MemoryTables::row_count(TableId id) const {
  return table(id).rows.row_count();
}

void MemoryTables::select_row(TableId id, std::optional<int> row) {
  table(id).selected_row = row;
}

bool MemoryTables::redraw_suspended(TableId id) const {
  return table(id).redraw_suspended;
}

}  // namespace twinlens
