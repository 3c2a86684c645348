// Expressions: one engine for selection strings, event and re-arm expressions,
// registry selections and every later caller. A text is compiled once against the
// caller's names, then evaluated against values the caller supplies, probed for the
// values it allows one name to take, or printed again with names and values
// replaced.
//
// The language (decided for this library; the callers leave it open):
//
//   expression  := or
//   or          := and { "||" and }
//   and         := cmp { "&&" cmp }
//   cmp         := bitor [ relop bitor ]          (comparisons do not chain)
//   relop       := "==" | "!=" | "<" | "<=" | ">" | ">=" | "?=" | "|<" | "IN"
//   bitor       := bitxor { "|" bitxor }
//   bitxor      := bitand { "^" bitand }
//   bitand      := sum { "&" sum }
//   sum         := product { ("+" | "-") product }
//   product     := unary { ("*" | "/" | "%") unary }
//   unary       := ("!" | "-" | "~") unary | primary
//   primary     := number | text | set | reference | "$" identifier | "(" expression ")"
//   set         := "{" [ item { "," item } ] "}"
//   item        := primary [ ".." primary ]       (ranges of numbers only)
//   reference   := identifier [ "[" integer "]" ] [ "." identifier ] [ "@" letters ]
//   identifier  := letter or "_", then letters, digits and "_"
//
// Precedence from lowest: ||, &&, comparisons, |, ^, &, + -, * / %, unary ! - ~.
// Blanks, tabs and newlines separate tokens. "IN" is a keyword only where an operator
// is expected.
//
// Literals: integers in decimal or 0x hexadecimal (a leading 0 is still decimal), in
// the range -2^63 .. 2^64-1; floating numbers with a "." or an exponent; texts in
// double or single quotes, where a backslash before the quote, another backslash or
// the other quote stands for that character and any other backslash is itself; sets
// of values and number ranges, "{}" being the empty set. A text of six numbers
// compared with a resource handle stands for that handle ("0x1 0x0 0x2 0 0 0": header,
// location, four id words).
//
// Names: every reference and every "$x" goes to the caller's name callback, in text
// order, first name first; compiling stops at the first name the callback refuses.
// The callback decides the name's type and may make it a constant (bound variables,
// symbols such as "__NodeID"); "@letters" (for instance "@P", the previous value) and
// the callback's suffix bits travel back to the value callback at evaluation, so the
// engine gives them no meaning of its own. "[n]" takes element n (from 0) of an array;
// ".field" a field of a structured-data value (of each element of a structured-data
// array).
//
// Value types: every kz_data_type_t. Integer types and floats are numbers (integers
// compare exactly, with floats as long double); texts, binaries and resource handles
// compare with their own kind only (handles with == and != alone, binaries too);
// structured data only through a field. Arrays and sets are lists: a comparison holds
// when some element on the left and some element on the right satisfy it (a scalar is
// a list of one), except "!=", which holds when "==" does not. So "NodeIDs == 5",
// "NodeIDs |< {5}" and "NodeIDs IN {5}" all mean "NodeIDs holds 5"; "|<" and "IN" are
// two spellings of that membership test. "?=" matches texts against patterns, where
// "*" matches any run of characters and "?" one character. Arithmetic and the bitwise
// operators take one number on each side (bitwise and "%" integers only); a result
// outside -2^63 .. 2^64-1 is an overflow. "!", "&&", "||" and a whole expression read
// an operand as true when it is a non-zero number, a non-empty text, binary or list,
// or a present handle; comparisons give 1 or 0.
//
// Limits: texts up to 65536 bytes, nesting up to 64 levels, 16384 tree nodes; beyond
// them compiling fails with a clear error, never a crash or a hang.
//
// Handles are table indexes (0 is never valid); a compiled expression may be evaluated
// from several threads at once. Every failing call leaves the calling thread's error
// object (cu_get_error_1) with a message that names the position in the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kz_cu/kz_types.h"

typedef std::uint64_t cu_expr_handle_t;

