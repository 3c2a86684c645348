/*
 * Compiles an expression text into a checked tree by recursive descent with one token of
 * lookahead. Each grammar level builds its node, attaches the operands, checks their kinds and
 * records the height, so type errors surface during parsing and not at evaluation. Names are
 * resolved through the caller's callback as they are met, and constants it supplies are copied
 * into the tree. The first error records a message and its code travels unchanged up through the
 * callers. The value helpers near the top also turn caller values into scalars and texts into
 * resource handles.
 */
#include "platform/kz_cu/expr/expr_parser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/expr/expr_lexer.h"

namespace kz::cu::expr {

// An array type has the kind of its elements; whether a node holds many values is kept apart, in
// its `list` flag.
Kind kind_of_type(int type) {
  int t = is_array_type(type) ? element_type(type) : type;
  switch (t) {
    case KZ_INT32: case KZ_UINT32: case KZ_INT64: case KZ_UINT64: case KZ_FLOAT32: case KZ_FLOAT64:
      return Kind::Number;
    case KZ_CHAR_PTR: return Kind::Text;
    case KZ_BINARY_PTR: case KZ_SBS_PTR: return Kind::Binary;
    case KZ_RSRC_HANDLE_PTR: return Kind::Handle;
    case KZ_SD_PTR: return Kind::Struct;
    default: return Kind::Unknown;
  }
}

// Relies on the array codes forming one unbroken run from KZ_INT32_ARRAY to KZ_SD_PTR_ARRAY.
bool is_array_type(int type) { return type >= KZ_INT32_ARRAY && type <= KZ_SD_PTR_ARRAY; }
// Relies on each array code lying 11 above the code of its element type, in the same order.
int element_type(int type) { return is_array_type(type) ? type - 11 : type; }

// An empty set counts as constant. Arithmetic does not, even on literals: "1 + 2" stays an Add
// node, whereas "-5" was already folded into a literal.
bool is_constant(const Node& n) {
  if (n.op == Op::Literal || n.op == Op::Const) return true;
  if (n.op == Op::Set || n.op == Op::Range) {
    for (const auto& k : n.kids)
      if (!is_constant(*k)) return false;
    return true;
  }
  return false;
}

// Reads exactly six unsigned numbers, as in "0x1 2 3 4 5 6", with blanks or tabs allowed around
// them. Base 0 lets each be decimal, hexadecimal or octal. `*h` is written only after the whole
// text has been accepted.
bool parse_handle_text(const char* p, std::size_t n, kz_resource_handle_t* h) {
  std::string s(p, n);
  const char* c = s.c_str();
  unsigned long long v[6];
  for (int k = 0; k < 6; ++k) {
    while (*c == ' ' || *c == '\t') ++c;
    // strtoull would accept a sign and wrap "-1" to a huge value, so a digit is demanded first.
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    char* end = nullptr;
    errno = 0;
    v[k] = std::strtoull(c, &end, 0);
    // The first two numbers must fit the 16-bit fields and the other four the 32-bit ones,
    // otherwise the casts below would cut them silently.
    if (errno || end == c || v[k] > (k < 2 ? 0xFFFFull : 0xFFFFFFFFull)) return false;
    c = end;
  }
  while (*c == ' ' || *c == '\t') ++c;
  if (*c) return false;
  h->header = static_cast<std::uint16_t>(v[0]);
  h->location = static_cast<std::uint16_t>(v[1]);
  h->id1 = static_cast<std::uint32_t>(v[2]);
  h->id2 = static_cast<std::uint32_t>(v[3]);
  h->id3 = static_cast<std::uint32_t>(v[4]);
  h->id4 = static_cast<std::uint32_t>(v[5]);
  return true;
}

namespace {

// Missing pointers are not errors: a null text or binary becomes an empty one, and a null handle
// becomes Absent. With `owned` null, the scalar points into the caller's value and is valid only
// as long as that value is.
bool scalar_from(int type, const kz_value_t& v, Scalar* s, std::deque<std::string>* owned) {
  switch (type) {
    case KZ_INT32: s->k = Scalar::K::Int; s->i = v.val_int32; return true;
    case KZ_UINT32: s->k = Scalar::K::Int; s->i = v.val_uint32; return true;
    case KZ_INT64: s->k = Scalar::K::Int; s->i = v.val_int64; return true;
    case KZ_UINT64: s->k = Scalar::K::Int; s->i = v.val_uint64; return true;
    case KZ_FLOAT32: s->k = Scalar::K::Float; s->f = v.val_float32; return true;
    case KZ_FLOAT64: s->k = Scalar::K::Float; s->f = v.val_float64; return true;
    case KZ_CHAR_PTR:
      s->k = Scalar::K::Text;
      s->p = v.ptr_char ? v.ptr_char : "";
      s->n = std::strlen(s->p);
      break;
    case KZ_BINARY_PTR:
    case KZ_SBS_PTR:
      s->k = Scalar::K::Binary;
      s->p = v.ptr_binary ? reinterpret_cast<const char*>(v.ptr_binary->data) : "";
      s->n = v.ptr_binary ? v.ptr_binary->length : 0;
      break;
    case KZ_RSRC_HANDLE_PTR:
      if (!v.ptr_rsrc_handle) {
        s->k = Scalar::K::Absent;
        return true;
      }
      s->k = Scalar::K::Handle;
      s->h = *v.ptr_rsrc_handle;
      return true;
    default: return false;
  }
  // A text or binary: a copy of its bytes when the scalar must outlive the value.
  if (owned) {
    // Appending to a deque does not move its existing elements, so pointers taken earlier stay
    // valid. In a vector, growth could relocate short strings that are stored inside the string
    // object.
    owned->emplace_back(s->p, s->n);
    s->p = owned->back().data();
  }
  return true;
}

}  // namespace

// Appends one scalar for a plain type and one per element for an array. A null array adds nothing
// and succeeds. When it fails partway, the elements already converted remain in `*out`, so the
// caller should discard the vector.
bool scalars_from_value(int type, const kz_value_t& v, std::vector<Scalar>* out, std::deque<std::string>* owned) {
  if (!is_array_type(type)) {
    Scalar s;
    if (!scalar_from(type, v, &s, owned)) return false;
    out->push_back(s);
    return true;
  }
  int et = element_type(type);
  if (et == KZ_SD_PTR) return false;
  if (!v.ptr_array) return true;
  if (v.ptr_array->count > (1u << 20)) return false;
  for (std::uint32_t i = 0; i < v.ptr_array->count; ++i) {
    Scalar s;
    if (!scalar_from(et, v.ptr_array->elements[i], &s, owned)) return false;
    out->push_back(s);
  }
  return true;
}

namespace {

constexpr std::size_t kMaxText = 65536;
// Bounds the parser's own recursion. Depth grows with each parenthesis, set brace and unary
// operator, not with the length of a chain.
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxNodes = 16384;
// Needed besides kMaxDepth because a chain of binary operators is built in a loop: "1+1+1+..."
// with 600 terms never gets deeper in the parser, yet yields a tree of more than 512 levels.
constexpr std::uint32_t kMaxHeight = 512;

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Number: return "a number";
    case Kind::Text: return "a text";
    case Kind::Binary: return "a binary value";
    case Kind::Handle: return "a resource handle";
    case Kind::Struct: return "structured data";
    default: return "a value";
  }
}

