// Probing a compiled tree for the values one name may take (cu_probe_expr_1).
#include "platform/kz_cu/expr/expr_probe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/kz_cu/expr/expr_eval.h"

namespace kz::cu::expr {
namespace {

using Range = std::pair<__int128, __int128>;
using Ranges = std::vector<Range>;
using Texts = std::set<std::string>;

// The values for which a part of the expression can be true: those listed, or with
// `comp` every value but those. `exact` is false for an upper bound.
struct PSet {
  // As initialised, this is the exact empty set: no value can make the part true. `comp` with
  // empty lists means every value.
  bool comp = false;
  bool exact = true;
  Ranges ints;
  Texts texts;
};

// The answer for whatever cannot be analysed: any value may do, and that is only an upper bound.
PSet all_inexact() {
  PSet p;
  p.comp = true;
  p.exact = false;
  return p;
}

// Gives sorted, disjoint ranges with a gap between neighbours, the form that intersect and
// subtract rely on.
Ranges normalise(Ranges r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (const Range& x : r) {
    // Reversed ranges hold no value and are dropped here, so callers may produce them freely.
    if (x.first > x.second) continue;
    // The + 1 also joins ranges that merely touch: [1,3] and [4,6] become [1,6].
    if (!out.empty() && x.first <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, x.second);
    } else {
      out.push_back(x);
    }
  }
  return out;
}

Ranges unite(const Ranges& a, const Ranges& b) {
  Ranges r = a;
  r.insert(r.end(), b.begin(), b.end());
  return normalise(std::move(r));
}

Ranges intersect(const Ranges& a, const Ranges& b) {
  Ranges out;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    __int128 lo = std::max(a[i].first, b[j].first), hi = std::min(a[i].second, b[j].second);
    if (lo <= hi) out.push_back({lo, hi});
    // The range that ends first cannot meet anything further on; the other may still overlap the
    // next one.
    if (a[i].second < b[j].second) ++i;
    else ++j;
  }
  return out;
}

// a without b.
Ranges subtract(const Ranges& a, const Ranges& b) {
  Ranges out;
  for (Range x : a) {
    // As b is sorted, x is eaten from the left: [1,10] without [3,4] and [8,8] emits [1,2], then
    // [5,7], and leaves [9,10] for the line after the loop.
    for (const Range& y : b) {
      if (y.second < x.first || y.first > x.second) continue;
      if (y.first > x.first) out.push_back({x.first, y.first - 1});
      x.first = y.second + 1;
      if (x.first > x.second) break;
    }
    if (x.first <= x.second) out.push_back(x);
  }
  return normalise(std::move(out));
}

Texts unite(const Texts& a, const Texts& b) {
  Texts r = a;
  r.insert(b.begin(), b.end());
  return r;
}
Texts intersect(const Texts& a, const Texts& b) {
  Texts r;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
  return r;
}
Texts subtract(const Texts& a, const Texts& b) {
  Texts r;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
  return r;
}

// Set algebra on (comp, values) pairs; both sides share the domain.
PSet both(const PSet& a, const PSet& b) {
  PSet r;
  // One inexact side makes the whole result an upper bound.
  r.exact = a.exact && b.exact;
  if (!a.comp && !b.comp) {
    r.ints = intersect(a.ints, b.ints);
    r.texts = intersect(a.texts, b.texts);
  } else if (!a.comp && b.comp) {
    r.ints = subtract(a.ints, b.ints);
    r.texts = subtract(a.texts, b.texts);
  } else if (a.comp && !b.comp) {
    r.ints = subtract(b.ints, a.ints);
    r.texts = subtract(b.texts, a.texts);
  } else {
    // Both sides list what they exclude, so the exclusions add up: "x != 3 && x != 5" is
    // everything but 3 and 5.
    r.comp = true;
    r.ints = unite(a.ints, b.ints);
    r.texts = unite(a.texts, b.texts);
  }
  return r;
}

// The counterpart of both() for a logical or. In the mixed cases the listed values are taken out
// of the exclusions: {1} or all but {1,2} gives all but {2}.
PSet either(const PSet& a, const PSet& b) {
  PSet r;
  r.exact = a.exact && b.exact;
  if (!a.comp && !b.comp) {
    r.ints = unite(a.ints, b.ints);
    r.texts = unite(a.texts, b.texts);
  } else if (!a.comp && b.comp) {
    r.comp = true;
    r.ints = subtract(b.ints, a.ints);
    r.texts = subtract(b.texts, a.texts);
  } else if (a.comp && !b.comp) {
    r.comp = true;
    r.ints = subtract(a.ints, b.ints);
    r.texts = subtract(a.texts, b.texts);
  } else {
    r.comp = true;
    r.ints = intersect(a.ints, b.ints);
    r.texts = intersect(a.texts, b.texts);
  }
  return r;
}

