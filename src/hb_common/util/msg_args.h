// The arguments of a numbered message, kept by kind, so that a text other than the one
// the caller formatted with (the message catalog's wording of the same message) can
// be filled in from them without trusting that text's conversions.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

struct msg_arg {
  enum Kind : unsigned char { kSigned, kUnsigned, kDouble, kText, kPointer };
  Kind kind = kSigned;
  unsigned char bytes = 4;   // size of an integer argument as passed (1, 2, 4 or 8)
  long long i = 0;           // kSigned
  unsigned long long u = 0;  // kUnsigned, kPointer
  double d = 0;              // kDouble
  std::string s;             // kText ("(null)" for a null pointer)

  static msg_arg text(const char* t);
  static msg_arg number(long long v, unsigned char bytes = 8);
};
using msg_args = std::vector<msg_arg>;

// The arguments that format takes from ap, in order. format is a printf format whose
// conversions take their arguments in order (not "%N$"), already checked against the
// caller's arguments by the compiler; "%n" takes its pointer and records nothing.
msg_args capture_msg_args(const char* format, va_list ap);

// format filled in from args. Conversions may name their argument ("%3$s") or take
// the next one. Whatever the text asks, only args is read: a conversion without an
// argument prints nothing, an argument of another kind is converted (a number for
// "%s" prints in decimal, a text for a number prints 0), and "%n" prints nothing.
std::string format_msg(const char* format, const msg_args& args);
