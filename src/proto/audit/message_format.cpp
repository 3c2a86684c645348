#include "proto/audit/message_format.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace recordkeeper {

namespace {

// The uses of the inserts are kept by insert number: a position of billions
// would make that table, and whoever parses the format (the manager, a
// command showing records), run out of memory. No template can fill such a
// format (65535 fields at most). Positions start at 1: 0 names no insert.
constexpr long kMaxPosition = 100000;
constexpr long kMaxField = 1024;

enum class Mode { None, Positional, Sequential };

struct Spec {
  std::size_t begin = 0, end = 0;
  long arg = 0, widthArg = 0, precArg = 0;
  std::string flags, width, prec, length;
  bool hasPrec = false;
  char conv = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of digits as a number (cut at kMaxPosition + 1); false without digits.
bool number(const char* t, std::size_t& i, long* v) {
  std::size_t s = i;
  long n = 0;
  while (is_digit(t[i])) {
    if (n <= kMaxPosition) n = n * 10 + (t[i] - '0');
    ++i;
  }
  *v = n;
  return i > s;
}

// Reads the conversion that starts at t[i] == '%' (not "%%").
bool parse_spec(const char* t, std::size_t i, Mode& mode, long& next, Spec* s, std::string* why) {
  auto bad = [why](const char* w) {
    *why = w;
    return false;
  };
  s->begin = i++;
  auto take = [&](long* target, bool positional, long n) -> bool {
    if (positional) {
      if (mode == Mode::Sequential) return bad("positional and sequential inserts are mixed");
      if (n < 1 || n > kMaxPosition) return bad("an insert position out of range");
      mode = Mode::Positional;
      *target = n;
    } else {
      if (mode == Mode::Positional) return bad("positional and sequential inserts are mixed");
      mode = Mode::Sequential;
      *target = next++;
    }
    return true;
  };
  // An argument position, or (read later) the width.
  std::size_t save = i;
  long n;
  bool positional = number(t, i, &n) && t[i] == '$';
  long valueArg = 0;
  bool valuePositional = positional;
  long valuePos = n;
  if (positional) ++i;
  else i = save;
  while (t[i] && std::strchr("'-+ #0", t[i])) s->flags.push_back(t[i++]);
  auto star = [&](long* target) -> bool {
    ++i;
    std::size_t at = i;
    long m;
    if (number(t, i, &m) && t[i] == '$') {
      ++i;
      return take(target, true, m);
    }
    i = at;
    return take(target, false, 0);
  };
  if (t[i] == '*') {
    if (!star(&s->widthArg)) return false;
  } else {
    while (is_digit(t[i])) s->width.push_back(t[i++]);
  }
  if (t[i] == '.') {
    s->hasPrec = true;
    ++i;
    if (t[i] == '*') {
      if (!star(&s->precArg)) return false;
    } else {
      while (is_digit(t[i])) s->prec.push_back(t[i++]);
    }
  }
  if ((t[i] == 'l' && t[i + 1] == 'l') || (t[i] == 'h' && t[i + 1] == 'h')) {
    s->length.assign(t + i, 2);
    i += 2;
  } else if (t[i] == 'h' || t[i] == 'l' || t[i] == 'L') {
    s->length.assign(1, t[i++]);
  }
  if (!t[i]) return bad("the text ends inside an insert");
  s->conv = t[i];
  if (!std::strchr("diouxXfeEgGcCsSpntFaA", s->conv)) return bad("an insert with a conversion that is not known");
  // A format comes from a client and is rendered with the C library's
  // printf family, where %n writes through its argument: it would write into
  // the memory of whoever shows the records.
  if (s->conv == 'n') return bad("the conversion %n is not allowed");
  if (!take(&valueArg, valuePositional, valuePos)) return false;
  s->arg = valueArg;
  s->end = i + 1;
  return true;
}

void use(MessageFormat& f, long arg, char c) {
  if (arg < 1) return;
  if (f.uses.size() < static_cast<std::size_t>(arg)) f.uses.resize(static_cast<std::size_t>(arg));
  std::string& u = f.uses[static_cast<std::size_t>(arg) - 1];
  if (u.find(c) == std::string::npos) u.push_back(c);
  if (arg > f.inserts) f.inserts = static_cast<int>(arg);
}

bool integral(kz_data_type_t t) { return t == KZ_INT32 || t == KZ_UINT32 || t == KZ_INT64 || t == KZ_UINT64; }
bool floating(kz_data_type_t t) { return t == KZ_FLOAT32 || t == KZ_FLOAT64; }

bool fits(char c, kz_data_type_t t) {
  switch (c) {
    case '*': return t == KZ_INT32 || t == KZ_UINT32;
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': case 'C': return integral(t);
    case 'f': case 'e': case 'E': case 'g': case 'G': case 'F': case 'a': case 'A': return floating(t);
    case 's': case 'S': return t == KZ_CHAR_PTR;
    case 't': return t == KZ_INT64 || t == KZ_UINT64;
    default: return false;  // 'p': records hold no addresses
  }
}

std::string bounded(const std::string& digits) {
  long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > kMaxField) return std::to_string(kMaxField);
  }
  return digits.empty() ? digits : std::to_string(v);
}

