// The values a compiled expression allows one name to take (cu_probe_expr_1), and
// printing a compiled expression again (cu_expand_expr_1, cu_same_expr_1).
#pragma once

#include <string>

#include "platform/kz_cu/expr/expr_tree.h"

namespace kz::cu::expr {

// A new probe block (one malloc block, released with free()), or null without memory.
cu_expr_probe_t* probe(const Compiled& c, int id);

struct PrintCallbacks {
  cu_expr_map_name_cb_t names;
  cu_expr_translate_cb_t translate;
  cu_expr_release_cb_t release;
  void* ctx;
};

// Prints the tree; returns 0 or CU_EXPR_BAD_NAME / CU_EXPR_BAD_VARIABLE.
int print(const Compiled& c, const PrintCallbacks& cb, std::string* out);

// Same form (see cu_same_expr_1).
bool same_form(const Node& a, const Node& b);

}  // namespace kz::cu::expr
