// Record writers: every record is one text line, made printable.
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/kz_tr/tr_state.h"

namespace kz_tr {

namespace {

// Control characters would break the one-record-a-line form.
void append_printable(std::string& out, const char* text, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && i + 1 == n) break;  // a format's own final newline
    // A tab becomes the four characters \x09. Bytes from 0x80 up pass unchanged, so UTF-8 text
    // stays readable.
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool known_locked(State& s, const char* component) {
  if (!component) return false;
  for (const auto& c : s.components)
    if (c.name == component) return true;
  return false;
}

// The lock is held from the time stamp to the write, so lines of different threads neither mix nor
// get out of order. Reading the environment here gives a program that records before it registers
// anything its trace file too.
void emit(const char* component, int record_id, const std::string& body) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  read_environment_locked(s);
  // With no file open the record is dropped without an error to the caller.
  if (s.fd < 0) return;
  std::string line = record_prefix(component, record_id, known_locked(s, component));
  line += body;
  line += '\n';
  write_line_locked(s, line);
}

}  // namespace

std::string record_prefix(const char* component, int record_id, bool known) {
  struct timeval tv{};
  ::gettimeofday(&tv, nullptr);
  struct tm tm{};
  ::localtime_r(&tv.tv_sec, &tm);
  char head[128];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%06ld %d.%ld ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec),
                static_cast<int>(::getpid()), static_cast<long>(::syscall(SYS_gettid)));
  std::string out = head;
  if (component) {
    // The name may come from a caller that never registered it, so it has not passed the
    // registration checks: it is cut to the longest valid length and made printable.
    append_printable(out, component, std::min<size_t>(std::strlen(component), TR_MAX_COMPONENT_NAME));
  } else {
    out += "-";
  }
  // The mark tells a reader that the component was not registered when the record was made. A null
  // component comes out as "-?".
  if (!known) out += "?";
  char id[24];
  std::snprintf(id, sizeof id, " %d ", record_id);
  out += id;
  return out;
}

}  // namespace kz_tr

void tr_record_id_1(const char* component, int record_id) { kz_tr::emit(component, record_id, "id"); }

// The variable arguments are count pairs of a pointer and a size_t. A length passed as a plain int
// would be read wrongly, so callers have to cast it. Pairs after the 64th are ignored.
void tr_record_data_1(const char* component, int record_id, int count, ...) {
  static const char kHex[] = "0123456789abcdef";
  std::string body = "data";
  va_list ap;
  va_start(ap, count);
  const size_t kMaxBytes = 65536;  // one record stays a readable line
  size_t total = 0;
  for (int i = 0; i < count && i < 64; ++i) {
    const unsigned char* p = static_cast<const unsigned char*>(va_arg(ap, const void*));
    // Fetched before the null test, so that a null pointer's length is consumed as well and the
    // next pair is read from its right place.
    size_t n = va_arg(ap, size_t);
    body += ' ';
    if (!p) {
      body += "(null)";
      continue;
    }
    // total runs across all pairs, so the limit holds for the record and not for each piece; 65536
    // bytes make 131072 hex digits.
    for (size_t k = 0; k < n && total < kMaxBytes; ++k, ++total) {
      body += kHex[p[k] >> 4];
      body += kHex[p[k] & 15];
    }
    if (total >= kMaxBytes) {
      body += "...";
      break;
    }
  }
  va_end(ap);
  kz_tr::emit(component, record_id, body);
}

void tr_record_vfmt_string_1(const char* component, int record_id, const char* fmt, va_list ap) {
  if (!fmt) return;
  char buf[4096];
  va_list copy;
  // Formatting uses up a va_list, so it works on a copy and the caller's ap stays as it was.
  va_copy(copy, ap);
  int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  std::string body;
  // vsnprintf returns the length the full text would have had. For a text of 5000 characters only
  // 4095 are in the buffer, and the smaller number keeps the read inside it.
  kz_tr::append_printable(body, buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
  kz_tr::emit(component, record_id, body);
}

void tr_record_fmt_string_1(const char* component, int record_id, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1(component, record_id, fmt, ap);
  va_end(ap);
}

void tr_record_error_1(const char* component, int record_id, const char* function, const char* file, int line,
                       const cu_error_t* error) {
  char head[512];
  // The fixed buffer cuts a very long function or file name; the result is always terminated, so
  // strlen below is valid.
  std::snprintf(head, sizeof head, "error %s (%s:%d) code %d", function ? function : "-", file ? file : "-",
                line, error ? error->cu_error_id : 0);
  std::string body;
  kz_tr::append_printable(body, head, std::strlen(head));
  if (error) {
    if (error->cu_ffdc_id && *error->cu_ffdc_id) {
      body += " ffdc ";
      kz_tr::append_printable(body, error->cu_ffdc_id, std::strlen(error->cu_ffdc_id));
    }
    char* text = nullptr;
    // The text belongs to this function once fetched and is released after it is copied into the
    // body. Its final newline is dropped by append_printable, which keeps the record on one line.
    if (cu_get_errmsg_1(error, &text) == 0 && text) {
      body += ": ";
      kz_tr::append_printable(body, text, std::strlen(text));
      cu_rel_errmsg_1(text);
    }
  }
  kz_tr::emit(component, record_id, body);
}