template <typename T>
void put(std::string& out, const std::string& conv, const int* width, const int* prec, T value) {
  char buf[2200];
  int n;
  if (width && prec) n = std::snprintf(buf, sizeof buf, conv.c_str(), *width, *prec, value);
  else if (width) n = std::snprintf(buf, sizeof buf, conv.c_str(), *width, value);
  else if (prec) n = std::snprintf(buf, sizeof buf, conv.c_str(), *prec, value);
  else n = std::snprintf(buf, sizeof buf, conv.c_str(), value);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

std::string time_text(std::int64_t micro, const char* fmt) {
  std::time_t secs = static_cast<std::time_t>(micro / 1000000);
  std::tm tm{};
  char buf[128];
  if (!localtime_r(&secs, &tm) || !std::strftime(buf, sizeof buf, fmt, &tm)) return std::to_string(micro);
  return buf;
}

long long as_int(const kz_sd_element_t& e) {
  switch (e.type) {
    case KZ_INT32: return e.value.val_int32;
    case KZ_UINT32: return e.value.val_uint32;
    case KZ_INT64: return e.value.val_int64;
    case KZ_UINT64: return static_cast<long long>(e.value.val_uint64);
    default: return 0;
  }
}

// An insert that suits no conversion: its own form.
std::string own_form(const kz_sd_element_t& e) {
  char buf[64];
  switch (e.type) {
    case KZ_INT32: case KZ_INT64: std::snprintf(buf, sizeof buf, "%lld", as_int(e)); return buf;
    case KZ_UINT32: std::snprintf(buf, sizeof buf, "%u", e.value.val_uint32); return buf;
    case KZ_UINT64: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(e.value.val_uint64)); return buf;
    case KZ_FLOAT32: std::snprintf(buf, sizeof buf, "%g", static_cast<double>(e.value.val_float32)); return buf;
    case KZ_FLOAT64: std::snprintf(buf, sizeof buf, "%g", e.value.val_float64); return buf;
    case KZ_CHAR_PTR: return e.value.ptr_char ? e.value.ptr_char : "";
    default: return "";
  }
}

}  // namespace

MessageFormat parse_format(const char* text) {
  MessageFormat f;
  if (!text) {
    f.why = "no format";
    return f;
  }
  Mode mode = Mode::None;
  long next = 1;
  for (std::size_t i = 0; text[i]; ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == '%') {
      ++i;
      continue;
    }
    Spec s;
    if (!parse_spec(text, i, mode, next, &s, &f.why)) return f;
    if (next > kMaxPosition + 1) {
      f.why = "too many inserts";
      return f;
    }
    use(f, s.widthArg, '*');
    use(f, s.precArg, '*');
    use(f, s.arg, s.conv);
    i = s.end - 1;
  }
  f.valid = true;
  return f;
}

