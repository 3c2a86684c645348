/*
 * Turns the expression text into tokens, one per call, by moving a single cursor over a
 * NUL-terminated buffer. Operators are read in place, while numbers and quoted texts go to helpers
 * that scan ahead and move the cursor once the literal has proved valid. A lexical error comes
 * back as a token that carries a message, so the caller has to look at the token and stop. The
 * caller also says whether it expects an operator, because that decides how a few spellings are
 * read.
 */
#include "platform/kz_cu/expr/expr_lexer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kz::cu::expr {
namespace {

// The cast matters: the ctype functions are undefined for negative values, which a plain char can
// hold for bytes above 127.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Digits are summed in 128 bits and compared with 2^64 - 1 after each one, so a long literal is
// refused well before the sum could overflow.
constexpr __int128 kMaxUnsigned = (static_cast<__int128>(1) << 64) - 1;

}  // namespace

Token Lexer::next(bool op_position) {
  Token t;
  std::uint32_t start = pos_;
  while (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r') ++pos_;
  // Also true for a token at the very start of the text, since no blank was skipped there either.
  t.glued = pos_ == start;
  t.pos = pos_;
  const char* p = text_ + pos_;
  char c = *p;
  auto op = [&](Tok k, int len) {
    t.t = k;
    pos_ += static_cast<std::uint32_t>(len);
    return t;
  };
  switch (c) {
    // The cursor stays on the terminator, so further calls keep returning End.
    case '\0': t.t = Tok::End; return t;
    case '(': return op(Tok::LParen, 1);
    case ')': return op(Tok::RParen, 1);
    case '{': return op(Tok::LBrace, 1);
    case '}': return op(Tok::RBrace, 1);
    case '[': return op(Tok::LBracket, 1);
    case ']': return op(Tok::RBracket, 1);
    case ',': return op(Tok::Comma, 1);
    case '@': return op(Tok::At, 1);
    case '+': return op(Tok::Plus, 1);
    case '-': return op(Tok::Minus, 1);
    case '*': return op(Tok::Star, 1);
    case '/': return op(Tok::Slash, 1);
    case '%': return op(Tok::Percent, 1);
    case '^': return op(Tok::Caret, 1);
    case '~': return op(Tok::Tilde, 1);
    case '|':
      // The longer spelling is tested first, otherwise "||" would come out as two Pipe tokens.
      // Reading p[1] stays inside the buffer because p[0] is not the terminator.
      if (p[1] == '|') return op(Tok::OrOr, 2);
      if (p[1] == '<') return op(Tok::Contains, 2);
      return op(Tok::Pipe, 1);
    case '&':
      if (p[1] == '&') return op(Tok::AndAnd, 2);
      return op(Tok::Amp, 1);
    case '=':
      if (p[1] == '=') return op(Tok::Eq, 2);
      t.t = Tok::Bad;
      t.error = "a single \"=\" is not an operator (comparisons use \"==\")";
      return t;
    case '!':
      if (p[1] == '=') return op(Tok::Ne, 2);
      return op(Tok::Not, 1);
    case '<':
      if (p[1] == '=') return op(Tok::Le, 2);
      return op(Tok::Lt, 1);
    case '>':
      if (p[1] == '=') return op(Tok::Ge, 2);
      return op(Tok::Gt, 1);
    case '?':
      if (p[1] == '=') return op(Tok::Match, 2);
      t.t = Tok::Bad;
      t.error = "\"?\" must be followed by \"=\"";
      return t;
    case '.':
      if (p[1] == '.') return op(Tok::DotDot, 2);
      // ".5" is a number where a value is expected. After a value the same characters give Dot, so
      // that the parser sees a field access.
      if (std::isdigit(static_cast<unsigned char>(p[1])) && !op_position) return number(t);
      return op(Tok::Dot, 1);
    case '"':
    case '\'':
      return quoted(t);
    case '$': {
      ++pos_;
      if (!ident_start(text_[pos_])) {
        t.t = Tok::Bad;
        t.error = "a variable name must follow \"$\"";
        return t;
      }
      std::uint32_t b = pos_;
      while (ident_char(text_[pos_])) ++pos_;
      t.t = Tok::Dollar;
      t.s.assign(text_ + b, pos_ - b);
      return t;
    }
    default: break;
  }
  if (std::isdigit(static_cast<unsigned char>(c))) return number(t);
  if (ident_start(c)) {
    std::uint32_t b = pos_;
    while (ident_char(text_[pos_])) ++pos_;
    t.s.assign(text_ + b, pos_ - b);
    // The keyword is case-sensitive, and where a value is expected "IN" remains an ordinary name.
    t.t = op_position && t.s == "IN" ? Tok::In : Tok::Ident;
    return t;
  }
  t.t = Tok::Bad;
  t.error = "a character that has no meaning here";
  return t;
}

// Expects the cursor on the first character of the literal and `t` with its position already set;
// the cursor does not move on failure.
Token Lexer::number(Token t) {
  const char* p = text_ + pos_;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    const char* q = p + 2;
    if (!std::isxdigit(static_cast<unsigned char>(*q))) {
      t.t = Tok::Bad;
      t.error = "\"0x\" must be followed by hexadecimal digits";
      return t;
    }
    __int128 v = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*q)); ++q) {
      int d = std::isdigit(static_cast<unsigned char>(*q)) ? *q - '0' : (std::tolower(*q) - 'a' + 10);
      v = v * 16 + d;
      if (v > kMaxUnsigned) {
        t.t = Tok::Bad;
        t.error = "a number beyond the 64-bit range";
        return t;
      }
    }
    // Refuses "0x1FG" as a whole instead of splitting it into 0x1F and a name G.
    if (ident_char(*q)) {
      t.t = Tok::Bad;
      t.error = "a number is followed by letters";
      return t;
    }
    t.t = Tok::Int;
    t.i = v;
    pos_ = static_cast<std::uint32_t>(q - text_);
    return t;
  }
  // Decimal: digits, then a fraction unless the '.' starts "..", then an exponent.
  const char* q = p;
  while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
  bool is_float = false;
  // In "1..5" the first dot belongs to the range operator, so 1 stays an Int; "1." and "1.5" are
  // floats.
  if (*q == '.' && q[1] != '.') {
    is_float = true;
    ++q;
    while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
  }
  // An exponent counts only if a digit follows. "1e" and "1e+" stop at the "e" and are then
  // refused as a number followed by letters.
  if ((*q == 'e' || *q == 'E') &&
      (std::isdigit(static_cast<unsigned char>(q[1])) ||
       ((q[1] == '+' || q[1] == '-') && std::isdigit(static_cast<unsigned char>(q[2]))))) {
    is_float = true;
    // Skips the "e" and the character after it, which is a sign or the first digit; the loop takes
    // the remaining digits.
    q += 2;
    while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
  }
  if (ident_char(*q)) {
    t.t = Tok::Bad;
    t.error = "a number is followed by letters";
    return t;
  }
  if (is_float) {
    std::string digits(p, static_cast<std::size_t>(q - p));
    // strtold sets errno on a range error but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    t.f = std::strtold(digits.c_str(), &end);
    if (errno == ERANGE) {
      t.t = Tok::Bad;
      t.error = "a floating number beyond the range";
      return t;
    }
    t.t = Tok::Float;
  } else {
    // A leading zero has no special meaning here: "010" is ten.
    __int128 v = 0;
    for (const char* d = p; d < q; ++d) {
      v = v * 10 + (*d - '0');
      if (v > kMaxUnsigned) {
        t.t = Tok::Bad;
        t.error = "a number beyond the 64-bit range";
        return t;
      }
    }
    t.t = Tok::Int;
    t.i = v;
  }
  pos_ = static_cast<std::uint32_t>(q - text_);
  return t;
}

