/*
 * Compiles comparison expressions joined by && into a flat list of terms and evaluates them later
 * through callbacks. Compiling runs the recursive-descent Parser, which asks the name callback for
 * each attribute's id and type, checks the operand against that type and appends a term. The
 * result is stored in a global table under a handle, guarded by a mutex. Evaluation fetches each
 * term's current value through the value callback and compares it using compare3 and holds.
 * Neither kind of callback is called while the mutex is held.
 */
#include "platform/kz_cu/cu_expr.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"

namespace {

constexpr std::size_t kMaxText = 65536;
constexpr std::size_t kMaxTerms = 256;
// Bounds the parser's recursion: 32 nested parentheses are accepted, and a 33rd is refused.
constexpr int kMaxDepth = 32;

enum class Op { Eq, Ne, Lt, Le, Gt, Ge };

struct Literal {
  enum Kind { Int, Float, Text, Handle } kind = Int;
  // 128 bits hold the full signed and unsigned 64-bit ranges together, so -1 and
  // 18446744073709551615 compare correctly without wrapping.
  __int128 i = 0;
  double d = 0;
  std::string s;
  kz_resource_handle_t h{};
};

// One comparison, attribute against literal. type is the attribute's type, and the parser has
// already checked that lit fits it, which compare3 relies on.
struct Term {
  int id = 0;
  kz_data_type_t type = KZ_UNKNOWN;
  Op op = Op::Eq;
  Literal lit;
};

// Parentheses leave no trace here, since AND can be regrouped freely: "a == 1 && (b == 2 && c ==
// 3)" becomes three terms in text order.
struct Compiled {
  std::vector<Term> terms;  // all joined by AND
};

std::mutex g_mu;
// Shared ownership lets an evaluation keep using an expression that another thread frees in the
// meantime.
std::map<cu_expr_handle_t, std::shared_ptr<const Compiled>> g_exprs;
// Handles start at 1, which leaves 0 to mean "none"; cu_comp_expr_1 stores 0 when compiling fails.
cu_expr_handle_t g_next = 1;

// Relies on the integer types being numbered without a gap for other types between KZ_INT32 and
// KZ_UINT64.
bool is_integer_type(int t) { return t >= KZ_INT32 && t <= KZ_UINT64; }
bool is_float_type(int t) { return t == KZ_FLOAT32 || t == KZ_FLOAT64; }

// Reads exactly six unsigned numbers, the first two limited to 16 bits and the others to 32. Base
// 0 accepts decimal, 0x hex and leading-0 octal, so "0x10 1 2 3 4 5" gives header 16 and location
// 1. *h is written after the whole text has passed.
bool parse_handle(const std::string& text, kz_resource_handle_t* h) {
  const char* p = text.c_str();
  unsigned long long v[6];
  for (int k = 0; k < 6; ++k) {
    while (*p == ' ' || *p == '\t') ++p;
    // strtoull would accept a sign and wrap a negative number, so the first character has to be a
    // digit.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    errno = 0;
    v[k] = std::strtoull(p, &end, 0);
    if (errno || end == p || v[k] > (k < 2 ? 0xFFFFull : 0xFFFFFFFFull)) return false;
    p = end;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return false;
  h->header = static_cast<std::uint16_t>(v[0]);
  h->location = static_cast<std::uint16_t>(v[1]);
  h->id1 = static_cast<std::uint32_t>(v[2]);
  h->id2 = static_cast<std::uint32_t>(v[3]);
  h->id3 = static_cast<std::uint32_t>(v[4]);
  h->id4 = static_cast<std::uint32_t>(v[5]);
  return true;
}

// The text is not copied and must outlive the parser. The first failure sets the thread's error
// and its code is passed up unchanged; terms already appended stay in the output, which the caller
// then discards.
class Parser {
 public:
  Parser(const char* text, cu_expr_name_cb_t cb, void* data) : text_(text), cb_(cb), data_(data) {}

  int run(Compiled* out) {
    skip();
    if (at_end()) return fail(CU_EXPR_SYNTAX, "it is empty");
    int rc = conjunction(out, 0);
    if (rc) return rc;
    skip();
    if (!at_end()) {
      // An || is reported as an unsupported form rather than as a syntax error, so a caller can
      // tell a valid but unhandled expression from a broken one.
      if (peek("||")) return unsupported();
      return fail(CU_EXPR_SYNTAX, "unexpected text after the end");
    }
    return CU_EXPR_OK;
  }

 private:
  int conjunction(Compiled* out, int depth) {
    for (;;) {
      int rc = term(out, depth);
      if (rc) return rc;
      skip();
      // Nested conjunctions append to the same list, so grouping needs no tree.
      if (!eat("&&")) return CU_EXPR_OK;
    }
  }

  int term(Compiled* out, int depth) {
    skip();
    if (depth > kMaxDepth) return fail(CU_EXPR_SYNTAX, "parentheses are nested too deeply");
    if (eat("(")) {
      int rc = conjunction(out, depth + 1);
      if (rc) return rc;
      skip();
      if (peek("||")) return unsupported();
      if (!eat(")")) return fail(CU_EXPR_SYNTAX, "a closing parenthesis is missing");
      return CU_EXPR_OK;
    }
    if (peek("!")) return unsupported();
    std::string name;
    if (!identifier(&name)) return fail(CU_EXPR_SYNTAX, "an attribute name is expected");
    if (name == "IN") return unsupported();
    if (pos_ < std::strlen(text_) && text_[pos_] == '@') return unsupported();
    cu_expr_name_info_t info{};
    // A constant is refused on the left side; constants come in through $ variables as operands.
    if (cb_(data_, name.c_str(), &info) != 0 || info.is_constant)
      return fail(CU_EXPR_BAD_NAME, ("the name " + name + " is not known").c_str());
    Term t;
    t.id = info.id;
    t.type = info.type;
    skip();
    // Two-character operators are tried before "<" and ">". Otherwise "<=" would be taken as "<"
    // and the remaining "=" would fail as an operand.
    if (eat("==")) t.op = Op::Eq;
    else if (eat("!=")) t.op = Op::Ne;
    else if (eat("<=")) t.op = Op::Le;
    else if (eat(">=")) t.op = Op::Ge;
    else if (peek("|<") || peek("?=")) return unsupported();
    else if (eat("<")) t.op = Op::Lt;
    else if (eat(">")) t.op = Op::Gt;
    else if (peek("IN") || at_end() || peek("&&") || peek(")")) return unsupported();
    else return fail(CU_EXPR_SYNTAX, "a comparison operator is expected");
    skip();
    int rc = operand(&t);
    if (rc) return rc;
    if (out->terms.size() >= kMaxTerms) return fail(CU_EXPR_UNSUPPORTED, "it has too many comparisons");
    out->terms.push_back(std::move(t));
    return CU_EXPR_OK;
  }

  int operand(Term* t) {
    Literal& lit = t->lit;
    char c = text_[pos_];
    if (c == '{') return unsupported();
    if (c == '"' || c == '\'') {
      // There is no escape character: the text runs to the next quote of the same kind, so a
      // double quote can appear inside single quotes and the reverse.
      std::size_t end = pos_ + 1;
      while (text_[end] && text_[end] != c) ++end;
      if (!text_[end]) return fail(CU_EXPR_SYNTAX, "a quoted text is not closed");
      lit.kind = Literal::Text;
      lit.s.assign(text_ + pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
    } else if (c == '$') {
      ++pos_;
      std::string var;
      if (!identifier(&var)) return fail(CU_EXPR_SYNTAX, "a variable name is expected after $");
      // The callback receives the name with its leading "$", which keeps variables apart from
      // attributes of the same name.
      var = "$" + var;
      cu_expr_name_info_t info{};
      if (cb_(data_, var.c_str(), &info) != 0 || !info.is_constant)
        return fail(CU_EXPR_BAD_NAME, ("the variable " + var + " is not bound").c_str());
      // bound does its own type check because it reports a mismatch under a different code, so the
      // check at the end of this function is bypassed.
      return bound(t, info);
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
      int rc = number(&lit);
      if (rc) return rc;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      return unsupported();  // name against name
    } else {
      return fail(CU_EXPR_SYNTAX, "a value is expected");
    }
    return check(t);
  }

  int number(Literal* lit) {
    const char* start = text_ + pos_;
    bool neg = *start == '-';
    // Steps over one sign character if there is one.
    const char* digits = start + (neg || *start == '+');
    bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    bool is_float = false;
    // Hex is excluded because its digits include e: 0x1e is the integer 30, not a number with an
    // exponent.
    if (!hex)
      for (const char* p = digits; std::isalnum(static_cast<unsigned char>(*p)) || *p == '.'; ++p)
        if (*p == '.' || *p == 'e' || *p == 'E') is_float = true;
    if (!std::isdigit(static_cast<unsigned char>(*digits)) && *digits != '.')
      return fail(CU_EXPR_SYNTAX, "a number is not valid");
    char* end = nullptr;
    errno = 0;
    if (is_float) {
      lit->kind = Literal::Float;
      lit->d = std::strtod(start, &end);
    } else {
      // The base is 10 even with a leading zero, so 010 is ten here, unlike in parse_handle. The
      // sign is applied afterwards in 128 bits, which keeps large negative values exact.
      unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
      lit->kind = Literal::Int;
      lit->i = neg ? -static_cast<__int128>(v) : static_cast<__int128>(v);
    }
    // Refuses values out of range and leftovers stuck to the number, such as "12ab", "1.2.3" or a
    // bare "0x".
    if (errno == ERANGE || end == digits || std::isalnum(static_cast<unsigned char>(*end)) || *end == '.')
      return fail(CU_EXPR_SYNTAX, "a number is not valid");
    pos_ = static_cast<std::size_t>(end - text_);
    return CU_EXPR_OK;
  }

  int bound(Term* t, const cu_expr_name_info_t& info) {
    Literal& lit = t->lit;
    int vt = info.type;
    const kz_value_t& v = info.value;
    if (is_integer_type(vt)) {
      lit.kind = Literal::Int;
      lit.i = vt == KZ_INT32 ? v.val_int32 : vt == KZ_UINT32 ? v.val_uint32 : vt == KZ_INT64 ? v.val_int64 : static_cast<__int128>(v.val_uint64);
    } else if (is_float_type(vt)) {
      lit.kind = Literal::Float;
      lit.d = vt == KZ_FLOAT32 ? v.val_float32 : v.val_float64;
    } else if (vt == KZ_CHAR_PTR) {
      lit.kind = Literal::Text;
      lit.s = v.ptr_char ? v.ptr_char : "";
    } else if (vt == KZ_RSRC_HANDLE_PTR && v.ptr_rsrc_handle) {
      lit.kind = Literal::Handle;
      // The handle is copied, so the compiled expression does not depend on the variable's memory
      // after compiling.
      lit.h = *v.ptr_rsrc_handle;
    } else {
      return fail(CU_EXPR_BAD_VARIABLE, "a bound variable has a type that cannot be compared");
    }
    int rc = check(t);
    // A type mismatch is the variable's fault here, not the expression's, so the code changes;
    // other results pass through.
    return rc == CU_EXPR_TYPE ? CU_EXPR_BAD_VARIABLE : rc;
  }

  // Checks that the literal fits the name's type; turns handle texts into handles.
  int check(Term* t) {
    Literal& lit = t->lit;
    int type = t->type;
    if (is_integer_type(type) || is_float_type(type)) {
      // Integers and floats mix freely in both directions; compare3 does the conversion.
      if (lit.kind == Literal::Int || (lit.kind == Literal::Float)) return CU_EXPR_OK;
      return fail(CU_EXPR_TYPE, "a number is compared with a text");
    }
    if (type == KZ_CHAR_PTR) {
      if (lit.kind == Literal::Text) return CU_EXPR_OK;
      return fail(CU_EXPR_TYPE, "a text is compared with a number");
    }
    if (type == KZ_RSRC_HANDLE_PTR) {
      // Handles have no order, so just == and != make sense for them.
      if (t->op != Op::Eq && t->op != Op::Ne) return unsupported();
      if (lit.kind == Literal::Handle) return CU_EXPR_OK;
      // A quoted handle is parsed once while compiling, so evaluation compares plain fields.
      if (lit.kind != Literal::Text || !parse_handle(lit.s, &lit.h))
        return fail(CU_EXPR_TYPE, "a resource handle must be given as six numbers");
      lit.kind = Literal::Handle;
      return CU_EXPR_OK;
    }
    return unsupported();
  }

  bool identifier(std::string* out) {
    std::size_t p = pos_;
    // A name starts with a letter or underscore; digits and dots are allowed after that, so "a.b1"
    // is one name.
    if (!(std::isalpha(static_cast<unsigned char>(text_[p])) || text_[p] == '_')) return false;
    while (std::isalnum(static_cast<unsigned char>(text_[p])) || text_[p] == '_' || text_[p] == '.') ++p;
    out->assign(text_ + pos_, p - pos_);
    pos_ = p;
    return true;
  }
  void skip() {
    while (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n') ++pos_;
  }
  bool at_end() const { return text_[pos_] == '\0'; }
  bool peek(const char* s) const { return std::strncmp(text_ + pos_, s, std::strlen(s)) == 0; }
  bool eat(const char* s) {
    if (!peek(s)) return false;
    pos_ += std::strlen(s);
    return true;
  }
  int unsupported() {
    return fail(CU_EXPR_UNSUPPORTED, "it uses a form that is not supported");
  }
  // Reports the position counted from 1, where parsing stood when the problem was noticed.
  int fail(int code, const char* why) {
    cu_set_error_1(code, nullptr, CU_CATALOG, 1, 10, "The expression \"%1$s\" cannot be used: %2$s (at position %3$d).",
                   text_, why, static_cast<int>(pos_) + 1);
    return code;
  }

  const char* text_;
  std::size_t pos_ = 0;
  cu_expr_name_cb_t cb_;
  void* data_;
};

// Gives -1, 0 or 1 for the value against the literal, or 2 for "different, without order", which
// occurs for handles alone.
int compare3(const Literal& lit, int type, const kz_value_t& v) {
  if (is_integer_type(type)) {
    __int128 x = type == KZ_INT32 ? v.val_int32 : type == KZ_UINT32 ? v.val_uint32 : type == KZ_INT64 ? v.val_int64 : static_cast<__int128>(v.val_uint64);
    if (lit.kind == Literal::Int) return x < lit.i ? -1 : x > lit.i ? 1 : 0;
    // An integer against a float literal is compared in floating point, not truncated: 3 against
    // 3.5 gives -1, so "n < 3.5" holds for 3.
    long double a = static_cast<long double>(x), b = lit.d;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  if (is_float_type(type)) {
    double a = type == KZ_FLOAT32 ? v.val_float32 : v.val_float64;
    double b = lit.kind == Literal::Int ? static_cast<double>(lit.i) : lit.d;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  if (type == KZ_CHAR_PTR) {
    // Texts compare byte by byte, regardless of locale, and a null value counts as "".
    int c = std::strcmp(v.ptr_char ? v.ptr_char : "", lit.s.c_str());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Resource handle: equality only; an absent handle equals nothing.
  if (!v.ptr_rsrc_handle) return 2;
  const kz_resource_handle_t& a = *v.ptr_rsrc_handle;
  const kz_resource_handle_t& b = lit.h;
  bool same = a.header == b.header && a.location == b.location && a.id1 == b.id1 && a.id2 == b.id2 &&
              a.id3 == b.id3 && a.id4 == b.id4;
  return same ? 0 : 2;
}

// A result of 2 satisfies just Ne, so an absent handle makes == false and != true.
bool holds(Op op, int c) {
  switch (op) {
    case Op::Eq: return c == 0;
    case Op::Ne: return c != 0;
    case Op::Lt: return c == -1;
    case Op::Le: return c == -1 || c == 0;
    case Op::Gt: return c == 1;
    case Op::Ge: return c == 1 || c == 0;
  }
  return false;
}

}  // namespace

int cu_comp_expr_1(const char* text, int /*mode*/, cu_expr_name_cb_t names, void* data,
                   cu_expr_handle_t* expr) {
  if (!text || !names || !expr)
    return cu_set_error_1(CU_EXPR_SYNTAX, nullptr, CU_CATALOG, 1, 3, "A required argument is missing.");
  *expr = 0;
  if (std::strlen(text) > kMaxText)
    return cu_set_error_1(CU_EXPR_SYNTAX, nullptr, CU_CATALOG, 1, 11, "The expression is longer than %1$d bytes.",
                          static_cast<int>(kMaxText));
  auto compiled = std::make_shared<Compiled>();
  Parser p(text, names, data);
  int rc = p.run(compiled.get());
  if (rc) return rc;
  // The lock is taken after parsing, so a slow name callback does not hold up other threads, and
  // one that uses these calls itself does not deadlock.
  std::lock_guard<std::mutex> lock(g_mu);
  cu_expr_handle_t h = g_next++;
  g_exprs.emplace(h, std::move(compiled));
  *expr = h;
  return CU_EXPR_OK;
}

int cu_exec_expr_1(cu_expr_handle_t expr, int /*options*/, cu_expr_value_cb_t values, void* data,
                   int* result) {
  std::shared_ptr<const Compiled> c;
  {
    // Held just long enough to take a reference; evaluation then runs unlocked on data that no
    // longer changes.
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_exprs.find(expr);
    if (it != g_exprs.end()) c = it->second;
  }
  if (!c || !result || !values) return CU_EXPR_EVAL_BAD_HANDLE;
  *result = 0;
  for (const Term& t : c->terms) {
    kz_value_t v{};
    // Terms are asked for in text order and the first false one ends the evaluation: for "a == 1
    // && b == 2" with a being 5, b is never requested. A missing value also ends it, with *result
    // left at 0.
    if (values(data, t.id, &v) != 0) return CU_EXPR_EVAL_NO_VALUE;
    if (!holds(t.op, compare3(t.lit, t.type, v))) return CU_EXPR_EVAL_OK;
  }
  *result = 1;
  return CU_EXPR_EVAL_OK;
}

int cu_free_expr_1(cu_expr_handle_t expr, int /*options*/) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Drops the table's reference. The expression itself goes away when the last evaluation still
  // using it finishes; freeing the same handle again reports a bad handle.
  return g_exprs.erase(expr) ? static_cast<int>(CU_EXPR_OK) : static_cast<int>(CU_EXPR_EVAL_BAD_HANDLE);
}
