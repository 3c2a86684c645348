/*
 * Walks printf formats conversion by conversion, either to list the argument types they imply
 * (insert_types) or to print them with typed inserts (format_with). Both loops deal with "%%"
 * themselves and hand other '%' signs to parse, which fills a Conversion and draws sequential
 * argument numbers from the loop's counter, so both number the arguments alike. format_with then
 * rebuilds a conversion to suit the insert's own type and prints it through append. No state
 * outlives a call.
 */
#include "platform/kz_cu/printf_conversions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kz::cu {
namespace {

enum class Kind { Int, Double, String, Pointer, Char, Count, Bad };

struct Conversion {
  std::size_t begin = 0, end = 0;  // the conversion's text in the format
  int arg = 0;                     // 1-based argument number of the value
  int width_arg = 0;               // argument number of a '*' width, 0 when none
  int prec_arg = 0;                // argument number of a '*' precision, 0 when none
  std::string flags, width, prec;  // literal parts (without '*')
  bool has_prec = false;
  int length = 0;                  // 0 none, 1 'l' (z t j), 2 'll' (q), -1 'h'/'hh', 3 'L'
  char conv = 0;
  Kind kind = Kind::Bad;
};

// Moves i past a run of decimal digits and returns false when there are none. The value stops at
// 100000, so a long run cannot overflow it, while i still passes the whole run.
bool digits(std::string_view f, std::size_t& i, int* value) {
  std::size_t start = i;
  long v = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    v = v * 10 + (f[i] - '0');
    if (v > 100000) v = 100000;
    ++i;
  }
  *value = static_cast<int>(v);
  return i > start;
}

// Parses the conversion starting at f[i] == '%'; `next` is the next sequential
// argument number, advanced as conversions take arguments.
bool parse(std::string_view f, std::size_t i, int& next, Conversion* s) {
  s->begin = i++;
  std::size_t save = i;
  int n;
  bool positional = false;
  // Digits here are an argument number only when '$' follows; otherwise i goes back so they are
  // read as flags and width. "%08x" first reads 8, finds no '$', and is read again as flag '0' and
  // width "8".
  if (digits(f, i, &n) && i < f.size() && f[i] == '$' && n > 0) {
    s->arg = n;
    positional = true;
    ++i;
  } else {
    i = save;
  }
  while (i < f.size() && std::strchr("-+ #0'I", f[i])) s->flags.push_back(f[i++]);
  // A '*' without "n$" takes its number before the value does: with next at 1, "%*d" gives
  // width_arg 1 and arg 2.
  auto star = [&](int* target) {
    ++i;
    std::size_t at = i;
    int m;
    if (digits(f, i, &m) && i < f.size() && f[i] == '$' && m > 0) {
      *target = m;
      ++i;
    } else {
      i = at;
      *target = next++;
    }
  };
  if (i < f.size() && f[i] == '*') star(&s->width_arg);
  else while (i < f.size() && f[i] >= '0' && f[i] <= '9') s->width.push_back(f[i++]);
  if (i < f.size() && f[i] == '.') {
    s->has_prec = true;
    ++i;
    if (i < f.size() && f[i] == '*') star(&s->prec_arg);
    else while (i < f.size() && f[i] >= '0' && f[i] <= '9') s->prec.push_back(f[i++]);
  }
  while (i < f.size() && std::strchr("hlLqjzt", f[i])) {
    switch (f[i]) {
      case 'h': s->length = -1; break;
      case 'l': s->length = s->length == 1 ? 2 : 1; break;
      case 'q': s->length = 2; break;
      case 'L': s->length = 3; break;
      default: s->length = 1; break;
    }
    ++i;
  }
  // The format ended before a conversion letter; end is not set, so callers must stop here.
  if (i >= f.size()) return false;
  s->conv = f[i];
  s->end = i + 1;
  switch (s->conv) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': s->kind = Kind::Int; break;
    case 'c': s->kind = Kind::Char; break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      s->kind = Kind::Double; break;
    case 's': s->kind = Kind::String; break;
    case 'p': s->kind = Kind::Pointer; break;
    case 'n': s->kind = Kind::Count; break;
    // An unknown letter still counts as parsed, so callers can step over its text by begin and
    // end, but no value argument is taken for it.
    default: s->kind = Kind::Bad; return true;
  }
  if (!positional) s->arg = next++;
  return true;
}

