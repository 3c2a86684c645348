/*
 * Turns log records into tab-separated lines and back. encode_record escapes each field as it
 * joins them, so a raw tab or newline in the output is always a separator. decode_log relies on
 * that to cut a text at newlines, and decode_record to cut a line at tabs before it unescapes the
 * parts.
 */
#include "platform/dvx_clog/clog_record.h"

#include <cerrno>
#include <cstdlib>

namespace kz::clog {
namespace {

// The backslash itself is doubled; otherwise a field holding a backslash and the letter t would
// come back as a tab.
void put(std::string& out, std::string_view field) {
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
}

bool unescape(std::string_view in, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out->push_back(in[i]);
      continue;
    }
    // A backslash at the end of a field has nothing to escape, so the field is malformed.
    if (++i == in.size()) return false;
    switch (in[i]) {
      case '\\': out->push_back('\\'); break;
      case 't': out->push_back('\t'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      default: return false;
    }
  }
  return true;
}

template <typename Int>
bool number(const std::string& s, Int* out) {
  // Twenty characters hold the longest value, "-9223372036854775808".
  if (s.empty() || s.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (*end || errno) return false;
  *out = static_cast<Int>(v);
  // Converting back detects a value too large for the target: 4294967296 stored in a 32-bit int
  // would become 0 and is refused.
  return static_cast<long long>(*out) == v;
}

}  // namespace

// The order of these calls is the file format; decode_record picks fields by the same positions,
// so both must change together.
std::string encode_record(const Record& r) {
  std::string out;
  auto field = [&](std::string_view f, bool last = false) {
    put(out, f);
    if (!last) out.push_back('\t');
  };
  field(r.time);
  field(r.host);
  field(std::to_string(r.pid));
  field(r.component);
  field(r.lpp);
  field(std::to_string(r.type));
  field(r.catalog);
  field(std::to_string(r.set));
  field(std::to_string(r.message_id));
  field(r.file);
  field(std::to_string(r.line));
  field(r.sccs_id);
  field(std::to_string(r.template_id));
  field(r.detail_file);
  field(r.text, true);
  return out;
}

bool decode_record(std::string_view line, Record* out) {
  std::vector<std::string> f;
  std::size_t start = 0;
  bool more = true;
  while (more) {
    std::size_t tab = line.find('\t', start);
    more = tab != std::string_view::npos;
    std::string_view raw = line.substr(start, more ? tab - start : std::string_view::npos);
    std::string value;
    // Checked before adding, so a sixteenth field ends the parse at once.
    if (f.size() == kRecordFields || !unescape(raw, &value)) return false;
    f.push_back(std::move(value));
    start = more ? tab + 1 : line.size();
  }
  if (f.size() != kRecordFields) return false;
  Record r;
  r.time = f[0];
  r.host = f[1];
  r.component = f[3];
  r.lpp = f[4];
  r.catalog = f[6];
  r.file = f[9];
  r.sccs_id = f[11];
  r.detail_file = f[13];
  r.text = f[14];
  // out is assigned only after every number has parsed, so a failed decode leaves it untouched.
  if (!number(f[2], &r.pid) || !number(f[5], &r.type) || !number(f[7], &r.set) || !number(f[8], &r.message_id) ||
      !number(f[10], &r.line) || !number(f[12], &r.template_id))
    return false;
  *out = std::move(r);
  return true;
}

std::vector<Record> decode_log(std::string_view text) {
  std::vector<Record> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A last line without a newline is still tried.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    Record r;
    if (decode_record(line, &r)) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace kz::clog
