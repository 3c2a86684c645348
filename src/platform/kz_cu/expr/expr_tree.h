// The compiled form of an expression: a tree of nodes with the static kind of every
// operand, shared by the evaluator, the probe and the printer.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_cu/expr/cu_expr.h"

namespace kz::cu::expr {

// Static kinds of operands.
enum class Kind : std::uint8_t { Number, Text, Binary, Handle, Struct, Unknown };

// One scalar value. Texts and binaries point either into the tree (literals) or into
// the caller's values (valid during one evaluation).
struct Scalar {
  enum class K : std::uint8_t { Int, Float, Text, Binary, Handle, Absent } k = K::Int;
  __int128 i = 0;
  long double f = 0;
  const char* p = nullptr;
  std::size_t n = 0;
  kz_resource_handle_t h{};
};

enum class Op : std::uint8_t {
  Or, And, Not,        // logic (Or and And take two or more kids)
  Cmp,                 // comparison (cmp field)
  Add, Sub, Mul, Div, Mod, BitAnd, BitOr, BitXor, Neg, BitNot,
  Literal,             // lit
  Set,                 // kids are items; a range item is a Range node
  Range,               // kids[0] .. kids[1]
  Ref,                 // a name that the value callback supplies
  Const,               // a bound variable or symbol: value kept in `values`
};

enum class Cmp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, Match, Contains, In };

struct Node {
  Op op = Op::Literal;
  Cmp cmp = Cmp::Eq;
  std::uint32_t pos = 0;  // offset in the text
  std::uint32_t height = 1;  // longest path to a leaf
  std::vector<std::unique_ptr<Node>> kids;

  // Static kind of the operand this node yields and whether it is a list.
  Kind kind = Kind::Unknown;
  bool list = false;

  // Literal: the value; texts own their bytes in `text`.
  Scalar lit;
  std::string text;  // literal text bytes, or the name of a Ref / Const as written

  // Ref.
  int id = 0;
  kz_data_type_t type = KZ_UNKNOWN;     // the whole value's type
  std::uint32_t field_index = CU_EXPR_NO_FIELD;
  kz_data_type_t field_type = KZ_UNKNOWN;
  std::int32_t index = CU_EXPR_NO_INDEX;
  int suffix_bits = 0;
  std::string suffix;  // letters after '@'
  bool has_suffix = false;
  std::string field;

  // Const: the value converted once (lists for arrays), and its type.
  std::vector<Scalar> values;
  std::deque<std::string> owned;  // bytes of constant texts and binaries (never move)
};

struct Compiled {
  std::unique_ptr<Node> root;
  std::string source;
};

// Kind and list-ness of values of a data type (after fields and subscripts).
Kind kind_of_type(int type);
bool is_array_type(int type);
int element_type(int type);

// True when `n` is a constant operand: a literal, a bound variable or a set of them.
bool is_constant(const Node& n);

}  // namespace kz::cu::expr
