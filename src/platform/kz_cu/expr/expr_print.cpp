// Printing a compiled tree again with the caller's names and translated values.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/kz_cu/expr/expr_parser.h"
#include "platform/kz_cu/expr/expr_probe.h"

namespace kz::cu::expr {
namespace {

int prec(const Node& n) {
  switch (n.op) {
    case Op::Or: return 1;
    case Op::And: return 2;
    case Op::Cmp: return 3;
    case Op::BitOr: return 4;
    case Op::BitXor: return 5;
    case Op::BitAnd: return 6;
    case Op::Add: case Op::Sub: return 7;
    case Op::Mul: case Op::Div: case Op::Mod: return 8;
    case Op::Not: case Op::Neg: case Op::BitNot: return 9;
    default: return 10;
  }
}

// The operator with its surrounding blanks; unary operators carry none. Op::Cmp has no case in the
// first switch, so it falls through to the second, which picks the text from n.cmp.
const char* op_text(const Node& n) {
  switch (n.op) {
    case Op::Or: return " || ";
    case Op::And: return " && ";
    case Op::BitOr: return " | ";
    case Op::BitXor: return " ^ ";
    case Op::BitAnd: return " & ";
    case Op::Add: return " + ";
    case Op::Sub: return " - ";
    case Op::Mul: return " * ";
    case Op::Div: return " / ";
    case Op::Mod: return " % ";
    case Op::Not: return "!";
    case Op::Neg: return "-";
    case Op::BitNot: return "~";
    default: break;
  }
  switch (n.cmp) {
    case Cmp::Eq: return " == ";
    case Cmp::Ne: return " != ";
    case Cmp::Lt: return " < ";
    case Cmp::Le: return " <= ";
    case Cmp::Gt: return " > ";
    case Cmp::Ge: return " >= ";
    case Cmp::Match: return " ?= ";
    case Cmp::Contains: return " |< ";
    case Cmp::In: return " IN ";
  }
  return " ";
}

// Digits are built by hand because printf has no conversion for __int128.
std::string int_text(__int128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  // Adding one before negating keeps the smallest value from overflowing: for -5, -(-5 + 1) is 4,
  // and plus 1 gives 5.
  unsigned __int128 u = neg ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string s;
  while (u) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return neg ? "-" + s : s;
}

}  // namespace

// Only the quote and the backslash are escaped; every other byte, line breaks included, is copied
// as it is. The bytes a"b become "a\"b".
std::string quoted(const char* p, std::size_t n) {
  std::string s = "\"";
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '"' || p[i] == '\\') s.push_back('\\');
    s.push_back(p[i]);
  }
  s.push_back('"');
  return s;
}

namespace {

// Appends the literal form of one scalar. On false nothing has been appended, and the callers in
// this file turn that into CU_EXPR_BAD_VARIABLE.
bool scalar_text(const Scalar& s, std::string* out) {
  switch (s.k) {
    case Scalar::K::Int: *out += int_text(s.i); return true;
    case Scalar::K::Float: {
      // Infinities and NaN have no literal form either.
      if (!std::isfinite(s.f)) return false;
      char b[64];
      // 21 significant digits are enough to restore a long double with a 64-bit mantissa exactly.
      std::snprintf(b, sizeof b, "%.21Lg", s.f);
      *out += b;
      // %Lg prints 2.0 as "2", which would read as an integer, so ".0" is added when there is
      // neither a point nor an exponent.
      if (!std::strpbrk(b, ".eE")) *out += ".0";
      return true;
    }
    case Scalar::K::Text: *out += quoted(s.p, s.n); return true;
    case Scalar::K::Handle: {
      char b[96];
      // Six numbers in the order that parse_handle_text lists: header, location, id1 to id4.
      std::snprintf(b, sizeof b, "\"0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\"", s.h.header, s.h.location, s.h.id1, s.h.id2,
                    s.h.id3, s.h.id4);
      *out += b;
      return true;
    }
    default: return false;  // binaries and absent handles have no literal form
  }
}

// The text of a caller's value of `type` (a scalar, or a set for an array type).
bool value_text(int type, const kz_value_t& v, std::string* out) {
  std::vector<Scalar> scalars;
  // Holds the copied bytes of texts and binaries; the scalars point into it, so it must live until
  // the text is built.
  std::deque<std::string> owned;
  if (!scalars_from_value(type, v, &scalars, &owned)) return false;
  if (!is_array_type(type)) return scalar_text(scalars[0], out);
  *out += "{";
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    if (i) *out += ", ";
    if (!scalar_text(scalars[i], out)) return false;
  }
  *out += "}";
  return true;
}

class Printer {
 public:
  explicit Printer(const PrintCallbacks& cb) : cb_(cb) {}

  // `min_prec` is the weakest binding that may stand here without parentheses. An And (2) asks 3
  // of its kids, so an Or (1) below it is wrapped while a comparison (3) is not.
  int node(const Node& n, int min_prec, std::string* out) {
    bool wrap = prec(n) < min_prec;
    if (wrap) *out += "(";
    int rc = body(n, out);
    if (wrap) *out += ")";
    return rc;
  }

