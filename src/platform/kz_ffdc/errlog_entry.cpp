/*
 * Converts an ErrlogEntry to a single tab-separated line and back. encode_entry writes the fields
 * in a fixed order and passes free text through escape_into, so a raw tab or newline inside a
 * value cannot be taken for a separator. decode_entry walks the same order through kKeys,
 * unescapes each value into a list, then converts the list by position. Numbers and hex digits are
 * written raw because they hold nothing that needs escaping.
 */
#include "platform/kz_ffdc/errlog_entry.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kz::ffdc {
namespace {

// Appends the escaped form of `v`, stopping before the output would pass `limit` bytes.
void escape_into(std::string& out, std::string_view v, std::size_t limit = std::string::npos) {
  static const char hex[] = "0123456789abcdef";
  for (unsigned char c : v) {
    char buf[4];
    std::size_t n = 0;
    if (c == '\\') buf[n++] = '\\', buf[n++] = '\\';
    else if (c == '\t') buf[n++] = '\\', buf[n++] = 't';
    else if (c == '\n') buf[n++] = '\\', buf[n++] = 'n';
    else if (c < 0x20 || c == 0x7f) {
      buf[n++] = '\\';
      buf[n++] = 'x';
      buf[n++] = hex[c >> 4];
      buf[n++] = hex[c & 15];
    } else buf[n++] = static_cast<char>(c);
    // The limit applies to the whole of `out`, not just to what this call adds. Checking the
    // complete escape before appending keeps one from being split: with one byte of room left, a
    // tab ends the output instead of leaving a lone backslash.
    if (limit != std::string::npos && out.size() + n > limit) return;
    out.append(buf, n);
  }
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses escape_into; false on an unknown escape or one cut off at the end, with `out` then
// holding the part decoded so far.
bool unescape(std::string_view v, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out->push_back(v[i]);
      continue;
    }
    if (++i >= v.size()) return false;
    switch (v[i]) {
      case '\\': out->push_back('\\'); break;
      case 't': out->push_back('\t'); break;
      case 'n': out->push_back('\n'); break;
      case 'x': {
        // `i` stands on the 'x' and both digits must exist: for "\x1f" the size is 4 and i is 1,
        // so i + 2 = 3 is the last valid index.
        if (i + 2 >= v.size()) return false;
        int h = hexval(v[i + 1]), l = hexval(v[i + 2]);
        if (h < 0 || l < 0) return false;
        out->push_back(static_cast<char>(h * 16 + l));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// The order is part of the format: it must match the field calls in encode_entry and the values[]
// indexes in decode_entry.
constexpr const char* kKeys[] = {"id",   "time",    "host",      "pid",  "tid",     "assoc",
                                 "program", "component", "file", "version", "line", "type",
                                 "template", "detail", "attached", "text"};
constexpr std::size_t kFieldCount = sizeof(kKeys) / sizeof(kKeys[0]);

}  // namespace

std::string encode_entry(const ErrlogEntry& e) {
  static const char hex[] = "0123456789abcdef";
  char num[64];
  std::string out = "FFDC";
  auto field = [&](const char* key, std::string_view value, bool raw = false) {
    out.push_back('\t');
    out += key;
    out.push_back('=');
    if (raw) out += value;
    else escape_into(out, value);
  };
  field("id", e.id);
  // The fraction is zero-padded to six digits, so 5 microseconds become ".000005" and decode_entry
  // can read the digits back as a plain integer.
  std::snprintf(num, sizeof num, "%llu.%06u", static_cast<unsigned long long>(e.time_sec),
                static_cast<unsigned>(e.time_usec % 1000000));
  field("time", num, true);
  field("host", e.host);
  field("pid", std::to_string(e.pid), true);
  field("tid", std::to_string(e.tid), true);
  field("assoc", e.assoc);
  field("program", e.program);
  field("component", e.component);
  field("file", e.file);
  field("version", e.version);
  field("line", std::to_string(e.line), true);
  field("type", std::to_string(e.type), true);
  std::snprintf(num, sizeof num, "0x%08x", static_cast<unsigned>(e.template_id));
  field("template", num, true);
  std::string d;
  // Each byte becomes two digits, so the cap of 4096 bytes bounds this field at 8192 characters.
  std::size_t dn = e.detail.size() < kMaxDetailBytes ? e.detail.size() : kMaxDetailBytes;
  for (std::size_t i = 0; i < dn; ++i) {
    unsigned char c = static_cast<unsigned char>(e.detail[i]);
    d.push_back(hex[c >> 4]);
    d.push_back(hex[c & 15]);
  }
  field("detail", d, true);
  field("attached", e.attached);
  // The text comes last so that it takes whatever room the other fields left: after 300 bytes it
  // may fill 32467 more, and the newline brings the line to 32768.
  out += "\ttext=";
  // Leave room for the '\n'.
  escape_into(out, e.text, kMaxEntryBytes - 1);
  out.push_back('\n');
  return out;
}

std::optional<ErrlogEntry> decode_entry(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.substr(0, 4) != "FFDC") return std::nullopt;
  line.remove_prefix(4);
  std::vector<std::string> values;
  for (std::size_t k = 0; k < kFieldCount; ++k) {
    if (line.empty() || line.front() != '\t') return std::nullopt;
    line.remove_prefix(1);
    std::string_view key = kKeys[k];
    // The size test comes before the index, so a line that ends right after the key is rejected
    // without reading past it.
    if (line.substr(0, key.size()) != key || line.size() <= key.size() || line[key.size()] != '=')
      return std::nullopt;
    line.remove_prefix(key.size() + 1);
    std::size_t end = line.find('\t');
    // No tab follows the last field, so it runs to the end of the line; for the others a missing
    // tab means a truncated line.
    if (k + 1 == kFieldCount) end = line.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string v;
    if (!unescape(line.substr(0, end), &v)) return std::nullopt;
    values.push_back(std::move(v));
    line.remove_prefix(end);
  }
  ErrlogEntry e;
  // Accepts a value when strtol consumed all of it; the separate empty test is needed because an
  // empty string also leaves `end` on the terminator.
  auto num = [](const std::string& s, long* out) {
    char* end = nullptr;
    *out = std::strtol(s.c_str(), &end, 10);
    return !s.empty() && end && *end == '\0';
  };
  e.id = values[0];
  {
    char* end = nullptr;
    e.time_sec = std::strtoull(values[1].c_str(), &end, 10);
    if (!end || *end != '.') return std::nullopt;
    e.time_usec = static_cast<std::uint32_t>(std::strtoul(end + 1, nullptr, 10));
  }
  e.host = values[2];
  long v;
  if (!num(values[3], &e.pid) || !num(values[4], &e.tid)) return std::nullopt;
  e.assoc = values[5];
  e.program = values[6];
  e.component = values[7];
  e.file = values[8];
  e.version = values[9];
  if (!num(values[10], &e.line) || !num(values[11], &v)) return std::nullopt;
  e.type = static_cast<int>(v);
  // Base 16 lets strtoul skip the "0x" prefix: "0x0000001f" gives 31.
  e.template_id = static_cast<std::uint32_t>(std::strtoul(values[12].c_str(), nullptr, 16));
  const std::string& d = values[13];
  // An even length guarantees that d[i + 1] exists in the loop; an empty value passes and leaves
  // the detail empty.
  if (d.size() % 2) return std::nullopt;
  for (std::size_t i = 0; i < d.size(); i += 2) {
    int h = hexval(d[i]), l = hexval(d[i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    e.detail.push_back(static_cast<char>(h * 16 + l));
  }
  e.attached = values[14];
  e.text = values[15];
  return e;
}

}  // namespace kz::ffdc