// Either quote character may open the text, and the other one is then plain content. The scan uses
// its own index, so an unclosed text leaves the cursor on the opening quote.
Token Lexer::quoted(Token t) {
  char quote = text_[pos_];
  std::uint32_t q = pos_ + 1;
  std::string out;
  for (;;) {
    char c = text_[q];
    if (c == '\0') {
      t.t = Tok::Bad;
      t.error = "a quoted text is not closed";
      return t;
    }
    if (c == quote) break;
    // A backslash before anything but a quote or a backslash is kept as it is: \n stays two
    // characters.
    if (c == '\\' && (text_[q + 1] == '"' || text_[q + 1] == '\'' || text_[q + 1] == '\\')) {
      out.push_back(text_[q + 1]);
      q += 2;
      continue;
    }
    out.push_back(c);
    ++q;
  }
  t.t = Tok::Text;
  t.s = std::move(out);
  pos_ = q + 1;
  return t;
}

// Skips no blanks and may return an empty string. It has to be called before the next token is
// read, while the cursor is still directly behind the "@".
std::string Lexer::letters() {
  std::uint32_t b = pos_;
  while (std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return std::string(text_ + b, pos_ - b);
}

// The phrases are worded to fit the parser's message "... is expected, not ...".
const char* token_name(Tok t) {
  switch (t) {
    case Tok::End: return "the end of the text";
    case Tok::Int: case Tok::Float: return "a number";
    case Tok::Text: return "a quoted text";
    case Tok::Ident: return "a name";
    case Tok::Dollar: return "a variable";
    case Tok::LParen: return "\"(\"";
    case Tok::RParen: return "\")\"";
    case Tok::LBrace: return "\"{\"";
    case Tok::RBrace: return "\"}\"";
    case Tok::LBracket: return "\"[\"";
    case Tok::RBracket: return "\"]\"";
    case Tok::Comma: return "\",\"";
    case Tok::Dot: return "\".\"";
    case Tok::DotDot: return "\"..\"";
    case Tok::At: return "\"@\"";
    default: return "an operator";
  }
}

}  // namespace kz::cu::expr