cu_error_arg_type_t type_of(const Conversion& s) {
  switch (s.kind) {
    case Kind::Int:
    case Kind::Char:
      return s.length == 2 ? CU_ERROR_ARG_LONG_LONG : s.length == 1 ? CU_ERROR_ARG_LONG : CU_ERROR_ARG_INT;
    case Kind::Double: return CU_ERROR_ARG_DOUBLE;
    case Kind::String: return CU_ERROR_ARG_CHAR_STR;
    case Kind::Pointer: return CU_ERROR_ARG_VOID_PTR;
    default: return CU_ERROR_ARG_RESERVED;
  }
}

// Reads an insert as an integer: a double loses its fraction (2.9 gives 2) and a string gives 0.
long long as_integer(const cu_error_arg_t& a) {
  switch (a.cu_arg_type) {
    case CU_ERROR_ARG_INT: return a.cu_arg_value.cu_arg_int;
    case CU_ERROR_ARG_LONG: return a.cu_arg_value.cu_arg_long;
    case CU_ERROR_ARG_LONG_LONG: return a.cu_arg_value.cu_arg_long_long;
    case CU_ERROR_ARG_DOUBLE: return static_cast<long long>(a.cu_arg_value.cu_arg_double);
    case CU_ERROR_ARG_VOID_PTR: return static_cast<long long>(reinterpret_cast<std::intptr_t>(a.cu_arg_value.cu_arg_void_ptr));
    default: return 0;
  }
}

// Widths and precisions come from formats in catalog files: a field wider than
// this is cut to it, so a text can never make one insert fill the memory.
constexpr long long kMaxField = 1024;

// A field width or precision of decimal digits, cut to kMaxField.
std::string bounded_field(const std::string& digits) {
  // Returning once v passes kMaxField also keeps v from overflowing: "5000" gives "1024", "007"
  // gives "7". An empty field stays empty, so it remains absent from the rebuilt conversion.
  long long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > kMaxField) return std::to_string(kMaxField);
  }
  return digits.empty() ? digits : std::to_string(v);
}

// T must be the type the conversion names, since snprintf takes it unchecked. Output too long for
// buf is printed again into a string of the length the first call returned, plus one for the
// terminating null, which is then cut off. A failed call adds nothing.
template <typename T>
void append(std::string& out, const std::string& conversion, T value) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, conversion.c_str(), value);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), conversion.c_str(), value);
  big.resize(static_cast<std::size_t>(n));
  out += big;
}

}  // namespace

std::vector<cu_error_arg_type_t> insert_types(std::string_view format) {
  std::vector<cu_error_arg_type_t> types;
  auto set = [&](int arg, cu_error_arg_type_t t) {
    if (arg <= 0 || arg > CU_MAX_ERROR_ARGS) return;
    if (types.size() < static_cast<std::size_t>(arg)) types.resize(static_cast<std::size_t>(arg), CU_ERROR_ARG_RESERVED);
    // The first conversion to name an argument settles its type: "%1$d %1$s" gives int. "%2$s"
    // alone gives two entries, the first still reserved.
    if (types[static_cast<std::size_t>(arg) - 1] == CU_ERROR_ARG_RESERVED) types[static_cast<std::size_t>(arg) - 1] = t;
  };
  int next = 1;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    Conversion s;
    if (!parse(format, i, next, &s)) break;
    if (s.width_arg) set(s.width_arg, CU_ERROR_ARG_INT);
    if (s.prec_arg) set(s.prec_arg, CU_ERROR_ARG_INT);
    if (s.kind != Kind::Bad && s.kind != Kind::Count) set(s.arg, type_of(s));
    i = s.end - 1;
  }
  return types;
}

