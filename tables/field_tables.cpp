/*
 * Holds back a table's painting for a scope, and gives the three header tables their field-name
 * rows in field_names order.
 */
#include "tables/field_tables.h"

#include "tables/table_layout.h"

namespace twinlens {

RedrawSuspended::RedrawSuspended(TableBackend& tables, TableId table)
    : tables_(tables), table_(table) {
  tables_.suspend_redraw(table_);
}

RedrawSuspended::~RedrawSuspended() {
  tables_.resume_redraw(table_);
}

void insert_field_name_rows(TableBackend& tables) {
  for (TableId table : {TableId::Dos, TableId::FileHeader, TableId::OptionalHeader}) {
    for (const char* name : field_names(table)) tables.insert_row(table, name);
  }
}

}  // namespace twinlens
