#include "proberd/output/sensor_output.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace prober {

namespace {

enum class Name { kFloat32, kFloat64, kInt32, kInt64, kQuantum, kSavedData, kString, kUint32, kUint64 };

// In strcmp order, for the binary search.
struct NameEntry {
  const char* text;
  Name name;
};
constexpr NameEntry kNames[] = {
    {"Float32", Name::kFloat32}, {"Float64", Name::kFloat64},     {"Int32", Name::kInt32},
    {"Int64", Name::kInt64},     {"Quantum", Name::kQuantum},     {"SavedData", Name::kSavedData},
    {"String", Name::kString},   {"Uint32", Name::kUint32},       {"Uint64", Name::kUint64},
};

const NameEntry* find_name(const char* key) {
  return static_cast<const NameEntry*>(std::bsearch(
      key, kNames, sizeof kNames / sizeof kNames[0], sizeof kNames[0],
      [](const void* k, const void* e) { return std::strcmp(static_cast<const char*>(k), static_cast<const NameEntry*>(e)->text); }));
}

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A number of `token` (NUL-terminated, 1..31 characters) at its width; false
// when it does not convert completely.
bool signed_number(const char* token, long long lo, long long hi, long long* out) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(token, &end, 0);
  if (end == token || *end) return false;
  *out = v < lo ? lo : v > hi ? hi : v;
  return true;
}

bool unsigned_number(const char* token, unsigned bits, unsigned long long* out) {
  const char* p = token;
  while (space(*p)) ++p;
  bool negative = *p == '-';
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(token, &end, 0);
  if (end == token || *end) return false;
  unsigned long long max = bits == 64 ? std::numeric_limits<unsigned long long>::max() : (1ull << bits) - 1;
  if (negative) {
    // strtoull has negated the magnitude modulo 2^64; take the magnitude back,
    // bound it to the width and negate it modulo the width.
    unsigned long long magnitude = errno == ERANGE ? std::numeric_limits<unsigned long long>::max() : 0 - v;
    if (magnitude > max) magnitude = max;
    v = (0 - magnitude) & max;
  } else if (errno == ERANGE || v > max) {
    v = max;
  }
  *out = v;
  return true;
}

bool float_number(const char* token, double* out) {
  char* end = nullptr;
  double v = std::strtod(token, &end);
  if (end == token || *end) return false;
  *out = v;
  return true;
}

}  // namespace

const char* fault_name(OutputFault f) {
  switch (f) {
    case OutputFault::kOk: return "ok";
    case OutputFault::kNoItem: return "no item";
    case OutputFault::kUnknownName: return "unknown name";
    case OutputFault::kLongToken: return "token longer than 31 characters";
    case OutputFault::kEmptyToken: return "empty token";
    case OutputFault::kMissingEquals: return "missing \"=\"";
    case OutputFault::kMissingValue: return "missing value";
    case OutputFault::kUnquotedText: return "text value without quotes";
    case OutputFault::kUnclosedQuote: return "quote not closed";
    case OutputFault::kBadNumber: return "number that does not convert";
  }
  return "?";
}

OutputFault parse_sensor_output(std::string_view text, SensorOutput* out) {
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  SensorOutput r;
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool any = false;
  char token[kMaxTokenLength + 1];
  for (;;) {
    while (i < n && space(text[i])) ++i;
    if (i >= n) break;
    std::size_t start = i;
    while (i < n && !space(text[i]) && text[i] != '=') ++i;
    std::size_t len = i - start;
    if (len == 0) return OutputFault::kEmptyToken;
    if (len > kMaxTokenLength) return OutputFault::kLongToken;
    std::memcpy(token, text.data() + start, len);
    token[len] = 0;
    const NameEntry* e = find_name(token);
    if (!e) return OutputFault::kUnknownName;
    any = true;
    if (e->name == Name::kQuantum) {
      r.quantum = true;
      continue;
    }
    while (i < n && space(text[i])) ++i;
    if (i >= n || text[i] != '=') return OutputFault::kMissingEquals;
    ++i;
    while (i < n && space(text[i])) ++i;
    if (i >= n) return OutputFault::kMissingValue;
    if (e->name == Name::kString || e->name == Name::kSavedData) {
      char quote = text[i];
      if (quote != '\'' && quote != '"') return OutputFault::kUnquotedText;
      std::size_t vstart = ++i;
      while (i < n && text[i] != quote) i += text[i] == '\\' ? 2 : 1;
      if (i >= n) return OutputFault::kUnclosedQuote;
      std::string value(text.substr(vstart, i - vstart));
      ++i;
      (e->name == Name::kString ? r.string : r.savedData) = std::move(value);
      continue;
    }
    start = i;
    while (i < n && !space(text[i])) ++i;
    len = i - start;
    if (len > kMaxTokenLength) return OutputFault::kLongToken;
    std::memcpy(token, text.data() + start, len);
    token[len] = 0;
    long long s = 0;
    unsigned long long u = 0;
    double d = 0;
    switch (e->name) {
      case Name::kInt32:
        if (!signed_number(token, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), &s))
          return OutputFault::kBadNumber;
        r.int32 = static_cast<std::int32_t>(s);
        break;
      case Name::kInt64:
        if (!signed_number(token, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), &s))
          return OutputFault::kBadNumber;
        r.int64 = static_cast<std::int64_t>(s);
        break;
      case Name::kUint32:
        if (!unsigned_number(token, 32, &u)) return OutputFault::kBadNumber;
        r.uint32 = static_cast<std::uint32_t>(u);
        break;
      case Name::kUint64:
        if (!unsigned_number(token, 64, &u)) return OutputFault::kBadNumber;
        r.uint64 = static_cast<std::uint64_t>(u);
        break;
      case Name::kFloat32:
        if (!float_number(token, &d)) return OutputFault::kBadNumber;
        r.float32 = static_cast<float>(d);
        break;
      case Name::kFloat64:
        if (!float_number(token, &d)) return OutputFault::kBadNumber;
        r.float64 = d;
        break;
      default:
        return OutputFault::kUnknownName;
    }
  }
  if (!any) return OutputFault::kNoItem;
  *out = std::move(r);
  return OutputFault::kOk;
}

}  // namespace prober
