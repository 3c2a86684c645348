#include "srcli/lib/srcli_values.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_texts.h"

namespace {

struct TypeName {
  int code;
  const char* name;
  const char* upper;
  const char* lower;
};

const TypeName kTypes[] = {
    {KZ_INT32, "int32", "I", "i"},          {KZ_UINT32, "uint32", "UI", "ui"},
    {KZ_INT64, "int64", "L", "l"},          {KZ_UINT64, "uint64", "UL", "ul"},
    {KZ_FLOAT32, "float32", "F", "f"},      {KZ_FLOAT64, "float64", "D", "d"},
    {KZ_CHAR_PTR, "char_ptr", "S", "s"},    {KZ_BINARY_PTR, "binary_ptr", "B", "b"},
    {KZ_RSRC_HANDLE_PTR, "rsrc_handle_ptr", "RH", "rh"}, {KZ_SD_PTR, "sd_ptr", "SD", "sd"},
    {KZ_INT32_ARRAY, "int32_array", nullptr, nullptr},
    {KZ_UINT32_ARRAY, "uint32_array", nullptr, nullptr},
    {KZ_INT64_ARRAY, "int64_array", nullptr, nullptr},
    {KZ_UINT64_ARRAY, "uint64_array", nullptr, nullptr},
    {KZ_FLOAT32_ARRAY, "float32_array", nullptr, nullptr},
    {KZ_FLOAT64_ARRAY, "float64_array", nullptr, nullptr},
    {KZ_CHAR_PTR_ARRAY, "char_ptr_array", nullptr, nullptr},
    {KZ_BINARY_PTR_ARRAY, "binary_ptr_array", nullptr, nullptr},
    {KZ_RSRC_HANDLE_PTR_ARRAY, "rsrc_handle_ptr_array", nullptr, nullptr},
    {KZ_SD_PTR_ARRAY, "sd_ptr_array", nullptr, nullptr},
};

constexpr const char* kHexDigits = "0123456789abcdefABCDEF";

// Heap blocks of the values, released when the process ends.
std::vector<std::unique_ptr<void, decltype(&std::free)>>& blocks() {
  static std::vector<std::unique_ptr<void, decltype(&std::free)>> b;
  return b;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// The value of one hexadecimal digit (the caller has checked it is one).
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

int syntax_error(int message, const char* start) {
  srcli_phase2_errnum(SRCLI_EXIT_INVALID, "", 0, srcli::kLibSet, message, srcli_get_progname(), start);
  return -1;
}

int parse_string(kz_value_t* value, const char** cursor, const char* delimiters) {
  const char* p = *cursor;
  if (*p == '"' || *p == '\'') {
    const char* close = std::strchr(p + 1, *p);
    // Refused with a message of its own: a value silently dropped would let the
    // command end with success and change nothing.
    if (!close) return syntax_error(srcli::kMsgUnclosedQuote, p);
    char* s = srcli_strndup(p + 1, static_cast<std::size_t>(close - p - 1));
    if (!s) return -1;
    value->ptr_char = s;
    *cursor = skip_blanks(close + 1);
    return 0;
  }
  std::size_t n = delimiters ? std::strcspn(p, delimiters) : std::strlen(p);
  char* s = srcli_strndup(p, n);
  if (!s) return -1;
  value->ptr_char = s;
  *cursor = p + n;
  return 0;
}

int parse_binary(kz_value_t* value, const char** cursor) {
  const char* start = *cursor;
  if (start[0] != '0' || (start[1] != 'x' && start[1] != 'X')) return syntax_error(srcli::kMsgBadBinary, start);
  const char* digits = start + 2;
  std::size_t n = std::strspn(digits, kHexDigits);
  if (n % 2) return syntax_error(srcli::kMsgBadBinary, start);
  auto* b = static_cast<kz_binary_t*>(srcli_alloc(KZ_BINARY_SIZE(n / 2)));
  if (!b) return -1;
  b->length = static_cast<std::uint32_t>(n / 2);
  for (std::size_t i = 0; i < n / 2; ++i)
    b->data[i] = static_cast<unsigned char>(hex_value(digits[2 * i]) << 4 | hex_value(digits[2 * i + 1]));
  value->ptr_binary = b;
  *cursor = digits + n;
  return 0;
}

int parse_handle(kz_value_t* value, const char** cursor) {
  auto* h = static_cast<kz_resource_handle_t*>(srcli_alloc(sizeof(kz_resource_handle_t)));
  if (!h) return -1;
  const char* p = skip_blanks(*cursor);
  int rc = srcli_parse_rh_ret(&p, h);
  if (rc) return rc;
  value->ptr_rsrc_handle = h;
  *cursor = skip_blanks(p);
  return 0;
}

int parse_sd(kz_value_t* value, const char** cursor, const sr_sd_def_t* def) {
  const char* start = *cursor;
  if (*start != '[') return syntax_error(srcli::kMsgBadSd, start);
  const char* p = start + 1;
  if (!def || def->number_of_fields == 0) {
    if (*p != ']') return syntax_error(srcli::kMsgBadSd, start);
    *cursor = skip_blanks(p + 1);
    return 0;
  }
  std::uint32_t n = def->number_of_fields;
  auto* sd = static_cast<kz_structured_data_t*>(srcli_alloc(KZ_SD_SIZE(n)));
  if (!sd) return -1;
  std::memset(sd, 0, KZ_SD_SIZE(n));
  sd->count = n;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (*p != ',') return syntax_error(srcli::kMsgBadSd, start);
      ++p;
    }
    int type = def->fields[i].data_type;
    sd->elements[i].type = static_cast<std::uint32_t>(type);
    int rc = srcli_string_to_value(&sd->elements[i].value, &p, type, ",]", nullptr);
    if (rc) return rc;
  }
  if (*p != ']') return syntax_error(srcli::kMsgBadSd, start);
  value->ptr_sd = sd;
  *cursor = skip_blanks(p + 1);
  return 0;
}

