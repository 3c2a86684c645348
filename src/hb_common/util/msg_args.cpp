#include "hb_common/util/msg_args.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One conversion of a printf format.
struct conversion {
  int position = 0;  // 1-based "%N$", 0 for the next argument
  std::string flags;
  std::string width;
  std::string precision;  // with its '.'
  bool star_width = false, star_precision = false;
  char length[3] = {0, 0, 0};
  char conv = 0;
  const char* end = nullptr;  // past the conversion character
};

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }

// Parses the conversion after the '%' at p; false for a malformed one.
bool parse(const char* p, conversion& c) {
  const char* q = p;
  int n = 0;
  while (*q >= '0' && *q <= '9') n = n * 10 + (*q++ - '0');
  if (*q == '$' && q != p) {
    c.position = n;
    p = q + 1;
  }
  while (is_flag(*p)) c.flags += *p++;
  if (*p == '*') {
    c.star_width = true;
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '$') ++p;
  } else {
    while (*p >= '0' && *p <= '9') c.width += *p++;
  }
  if (*p == '.') {
    c.precision = ".";
    ++p;
    if (*p == '*') {
      c.star_precision = true;
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
      if (*p == '$') ++p;
    } else {
      while (*p >= '0' && *p <= '9') c.precision += *p++;
    }
  }
  if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l')) {
    c.length[0] = p[0];
    c.length[1] = p[1];
    p += 2;
  } else if (std::strchr("hljztLq", *p) != nullptr && *p != '\0') {
    c.length[0] = *p++;
  }
  if (*p == '\0' || std::strchr("diouxXeEfFgGaAcspnm", *p) == nullptr) return false;
  c.conv = *p;
  c.end = p + 1;
  return true;
}

bool integer_conv(char c) { return std::strchr("diouxXc", c) != nullptr; }
bool float_conv(char c) { return std::strchr("eEfFgGaA", c) != nullptr; }

unsigned char integer_bytes(const conversion& c) {
  if (c.length[0] == 'h') return c.length[1] == 'h' ? 1 : 2;
  if (c.length[0] == 'l' || c.length[0] == 'j' || c.length[0] == 'z' || c.length[0] == 't' || c.length[0] == 'q')
    return 8;
  return 4;
}

long long as_signed(const msg_arg& a) {
  switch (a.kind) {
    case msg_arg::kSigned: return a.i;
    case msg_arg::kUnsigned:
    case msg_arg::kPointer: return static_cast<long long>(a.u);
    case msg_arg::kDouble: return static_cast<long long>(a.d);
    case msg_arg::kText: return 0;
  }
  return 0;
}

unsigned long long as_unsigned(const msg_arg& a) {
  switch (a.kind) {
    case msg_arg::kSigned: {
      // A negative number keeps the width it was passed with (-1 as an int is ffffffff).
      unsigned long long v = static_cast<unsigned long long>(a.i);
      if (a.bytes < 8) v &= (1ULL << (8 * a.bytes)) - 1;
      return v;
    }
    case msg_arg::kUnsigned:
    case msg_arg::kPointer: return a.u;
    case msg_arg::kDouble: return static_cast<unsigned long long>(a.d);
    case msg_arg::kText: return 0;
  }
  return 0;
}

double as_double(const msg_arg& a) {
  switch (a.kind) {
    case msg_arg::kSigned: return static_cast<double>(a.i);
    case msg_arg::kUnsigned:
    case msg_arg::kPointer: return static_cast<double>(a.u);
    case msg_arg::kDouble: return a.d;
    case msg_arg::kText: return 0;
  }
  return 0;
}

std::string as_text(const msg_arg& a) {
  char buf[64];
  switch (a.kind) {
    case msg_arg::kText: return a.s;
    case msg_arg::kSigned: std::snprintf(buf, sizeof buf, "%lld", a.i); return buf;
    case msg_arg::kUnsigned: std::snprintf(buf, sizeof buf, "%llu", a.u); return buf;
    case msg_arg::kPointer: std::snprintf(buf, sizeof buf, "0x%llx", a.u); return buf;
    case msg_arg::kDouble: std::snprintf(buf, sizeof buf, "%g", a.d); return buf;
  }
  return {};
}

