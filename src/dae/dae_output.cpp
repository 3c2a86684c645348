// Reply output of a request being served: informational lines (packets of
// up to 137 characters), error text (up to 136 characters, returned in the
// final reply) and the lines of a long status (one entry per line: a margin
// of up to 29 columns and up to 64 characters of text, 80 entries a packet).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "dae/dae_internal.h"

namespace {

constexpr size_t kInformWidth = 137;
constexpr size_t kErrorWidth = 136;
constexpr size_t kMarginMax = 29;
constexpr size_t kStatusText = 64;
constexpr size_t kFormatBuffer = 4096;

struct Serving {
  bool active = false;
  bool status = false;
  int handle = 0;
} g_serving;

// Cuts text into lines of at most `width` bytes, never inside a character or
// a doubled percent sign, and hands each complete line on.
class LineChannel {
 public:
  LineChannel(size_t width, bool double_percent, void (*emit)(const char*, size_t))
      : width_(width), dbl_(double_percent), emit_(emit) {}

  bool write(const char* text) {
    std::mbstate_t st{};
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n;) {
      if (text[i] == '\n') {
        emit_(line_, len_);
        len_ = 0;
        ++i;
        continue;
      }
      size_t clen = std::mbrlen(text + i, n - i, &st);
      if (clen == static_cast<size_t>(-1) || clen == static_cast<size_t>(-2) || clen == 0) return false;
      bool pct = dbl_ && clen == 1 && text[i] == '%';
      size_t unit = pct ? 2 : clen;
      if (unit > width_) return false;
      if (len_ + unit > width_) {
        emit_(line_, len_);
        len_ = 0;
      }
      std::memcpy(line_ + len_, text + i, clen);
      if (pct) line_[len_ + 1] = '%';
      len_ += unit;
      i += clen;
    }
    return true;
  }

  void flush() {
    if (len_ > 0) emit_(line_, len_);
    len_ = 0;
  }
  void reset() { len_ = 0; }

 private:
  size_t width_;
  bool dbl_;
  void (*emit_)(const char*, size_t);
  char line_[320];
  size_t len_ = 0;
};

// ---- informational packets
opctlrep g_inform{};
size_t g_inform_used = 0;  // bytes of rtnmsg, each line with its line end

void inform_send() {
  if (g_inform_used == 0) return;
  g_inform.reply.rtnmsg[g_inform_used - 1] = '\0';
  g_inform.hdr.cont = OPCTL_CONT_INFO;
  int len = OPCTL_REP_FIXED + static_cast<int>(std::strlen(g_inform.reply.rtnmsg));
  opctlsrpy(g_serving.handle, &g_inform, len, 0);
  std::memset(&g_inform, 0, sizeof g_inform);
  g_inform_used = 0;
}

void inform_line(const char* line, size_t len) {
  if (g_inform_used > 0 && g_inform_used + len > kInformWidth) inform_send();
  std::memcpy(g_inform.reply.rtnmsg + g_inform_used, line, len);
  g_inform_used += len;
  g_inform.reply.rtnmsg[g_inform_used++] = '\n';
}

LineChannel g_inform_ch(kInformWidth, false, inform_line);

// ---- error text
char g_error[kErrorWidth + 2];
size_t g_error_len = 0;
bool g_error_full = false;
bool g_error_reported = false;

// The longest start of line that fits room bytes without splitting a character or
// a doubled percent sign.
size_t fitting_prefix(const char* line, size_t len, size_t room) {
  std::mbstate_t st{};
  size_t good = 0;
  for (size_t i = 0; i < len;) {
    size_t c = line[i] == '%' && i + 1 < len && line[i + 1] == '%' ? 2 : std::mbrlen(line + i, len - i, &st);
    if (c == static_cast<size_t>(-1) || c == static_cast<size_t>(-2) || c == 0) c = 1;
    if (i + c > room) break;
    i += c;
    good = i;
  }
  return good;
}

// Lines are kept, each with its line end, until 136 characters are used; the line
// that would pass them is cut there and the rest of the text is dropped.
void error_line(const char* line, size_t len) {
  if (g_error_full) return;
  const size_t room = kErrorWidth - g_error_len;
  if (len + 1 <= room) {
    std::memcpy(g_error + g_error_len, line, len);
    g_error_len += len;
    g_error[g_error_len++] = '\n';
  } else {
    const size_t cut = fitting_prefix(line, len, room);
    std::memcpy(g_error + g_error_len, line, cut);
    g_error_len += cut;
    g_error_full = true;
  }
  g_error[g_error_len] = '\0';
}

LineChannel g_error_ch(kErrorWidth, true, error_line);

// ---- status report
alignas(8) unsigned char g_report_buf[OPCTL_STATREP_BYTES];
statcode* const g_entries = reinterpret_cast<statcode*>(g_report_buf + OPCTL_HDR_SIZE);
int g_entry_count = 0;
bool g_entry_open = false;  // the last entry still takes empty lines
size_t g_margin = 0;
char g_mpart[kMarginMax + 1];
size_t g_mlen = 0;
char g_tpart[kStatusText + 1];
size_t g_tlen = 0;

