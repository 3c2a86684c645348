// Expressions: compile a text once against the caller's names, then evaluate it against
// values the caller supplies. Selection strings of the registry use the same engine.
//
// This first engine accepts: comparisons "name OP operand" with OP one of == != < <= >
// >=, where the operand is a literal (decimal or 0x hexadecimal integer, optionally
// negative; a decimal number with '.' or an exponent; a text in double or single
// quotes) or a bound variable ("$name", see cu_expr_name_info_t); any number of such
// comparisons joined by "&&"; parentheses around a comparison or around the whole.
// Numbers compare with numeric columns (integers exactly, floats as double), texts with
// text columns (byte-wise), and a text of six numbers with resource-handle columns
// (== and != only). Everything else of the language (||, !, |<, IN, ?=, sets, ranges,
// @P suffixes, arrays) is refused with CU_EXPR_UNSUPPORTED and the thread error
// "The expression ... uses a form that is not supported".
//
// Handles are table indexes (0 is never valid); a handle may be evaluated from several
// threads at once.
#pragma once

#include <cstdint>

#include "platform/kz_cu/kz_types.h"

typedef std::uint64_t cu_expr_handle_t;

// Compile results (small numbers, as callers expect; the thread error has the text).
enum {
  CU_EXPR_OK = 0,
  CU_EXPR_SYNTAX = 1,       // the text is not an expression
  CU_EXPR_BAD_NAME = 2,     // the name callback refused a name
  CU_EXPR_TYPE = 3,         // an operand does not fit the name's type
  CU_EXPR_UNSUPPORTED = 4,  // a form this engine does not evaluate
  CU_EXPR_BAD_VARIABLE = 5, // a bound variable's type does not fit
};

// Evaluation results.
enum {
  CU_EXPR_EVAL_OK = 0,
  CU_EXPR_EVAL_NO_VALUE = 5,   // the value callback gave no value
  CU_EXPR_EVAL_BAD_TYPE = 6,   // the value callback gave a value of another type
  CU_EXPR_EVAL_BAD_HANDLE = 7, // the expression handle is not valid
};

typedef struct {
  int id;                // the caller's id for the name, passed back at evaluation
  kz_data_type_t type;   // the name's value type
  int is_constant;       // set by the callback for a bound variable "$x": `value` holds it
  kz_value_t value;      // the bound value (copied during the call; pointers stay the caller's)
  int reason;            // when the callback refuses the name: why (caller's own numbers)
} cu_expr_name_info_t;

// Called for each name in the order the text gives them, first name first; returns 0
// to accept (filling `info`), non-zero to refuse. Called on the compiling thread only.
typedef int (*cu_expr_name_cb_t)(void* data, const char* name, cu_expr_name_info_t* info);

// Called during evaluation for the value of name `id`; returns 0 and fills `value` (a
// pointer value must stay valid until cu_exec_expr_1 returns), non-zero when there is
// none. Called on the evaluating thread.
typedef int (*cu_expr_value_cb_t)(void* data, int id, kz_value_t* value);

// Compiles `text`; `mode` is kept for the callers' variants and not used yet. On
// success *expr is a new handle (free it with cu_free_expr_1). Any thread.
int cu_comp_expr_1(const char* text, int mode, cu_expr_name_cb_t names, void* data,
                   cu_expr_handle_t* expr);

// Evaluates `expr`; *result is 1 when true, 0 when false. `options` is not used yet.
// Returns CU_EXPR_EVAL_OK or an evaluation code. Any thread.
int cu_exec_expr_1(cu_expr_handle_t expr, int options, cu_expr_value_cb_t values, void* data,
                   int* result);

// Frees a compiled expression; 0, or CU_EXPR_EVAL_BAD_HANDLE. Any thread.
int cu_free_expr_1(cu_expr_handle_t expr, int options);
