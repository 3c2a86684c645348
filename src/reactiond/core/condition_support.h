// Pieces of condition monitoring without the framework: the node restriction
// added to a registration's selection, the first variable of an event
// expression, and the list of nodes on which monitoring reported an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace reaction {

// A text as a double-quoted literal of the expression language (backslash and
// double quote escaped): it can never end the literal early.
std::string quoted_literal(const std::string& text);

// The selection with the node restriction of `nodeNames` (a text array, may be
// null): unchanged when the list is empty or holds "*"; else
// NodeNameList |< {"a","b"} alone or followed by &&(<selection>).
std::string build_reg_sel_str(const std::string& selection, const kz_array_t* nodeNames);

// The first variable name of an event expression, up to any "@" (the watched
// dynamic attribute); "" when it names none.
std::string first_variable(const char* expression);

class NodeList {
 public:
  // false when the name is absent (nothing added).
  bool add(const char* name, std::int32_t code);
  bool remove(const char* name);
  bool contains(const char* name) const;
  std::size_t errorCount() const { return entries_.size(); }
  void clear() { entries_.clear(); }
  const std::vector<std::pair<std::string, std::int32_t>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::int32_t>> entries_;
};

}  // namespace reaction
