/*
 * Evaluates a compiled tree against values fetched through the caller's callback. Truth and value
 * evaluation call each other recursively: logical nodes and comparisons produce a truth, other
 * nodes a list of items, and each converts to the other where the tree needs it. Values, sets and
 * number ranges share one item form, so comparisons need a single pairwise loop. A non-zero code
 * from any step ends the evaluation and travels up unchanged.
 */
#include "platform/kz_cu/expr/expr_eval.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/kz_cu/expr/expr_parser.h"

namespace kz::cu::expr {

// Matches without recursion by remembering the latest "*" and retrying from there with one more
// character swallowed. For "a*bc" against "abbc", the star first takes nothing, "c" fails on the
// second "b", and the retry with the star taking one "b" succeeds. Earlier stars need no retry, so
// the work is bounded by about pn times sn.
bool glob_match(const char* pat, std::size_t pn, const char* s, std::size_t sn) {
  std::size_t p = 0, i = 0, star = static_cast<std::size_t>(-1), mark = 0;
  while (i < sn) {
    if (p < pn && (pat[p] == '?' || (pat[p] != '*' && pat[p] == s[i]))) {
      ++p;
      ++i;
    } else if (p < pn && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (star != static_cast<std::size_t>(-1)) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pn && pat[p] == '*') ++p;
  // Any stars left at the end match the empty run; other leftover pattern characters mean no
  // match.
  return p == pn;
}

// Gives -1, 0 or 1 for an order and 2 for "no order": different kinds, a NaN, or unequal binaries
// and handles. Callers must test for the exact values, since 2 does not mean greater.
int compare_scalars(const Scalar& a, const Scalar& b) {
  using K = Scalar::K;
  if ((a.k == K::Int || a.k == K::Float) && (b.k == K::Int || b.k == K::Float)) {
    // Two integers never pass through floating point, so large neighbouring values stay distinct.
    if (a.k == K::Int && b.k == K::Int) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    long double x = a.k == K::Int ? static_cast<long double>(a.i) : a.f;
    long double y = b.k == K::Int ? static_cast<long double>(b.i) : b.f;
    if (std::isnan(x) || std::isnan(y)) return 2;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.k == K::Text && b.k == K::Text) {
    // The common prefix decides first, then the length: "ab" sorts before "abc".
    std::size_t n = a.n < b.n ? a.n : b.n;
    int c = n ? std::memcmp(a.p, b.p, n) : 0;
    if (c) return c < 0 ? -1 : 1;
    return a.n < b.n ? -1 : a.n > b.n ? 1 : 0;
  }
  if (a.k == K::Binary && b.k == K::Binary)
    return a.n == b.n && (a.n == 0 || std::memcmp(a.p, b.p, a.n) == 0) ? 0 : 2;
  if (a.k == K::Handle && b.k == K::Handle) {
    bool same = a.h.header == b.h.header && a.h.location == b.h.location && a.h.id1 == b.h.id1 &&
                a.h.id2 == b.h.id2 && a.h.id3 == b.h.id3 && a.h.id4 == b.h.id4;
    return same ? 0 : 2;
  }
  return 2;
}

namespace {

constexpr std::uint32_t kMaxElements = 1u << 20;
// The bounds join the signed and unsigned 64-bit ranges, so both kinds of integer fit one type.
const __int128 kMin = -(static_cast<__int128>(1) << 63);
const __int128 kMax = (static_cast<__int128>(1) << 64) - 1;

// One element of a list: a value, or a range of numbers (lo .. hi).
struct Item {
  // A plain value is stored with lo equal to hi, so it behaves as a range of one.
  Scalar lo, hi;
};

struct Val {
  // Kept apart from the item count: a list of one is refused as an arithmetic operand, and {0} is
  // true while a plain 0 is false.
  bool list = false;
  std::vector<Item> items;
};

void push(Val* out, const Scalar& s) { out->items.push_back(Item{s, s}); }

// Appends the scalars of a value of `type` (a scalar, or the elements of an array).
int view_value(int type, const kz_value_t& v, Val* out) {
  std::vector<Scalar> scalars;
  if (!scalars_from_value(type, v, &scalars, nullptr)) return CU_EXPR_EVAL_BAD_TYPE;
  out->list = is_array_type(type);
  for (const Scalar& s : scalars) push(out, s);
  return CU_EXPR_EVAL_OK;
}

int field_of(const Node& n, const kz_structured_data_t* sd, Val* out) {
  if (!sd || n.field_index >= sd->count) return CU_EXPR_EVAL_BAD_INDEX;
  const kz_sd_element_t& e = sd->elements[n.field_index];
  // The expression was compiled for one field type, so a record whose element has another type is
  // refused instead of being read wrongly.
  if (static_cast<int>(e.type) != n.field_type) return CU_EXPR_EVAL_BAD_TYPE;
  return view_value(e.type, e.value, out);
}

// Holds just the callback and its data; results go through out parameters, so one evaluator serves
// the whole recursion.
class Evaluator {
 public:
  Evaluator(cu_expr_value_cb_t cb, void* data) : cb_(cb), data_(data) {}

  int truth(const Node& n, bool* out) {
    switch (n.op) {
      case Op::And:
        // Stops at the first false operand, so names further right are not asked for and their
        // errors do not show. Or does the same at the first true one.
        for (const auto& k : n.kids) {
          bool t;
          if (int rc = truth(*k, &t)) return rc;
          if (!t) {
            *out = false;
            return CU_EXPR_EVAL_OK;
          }
        }
        *out = true;
        return CU_EXPR_EVAL_OK;
      case Op::Or:
        for (const auto& k : n.kids) {
          bool t;
          if (int rc = truth(*k, &t)) return rc;
          if (t) {
            *out = true;
            return CU_EXPR_EVAL_OK;
          }
        }
        *out = false;
        return CU_EXPR_EVAL_OK;
      case Op::Not: {
        bool t;
        if (int rc = truth(*n.kids[0], &t)) return rc;
        *out = !t;
        return CU_EXPR_EVAL_OK;
      }
      case Op::Cmp: return compare(n, out);
      default: {
        Val v;
        if (int rc = value(n, &v)) return rc;
        *out = truthy(v);
        return CU_EXPR_EVAL_OK;
      }
    }
  }

 private:
  static bool truthy(const Val& v) {
    if (v.items.empty()) return false;
    // A list counts by being non-empty, whatever its elements are.
    if (v.list) return true;
    const Scalar& s = v.items[0].lo;
    switch (s.k) {
      case Scalar::K::Int: return s.i != 0;
      case Scalar::K::Float: return s.f != 0;
      case Scalar::K::Text:
      case Scalar::K::Binary: return s.n != 0;
      case Scalar::K::Handle: return true;
      default: return false;
    }
  }

  int value(const Node& n, Val* out) {
    switch (n.op) {
      case Op::Literal: push(out, n.lit); return CU_EXPR_EVAL_OK;
      case Op::Const:
        out->list = n.list;
        for (const Scalar& s : n.values) push(out, s);
        return CU_EXPR_EVAL_OK;
      case Op::Set:
        out->list = true;
        for (const auto& k : n.kids) {
          // Ranges stay one item, while lists inside the set are flattened into it: {1, 5..7}
          // gives the items 1..1 and 5..7.
          if (k->op == Op::Range) {
            Val lo, hi;
            if (int rc = value(*k->kids[0], &lo)) return rc;
            if (int rc = value(*k->kids[1], &hi)) return rc;
            if (lo.items.size() != 1 || hi.items.size() != 1) return CU_EXPR_EVAL_BAD_TYPE;
            out->items.push_back(Item{lo.items[0].lo, hi.items[0].lo});
          } else {
            Val v;
            if (int rc = value(*k, &v)) return rc;
            out->items.insert(out->items.end(), v.items.begin(), v.items.end());
          }
        }
        return CU_EXPR_EVAL_OK;
      case Op::Ref: return reference(n, out);
      case Op::Cmp:
      case Op::And:
      case Op::Or:
      case Op::Not: {
        bool t;
        if (int rc = truth(n, &t)) return rc;
        Scalar s;
        s.i = t ? 1 : 0;
        push(out, s);
        return CU_EXPR_EVAL_OK;
      }
      default: return arithmetic(n, out);
    }
  }

  int reference(const Node& n, Val* out) {
    cu_expr_ref_t ref{n.id, n.suffix_bits, n.type};
    kz_value_t v;
    // Zeroed so that a callback which reports success without filling the value leaves null
    // pointers, which the array and record paths below check.
    std::memset(&v, 0, sizeof v);
    if (cb_(data_, &ref, &v) != 0) return CU_EXPR_EVAL_NO_VALUE;
    int t = n.type;
    if (n.index != CU_EXPR_NO_INDEX) {
      // The cast turns a negative subscript into a huge one, so a single comparison covers both
      // ends.
      if (!v.ptr_array || static_cast<std::uint32_t>(n.index) >= v.ptr_array->count) return CU_EXPR_EVAL_BAD_INDEX;
      v = v.ptr_array->elements[n.index];
      // From here on the value is one element, so the type must follow it or the union would be
      // read as an array.
      t = element_type(t);
    }
    if (n.field_index == CU_EXPR_NO_FIELD) return view_value(t, v, out);
    if (t == KZ_SD_PTR) return field_of(n, v.ptr_sd, out);
    // A field of every element of a structured-data array.
    out->list = true;
    // A null array counts as an empty list, not as an error.
    if (!v.ptr_array) return CU_EXPR_EVAL_OK;
    if (v.ptr_array->count > kMaxElements) return CU_EXPR_EVAL_BAD_TYPE;
    for (std::uint32_t i = 0; i < v.ptr_array->count; ++i) {
      Val one;
      if (int rc = field_of(n, v.ptr_array->elements[i].ptr_sd, &one)) return rc;
      out->items.insert(out->items.end(), one.items.begin(), one.items.end());
    }
    return CU_EXPR_EVAL_OK;
  }

  static int one_number(const Val& v, Scalar* s) {
    if (v.list || v.items.size() != 1) return CU_EXPR_EVAL_BAD_TYPE;
    *s = v.items[0].lo;
    if (s->k != Scalar::K::Int && s->k != Scalar::K::Float) return CU_EXPR_EVAL_BAD_TYPE;
    return CU_EXPR_EVAL_OK;
  }

  // Operations are done in 128 bits and checked here, so 2^64-1 plus 1 is reported as an overflow
  // instead of wrapping to 0.
  static int fit(__int128 v, Scalar* out) {
    if (v < kMin || v > kMax) return CU_EXPR_EVAL_OVERFLOW;
    out->k = Scalar::K::Int;
    out->i = v;
    return CU_EXPR_EVAL_OK;
  }

  int arithmetic(const Node& n, Val* out) {
    Scalar a, b, r;
    Val va;
    if (int rc = value(*n.kids[0], &va)) return rc;
    if (int rc = one_number(va, &a)) return rc;
    if (n.op == Op::Neg || n.op == Op::BitNot) {
      if (n.op == Op::Neg) {
        if (a.k == Scalar::K::Float) {
          r.k = Scalar::K::Float;
          r.f = -a.f;
        } else if (int rc = fit(-a.i, &r)) {
          return rc;
        }
      } else {
        if (a.k != Scalar::K::Int) return CU_EXPR_EVAL_BAD_TYPE;
        // The complement is taken in 128 bits, so ~0 is -1, not 2^64-1.
        if (int rc = fit(~a.i, &r)) return rc;
      }
      push(out, r);
      return CU_EXPR_EVAL_OK;
    }
    Val vb;
    if (int rc = value(*n.kids[1], &vb)) return rc;
    if (int rc = one_number(vb, &b)) return rc;
    bool ints = a.k == Scalar::K::Int && b.k == Scalar::K::Int;
    if (ints) {
      __int128 x = a.i, y = b.i, z = 0;
      switch (n.op) {
        case Op::Add: z = x + y; break;
        case Op::Sub: z = x - y; break;
        case Op::Mul:
          // Sums and differences of in-range operands fit 128 bits, but (2^64-1) squared does not,
          // so the product needs its own check before fit can judge it.
          if (__builtin_mul_overflow(x, y, &z)) return CU_EXPR_EVAL_OVERFLOW;
          break;
        case Op::Div:
          if (y == 0) return CU_EXPR_EVAL_DIVIDE;
          // In 128 bits, -2^63 / -1 is simply 2^63, which is in range. Division truncates toward
          // zero, and the remainder takes the sign of the left operand: -7 % 3 is -1.
          z = x / y;
          break;
        case Op::Mod:
          if (y == 0) return CU_EXPR_EVAL_DIVIDE;
          z = x % y;
          break;
        case Op::BitAnd: z = x & y; break;
        case Op::BitOr: z = x | y; break;
        case Op::BitXor: z = x ^ y; break;
        default: return CU_EXPR_EVAL_BAD_TYPE;
      }
      if (int rc = fit(z, &r)) return rc;
      push(out, r);
      return CU_EXPR_EVAL_OK;
    }
    // One floating operand makes the whole operation floating, so large integers may be rounded
    // here.
    long double x = a.k == Scalar::K::Int ? static_cast<long double>(a.i) : a.f;
    long double y = b.k == Scalar::K::Int ? static_cast<long double>(b.i) : b.f;
    r.k = Scalar::K::Float;
    switch (n.op) {
      case Op::Add: r.f = x + y; break;
      case Op::Sub: r.f = x - y; break;
      case Op::Mul: r.f = x * y; break;
      case Op::Div:
        if (y == 0) return CU_EXPR_EVAL_DIVIDE;
        r.f = x / y;
        break;
      case Op::Mod:
        if (y == 0) return CU_EXPR_EVAL_DIVIDE;
        r.f = std::fmod(x, y);
        break;
      default: return CU_EXPR_EVAL_BAD_TYPE;  // bitwise operators take integers only
    }
    push(out, r);
    return CU_EXPR_EVAL_OK;
  }

  // Does some element of l and some element of r satisfy the comparison? Ranges
  // stand for every number between their bounds.
  static bool pair_holds(Cmp c, const Item& l, const Item& r, int* bad) {
    if (c == Cmp::Match) {
      // The left side is the text and the right side the pattern; anything else is a type error.
      if (l.lo.k != Scalar::K::Text || r.lo.k != Scalar::K::Text) {
        *bad = 1;
        return false;
      }
      return glob_match(r.lo.p, r.lo.n, l.lo.p, l.lo.n);
    }
    auto ord = [&](const Scalar& a, const Scalar& b) {
      int v = compare_scalars(a, b);
      // No order between two different kinds is a type error, except for an absent value or a
      // number pair with a NaN, where the comparison just does not hold.
      if (v == 2 && a.k != b.k && !(a.k == Scalar::K::Absent || b.k == Scalar::K::Absent)) {
        bool numbers = (a.k == Scalar::K::Int || a.k == Scalar::K::Float) && (b.k == Scalar::K::Int || b.k == Scalar::K::Float);
        if (!numbers) *bad = 1;
      }
      return v;
    };
    switch (c) {
      case Cmp::Eq: case Cmp::Ne: case Cmp::Contains: case Cmp::In: {
        // Tests whether the two ranges overlap: each must start no later than the other ends. For
        // 5 against 3..8, 5 <= 8 and 3 <= 5 both hold. An unordered result of 2 fails the test.
        int a = ord(l.lo, r.hi), b = ord(r.lo, l.hi);
        return (a == -1 || a == 0) && (b == -1 || b == 0);
      }
      // Takes the most favourable ends, since one fitting pair is enough: 3..8 < 5 holds because 3
      // < 5. The greater-than cases use the opposite ends.
      case Cmp::Lt: return ord(l.lo, r.hi) == -1;
      case Cmp::Le: { int v = ord(l.lo, r.hi); return v == -1 || v == 0; }
      case Cmp::Gt: return ord(l.hi, r.lo) == 1;
      case Cmp::Ge: { int v = ord(l.hi, r.lo); return v == 1 || v == 0; }
      default: return false;
    }
  }

  int compare(const Node& n, bool* out) {
    Val l, r;
    if (int rc = value(*n.kids[0], &l)) return rc;
    if (int rc = value(*n.kids[1], &r)) return rc;
    // "!=" is answered as "==" and inverted at the end, so it means that no pair is equal: a list
    // of 5 and 7 != 5 is false, and an empty list != 5 is true.
    Cmp c = n.cmp == Cmp::Ne ? Cmp::Eq : n.cmp;
    bool found = false;
    int bad = 0;
    for (const Item& a : l.items) {
      for (const Item& b : r.items) {
        if (pair_holds(c, a, b, &bad)) {
          found = true;
          break;
        }
        // Checked per pair, so a match found earlier wins over a kind mismatch later in the lists.
        if (bad) return CU_EXPR_EVAL_BAD_TYPE;
      }
      if (found) break;
    }
    *out = n.cmp == Cmp::Ne ? !found : found;
    return CU_EXPR_EVAL_OK;
  }

  cu_expr_value_cb_t cb_;
  void* data_;
};

}  // namespace

int evaluate(const Compiled& c, cu_expr_value_cb_t values, void* data, int* result) {
  Evaluator e(values, data);
  bool t = false;
  int rc = e.truth(*c.root, &t);
  // On failure *result is left as the caller set it.
  if (rc) return rc;
  *result = t ? 1 : 0;
  return CU_EXPR_EVAL_OK;
}

}  // namespace kz::cu::expr