int parse_array(kz_value_t* value, const char** cursor, int type, const sr_sd_def_t* def) {
  const char* start = skip_blanks(*cursor);
  if (*start != '{') return syntax_error(srcli::kMsgBadArray, start);
  int element = cu_dtc_base_types_1[type];
  std::uint32_t room = 8, count = 0;
  auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(room)));
  if (!a) return srcli_nomem_error();
  const char* p = start + 1;
  while (*p != '}') {
    if (count == room) {
      if (room > (1u << 28)) {
        std::free(a);
        return srcli_nomem_error();
      }
      const std::uint32_t doubled = room * 2;
      auto* bigger = static_cast<kz_array_t*>(std::realloc(a, KZ_ARRAY_SIZE(doubled)));
      if (!bigger) {
        std::free(a);
        return srcli_nomem_error();
      }
      a = bigger;
      room *= 2;
    }
    kz_value_t v{};
    int rc = srcli_string_to_value(&v, &p, element, ",}", def);
    if (rc) {
      std::free(a);
      return rc;
    }
    a->elements[count++] = v;
    if (*p == ',') {
      ++p;
    } else if (*p != '}') {
      std::free(a);
      return syntax_error(srcli::kMsgBadArray, start);
    }
  }
  a->count = count;
  blocks().emplace_back(a, &std::free);
  value->ptr_array = a;
  *cursor = skip_blanks(p + 1);
  return 0;
}

}  // namespace

int srcli_set_data_type(const char* name) {
  if (!name) return 0;
  for (const TypeName& t : kTypes) {
    if (std::strcmp(name, t.name) == 0) return t.code;
    if (t.upper && (std::strcmp(name, t.upper) == 0 || std::strcmp(name, t.lower) == 0)) return t.code;
  }
  return 0;
}

const char* srcli_type_name(int type) {
  for (const TypeName& t : kTypes)
    if (t.code == type && type <= KZ_SD_PTR) return t.name;
  return "";
}

int srcli_set_qualifier(const char* name) {
  if (!name) return 0;
  if (std::strcmp(name, "PK") == 0 || std::strcmp(name, "pk") == 0) return SR_PRIMARY_KEY;
  if (std::strcmp(name, "ST") == 0 || std::strcmp(name, "st") == 0) return SR_STANDARD;
  return 0;
}

