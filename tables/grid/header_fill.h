// The header rows of one file written into the window's header tables.
#pragma once

#include "pe/file_slot.h"
#include "tables/grid/table_operations.h"

namespace twinlens {

// Writes the file's DOS header, file header, optional header and directory
// values into the slot's columns of the four header tables: 88 cells.
void fill_header_tables(TableOperations& tables, int slot, const FileSlot& file);

}  // namespace twinlens