// Methods that parse return 0 or an error code, and on an error the message is already set, so
// callers just pass the code on. On success `cur_` is the first token not consumed. An instance is
// meant for one run.
class Parser {
 public:
  Parser(const char* text, cu_expr_name_cb_t cb, void* data) : text_(text), lex_(text), cb_(cb), data_(data) {}

  int run(std::unique_ptr<Node>* root) {
    advance(false);
    if (cur_.t == Tok::End) return fail(CU_EXPR_SYNTAX, cur_.pos, "it is empty");
    std::unique_ptr<Node> n;
    int rc = parse_or(&n, 0);
    if (rc) return rc;
    // Leftover input is an error, as in "a b", where a complete expression is followed by a name.
    if (cur_.t != Tok::End) return unexpected("an operator or the end");
    *root = std::move(n);
    return CU_EXPR_OK;
  }

 private:
  using Ptr = std::unique_ptr<Node>;

  // Pass true when the current token ends a value and false after an operator, an opening bracket
  // or a comma. The wrong flag would misread "IN" and ".5".
  void advance(bool op_position) { cur_ = lex_.next(op_position); }

  // Counts the node toward kMaxNodes. Inner nodes still have to be sealed once their kids are
  // attached.
  Ptr make(Op op, std::uint32_t pos) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->pos = pos;
    ++nodes_;
    return n;
  }

  // Records the node's height; trees too tall to walk safely are refused.
  int seal(Node* n) {
    // Reads the heights of the kids, so they must be sealed first and all attached by now.
    std::uint32_t h = 0;
    for (const auto& k : n->kids) h = k->height > h ? k->height : h;
    n->height = h + 1;
    if (n->height > kMaxHeight) return fail(CU_EXPR_TOO_COMPLEX, n->pos, "it is nested too deeply");
    return CU_EXPR_OK;
  }

  int depth_check(int depth) {
    if (depth > kMaxDepth) return fail(CU_EXPR_TOO_COMPLEX, cur_.pos, "it is nested too deeply");
    // Parsing an operand passes through here, so a long flat list is stopped as well as a deep
    // one.
    if (nodes_ > kMaxNodes) return fail(CU_EXPR_TOO_COMPLEX, cur_.pos, "it has too many parts");
    return CU_EXPR_OK;
  }

  // "a || b || c" becomes one node with three kids, so that long chains stay shallow.
  int parse_or(Ptr* out, int depth) {
    if (int rc = depth_check(depth)) return rc;
    Ptr left;
    if (int rc = parse_and(&left, depth)) return rc;
    if (cur_.t != Tok::OrOr) {
      *out = std::move(left);
      return CU_EXPR_OK;
    }
    auto n = make(Op::Or, cur_.pos);
    n->kind = Kind::Number;
    n->kids.push_back(std::move(left));
    while (cur_.t == Tok::OrOr) {
      advance(false);
      Ptr right;
      if (int rc = parse_and(&right, depth)) return rc;
      n->kids.push_back(std::move(right));
    }
    if (int rc = seal(n.get())) return rc;
    *out = std::move(n);
    return CU_EXPR_OK;
  }

  // Binds tighter than "||": "a || b && c" becomes Or(a, And(b, c)). Chains are flattened in the
  // same way as there.
  int parse_and(Ptr* out, int depth) {
    Ptr left;
    if (int rc = parse_cmp(&left, depth)) return rc;
    if (cur_.t != Tok::AndAnd) {
      *out = std::move(left);
      return CU_EXPR_OK;
    }
    auto n = make(Op::And, cur_.pos);
    n->kind = Kind::Number;
    n->kids.push_back(std::move(left));
    while (cur_.t == Tok::AndAnd) {
      advance(false);
      Ptr right;
      if (int rc = parse_cmp(&right, depth)) return rc;
      n->kids.push_back(std::move(right));
    }
    if (int rc = seal(n.get())) return rc;
    *out = std::move(n);
    return CU_EXPR_OK;
  }

  static bool relop(Tok t, Cmp* c) {
    switch (t) {
      case Tok::Eq: *c = Cmp::Eq; return true;
      case Tok::Ne: *c = Cmp::Ne; return true;
      case Tok::Lt: *c = Cmp::Lt; return true;
      case Tok::Le: *c = Cmp::Le; return true;
      case Tok::Gt: *c = Cmp::Gt; return true;
      case Tok::Ge: *c = Cmp::Ge; return true;
      case Tok::Match: *c = Cmp::Match; return true;
      case Tok::Contains: *c = Cmp::Contains; return true;
      case Tok::In: *c = Cmp::In; return true;
      default: return false;
    }
  }

  int parse_cmp(Ptr* out, int depth) {
    if (int rc = depth_check(depth)) return rc;
    Ptr left;
    if (int rc = parse_binary(&left, depth, 0)) return rc;
    Cmp c;
    if (!relop(cur_.t, &c)) {
      *out = std::move(left);
      return CU_EXPR_OK;
    }
    auto n = make(Op::Cmp, cur_.pos);
    n->cmp = c;
    advance(false);
    Ptr right;
    if (int rc = parse_binary(&right, depth, 0)) return rc;
    Cmp again;
    // "1 < x < 5" is refused here, while "(1 < x) < 5" passes, because the parenthesised part
    // arrives as a single number.
    if (relop(cur_.t, &again)) return fail(CU_EXPR_SYNTAX, cur_.pos, "comparisons cannot be chained; use && between them");
    n->kids.push_back(std::move(left));
    n->kids.push_back(std::move(right));
    // Has to follow the attaching of both kids, since it reads them and may rewrite a text operand
    // into a handle.
    if (int rc = check_cmp(n.get())) return rc;
    n->kind = Kind::Number;
    if (int rc = seal(n.get())) return rc;
    *out = std::move(n);
    return CU_EXPR_OK;
  }

  // Binary operators above the comparisons, by level: 0 |, 1 ^, 2 &, 3 + -, 4 * / %.
  static bool level_op(int level, Tok t, Op* op) {
    switch (level) {
      case 0: if (t == Tok::Pipe) { *op = Op::BitOr; return true; } return false;
      case 1: if (t == Tok::Caret) { *op = Op::BitXor; return true; } return false;
      case 2: if (t == Tok::Amp) { *op = Op::BitAnd; return true; } return false;
      case 3:
        if (t == Tok::Plus) { *op = Op::Add; return true; }
        if (t == Tok::Minus) { *op = Op::Sub; return true; }
        return false;
      case 4:
        if (t == Tok::Star) { *op = Op::Mul; return true; }
        if (t == Tok::Slash) { *op = Op::Div; return true; }
        if (t == Tok::Percent) { *op = Op::Mod; return true; }
        return false;
      default: return false;
    }
  }

  // Each level takes its operands from the next tighter one and loops over its own operators,
  // which groups to the left: "10 - 4 - 3" becomes (10 - 4) - 3. As these levels sit below the
  // comparisons, "a & 1 == 1" means (a & 1) == 1, unlike in C.
  int parse_binary(Ptr* out, int depth, int level) {
    if (level > 4) return parse_unary(out, depth);
    Ptr left;
    if (int rc = parse_binary(&left, depth, level + 1)) return rc;
    Op op;
    while (level_op(level, cur_.t, &op)) {
      auto n = make(op, cur_.pos);
      advance(false);
      Ptr right;
      if (int rc = parse_binary(&right, depth, level + 1)) return rc;
      n->kids.push_back(std::move(left));
      n->kids.push_back(std::move(right));
      if (int rc = check_arith(n.get())) return rc;
      if (int rc = seal(n.get())) return rc;
      // The finished node becomes the left operand of the next round.
      left = std::move(n);
    }
    *out = std::move(left);
    return CU_EXPR_OK;
  }

  // Binds tighter than any binary operator, so "!a == b" means (!a) == b. Each operator in a run
  // such as "- - -x" adds one level of depth.
  int parse_unary(Ptr* out, int depth) {
    if (int rc = depth_check(depth)) return rc;
    Op op;
    if (cur_.t == Tok::Not) op = Op::Not;
    else if (cur_.t == Tok::Minus) op = Op::Neg;
    else if (cur_.t == Tok::Tilde) op = Op::BitNot;
    else return parse_primary(out, depth);
    auto n = make(op, cur_.pos);
    advance(false);
    Ptr kid;
    if (int rc = parse_unary(&kid, depth + 1)) return rc;
    if (op == Op::Neg && kid->op == Op::Literal && (kid->lit.k == Scalar::K::Int || kid->lit.k == Scalar::K::Float)) {
      // Fold "-5" into one literal so that sets and probes see a constant.
      if (kid->lit.k == Scalar::K::Int) {
        kid->lit.i = -kid->lit.i;
        // The lexer allows magnitudes up to 2^64 - 1, but a negative value must fit a signed
        // 64-bit integer: -9223372036854775808 passes and -9223372036854775809 does not.
        if (kid->lit.i < -(static_cast<__int128>(1) << 63))
          return fail(CU_EXPR_SYNTAX, n->pos, "a negative number beyond the 64-bit range");
      } else {
        kid->lit.f = -kid->lit.f;
      }
      // The literal takes over the position of the sign, and the Neg node made above is dropped,
      // so it is taken off the count again.
      kid->pos = n->pos;
      --nodes_;
      *out = std::move(kid);
      return CU_EXPR_OK;
    }
    n->kids.push_back(std::move(kid));
    if (int rc = seal(n.get())) return rc;
    // "!" takes an operand of any kind, a list included; the other two need one number.
    if (op == Op::Not) {
      n->kind = Kind::Number;
    } else {
      const Node& k = *n->kids[0];
      if (k.kind != Kind::Number || k.list)
        return fail(CU_EXPR_TYPE, n->pos, op == Op::Neg ? "\"-\" needs one number" : "\"~\" needs one number");
      n->kind = Kind::Number;
    }
    *out = std::move(n);
    return CU_EXPR_OK;
  }

  // Each successful branch ends with the token after the value read in operator position, directly
  // here or in the method it calls.
  int parse_primary(Ptr* out, int depth) {
    switch (cur_.t) {
      case Tok::Int:
      case Tok::Float: {
        auto n = make(Op::Literal, cur_.pos);
        n->kind = Kind::Number;
        if (cur_.t == Tok::Int) {
          n->lit.k = Scalar::K::Int;
          n->lit.i = cur_.i;
        } else {
          n->lit.k = Scalar::K::Float;
          n->lit.f = cur_.f;
        }
        advance(true);
        *out = std::move(n);
        return CU_EXPR_OK;
      }
      case Tok::Text: {
        auto n = make(Op::Literal, cur_.pos);
        n->kind = Kind::Text;
        n->text = cur_.s;
        n->lit.k = Scalar::K::Text;
        // The scalar points into the node's own string. Moving the owning pointer leaves the node
        // where it is, but the string must not be changed or the node copied without resetting
        // this pointer.
        n->lit.p = n->text.data();
        n->lit.n = n->text.size();
        advance(true);
        *out = std::move(n);
        return CU_EXPR_OK;
      }
      case Tok::LParen: {
        advance(false);
        Ptr inner;
        // Parentheses leave no node of their own; the inner tree is handed back as it is.
        if (int rc = parse_or(&inner, depth + 1)) return rc;
        if (cur_.t != Tok::RParen) return unexpected("\")\"");
        advance(true);
        *out = std::move(inner);
        return CU_EXPR_OK;
      }
      case Tok::LBrace: return parse_set(out, depth + 1);
      case Tok::Ident:
      case Tok::Dollar: return parse_reference(out);
      case Tok::Bad: return fail(CU_EXPR_SYNTAX, cur_.pos, cur_.error);
      default: return unexpected("a value or a name");
    }
  }

  // An empty set keeps the kind Unknown, which check_cmp lets through against other kinds.
  // Elements are parsed above the comparison level, so a comparison inside a set needs
  // parentheses.
  int parse_set(Ptr* out, int depth) {
    auto set = make(Op::Set, cur_.pos);
    set->list = true;
    advance(false);
    if (cur_.t == Tok::RBrace) {
      advance(true);
      *out = std::move(set);
      return CU_EXPR_OK;
    }
    for (;;) {
      if (int rc = depth_check(depth)) return rc;
      Ptr item;
      if (int rc = parse_binary(&item, depth, 0)) return rc;
      if (item->op == Op::Set) return fail(CU_EXPR_SYNTAX, item->pos, "sets cannot hold sets");
      if (item->list) return fail(CU_EXPR_TYPE, item->pos, "a set element must be one value");
      if (cur_.t == Tok::DotDot) {
        // "{1..5, 8}" yields a set with two kids, a Range over 1 and 5 and the literal 8. The
        // bounds may be names, so their order is not examined here.
        auto range = make(Op::Range, cur_.pos);
        advance(false);
        Ptr high;
        if (int rc = parse_binary(&high, depth, 0)) return rc;
        if (item->kind != Kind::Number || high->kind != Kind::Number || high->list)
          return fail(CU_EXPR_TYPE, range->pos, "a range needs a number on each side of \"..\"");
        range->kind = Kind::Number;
        range->kids.push_back(std::move(item));
        range->kids.push_back(std::move(high));
        if (int rc = seal(range.get())) return rc;
        item = std::move(range);
      }
      if (item->kind == Kind::Struct) return fail(CU_EXPR_TYPE, item->pos, "a set cannot hold structured data");
      // The first element fixes the kind of the set, and later ones must agree with it.
      if (set->kind == Kind::Unknown) {
        set->kind = item->kind;
      } else if (item->kind != set->kind) {
        return fail(CU_EXPR_TYPE, item->pos, "the elements of a set must be of one kind");
      }
      set->kids.push_back(std::move(item));
      if (cur_.t == Tok::Comma) {
        // A value must follow the comma, so "{1,}" is refused.
        advance(false);
        continue;
      }
      if (cur_.t == Tok::RBrace) break;
      return unexpected("\",\" or \"}\"");
    }
    advance(true);
    if (int rc = seal(set.get())) return rc;
    *out = std::move(set);
    return CU_EXPR_OK;
  }

  // Reads a name with its optional parts in the fixed order name[index].field@suffix, then asks
  // the callback what it refers to. The result is a Const that holds copied values or a Ref to be
  // filled in at evaluation. It does not recurse, hence no depth argument.
  int parse_reference(Ptr* out) {
    bool dollar = cur_.t == Tok::Dollar;
    std::uint32_t pos = cur_.pos;
    std::string name = dollar ? "$" + cur_.s : cur_.s;
    advance(true);
    std::int32_t index = CU_EXPR_NO_INDEX;
    std::string field, suffix;
    bool has_field = false, has_suffix = false;
    // With a blank before it, the bracket is not a subscript and is left for the caller, which
    // then reports it as unexpected.
    if (!dollar && cur_.t == Tok::LBracket && cur_.glued) {
      advance(false);
      // The limit is tested in 128 bits before the value is narrowed, so 2147483648 is refused and
      // cannot wrap. A minus sign is a token of its own and fails the Int test.
      if (cur_.t != Tok::Int || cur_.i > 0x7FFFFFFF) return fail(CU_EXPR_SYNTAX, cur_.pos, "a subscript must be a number from 0");
      index = static_cast<std::int32_t>(cur_.i);
      advance(true);
      if (cur_.t != Tok::RBracket) return unexpected("\"]\"");
      advance(true);
    }
    if (!dollar && cur_.t == Tok::Dot && cur_.glued) {
      // Read as a value position, so a field may be called IN.
      advance(false);
      if (cur_.t != Tok::Ident || !cur_.glued) return fail(CU_EXPR_SYNTAX, cur_.pos, "a field name must follow \".\"");
      field = cur_.s;
      has_field = true;
      advance(true);
    }
    if (cur_.t == Tok::At) {
      if (!cur_.glued || dollar) return fail(CU_EXPR_SYNTAX, cur_.pos, "\"@\" must follow a name directly");
      // Must come before the next advance: the lexer's cursor still stands right behind the "@",
      // and letters() reads from there.
      suffix = lex_.letters();
      has_suffix = true;
      advance(true);
    }

    // The strings belong to this call, so the callback must not keep the pointers. Index and field
    // index start as "none", and a callback that leaves field_index alone reports no field number.
    cu_expr_name_info_t info{};
    info.name = name.c_str();
    info.suffix = has_suffix ? suffix.c_str() : nullptr;
    info.field = has_field ? field.c_str() : nullptr;
    info.index = index;
    info.position = pos;
    info.field_index = CU_EXPR_NO_FIELD;
    int reason = cb_(data_, &info);
    if (reason != 0) {
      std::string why = "the name " + name + " is not accepted";
      if (info.why && *info.why) why += std::string(": ") + info.why;
      // A reason from 1 to 255 is merged into the returned code so that the caller can recover it;
      // any other value, such as 300 or -1, becomes the plain CU_EXPR_BAD_NAME.
      int code = reason >= 1 && reason <= 255 ? CU_EXPR_NAME_REFUSED | reason : CU_EXPR_BAD_NAME;
      return fail(code, pos, why.c_str());
    }
    int type = info.type;
    if (type < KZ_INT32 || type > KZ_SD_PTR_ARRAY)
      return fail(CU_EXPR_BAD_NAME, pos, ("the name " + name + " has no value type").c_str());

    if (info.is_constant) {
      if (has_field || index != CU_EXPR_NO_INDEX || has_suffix)
        return fail(CU_EXPR_SYNTAX, pos, ("the constant " + name + " takes no subscript, field or suffix").c_str());
      auto n = make(Op::Const, pos);
      n->text = name;
      n->type = static_cast<kz_data_type_t>(type);
      // Passing `owned` copies texts and binaries into the node, so the tree does not depend on
      // the callback's memory later on.
      if (!scalars_from_value(type, info.value, &n->values, &n->owned))
        return fail(CU_EXPR_BAD_VARIABLE, pos, ("the constant " + name + " has a value that cannot be compared").c_str());
      n->kind = kind_of_type(type);
      n->list = is_array_type(type);
      *out = std::move(n);
      return CU_EXPR_OK;
    }
    // A "$" name has to be given as a constant, so it never turns into a Ref.
    if (dollar) return fail(CU_EXPR_BAD_VARIABLE, pos, ("the variable " + name + " is not bound").c_str());

    auto n = make(Op::Ref, pos);
    n->text = name;
    n->id = info.id;
    n->type = static_cast<kz_data_type_t>(type);
    n->index = index;
    n->suffix_bits = info.suffix_bits;
    n->has_suffix = has_suffix;
    n->suffix = suffix;
    // `t` is the type left after the subscript, while n->type keeps the type of the whole name.
    int t = type;
    if (index != CU_EXPR_NO_INDEX) {
      if (!is_array_type(t)) return fail(CU_EXPR_TYPE, pos, ("the name " + name + " is not an array and takes no subscript").c_str());
      t = element_type(t);
    }
    if (has_field) {
      if (t != KZ_SD_PTR && t != KZ_SD_PTR_ARRAY)
        return fail(CU_EXPR_TYPE, pos, ("the name " + name + " has no fields").c_str());
      int ft = info.field_type;
      if (ft < KZ_INT32 || ft > KZ_SD_PTR_ARRAY || ft == KZ_SD_PTR || ft == KZ_SD_PTR_ARRAY)
        return fail(CU_EXPR_TYPE, pos, ("the field " + field + " has no usable value type").c_str());
      n->field = field;
      n->field_index = info.field_index;
      n->field_type = static_cast<kz_data_type_t>(ft);
      n->kind = kind_of_type(ft);
      // A field yields many values if the structures were not narrowed by a subscript or if the
      // field is itself an array. For an array of structures `a` with a plain field `f`, "a.f" is
      // a list and "a[2].f" is not.
      n->list = t == KZ_SD_PTR_ARRAY || is_array_type(ft);
    } else {
      n->kind = kind_of_type(t);
      n->list = is_array_type(t);
    }
    if (n->kind == Kind::Unknown) return fail(CU_EXPR_TYPE, pos, ("the name " + name + " has a type that cannot be compared").c_str());
    *out = std::move(n);
    return CU_EXPR_OK;
  }

  // Texts that stand for resource handles are turned into handles once.
  int coerce_handles(Node* n) {
    // From here on the scalar's kind is Handle, and comparisons use lit.h instead of the text.
    if (n->op == Op::Literal && n->lit.k == Scalar::K::Text) {
      kz_resource_handle_t h;
      if (!parse_handle_text(n->lit.p, n->lit.n, &h))
        return fail(CU_EXPR_TYPE, n->pos, "a resource handle must be given as six numbers");
      n->lit.k = Scalar::K::Handle;
      n->lit.h = h;
      n->kind = Kind::Handle;
      return CU_EXPR_OK;
    }
    if (n->op == Op::Const) {
      for (Scalar& s : n->values) {
        if (s.k != Scalar::K::Text) continue;
        kz_resource_handle_t h;
        if (!parse_handle_text(s.p, s.n, &h))
          return fail(CU_EXPR_BAD_VARIABLE, n->pos, "a resource handle must be given as six numbers");
        s.k = Scalar::K::Handle;
        s.h = h;
      }
      n->kind = Kind::Handle;
      return CU_EXPR_OK;
    }
    // Sets cannot be nested, so this goes one level down. Ranges do not occur, because they would
    // have made the set a set of numbers.
    if (n->op == Op::Set) {
      for (auto& k : n->kids)
        if (int rc = coerce_handles(k.get())) return rc;
      n->kind = Kind::Handle;
      return CU_EXPR_OK;
    }
    return fail(CU_EXPR_TYPE, n->pos, "a resource handle can only be compared with a handle or a text of six numbers");
  }

  // Requires both sides to be of one kind, with two exceptions: an empty set fits anything but
  // structured data, and a constant text next to a handle is converted in place. A text that comes
  // from a Ref is refused there, since its value is not known yet.
  int check_cmp(Node* n) {
    Node* l = n->kids[0].get();
    Node* r = n->kids[1].get();
    if (l->kind == Kind::Struct || r->kind == Kind::Struct)
      return fail(CU_EXPR_TYPE, n->pos, "structured data can only be compared through a field");
    // An empty set fits anything.
    bool l_empty = l->op == Op::Set && l->kids.empty(), r_empty = r->op == Op::Set && r->kids.empty();
    if (!l_empty && !r_empty && l->kind != r->kind) {
      if (l->kind == Kind::Handle && r->kind == Kind::Text && is_constant(*r)) {
        if (int rc = coerce_handles(r)) return rc;
      } else if (r->kind == Kind::Handle && l->kind == Kind::Text && is_constant(*l)) {
        if (int rc = coerce_handles(l)) return rc;
      } else {
        std::string why = std::string(kind_name(l->kind)) + " cannot be compared with " + kind_name(r->kind);
        return fail(CU_EXPR_TYPE, n->pos, why.c_str());
      }
    }
    // Takes the kind from the side that has one. If both sides are empty sets it is Unknown, which
    // the ordering test below lets through explicitly.
    Kind k = l_empty ? r->kind : l->kind;
    switch (n->cmp) {
      case Cmp::Lt: case Cmp::Le: case Cmp::Gt: case Cmp::Ge:
        if (k != Kind::Number && k != Kind::Text && !(l_empty && r_empty))
          return fail(CU_EXPR_TYPE, n->pos, "only numbers and texts have an order");
        break;
      case Cmp::Match:
        if ((!l_empty && l->kind != Kind::Text) || (!r_empty && r->kind != Kind::Text))
          return fail(CU_EXPR_TYPE, n->pos, "\"?=\" matches texts against text patterns");
        break;
      // The remaining operators accept any kind once both sides agree.
      default: break;
    }
    return CU_EXPR_OK;
  }

  // Lists are refused too, so "{1, 2} + 1" is a type error and arithmetic always works on two
  // single numbers.
  int check_arith(Node* n) {
    for (const auto& k : n->kids) {
      if (k->kind != Kind::Number || k->list)
        return fail(CU_EXPR_TYPE, n->pos, "arithmetic needs one number on each side");
    }
    n->kind = Kind::Number;
    return CU_EXPR_OK;
  }

  int unexpected(const char* wanted) {
    // An invalid token carries the lexer's own reason, which says more than a note about what was
    // expected.
    if (cur_.t == Tok::Bad) return fail(CU_EXPR_SYNTAX, cur_.pos, cur_.error);
    std::string why = std::string(wanted) + " is expected, not " + token_name(cur_.t);
    return fail(CU_EXPR_SYNTAX, cur_.pos, why.c_str());
  }

  // Returns the code it was given, so callers can write "return fail(...)". Positions are byte
  // offsets from 0 and are reported from 1.
  int fail(int code, std::uint32_t pos, const char* why) {
    cu_set_error_1(code, nullptr, CU_CATALOG, 1, 50, "The expression \"%1$s\" cannot be used: %2$s (at position %3$d).",
                   text_, why, static_cast<int>(pos) + 1);
    return code;
  }

  // Shared with the lexer, not copied; the buffer has to outlive the parser.
  const char* text_;
  Lexer lex_;
  Token cur_;
  cu_expr_name_cb_t cb_;
  void* data_;
  std::size_t nodes_ = 0;
};

}  // namespace

// `*out` is set only on success and keeps its former content on an error.
int compile(const char* text, cu_expr_name_cb_t names, void* data, std::unique_ptr<Compiled>* out) {
  if (!text || !names || !out)
    return cu_set_error_1(CU_EXPR_BAD_ARGUMENT, nullptr, CU_CATALOG, 1, 3, "A required argument is missing.");
  std::size_t len = std::strlen(text);
  // Checked before the text is copied; it also keeps every position small enough for the
  // conversion to int in messages.
  if (len > kMaxText)
    return cu_set_error_1(CU_EXPR_TOO_COMPLEX, nullptr, CU_CATALOG, 1, 51, "The expression is longer than %1$d bytes.",
                          static_cast<int>(kMaxText));
  auto c = std::make_unique<Compiled>();
  c->source = text;
  // Parses the copy held by the result, not the caller's buffer, so the positions stored in the
  // nodes are offsets into `source`.
  Parser p(c->source.c_str(), names, data);
  int rc = p.run(&c->root);
  if (rc) return rc;
  *out = std::move(c);
  return CU_EXPR_OK;
}

}  // namespace kz::cu::expr