// Bounds are inclusive and mean something for integers only. __int128 holds the signed and
// unsigned 64-bit ranges alike, with room for the steps of one below and above them.
struct Domain {
  bool texts = false;
  __int128 lo = 0, hi = 0;
};

bool domain_of(int type, Domain* d) {
  // An array type is judged by its elements. Floats and the remaining types have no domain, which
  // makes probe() answer with all_inexact().
  int t = element_type(type);
  switch (t) {
    case KZ_INT32: d->lo = INT32_MIN; d->hi = INT32_MAX; return true;
    case KZ_UINT32: d->lo = 0; d->hi = UINT32_MAX; return true;
    case KZ_INT64: d->lo = INT64_MIN; d->hi = INT64_MAX; return true;
    case KZ_UINT64: d->lo = 0; d->hi = static_cast<__int128>(UINT64_MAX); return true;
    case KZ_CHAR_PTR: d->texts = true; return true;
    default: return false;
  }
}

// Only the bare name counts. With a subscript, field or suffix the comparison is not about the
// plain value, so leaf() treats it as unknown.
bool is_target(const Node& n, int id) {
  return n.op == Op::Ref && n.id == id && n.index == CU_EXPR_NO_INDEX && n.field_index == CU_EXPR_NO_FIELD &&
         !n.has_suffix && n.suffix_bits == 0;
}

// Constant items of a constant operand: numbers as ranges, texts as texts. False when
// some item is of another kind (floats among integers, for instance).
bool constant_items(const Node& n, Ranges* ints, std::vector<std::string>* texts) {
  auto scalar = [&](const Scalar& lo, const Scalar& hi) {
    if (lo.k == Scalar::K::Int && hi.k == Scalar::K::Int) {
      ints->push_back({lo.i, hi.i});
      return true;
    }
    if (lo.k == Scalar::K::Text) {
      texts->emplace_back(lo.p, lo.n);
      return true;
    }
    return false;
  };
  switch (n.op) {
    case Op::Literal: return scalar(n.lit, n.lit);
    case Op::Const:
      for (const Scalar& s : n.values)
        if (!scalar(s, s)) return false;
      return true;
    case Op::Set:
      for (const auto& k : n.kids) {
        if (k->op == Op::Range) {
          Ranges lo, hi;
          std::vector<std::string> t;
          if (!constant_items(*k->kids[0], &lo, &t) || !constant_items(*k->kids[1], &hi, &t)) return false;
          // Each bound must be exactly one number. A text or a list as a bound makes the whole
          // operand unusable.
          if (lo.size() != 1 || hi.size() != 1 || !t.empty()) return false;
          ints->push_back({lo[0].first, hi[0].first});
        } else if (!constant_items(*k, ints, texts)) {
          return false;
        }
      }
      return true;
    default: return false;
  }
}

// Needed when the name stands on the right: "5 < x" is handled as "x > 5".
Cmp mirrored(Cmp c) {
  switch (c) {
    case Cmp::Lt: return Cmp::Gt;
    case Cmp::Le: return Cmp::Ge;
    case Cmp::Gt: return Cmp::Lt;
    case Cmp::Ge: return Cmp::Le;
    default: return c;
  }
}

PSet leaf(const Node& n, int id, const Domain& d) {
  const Node* ref = n.kids[0].get();
  const Node* other = n.kids[1].get();
  Cmp c = n.cmp;
  if (!is_target(*ref, id)) {
    std::swap(ref, other);
    c = mirrored(c);
    if (!is_target(*ref, id) || c == Cmp::Match) return all_inexact();  // patterns stand on the right
  }
  if (!is_constant(*other)) return all_inexact();
  Ranges ints;
  std::vector<std::string> texts;
  if (!constant_items(*other, &ints, &texts)) return all_inexact();
  // The constants must fit the domain: no numbers for a text name and no texts for an integer
  // name.
  if (d.texts ? !ints.empty() : !texts.empty()) return all_inexact();
  PSet p;
  Range whole{d.lo, d.hi};
  switch (c) {
    case Cmp::Eq: case Cmp::Ne: case Cmp::Contains: case Cmp::In:
      p.comp = c == Cmp::Ne;
      // Values outside the domain drop out. For an unsigned name "x == -1" leaves the empty set,
      // and "x != -1" leaves every value.
      p.ints = intersect(normalise(ints), Ranges{whole});
      p.texts.insert(texts.begin(), texts.end());
      return p;
    case Cmp::Match:
      // Without wildcards a match is treated as plain equality; with one the texts cannot be
      // listed.
      for (const std::string& t : texts)
        if (t.find_first_of("*?") != std::string::npos) return all_inexact();
      p.texts.insert(texts.begin(), texts.end());
      return p;
    case Cmp::Lt: case Cmp::Le: case Cmp::Gt: case Cmp::Ge: {
      if (d.texts) return all_inexact();
      Ranges r;
      // Several constants add up, as one that satisfies the comparison is enough. For a KZ_INT32
      // name "x < 10" gives [INT32_MIN, 9].
      for (const Range& x : ints) {
        if (c == Cmp::Lt) r.push_back({d.lo, x.second - 1});
        else if (c == Cmp::Le) r.push_back({d.lo, x.second});
        else if (c == Cmp::Gt) r.push_back({x.first + 1, d.hi});
        else r.push_back({x.first, d.hi});
      }
      // "x < 0" on an unsigned name produces the reversed range [0,-1], which normalise drops, so
      // the set is empty.
      p.ints = intersect(normalise(std::move(r)), Ranges{whole});
      return p;
    }
  }
  return all_inexact();
}

