// Compiling a text into the tree of expr_tree.h: parsing, name resolution through the
// caller's callback, and the static checks of operand kinds.
#pragma once

#include <deque>
#include <memory>

#include "platform/kz_cu/expr/expr_tree.h"

namespace kz::cu::expr {

// Compiles `text`; returns CU_EXPR_OK and the tree, or a compile code with the calling
// thread's error object set.
int compile(const char* text, cu_expr_name_cb_t names, void* data, std::unique_ptr<Compiled>* out);

// Converts a caller's value of `type` into scalars (a list for array types); texts and
// binaries are copied into `owned`, or (owned null) point into the value. Returns false
// for a type it cannot hold.
bool scalars_from_value(int type, const kz_value_t& v, std::vector<Scalar>* out, std::deque<std::string>* owned);

// Parses six numbers (header, location, id1..id4) into a handle.
bool parse_handle_text(const char* p, std::size_t n, kz_resource_handle_t* h);

}  // namespace kz::cu::expr