 private:
  int body(const Node& n, std::string* out) {
    switch (n.op) {
      case Op::Or:
      case Op::And:
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          if (i) *out += op_text(n);
          // One more than its own strength, so an Or directly below an Or keeps its parentheses
          // and the printed text shows the same tree.
          if (int rc = node(*n.kids[i], prec(n) + 1, out)) return rc;
        }
        return 0;
      case Op::Cmp: return comparison(n, out);
      case Op::Not:
      case Op::Neg:
      case Op::BitNot:
        *out += op_text(n);
        // Equal strength needs no parentheses, so a double negation prints as "!!a", while a
        // comparison below it is wrapped: "!(a == b)".
        return node(*n.kids[0], prec(n), out);
      case Op::Literal:
        if (!scalar_text(n.lit, out)) return CU_EXPR_BAD_VARIABLE;
        return 0;
      case Op::Const: {
        // A bound variable prints as its value, not its name. Collecting it in `s` first keeps
        // half a list out of `out` when an item has no literal form.
        std::string s;
        if (n.list) s += "{";
        for (std::size_t i = 0; i < n.values.size(); ++i) {
          if (i) s += ", ";
          if (!scalar_text(n.values[i], &s)) return CU_EXPR_BAD_VARIABLE;
        }
        if (n.list) s += "}";
        *out += s;
        return 0;
      }
      case Op::Set:
        *out += "{";
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          if (i) *out += ", ";
          // Strength 4 lets arithmetic stand bare as an item, but puts comparisons and logic in
          // parentheses.
          if (int rc = node(*n.kids[i], 4, out)) return rc;
        }
        *out += "}";
        return 0;
      case Op::Range:
        if (int rc = node(*n.kids[0], 4, out)) return rc;
        *out += "..";
        return node(*n.kids[1], 4, out);
      case Op::Ref: return reference(n, out);
      default:
        // Binary arithmetic groups to the left: (a - b) - c prints as "a - b - c", but a - (b - c)
        // keeps its parentheses because the right side asks for one level more.
        if (int rc = node(*n.kids[0], prec(n), out)) return rc;
        *out += op_text(n);
        return node(*n.kids[1], prec(n) + 1, out);
    }
  }

  // Builds name[index].field@suffix, leaving out the parts that are not set. The names callback is
  // asked once for the name, with CU_EXPR_NO_FIELD, and once more for the field; a null or empty
  // answer to either ends in CU_EXPR_BAD_NAME. Without a callback the names are printed as
  // written.
  int reference(const Node& n, std::string* out) {
    const char* name = cb_.names ? cb_.names(cb_.ctx, n.id, CU_EXPR_NO_FIELD, n.type) : n.text.c_str();
    if (!name || !*name) return CU_EXPR_BAD_NAME;
    *out += name;
    if (n.index != CU_EXPR_NO_INDEX) *out += "[" + std::to_string(n.index) + "]";
    if (n.field_index != CU_EXPR_NO_FIELD) {
      const char* f = cb_.names ? cb_.names(cb_.ctx, n.id, n.field_index, n.field_type) : n.field.c_str();
      if (!f || !*f) return CU_EXPR_BAD_NAME;
      *out += ".";
      *out += f;
    }
    if (n.has_suffix) *out += "@" + n.suffix;
    return 0;
  }

  // Offers the constant side of "name OP constant" to the translator.
  int comparison(const Node& n, std::string* out) {
    const Node* l = n.kids[0].get();
    const Node* r = n.kids[1].get();
    // A translated side is kept here until its turn, since the right one may only be appended
    // after the left side and the operator.
    std::string lt, rt;
    bool done_l = false, done_r = false;
    if (l->op == Op::Ref && is_constant(*r)) {
      if (int rc = translated(n.cmp, *l, *r, &rt, &done_r)) return rc;
    } else if (r->op == Op::Ref && is_constant(*l)) {
      if (int rc = translated(n.cmp, *r, *l, &lt, &done_l)) return rc;
    }
    if (done_l) *out += lt;
    else if (int rc = node(*l, 4, out)) return rc;
    *out += op_text(n);
    if (done_r) *out += rt;
    else if (int rc = node(*r, 4, out)) return rc;
    return 0;
  }

  // There are three outcomes: a nonzero code is an error, 0 with `done` false means print the
  // constant as usual, and 0 with `done` true means `out` holds the replacement.
  int translated(Cmp cmp, const Node& ref, const Node& c, std::string* out, bool* done) {
    *done = false;
    if (!cb_.translate || (ref.kind != Kind::Text && ref.kind != Kind::Number)) return 0;
    if (cmp == Cmp::Match) return 0;  // a pattern is not a value of the name
    // With a field, the constant is compared with the field, so the field's type decides how it is
    // passed.
    int et = element_type(ref.field_index != CU_EXPR_NO_FIELD ? ref.field_type : ref.type);
    // Gather the constant's scalars; sets with ranges are never offered.
    std::vector<const Scalar*> items;
    bool list = c.list;
    if (c.op == Op::Literal) {
      items.push_back(&c.lit);
    } else if (c.op == Op::Const) {
      for (const Scalar& s : c.values) items.push_back(&s);
    } else {
      for (const auto& k : c.kids) {
        if (k->op == Op::Range) return 0;
        if (k->op == Op::Literal) items.push_back(&k->lit);
        else if (k->op == Op::Const && !k->list && k->values.size() == 1) items.push_back(&k->values[0]);
        else return 0;
      }
    }
    std::vector<std::string> texts;
    // The values keep pointers into these strings. Without the reserve a growing vector would move
    // the strings and leave the earlier pointers dangling.
    texts.reserve(items.size());
    std::vector<kz_value_t> values;
    for (const Scalar* s : items) {
      kz_value_t v;
      std::memset(&v, 0, sizeof v);
      if (ref.kind == Kind::Text) {
        if (s->k != Scalar::K::Text) return 0;
        texts.emplace_back(s->p, s->n);
        v.ptr_char = texts.back().data();
      } else {
        // A float constant beside an integer name is not offered and prints unchanged.
        if (s->k != Scalar::K::Int) return 0;
        switch (et) {
          case KZ_INT32: v.val_int32 = static_cast<std::int32_t>(s->i); break;
          case KZ_UINT32: v.val_uint32 = static_cast<std::uint32_t>(s->i); break;
          case KZ_INT64: v.val_int64 = static_cast<std::int64_t>(s->i); break;
          case KZ_UINT64: v.val_uint64 = static_cast<std::uint64_t>(s->i); break;
          default: return 0;
        }
      }
      values.push_back(v);
    }
    kz_value_t arg;
    std::memset(&arg, 0, sizeof arg);
    std::vector<unsigned char> array_block;
    kz_data_type_t type = static_cast<kz_data_type_t>(et);
    if (list) {
      // The array lives in this local block, so the translator's argument is valid only during the
      // call.
      array_block.resize(KZ_ARRAY_SIZE(values.size()));
      auto* a = reinterpret_cast<kz_array_t*>(array_block.data());
      a->count = static_cast<std::uint32_t>(values.size());
      for (std::size_t i = 0; i < values.size(); ++i) a->elements[i] = values[i];
      arg.ptr_array = a;
      // The code of an array type is taken to lie eleven above that of its element type.
      type = static_cast<kz_data_type_t>(et + 11);
    } else {
      if (values.size() != 1) return 0;
      arg = values[0];
    }
    kz_data_type_t out_type = KZ_UNKNOWN;
    kz_value_t out_value;
    std::memset(&out_value, 0, sizeof out_value);
    int rc = cb_.translate(cb_.ctx, ref.id, 1, type, &arg, &out_type, &out_value);
    // 1 means the translator declines and the constant prints unchanged; any other nonzero result
    // stops the printing.
    if (rc == 1) return 0;
    if (rc != 0) return CU_EXPR_BAD_VARIABLE;
    // The text must be made before the release, as the value may be gone afterwards. The release
    // also runs when the value has no text form.
    bool ok = value_text(out_type, out_value, out);
    if (cb_.release) cb_.release(cb_.ctx, out_type, out_value);
    if (!ok) return CU_EXPR_BAD_VARIABLE;
    *done = true;
    return 0;
  }

  // Only a reference is kept, so the callbacks must outlive the printer.
  const PrintCallbacks& cb_;
};

}  // namespace

// Strength 0 means the root is never wrapped. After an error `out` may hold the part printed so
// far.
int print(const Compiled& c, const PrintCallbacks& cb, std::string* out) {
  Printer p(cb);
  return p.node(*c.root, 0, out);
}

// Two constants match whatever their values, so "x > 5" and "x > 7" have the same form. Kids are
// compared in order, so "a && b" and "b && a" differ unless their parts match pairwise.
bool same_form(const Node& a, const Node& b) {
  if (is_constant(a) && is_constant(b)) return true;
  if (a.op != b.op || a.kids.size() != b.kids.size()) return false;
  if (a.op == Op::Cmp && a.cmp != b.cmp) return false;
  if (a.op == Op::Ref)
    return a.id == b.id && a.index == b.index && a.field_index == b.field_index && a.suffix_bits == b.suffix_bits &&
           a.suffix == b.suffix;
  for (std::size_t i = 0; i < a.kids.size(); ++i)
    if (!same_form(*a.kids[i], *b.kids[i])) return false;
  return true;
}

}  // namespace kz::cu::expr

// The length is passed along, so a text with null bytes inside is quoted whole.
std::string cu_expr_quote_text(std::string_view text) { return kz::cu::expr::quoted(text.data(), text.size()); }