void append_formatted(std::string& out, const std::string& flags, const msg_arg& a, char conv, int width,
                      int precision) {
  // Only the flags: width and precision come as numbers.
  std::string f = "%" + flags;
  if (width >= 0) f += "*";
  if (precision >= 0) f += ".*";
  char small[256];
  int n = 0;
  const int w = width >= 0 ? width : 0, pr = precision >= 0 ? precision : 0;
  auto run = [&](const std::string& full, auto value) {
    if (width >= 0 && precision >= 0) return std::snprintf(small, sizeof small, full.c_str(), w, pr, value);
    if (width >= 0) return std::snprintf(small, sizeof small, full.c_str(), w, value);
    if (precision >= 0) return std::snprintf(small, sizeof small, full.c_str(), pr, value);
    return std::snprintf(small, sizeof small, full.c_str(), value);
  };
  if (conv == 'd' || conv == 'i') {
    n = run(f + "lld", as_signed(a));
  } else if (conv == 'c') {
    n = run(f + "c", static_cast<int>(as_signed(a)));
  } else if (integer_conv(conv)) {
    n = run(f + "ll" + conv, as_unsigned(a));
  } else if (float_conv(conv)) {
    n = run(f + conv, as_double(a));
  } else if (conv == 'p') {
    n = run(f + "p", reinterpret_cast<void*>(static_cast<std::uintptr_t>(as_unsigned(a))));
  } else if (conv == 's') {
    const std::string t = as_text(a);
    if (width < 0 && precision < 0) {
      out += t;
      return;
    }
    n = run(f + "s", t.c_str());
  }
  if (n > 0) out.append(small, std::min(static_cast<std::size_t>(n), sizeof small - 1));
}

// A width or precision of at most this is honoured; more is cut (no text is that wide).
constexpr int kMaxFieldWidth = 200;

int field_number(const std::string& digits) {
  if (digits.empty()) return -1;
  long v = std::strtol(digits.c_str(), nullptr, 10);
  return v > kMaxFieldWidth ? kMaxFieldWidth : static_cast<int>(v);
}

}  // namespace

msg_arg msg_arg::text(const char* t) {
  msg_arg a;
  a.kind = kText;
  a.s = t != nullptr ? t : "(null)";
  return a;
}

msg_arg msg_arg::number(long long v, unsigned char bytes) {
  msg_arg a;
  a.kind = kSigned;
  a.i = v;
  a.bytes = bytes;
  return a;
}

msg_args capture_msg_args(const char* format, va_list ap) {
  msg_args out;
  if (format == nullptr) return out;
  va_list aq;
  va_copy(aq, ap);
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      ++p;
      continue;
    }
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    conversion c;
    if (!parse(p + 1, c)) break;  // the rest cannot be read safely
    p = c.end;
    if (c.star_width) (void)va_arg(aq, int);
    if (c.star_precision) (void)va_arg(aq, int);
    msg_arg a;
    const unsigned char bytes = integer_bytes(c);
    if (c.conv == 'd' || c.conv == 'i' || c.conv == 'c') {
      a.kind = msg_arg::kSigned;
      a.bytes = c.conv == 'c' ? 1 : bytes;
      a.i = bytes == 8 ? va_arg(aq, long long) : va_arg(aq, int);
      if (bytes == 2) a.i = static_cast<short>(a.i);
      if (bytes == 1 && c.conv != 'c') a.i = static_cast<signed char>(a.i);
    } else if (integer_conv(c.conv)) {
      a.kind = msg_arg::kUnsigned;
      a.bytes = bytes;
      a.u = bytes == 8 ? va_arg(aq, unsigned long long) : va_arg(aq, unsigned int);
      if (bytes == 2) a.u &= 0xFFFF;
      if (bytes == 1) a.u &= 0xFF;
    } else if (float_conv(c.conv)) {
      a.kind = msg_arg::kDouble;
      a.d = c.length[0] == 'L' ? static_cast<double>(va_arg(aq, long double)) : va_arg(aq, double);
    } else if (c.conv == 's') {
      a = msg_arg::text(va_arg(aq, const char*));
    } else if (c.conv == 'p') {
      a.kind = msg_arg::kPointer;
      a.u = reinterpret_cast<std::uintptr_t>(va_arg(aq, void*));
    } else if (c.conv == 'n') {
      (void)va_arg(aq, void*);
      continue;
    } else {  // 'm' takes no argument
      continue;
    }
    out.push_back(std::move(a));
  }
  va_end(aq);
  return out;
}

std::string format_msg(const char* format, const msg_args& args) {
  std::string out;
  if (format == nullptr) return out;
  std::size_t next = 0;
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    conversion c;
    if (!parse(p + 1, c)) {
      out += *p++;
      continue;
    }
    p = c.end;
    int width = field_number(c.width), precision = c.precision.empty() ? -1 : field_number(c.precision.substr(1));
    if (!c.precision.empty() && precision < 0) precision = 0;
    // A '*' takes its value from the arguments too.
    if (c.star_width) width = next < args.size() ? static_cast<int>(as_signed(args[next++])) : -1;
    if (c.star_precision) precision = next < args.size() ? static_cast<int>(as_signed(args[next++])) : -1;
    if (width > kMaxFieldWidth) width = kMaxFieldWidth;
    if (width < -kMaxFieldWidth) width = -kMaxFieldWidth;
    if (precision > kMaxFieldWidth) precision = kMaxFieldWidth;
    if (c.conv == 'n' || c.conv == 'm') continue;
    std::size_t index = c.position > 0 ? static_cast<std::size_t>(c.position - 1) : next++;
    if (index >= args.size()) continue;
    std::string flags;
    for (char f : c.flags)
      if (f != '\'') flags += f;
    append_formatted(out, flags, args[index], c.conv, width, precision);
  }
  return out;
}
