// The rows of one of the domain's server tables, read with the fields asked
// for: none when the table does not exist; `select`, when given, picks them.
#pragma once

#include <vector>

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf/rm_tree.h"
#include "rmcommon/attrs/row_values.h"

namespace dmg {

template <class Def, class F>
void walk_table_rows(norq_rmf::RMTree* tree, const char* table, const Def* defs, const std::vector<int>& ids,
                     const char* select, F each) {
  if (!tree || !tree->tableExists(table)) return;
  auto f = rmcommon::RowValues::fields(defs, ids);
  norq_rmf::RMTable* t = tree->openServerTable(table, 1);
  norq_rmf::RMTable* sel = nullptr;
  try {
    t->refresh();
    norq_rmf::RMTable* from = t;
    if (select && *select) from = sel = t->select(f.names.data(), static_cast<unsigned>(f.names.size()), select);
    unsigned rows = from->getRowCount();
    for (unsigned r = 0; r < rows; ++r) {
      rmcommon::RowValues row;
      row.readRow(from, r, f);
      each(row);
    }
  } catch (...) {
    tree->closeTable(sel);
    tree->closeTable(t);
    throw;
  }
  tree->closeTable(sel);
  tree->closeTable(t);
}

}  // namespace dmg
