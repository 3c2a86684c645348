// Evaluation of a compiled tree against the caller's values.
#pragma once

#include "platform/kz_cu/expr/expr_tree.h"

namespace kz::cu::expr {

// Evaluates `c`; CU_EXPR_EVAL_OK with *result 1 or 0, or an evaluation code.
int evaluate(const Compiled& c, cu_expr_value_cb_t values, void* data, int* result);

// Glob matching: "*" any run, "?" one character. Linear in practice, never recursive.
bool glob_match(const char* pat, std::size_t pn, const char* s, std::size_t sn);

// Orders two scalars of one kind: -1, 0, 1, or 2 when they have no order (different
// kinds, NaN, handles that differ). Numbers of both kinds compare exactly.
int compare_scalars(const Scalar& a, const Scalar& b);

}  // namespace kz::cu::expr