int count_inserts(const char* text) {
  MessageFormat f = parse_format(text);
  return f.valid ? f.inserts : -1;
}

bool fits_fields(const MessageFormat& f, const std::vector<kz_data_type_t>& types, std::string* why) {
  if (!f.valid) {
    if (why) *why = f.why;
    return false;
  }
  if (static_cast<std::size_t>(f.inserts) > types.size()) {
    if (why) *why = "the format takes more inserts than the template has fields";
    return false;
  }
  for (std::size_t k = 0; k < f.uses.size(); ++k)
    for (char c : f.uses[k])
      if (!fits(c, types[k])) {
        if (why) *why = "insert " + std::to_string(k + 1) + " does not suit the type of its field";
        return false;
      }
  return true;
}

std::string format_message(const char* text, const kz_sd_element_t* ins, unsigned count, const char* timeFormat) {
  std::string out;
  if (!text) return out;
  Mode mode = Mode::None;
  long next = 1;
  auto get = [&](long n) -> const kz_sd_element_t* {
    return n >= 1 && static_cast<unsigned long>(n) <= count && ins ? &ins[n - 1] : nullptr;
  };
  for (std::size_t i = 0; text[i]; ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    Spec s;
    std::string why;
    if (!parse_spec(text, i, mode, next, &s, &why)) {
      out.append(text + i);
      break;
    }
    i = s.end - 1;
    const kz_sd_element_t* a = get(s.arg);
    if (!a) {
      out.append(text + s.begin, s.end - s.begin);
      continue;
    }
    int width = 0, prec = 0;
    if (s.widthArg) {
      const kz_sd_element_t* w = get(s.widthArg);
      long long v = w ? as_int(*w) : 0;
      width = static_cast<int>(v > kMaxField ? kMaxField : v < -kMaxField ? -kMaxField : v);
    }
    if (s.precArg) {
      const kz_sd_element_t* p = get(s.precArg);
      long long v = p ? as_int(*p) : 0;
      prec = static_cast<int>(v > kMaxField ? kMaxField : v < -1 ? -1 : v);
    }
    std::string conv = "%" + s.flags;
    conv += s.widthArg ? "*" : bounded(s.width);
    if (s.hasPrec) conv += "." + (s.precArg ? std::string("*") : bounded(s.prec));
    kz_data_type_t t = static_cast<kz_data_type_t>(a->type);
    char c = s.conv;
    const int* wp = s.widthArg ? &width : nullptr;
    const int* pp = s.precArg ? &prec : nullptr;
    if (c == 't' && (t == KZ_INT64 || t == KZ_UINT64)) {
      put(out, conv + "s", wp, pp, time_text(as_int(*a), timeFormat).c_str());
    } else if (std::strchr("diouxXcC", c) && integral(t)) {
      if (c == 'c' || c == 'C') put(out, conv + "c", wp, pp, static_cast<int>(as_int(*a)));
      else if (c == 'd' || c == 'i') put(out, conv + "ll" + c, wp, pp, as_int(*a));
      else put(out, conv + "ll" + c, wp, pp, static_cast<unsigned long long>(as_int(*a)));
    } else if (std::strchr("feEgGFaA", c) && floating(t)) {
      double d = t == KZ_FLOAT32 ? a->value.val_float32 : a->value.val_float64;
      put(out, conv + c, wp, pp, d);
    } else if ((c == 's' || c == 'S') && t == KZ_CHAR_PTR) {
      put(out, conv + "s", wp, pp, a->value.ptr_char ? a->value.ptr_char : "");
    } else {
      out += own_form(*a);
    }
  }
  return out;
}

}  // namespace recordkeeper