std::string format_with(std::string_view format, const cu_error_arg_t* args, unsigned count) {
  std::string out;
  int next = 1;
  auto get = [&](int n) -> const cu_error_arg_t* {
    return n >= 1 && static_cast<unsigned>(n) <= count && args ? &args[n - 1] : nullptr;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    Conversion s;
    if (!parse(format, i, next, &s)) {
      out.append(format.substr(i));
      break;
    }
    i = s.end - 1;
    const cu_error_arg_t* a = get(s.arg);
    // %n prints nothing and stores nothing, but without "n$" it has used up a number: in "%n%d"
    // the %d takes insert 2.
    if (s.kind == Kind::Count) continue;
    // When the value, width or precision has no insert, the conversion's own text is printed in
    // its place.
    if (s.kind == Kind::Bad || !a || (s.width_arg && !get(s.width_arg)) || (s.prec_arg && !get(s.prec_arg))) {
      out.append(format.substr(s.begin, s.end - s.begin));
      continue;
    }
    std::string width = s.width_arg ? std::to_string(static_cast<int>(as_integer(*get(s.width_arg)))) : s.width;
    std::string prec = s.prec_arg ? std::to_string(static_cast<int>(as_integer(*get(s.prec_arg)))) : s.prec;
    // A negative '*' width means left adjustment, as printf has it.
    std::string flags = s.flags;
    flags.erase(std::remove(flags.begin(), flags.end(), 'I'), flags.end());
    if (!width.empty() && width[0] == '-') {
      flags += '-';
      width.erase(0, 1);
    }
    width = bounded_field(width);
    // Only a '*' can make prec negative. It is then left alone so that head drops the precision:
    // -1 under "%.*f" gives "%f".
    if (prec.empty() || prec[0] != '-') prec = bounded_field(prec);
    std::string head = "%" + flags + width + (s.has_prec && (prec.empty() || prec[0] != '-') ? "." + prec : "");
    // The insert's type, not just the letter, decides what snprintf is given: "%d" with a string
    // insert prints the string, and "%s" with the int 5 prints 5.
    bool is_text = a->cu_arg_type == CU_ERROR_ARG_CHAR_STR;
    switch (s.kind) {
      case Kind::String:
        if (is_text) append(out, head + "s", a->cu_arg_value.cu_arg_char_str ? a->cu_arg_value.cu_arg_char_str : "(null)");
        else if (a->cu_arg_type == CU_ERROR_ARG_DOUBLE) append(out, head + "g", a->cu_arg_value.cu_arg_double);
        else append(out, head + "lld", as_integer(*a));
        break;
      // Integers are widened to long long, so "ll" replaces the format's own length. Under "%x"
      // the int -1 passes through unsigned int and prints ffffffff; widened directly it would
      // print sixteen f's.
      case Kind::Int:
      case Kind::Char:
        if (is_text) append(out, head + "s", a->cu_arg_value.cu_arg_char_str ? a->cu_arg_value.cu_arg_char_str : "(null)");
        else if (s.kind == Kind::Char) append(out, head + "c", static_cast<int>(as_integer(*a)));
        else if (std::strchr("ouxX", s.conv) != nullptr && a->cu_arg_type == CU_ERROR_ARG_INT)
          // An int shown unsigned keeps its own 32 bits, as printf would show it.
          append(out, head + "ll" + s.conv,
                 static_cast<long long>(static_cast<unsigned int>(as_integer(*a))));
        else append(out, head + "ll" + s.conv, as_integer(*a));
        break;
      // An integer insert is converted first, so 3 under "%f" prints 3.000000.
      case Kind::Double:
        if (is_text) append(out, head + "s", a->cu_arg_value.cu_arg_char_str ? a->cu_arg_value.cu_arg_char_str : "(null)");
        else append(out, head + s.conv, a->cu_arg_type == CU_ERROR_ARG_DOUBLE ? a->cu_arg_value.cu_arg_double : static_cast<double>(as_integer(*a)));
        break;
      case Kind::Pointer:
        if (is_text) append(out, head + "s", a->cu_arg_value.cu_arg_char_str ? a->cu_arg_value.cu_arg_char_str : "(null)");
        else append(out, head + "p", a->cu_arg_type == CU_ERROR_ARG_VOID_PTR ? a->cu_arg_value.cu_arg_void_ptr : reinterpret_cast<void*>(static_cast<std::intptr_t>(as_integer(*a))));
        break;
      default: break;
    }
  }
  return out;
}

}  // namespace kz::cu