void report_send() {
  if (g_entry_count == 0) return;
  auto* hdr = reinterpret_cast<opctlhdr*>(g_report_buf);
  std::memset(hdr, 0, sizeof *hdr);
  hdr->cont = OPCTL_CONT_STATUS;
  opctlsrpy(g_serving.handle, g_report_buf, OPCTL_HDR_SIZE + OPCTL_STATCODE_SIZE * g_entry_count, 0);
  g_entry_count = 0;
  g_entry_open = false;
}

void entry_close() {
  if (!g_entry_open) return;
  statcode& e = g_entries[g_entry_count - 1];
  size_t n = std::strlen(e.objtext);
  if (n > 0 && e.objname[0] == '\0' && std::strspn(e.objtext, "\n") == n) e.objtext[n - 1] = '\0';
  g_entry_open = false;
}

statcode& entry_add() {
  entry_close();
  if (g_entry_count == OPCTL_STATREP_MAX) report_send();
  statcode& e = g_entries[g_entry_count++];
  std::memset(&e, 0, sizeof e);
  e.objtype = OPCTL_OBJ_TEXT;
  g_entry_open = true;
  return e;
}

// Ends the pending line: it becomes an entry, or an empty line adds a line end.
void status_end_line() {
  if (g_mlen == 0 && g_tlen == 0) {
    if (g_entry_open) {
      statcode& e = g_entries[g_entry_count - 1];
      size_t n = std::strlen(e.objtext);
      if (n < kStatusText) {
        e.objtext[n] = '\n';
        e.objtext[n + 1] = '\0';
        return;
      }
    }
    statcode& e = entry_add();
    e.objtext[0] = '\n';
    return;
  }
  statcode& e = entry_add();
  std::memcpy(e.objname, g_mpart, g_mlen);
  std::memcpy(e.objtext, g_tpart, g_tlen);
  g_mlen = g_tlen = 0;
}

void status_pending_flush() {
  if (g_mlen > 0 || g_tlen > 0) status_end_line();
}

bool status_text(const char* text) {
  std::mbstate_t st{};
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n;) {
    if (text[i] == '\n') {
      status_end_line();
      ++i;
      continue;
    }
    size_t clen = std::mbrlen(text + i, n - i, &st);
    if (clen == static_cast<size_t>(-1) || clen == static_cast<size_t>(-2) || clen == 0) return false;
    bool pct = clen == 1 && text[i] == '%';
    size_t unit = pct ? 2 : clen;
    if (unit > kStatusText) return false;
    if (g_tlen + unit > kStatusText) status_end_line();
    while (g_mlen < g_margin) g_mpart[g_mlen++] = ' ';
    std::memcpy(g_tpart + g_tlen, text + i, clen);
    if (pct) g_tpart[g_tlen + 1] = '%';
    g_tlen += unit;
    i += clen;
  }
  return true;
}

bool margin_text(int margin, const char* text) {
  if (std::strchr(text, '%')) return false;
  if (margin >= 0) {
    size_t m = static_cast<size_t>(margin) > kMarginMax ? kMarginMax : static_cast<size_t>(margin);
    if (m != g_margin) {
      status_pending_flush();
      g_margin = m;
    }
  }
  std::mbstate_t st{};
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n;) {
    if (text[i] == '\n') {
      status_end_line();
      ++i;
      continue;
    }
    if (g_margin == 0) return false;
    size_t clen = std::mbrlen(text + i, n - i, &st);
    if (clen == static_cast<size_t>(-1) || clen == static_cast<size_t>(-2) || clen == 0 || clen > g_margin)
      return false;
    if (g_mlen + clen > g_margin || g_tlen > 0) status_end_line();
    std::memcpy(g_mpart + g_mlen, text + i, clen);
    g_mlen += clen;
    i += clen;
  }
  return true;
}

// Formats into the 4096-byte buffer, cutting a longer text after its last whole character.
const char* format(char* buf, const char* fmt, va_list ap) {
  int n = std::vsnprintf(buf, kFormatBuffer, fmt, ap);
  if (n < 0) return nullptr;
  if (static_cast<size_t>(n) >= kFormatBuffer) {
    size_t len = kFormatBuffer - 1, good = 0;
    std::mbstate_t st{};
    for (size_t i = 0; i < len;) {
      size_t c = std::mbrlen(buf + i, len - i, &st);
      if (c == static_cast<size_t>(-1) || c == static_cast<size_t>(-2) || c == 0) break;
      i += c;
      good = i;
    }
    buf[good] = '\0';
  }
  return buf;
}

int result(bool ok, const char* text) { return ok ? static_cast<int>(std::strlen(text)) : -1; }

bool status_open() { return g_serving.active && g_serving.status; }

