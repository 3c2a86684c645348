// Tokens of the expression language (grammar in cu_expr.h).
#pragma once

#include <cstdint>
#include <string>

namespace kz::cu::expr {

enum class Tok : std::uint8_t {
  End, Int, Float, Text, Ident, Dollar,
  LParen, RParen, LBrace, RBrace, LBracket, RBracket, Comma, Dot, DotDot, At,
  OrOr, AndAnd, Not, Eq, Ne, Lt, Le, Gt, Ge, Match, Contains, In,
  Plus, Minus, Star, Slash, Percent, Amp, Pipe, Caret, Tilde,
  Bad,  // a character or literal that is not valid; `error` says why
};

struct Token {
  Tok t = Tok::End;
  std::uint32_t pos = 0;
  __int128 i = 0;       // Int
  long double f = 0;    // Float
  std::string s;        // Text bytes, Ident / Dollar name (without '$')
  const char* error = nullptr;
  bool glued = false;   // no blank before this token
};

class Lexer {
 public:
  explicit Lexer(const char* text) : text_(text) {}
  // The next token. `op_position` tells whether an operator is expected (IN is a
  // keyword only there).
  Token next(bool op_position);
  std::uint32_t pos() const { return pos_; }
  // Letters directly at the cursor (for "@" suffixes); advances over them.
  std::string letters();

 private:
  Token number(Token t);
  Token quoted(Token t);
  const char* text_;
  std::uint32_t pos_ = 0;
};

const char* token_name(Tok t);

}  // namespace kz::cu::expr
