// fc_mk_syslog_msg_1: the system-log text of an entry from its template and detail data.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kz_ffdc/ffdc.h"

namespace {

constexpr int kMaxDetailFields = 64;
constexpr int kMaxFieldLength = 4096;

// Stops at the first NUL, so padding in a fixed-width field is not shown; control bytes become
// blanks, and trailing blanks are removed.
std::string alpha(const unsigned char* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && p[i]; ++i) s.push_back(p[i] < 0x20 || p[i] == 0x7f ? ' ' : static_cast<char>(p[i]));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// Reads the bytes as an unsigned integer in the machine's own byte order. memcpy is used because a
// field may start at an unaligned address. A 4-byte field with just 01 02 03 left has width 3 and
// prints as "0x010203".
std::string decimal(const unsigned char* p, std::size_t n) {
  unsigned long long v = 0;
  switch (n) {
    case 1: v = p[0]; break;
    case 2: { std::uint16_t x; std::memcpy(&x, p, 2); v = x; break; }
    case 4: { std::uint32_t x; std::memcpy(&x, p, 4); v = x; break; }
    case 8: { std::uint64_t x; std::memcpy(&x, p, 8); v = x; break; }
    default: return "0x" + hex(p, n);  // no integer of that width: show the bytes
  }
  return std::to_string(v);
}

}  // namespace

int fc_mk_syslog_msg_1(const fc_err_tbl_t* tmpl, const char* detail, int detail_len, char* buf,
                       int size, kz_catd_t catd) {
  if (buf && size > 0) buf[0] = '\0';
  if (!tmpl || !buf || size <= 0) return FC_BAD_ARGUMENT;
  // A null default becomes "", since a std::string must not be built from a null pointer.
  auto text = [&](int set, int num, const char* dflt) -> std::string {
    const char* d = dflt ? dflt : "";
    return catd == KZ_CATD_NONE ? d : kz_catgets(catd, set, num, d);
  };
  std::string out;
  if (tmpl->error_label && *tmpl->error_label) {
    out += tmpl->error_label;
    out += ": ";
  }
  out += text(tmpl->desc_set_number, tmpl->desc_msg_number, tmpl->desc_default_msg);

  const auto* data = reinterpret_cast<const unsigned char*>(detail);
  // Null detail or a length of zero or less gives 0, so the field loop does not run and `data` is
  // not read.
  std::size_t left = detail && detail_len > 0 ? static_cast<std::size_t>(detail_len) : 0;
  int fields = tmpl->error_detail ? tmpl->number_detail : 0;
  if (fields > kMaxDetailFields) fields = kMaxDetailFields;
  for (int i = 0; i < fields && left > 0; ++i) {
    const fc_err_detail_t& f = tmpl->error_detail[i];
    // A field with an unusable length is skipped without consuming data, so the next field starts
    // at the same byte.
    if (f.length <= 0 || f.length > kMaxFieldLength) continue;
    // Clips the field to what is left: with 6 bytes and fields of 4 and 8, the second shows 2
    // bytes and the loop ends.
    std::size_t n = static_cast<std::size_t>(f.length) < left ? static_cast<std::size_t>(f.length) : left;
    out += ' ';
    out += text(f.set_number, f.msg_number, f.default_msg);
    out += ": ";
    switch (f.detail_type) {
      case FC_ERROR_DETAIL_DEC: out += decimal(data, n); break;
      case FC_ERROR_DETAIL_ALPHA: out += alpha(data, n); break;
      default: out += hex(data, n); break;
    }
    data += n;
    left -= n;
  }

  // Double every '%', never splitting a pair at the cut.
  std::size_t room = static_cast<std::size_t>(size) - 1, w = 0;
  for (char c : out) {
    std::size_t need = c == '%' ? 2 : 1;
    // Stops at the first character that does not fit: with size 4 the text "ab%" gives "ab",
    // because the doubled sign would need a fourth byte of room.
    if (w + need > room) break;
    buf[w++] = c;
    if (c == '%') buf[w++] = '%';
  }
  buf[w] = '\0';
  return FC_SUCCESS;
}