// `text` written by `write` (true when it was) while the stream is open: its
// length, or -1; errno stays as it was.
template <class Write>
int put_text(bool open, const char* text, Write write) {
  int saved = errno;
  if (!open || !text) return -1;
  int r = result(write(text), text);
  errno = saved;
  return r;
}

// `fmt` formatted, then written by `puts` while the stream is open.
template <class Puts>
int put_format(bool open, const char* fmt, va_list ap, Puts puts) {
  int saved = errno;
  if (!open || !fmt) return -1;
  char buf[kFormatBuffer];
  const char* text = format(buf, fmt, ap);
  int r = text ? puts(text) : -1;
  errno = saved;
  return r;
}

}  // namespace

void dae_output_open__INTERNAL__(int handle, bool with_status) {
  g_serving = {true, with_status, handle};
  std::memset(&g_inform, 0, sizeof g_inform);
  g_inform_used = 0;
  g_inform_ch.reset();
  g_error_ch.reset();
  g_error_len = 0;
  g_error[0] = '\0';
  g_error_full = false;
  g_error_reported = false;
  g_entry_count = 0;
  g_entry_open = false;
  g_margin = 0;
  g_mlen = g_tlen = 0;
}

dae_error_output dae_output_close__INTERNAL__() {
  if (!g_serving.active) return {};
  if (g_serving.status) {
    status_pending_flush();
    entry_close();
    report_send();
  }
  g_inform_ch.flush();
  inform_send();
  g_error_ch.flush();
  g_serving = {};
  return {std::string(g_error, g_error_len), g_error_reported || g_error_len > 0};
}

int dae_inform_puts(const char* text) {
  return put_text(g_serving.active, text, [](const char* t) { return g_inform_ch.write(t); });
}

int dae_inform_vprintf(const char* fmt, va_list ap) {
  return put_format(g_serving.active, fmt, ap, dae_inform_puts);
}

int dae_inform_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = dae_inform_vprintf(fmt, ap);
  va_end(ap);
  return r;
}

int dae_inform_flush() {
  int saved = errno;
  if (!g_serving.active) return -1;
  g_inform_ch.flush();
  inform_send();
  errno = saved;
  return 0;
}

int dae_error_puts(const char* text) {
  // Whatever of it is kept, the callback reported an error.
  if (g_serving.active && text != nullptr && *text != '\0') g_error_reported = true;
  return put_text(g_serving.active, text, [](const char* t) { return g_error_ch.write(t); });
}

int dae_error_vprintf(const char* fmt, va_list ap) {
  return put_format(g_serving.active, fmt, ap, dae_error_puts);
}

int dae_error_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = dae_error_vprintf(fmt, ap);
  va_end(ap);
  return r;
}

int dae_status_puts(const char* text) { return put_text(status_open(), text, status_text); }

int dae_status_vprintf(const char* fmt, va_list ap) {
  return put_format(status_open(), fmt, ap, dae_status_puts);
}

int dae_status_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = dae_status_vprintf(fmt, ap);
  va_end(ap);
  return r;
}

int dae_status_flush() {
  int saved = errno;
  if (!g_serving.active || !g_serving.status) return -1;
  status_pending_flush();
  entry_close();
  report_send();
  errno = saved;
  return 0;
}

int dae_margin_puts(int margin, const char* text) {
  return put_text(status_open(), text, [margin](const char* t) { return margin_text(margin, t); });
}

int dae_margin_vprintf(int margin, const char* fmt, va_list ap) {
  return put_format(status_open(), fmt, ap, [margin](const char* t) { return dae_margin_puts(margin, t); });
}

int dae_margin_printf(int margin, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = dae_margin_vprintf(margin, fmt, ap);
  va_end(ap);
  return r;
}

int dae_status_short() {
  int saved = errno;
  if (!g_serving.active || !g_serving.status) return -1;
  status_pending_flush();
  entry_close();
  alignas(8) char buf[4096];
  auto* rep = reinterpret_cast<statrep*>(buf);
  int cont = OPCTL_CONT_NEW;
  for (int attempts = 0; attempts < 10; ++attempts) {
    short len = sizeof buf;
    int rc = opctlstat("", "", static_cast<int>(::getpid()), &len, rep, &cont);
    if (rc == OPCTL_EAGAIN) {
      cont = OPCTL_CONT_NEW;
      continue;
    }
    if (rc != 0) break;
    int n = (len - OPCTL_HDR_SIZE) / OPCTL_STATCODE_SIZE;
    for (int i = 0; i < n; ++i) {
      if (g_entry_count == OPCTL_STATREP_MAX) report_send();
      std::memcpy(&g_entries[g_entry_count++], buf + OPCTL_HDR_SIZE + i * OPCTL_STATCODE_SIZE, OPCTL_STATCODE_SIZE);
    }
    if (cont == 0) break;
  }
  errno = saved;
  return 0;
}