// Compile results: small numbers (callers combine them with their own high bits).
enum {
  CU_EXPR_OK = 0,
  CU_EXPR_SYNTAX = 1,         // the text is not an expression
  CU_EXPR_BAD_NAME = 2,       // a name was refused without a reason
  CU_EXPR_TYPE = 3,           // operands of kinds that cannot be combined
  CU_EXPR_UNSUPPORTED = 4,    // a form the caller asked not to accept
  CU_EXPR_BAD_VARIABLE = 5,   // a bound variable without a usable value
  CU_EXPR_TOO_COMPLEX = 6,    // nesting, length or size beyond the limits
  CU_EXPR_BAD_ARGUMENT = 7,   // a required argument is missing
  // A name refused by the callback with reason r (1..255) gives CU_EXPR_NAME_REFUSED | r.
  CU_EXPR_NAME_REFUSED = 0x100,
};

// Evaluation results.
enum {
  CU_EXPR_EVAL_OK = 0,
  CU_EXPR_EVAL_NO_VALUE = 5,     // the value callback gave no value
  CU_EXPR_EVAL_BAD_TYPE = 6,     // a value of a kind the operation cannot take
  CU_EXPR_EVAL_BAD_HANDLE = 7,   // the expression handle is not valid
  CU_EXPR_EVAL_DIVIDE = 8,       // division by zero
  CU_EXPR_EVAL_BAD_INDEX = 9,    // a subscript beyond the array, a missing field
  CU_EXPR_EVAL_OVERFLOW = 13,    // an integer result outside the 64-bit range
};

#define CU_EXPR_NO_INDEX (-1)
#define CU_EXPR_NO_FIELD 0xFFFFFFFFu

// One name as the text gives it, and what the caller makes of it.
typedef struct {
  // In: the parts of the reference.
  const char* name;    // the name; for "$x" it starts with "$"
  const char* suffix;  // the letters after "@" (possibly none: ""), or null without "@"
  const char* field;   // the field after ".", or null
  std::int32_t index;  // the subscript, or CU_EXPR_NO_INDEX
  std::uint32_t position;  // offset of the name in the text
  // Out: filled by the callback when it accepts the name.
  int id;                      // the caller's id, passed back at evaluation
  kz_data_type_t type;         // the type of the whole value the value callback gives
  std::uint32_t field_index;   // with a field: its element index in the value
  kz_data_type_t field_type;   // with a field: its type
  int suffix_bits;             // the caller's own bits, passed back at evaluation
  int is_constant;             // set for a bound variable or symbol: `value` holds it
  kz_value_t value;            // the constant (copied during the call; see below)
  const char* why;             // on refusal: a short reason text (static storage), or null
} cu_expr_name_info_t;

// Called for each name in text order on the compiling thread. Returns 0 to accept,
// else the caller's reason (1..255; other values count as CU_EXPR_BAD_NAME). A constant's
// pointer values (texts, handles, arrays) are copied before the call returns.
typedef int (*cu_expr_name_cb_t)(void* data, cu_expr_name_info_t* info);

// What the value callback is asked for: the id, suffix bits and type of an accepted name.
typedef struct {
  int id;
  int suffix_bits;
  kz_data_type_t type;
} cu_expr_ref_t;

// Called during evaluation for the whole value of a name (fields and subscripts are
// the engine's work); returns 0 and fills `value` of ref->type (pointer values must
// stay valid until cu_exec_expr_1 returns), non-zero when there is no value. Called on
// the evaluating thread.
typedef int (*cu_expr_value_cb_t)(void* data, const cu_expr_ref_t* ref, kz_value_t* value);

// Compiles `text`. `mode` is kept for the callers' variants and not interpreted. On
// success *expr is a new handle (free it with cu_free_expr_1). Any thread.
int cu_comp_expr_1(const char* text, int mode, cu_expr_name_cb_t names, void* data, cu_expr_handle_t* expr);

// Evaluates `expr`; *result is 1 when true, 0 when false. `options` is not interpreted.
// Returns CU_EXPR_EVAL_OK or an evaluation code. Any thread.
int cu_exec_expr_1(cu_expr_handle_t expr, int options, cu_expr_value_cb_t values, void* data, int* result);

