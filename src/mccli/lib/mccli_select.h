// Selection strings built from operand pieces (a resource name, a node).
// Every literal goes through one escaping helper, so that a quote or a
// backslash in a name stays inside its literal and can never widen the
// selection.
#pragma once

#include <string>

namespace mccli {

// The text as a literal of the expression language in `quote` (a single or a
// double quote): a backslash before the quote character and before a backslash.
std::string quote_literal(const std::string& text, char quote);

// The selection for a name and a node (each empty when not given): none
// (empty) for neither; Name=='n'; NodeNameList|<{"node"}; both joined with &&.
// With numeric_nodes, a node that is a whole number selects with
// NodeList|<{N} instead of NodeNameList. Only a whole number goes in
// unquoted: a node that merely begins with a digit would otherwise put
// unquoted user text into the selection.
std::string selection_for(const std::string& name, const std::string& node, bool numeric_nodes);

}  // namespace mccli