// Works from the leaves up: leaf() turns comparisons into sets, which the logic nodes then
// combine.
PSet walk(const Node& n, int id, const Domain& d) {
  switch (n.op) {
    case Op::And: {
      PSet r = walk(*n.kids[0], id, d);
      for (std::size_t i = 1; i < n.kids.size(); ++i) r = both(r, walk(*n.kids[i], id, d));
      return r;
    }
    case Op::Or: {
      PSet r = walk(*n.kids[0], id, d);
      for (std::size_t i = 1; i < n.kids.size(); ++i) r = either(r, walk(*n.kids[i], id, d));
      return r;
    }
    case Op::Not: {
      PSet r = walk(*n.kids[0], id, d);
      // An upper bound cannot be negated: a value inside it may still make the kid false and so
      // the negation true. Flipping would lose that value.
      if (!r.exact) return all_inexact();
      r.comp = !r.comp;
      return r;
    }
    case Op::Cmp: return leaf(n, id, d);
    default: return all_inexact();
  }
}

// Depth first; the first bare use of the name supplies the type for the whole probe. Null when
// there is none.
const Node* find_ref(const Node& n, int id) {
  if (is_target(n, id)) return &n;
  for (const auto& k : n.kids)
    if (const Node* f = find_ref(*k, id)) return f;
  return nullptr;
}

// The casts lose nothing, because the ranges were cut to the domain of this type before.
kz_value_t typed(int type, __int128 v) {
  kz_value_t out;
  std::memset(&out, 0, sizeof out);
  switch (element_type(type)) {
    case KZ_INT32: out.val_int32 = static_cast<std::int32_t>(v); break;
    case KZ_UINT32: out.val_uint32 = static_cast<std::uint32_t>(v); break;
    case KZ_INT64: out.val_int64 = static_cast<std::int64_t>(v); break;
    default: out.val_uint64 = static_cast<std::uint64_t>(v); break;
  }
  return out;
}

}  // namespace

// Everything goes into one block: the header, then the ranges, then the bytes of the texts. If the
// name is not found or its type has no domain, the result is an inexact complement with no ranges
// and type KZ_UNKNOWN.
cu_expr_probe_t* probe(const Compiled& c, int id) {
  const Node* ref = find_ref(*c.root, id);
  Domain d;
  PSet p;
  kz_data_type_t type = KZ_UNKNOWN;
  if (ref && domain_of(ref->type, &d)) {
    type = static_cast<kz_data_type_t>(element_type(ref->type));
    p = walk(*c.root, id, d);
    // A list that covers the whole domain says nothing, or everything.
    if (!d.texts && p.ints.size() == 1 && p.ints[0].first == d.lo && p.ints[0].second == d.hi) {
      // Turns a full list into its shorter equal: "x >= 0" on a KZ_UINT32 name becomes the
      // complement of nothing, and the complement of the full range becomes the empty set.
      p.ints.clear();
      p.comp = !p.comp;
    }
  } else {
    p = all_inexact();
  }
  std::size_t count = d.texts ? p.texts.size() : p.ints.size();
  std::size_t bytes = sizeof(cu_expr_probe_t) + count * sizeof(cu_expr_range_t);
  // One more byte per text for its terminator.
  for (const std::string& t : p.texts) bytes += t.size() + 1;
  auto* out = static_cast<cu_expr_probe_t*>(std::calloc(1, bytes));
  if (!out) return nullptr;
  out->complement = p.comp ? 1 : 0;
  out->exact = p.exact ? 1 : 0;
  out->type = type;
  out->count = static_cast<std::uint32_t>(count);
  out->ranges = count ? reinterpret_cast<cu_expr_range_t*>(out + 1) : nullptr;
  if (d.texts) {
    char* area = reinterpret_cast<char*>(out + 1) + count * sizeof(cu_expr_range_t);
    std::size_t i = 0;
    for (const std::string& t : p.texts) {
      std::memcpy(area, t.c_str(), t.size() + 1);
      // A text is a single value, so both ends share one pointer. It points into the block and
      // must not be freed by itself.
      out->ranges[i].low.ptr_char = area;
      out->ranges[i].high.ptr_char = area;
      area += t.size() + 1;
      ++i;
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      out->ranges[i].low = typed(type, p.ints[i].first);
      out->ranges[i].high = typed(type, p.ints[i].second);
    }
  }
  return out;
}

}  // namespace kz::cu::expr