int srcli_string_to_value(kz_value_t* value, const char** cursor, int type, const char* delimiters,
                          const sr_sd_def_t* definition) {
  const char* p = *cursor;
  char* end = nullptr;
  switch (type) {
    case KZ_INT32: value->val_int32 = static_cast<std::int32_t>(std::strtol(p, &end, 0)); break;
    case KZ_UINT32: value->val_uint32 = static_cast<std::uint32_t>(std::strtoul(p, &end, 0)); break;
    case KZ_INT64: value->val_int64 = std::strtoll(p, &end, 0); break;
    case KZ_UINT64: value->val_uint64 = std::strtoull(p, &end, 0); break;
    case KZ_FLOAT32: value->val_float32 = std::strtof(p, &end); break;
    case KZ_FLOAT64: value->val_float64 = std::strtod(p, &end); break;
    case KZ_CHAR_PTR: return parse_string(value, cursor, delimiters);
    case KZ_BINARY_PTR: return parse_binary(value, cursor);
    case KZ_RSRC_HANDLE_PTR: return parse_handle(value, cursor);
    case KZ_SD_PTR: return parse_sd(value, cursor, definition);
    default:
      if (type >= KZ_INT32_ARRAY && type <= KZ_SD_PTR_ARRAY) return parse_array(value, cursor, type, definition);
      return 0;
  }
  *cursor = end;
  return 0;
}

int srcli_parse_rh_ret(const char** cursor, kz_resource_handle_t* handle) {
  const char* start = *cursor;
  const char* p = start;
  unsigned long fields[6];
  for (int i = 0; i < 6; ++i) {
    p = skip_blanks(p);
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(p, &end, 0);
    unsigned long limit = i < 2 ? 0xffffUL : 0xffffffffUL;
    if (end == p || errno == ERANGE || v > limit || *p == '-') return srcli_bad_rsrc_handle_syntax(start);
    fields[i] = v;
    p = end;
  }
  handle->header = static_cast<std::uint16_t>(fields[0]);
  handle->location = static_cast<std::uint16_t>(fields[1]);
  handle->id1 = static_cast<std::uint32_t>(fields[2]);
  handle->id2 = static_cast<std::uint32_t>(fields[3]);
  handle->id3 = static_cast<std::uint32_t>(fields[4]);
  handle->id4 = static_cast<std::uint32_t>(fields[5]);
  *cursor = p;
  return 0;
}

int srcli_get_attr_value(const char* text, char** copy, const char** position) {
  const char* sep = srcli_in_separator();
  const char* hit = *sep ? std::strstr(text, sep) : nullptr;
  std::size_t n = hit ? static_cast<std::size_t>(hit - text) : std::strlen(text);
  *copy = srcli_strndup(text, n);
  if (!*copy) return -1;
  *position = text + n;
  return 0;
}

int srcli_get_sd_defn(const char* text, char** copy, const char** position) {
  if (!text || !*text) return srcli_invalid_sd_defn();
  std::string twice = std::string(srcli_in_separator()) + srcli_in_separator();
  const char* hit = twice.empty() ? nullptr : std::strstr(text, twice.c_str());
  std::size_t n = hit ? static_cast<std::size_t>(hit - text) : std::strlen(text);
  *copy = srcli_strndup(text, n);
  if (!*copy) return -1;
  *position = text + n;
  return 0;
}

int srcli_is_relative(const char* path) { return path && path[0] != '/' ? 1 : 0; }

void* srcli_alloc(std::size_t bytes) {
  void* p = std::calloc(1, bytes ? bytes : 1);
  if (!p) {
    srcli_nomem_error();
    return nullptr;
  }
  blocks().emplace_back(p, &std::free);
  return p;
}

char* srcli_strndup(const char* text, std::size_t length) {
  auto* s = static_cast<char*>(srcli_alloc(length + 1));
  if (s) std::memcpy(s, text, length);
  return s;
}
