#include "platform/catalog/catalog_file.h"

#include <cctype>

namespace kz::catalog {

const std::string* CatalogFile::find(int set, int num) const {
  if (set < 0 || set > 0xFFFF || num < 0 || num > 0xFFFF) return nullptr;
  auto it = messages.find(static_cast<std::uint32_t>(set) << 16 | static_cast<std::uint32_t>(num));
  return it == messages.end() ? nullptr : &it->second;
}

namespace {

bool parse_number(std::string_view& s, std::uint32_t max, std::uint32_t* out) {
  std::size_t i = 0;
  std::uint32_t v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
    if (v > max) return false;
    ++i;
  }
  if (i == 0) return false;
  *out = v;
  s.remove_prefix(i);
  return true;
}

bool unescape(std::string_view s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      default: {
        unsigned v = 0;
        std::size_t n = 0;
        while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
          v = v * 8 + static_cast<unsigned>(s[i] - '0');
          ++i;
          ++n;
        }
        if (n == 0 || v > 0xFF || v == 0) return false;
        --i;
        out->push_back(static_cast<char>(v));
      }
    }
  }
  return true;
}

}  // namespace

std::optional<CatalogFile> parse_catalog(std::string_view text, std::string* why) {
  auto fail = [&](std::size_t line, const char* what) -> std::optional<CatalogFile> {
    if (why) *why = "line " + std::to_string(line) + ": " + what;
    return std::nullopt;
  };
  if (text.size() > kMaxFileBytes) return fail(0, "file too large");
  CatalogFile cat;
  std::uint32_t set = 1;
  std::size_t lineno = 0;
  while (!text.empty()) {
    ++lineno;
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.size() > kMaxLineBytes) return fail(lineno, "line too long");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return fail(lineno, "NUL byte");
    std::string_view t = line;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    if (t.empty() || t.front() == '#') continue;
    if (t.front() == '$') {
      if (t.substr(0, 4) == "$set" && t.size() > 4 && (t[4] == ' ' || t[4] == '\t')) {
        t.remove_prefix(5);
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        std::uint32_t n;
        if (!parse_number(t, 0xFFFF, &n) || n == 0) return fail(lineno, "bad set number");
        set = n;
      }
      continue;  // any other '$' line is a comment
    }
    std::uint32_t num;
    if (!parse_number(t, 0xFFFF, &num)) return fail(lineno, "bad message number");
    std::string body;
    if (!t.empty()) {
      if (t.front() != ' ' && t.front() != '\t') return fail(lineno, "no blank after the number");
      t.remove_prefix(1);
      if (!unescape(t, &body)) return fail(lineno, "bad escape");
    }
    auto key = set << 16 | num;
    if (!cat.messages.count(key) && cat.messages.size() >= kMaxMessages)
      return fail(lineno, "too many messages");
    cat.messages[key] = std::move(body);
  }
  return cat;
}

}  // namespace kz::catalog
