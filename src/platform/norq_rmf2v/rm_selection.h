// Selections the daemon hands a class (enumerate with a selection, select and
// monitor) rewritten for the registry's expression engine: the daemon's
// location clauses "(loc |< {...}) && " name this node for every resource a
// manager serves and are dropped, and the macro __NodeID becomes this node's
// number. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace norq_rmf2v {

std::string rm_rewrite_selection(const std::string& selection, std::uint32_t nodeNumber);

}  // namespace norq_rmf2v