// Frees a compiled expression; CU_EXPR_OK, or CU_EXPR_EVAL_BAD_HANDLE.
int cu_free_expr_1(cu_expr_handle_t expr, int options);

// Probing: the values the expression allows name `id` (its whole value, without field,
// subscript or suffix) to take. For a text name the values are texts; for an integer
// name, ranges of its element type (low <= high, ascending, disjoint). With
// `complement` set the expression allows every value except those listed. `exact` is
// 0 when other parts of the expression make the list an upper bound only. Nothing
// constrains the name: complement 1 and no values; nothing can satisfy it: complement 0
// and no values. Names of other types are never constrained.
typedef struct {
  kz_value_t low, high;  // typed by the probe's element type; texts: low == high
} cu_expr_range_t;

typedef struct {
  int complement;
  int exact;
  kz_data_type_t type;   // element type: KZ_CHAR_PTR or an integer type; KZ_UNKNOWN
                         // when the name is not in the expression or not probeable
  std::uint32_t count;   // number of ranges
  cu_expr_range_t* ranges;  // texts point into this block
} cu_expr_probe_t;

// Makes *probe (free with cu_free_probe_1). Returns 0, CU_EXPR_EVAL_BAD_HANDLE, or
// CU_EXPR_BAD_ARGUMENT. `options` is not interpreted.
int cu_probe_expr_1(cu_expr_handle_t expr, int options, int id, cu_expr_probe_t** probe);
void cu_free_probe_1(cu_expr_probe_t* probe);

// Expansion: prints the compiled expression again. Every name is printed as
// names(ctx, id, CU_EXPR_NO_FIELD, type) (and a field as names(ctx, id, field index,
// field type)), followed by its subscript and suffix as written. A constant compared
// with a name (a literal, set or bound variable; never a "?=" pattern) is first offered to `translate` with
// the name's id: count 1 and the constant as one value (a text as KZ_CHAR_PTR, a set
// of texts as KZ_CHAR_PTR_ARRAY, numbers by the name's element type, sets of them as
// its array type; sets with ranges are never offered). It returns 0 with a new value in
// *out_type / *out_value (printed in its place, then handed to `release`), 1 to keep
// the constant, anything else to fail the expansion. translate and release may be null.
typedef const char* (*cu_expr_map_name_cb_t)(void* ctx, int id, std::uint32_t field_index, kz_data_type_t type);
typedef int (*cu_expr_translate_cb_t)(void* ctx, int id, std::uint32_t count, kz_data_type_t type,
                                      const kz_value_t* value, kz_data_type_t* out_type, kz_value_t* out_value);
typedef void (*cu_expr_release_cb_t)(void* ctx, kz_data_type_t type, kz_value_t value);

// On success *text is a new NUL-terminated text (release with cu_free_expanded_1) that
// compiles to the same tree with the new names. Returns 0, CU_EXPR_EVAL_BAD_HANDLE,
// CU_EXPR_BAD_NAME (a name without a printed form) or CU_EXPR_BAD_VARIABLE (a refused
// translation).
int cu_expand_expr_1(cu_expr_handle_t expr, cu_expr_map_name_cb_t names, cu_expr_translate_cb_t translate,
                     cu_expr_release_cb_t release, void* ctx, char** text);
void cu_free_expanded_1(char* text);

// *same = 1 when both expressions have the same form: the same operators, the same
// names (ids, fields, subscripts, suffix bits) in the same places, and constants (any
// literal, set or bound variable) where the other has a constant. Returns 0 or
// CU_EXPR_EVAL_BAD_HANDLE.
int cu_same_expr_1(cu_expr_handle_t expr, cu_expr_handle_t pattern, int options, int* same);

// `text` as a double-quoted text literal of the expression language, backslash
// and double quote escaped: whatever it holds, it compiles to exactly that one
// constant and cannot end the literal or change the expression around it.
std::string cu_expr_quote_text(std::string_view text);
