#include "bios/cmoscfg/map/tokenizer.h"

#include <cstring>

namespace cmoscfg {

namespace {

bool is_delim(int c, const char* delims, int n) {
  for (int i = 0; i < n; ++i)
    if (static_cast<unsigned char>(delims[i]) == c) return true;
  return false;
}

int result(int c) { return static_cast<int>(static_cast<signed char>(c)); }

void append(std::istream& in, std::string& token, int c) {
  if (token.size() >= kMaxToken)
    throw s_CMOSMapException{kTokenTooLong, "Error reading token\nText longer than 255 characters",
                             stream_position(in) - 1};
  token.push_back(static_cast<char>(c));
}

// After a blank: up to the next delimiter (n > 0), which is returned.
int skip_to_delimiter(std::istream& in, int blank, const char* delims, int n) {
  if (n == 0) return result(blank);
  for (;;) {
    int c = in.get();
    if (c == std::char_traits<char>::eof()) return 0;
    if (is_delim(c, delims, n)) return result(c);
  }
}

}  // namespace

bool is_blank(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

long stream_position(std::istream& in) {
  auto state = in.rdstate();
  in.clear();
  long pos = static_cast<long>(in.tellg());
  in.setstate(state);
  return pos;
}

int getNextToken(std::istream& in, std::string& token, const char* delims, int n) {
  token.clear();
  int c;
  do {
    c = in.get();
    if (c == std::char_traits<char>::eof()) return 0;
  } while (is_blank(c));
  while (!is_blank(c) && !is_delim(c, delims, n)) {
    append(in, token, c);
    c = in.get();
    if (c == std::char_traits<char>::eof()) return 0;
  }
  if (is_delim(c, delims, n)) return result(c);
  return skip_to_delimiter(in, c, delims, n);
}

namespace {
std::uint32_t number(const std::string& t) {
  if (!t.empty() && t.back() == 'h') return axtoi(t);
  return static_cast<std::uint32_t>(decimal(t));
}
}  // namespace

int getNextByte(std::istream& in, std::uint8_t& value, const char* delims, int n) {
  std::string t;
  int r = getNextToken(in, t, delims, n);
  value = static_cast<std::uint8_t>(number(t));
  return r;
}

int getNextWord(std::istream& in, std::uint16_t& value, const char* delims, int n) {
  std::string t;
  int r = getNextToken(in, t, delims, n);
  value = static_cast<std::uint16_t>(number(t));
  return r;
}

int getNextNonWS(std::istream& in) {
  for (;;) {
    int c = in.get();
    if (c == std::char_traits<char>::eof()) return 0;
    if (!is_blank(c)) return result(c);
  }
}

int getNextString(std::istream& in, std::string& text, const char* delims, int n) {
  text.clear();
  int c;
  do {
    c = in.get();
    if (c == std::char_traits<char>::eof()) return 0;
  } while (is_blank(c));
  if (c != '"') {
    std::string msg = "Error reading string\nLeading '\"' expected, '";
    msg.push_back(static_cast<char>(c));
    msg += "' read";
    throw s_CMOSMapException{-14, msg, stream_position(in) - 1};
  }
  for (;;) {
    c = in.get();
    if (c == std::char_traits<char>::eof()) return 0;
    if (c == '"') break;
    append(in, text, c);
  }
  c = in.get();
  if (c == std::char_traits<char>::eof()) return 0;
  if (!is_blank(c)) return result(c);
  return skip_to_delimiter(in, c, delims, n);
}

std::uint32_t axtoi(const std::string& text) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
    char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else break;
    v = v << 4 | d;
  }
  return v;
}

std::int32_t decimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (is_blank(text[i]) || text[i] == '\v' || text[i] == '\f')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
  return static_cast<std::int32_t>(negative ? 0u - v : v);
}

std::uint32_t version2l(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return (static_cast<std::uint32_t>(a) << 24) + (static_cast<std::uint32_t>(b) << 12) + c;
}

std::uint32_t version2l(const std::string& text) {
  std::string copy = text.substr(0, 255);
  std::uint32_t part[3] = {0, 0, 0};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = copy.find('.', start);
    std::string piece = copy.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    part[i] = static_cast<std::uint32_t>(decimal(piece));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return (part[0] << 24) + (part[1] << 12) + part[2];
}

}  // namespace cmoscfg
