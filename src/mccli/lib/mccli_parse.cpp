/*
 * Turns command-line text into typed values and name lists, and releases them again.
 * mccli_string_to_value zeroes the result and enters parse_value, which picks a parser by type;
 * arrays and structured data call back into it for their elements. The parsers work on a local
 * cursor and move the caller's only on success, so the caller can see what text is left over.
 * Values own malloc memory that free_indirect_data walks and frees, whereas the name and
 * name-value lists are single blocks from mccli_pack_list, freed by one free; node name lists have
 * their own release function.
 */
#include "mccli/lib/mccli_parse.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_output.h"

namespace {

void skip_blanks(char*& p) {
  while (*p == ' ') ++p;
}

// Numbers: false (cursor unchanged) for text that is no number of the type.
// A number beyond the type's range is refused rather than cut to its width as
// C's conversion would: the caller then reports the text left over, instead
// of storing a value the user never wrote.
bool parse_signed(char*& p, long long lo, long long hi, long long* out) {
  char* s = p;
  skip_blanks(s);
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is 8 and "10" is 10.
  long long v = std::strtoll(s, &end, 0);
  // errno was cleared beforehand because strtoll sets it on overflow but does not reset it on
  // success; a stale ERANGE would refuse a good number.
  if (end == s || errno == ERANGE || v < lo || v > hi) return false;
  *out = v;
  p = end;
  return true;
}

bool parse_unsigned(char*& p, unsigned long long max, unsigned long long* out) {
  char* s = p;
  skip_blanks(s);
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s, &end, 0);
  if (end == s || errno == ERANGE) return false;
  // A negative text wraps as C's conversion to the type's width does.
  bool negative = false;
  for (char* q = s; q < end; ++q)
    if (*q == '-') negative = true;
  if (v > max) {
    // Only a narrower type gets past this test. For uint32, "-1" converts to the largest 64-bit
    // number, its magnitude is 1, and the mask leaves 4294967295; "-4294967296" has a magnitude
    // beyond the maximum and is refused.
    if (!negative || max == UINT64_MAX) return false;
    unsigned long long mag = 0 - v;
    if (mag > max) return false;
    // Masking equals cutting to the width only because max is all one bits; another kind of limit
    // would need a different step.
    v &= max;
  }
  *out = v;
  p = end;
  return true;
}

int lib_error(int number, const char* insert) {
  return mccli_aware_error(MCCLI_EXIT_INVALID, number, mccli_get_progname(), insert);
}

// Allocates with malloc because free_indirect_data and mccli_free_nodename_list release strings
// with free. Null means out of memory, and reporting that is left to the caller.
char* dup(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// A string value at p (no blanks skipped). Quoted: to the closing quote with
// the writer's escapes; else up to a terminator.
int parse_string(char*& p, const char* terminators, std::string* out) {
  // The opening quote is remembered, so the other kind is ordinary text inside: 'say "x"' needs no
  // escapes.
  char q = *p;
  if (q == '"' || q == '\'') {
    std::string s;
    char* r = p + 1;
    for (;;) {
      if (*r == '\0') return lib_error(40, p);
      if (*r == q) break;
      // A backslash before any character not handled here or just below is kept as text, so \t
      // stays two characters.
      if (*r == '\\' && (r[1] == '"' || r[1] == '\'' || r[1] == '\\')) {
        s += r[1];
        r += 2;
        continue;
      }
      if (*r == '\\' && r[1] == 'n') {
        s += '\n';
        r += 2;
        continue;
      }
      s += *r++;
    }
    *out = s;
    p = r + 1;
    return 0;
  }
  // Unquoted text is taken literally, backslashes and leading blanks included. With null
  // terminators it runs to the end of the input.
  char* r = p;
  if (terminators)
    while (*r && !std::strchr(terminators, *r)) ++r;
  else
    r += std::strlen(r);
  out->assign(p, r);
  p = r;
  return 0;
}

int parse_binary(char*& p, kz_value_t* v) {
  char* s = p;
  skip_blanks(s);
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    char* d = s + 2;
    char* e = d;
    while (*e && std::strchr("0123456789abcdefABCDEF", *e)) ++e;
    std::size_t n = static_cast<std::size_t>(e - d);
    // An odd number of digits cannot fill whole bytes and ends in error 41. "0x" alone has zero
    // digits and gives a value of length 0.
    if (n % 2 == 0) {
      kz_binary_t* b = static_cast<kz_binary_t*>(std::malloc(KZ_BINARY_SIZE(n / 2)));
      if (!b) return mccli_nomem_error();
      b->length = static_cast<std::uint32_t>(n / 2);
      // The first digit of a pair is the high half: "1f" gives 1 shifted to 16, plus 15, so 31.
      for (std::size_t i = 0; i < n / 2; ++i) b->data[i] = static_cast<unsigned char>(c2b(d[2 * i]) << 4 | c2b(d[2 * i + 1]));
      v->ptr_binary = b;
      p = e;
      return 0;
    }
  }
  return lib_error(41, s);
}

// Elements of a structured-data text up to its closing bracket: the commas
// outside quotes and braces, plus one.
unsigned count_sd_elements(const char* p) {
  // For the text 1,"a,b",{2,3}] two commas count, the ones inside the quotes and the braces do
  // not, and the result is 3.
  unsigned commas = 0;
  int depth = 0;
  char quote = 0;
  for (; *p; ++p) {
    if (quote) {
      // Steps over the escaped character, so that \" does not end the quoted part early.
      if (*p == '\\' && p[1]) ++p;
      else if (*p == quote) quote = 0;
      continue;
    }
    if (*p == '"' || *p == '\'') quote = *p;
    else if (*p == '{') ++depth;
    else if (*p == '}') --depth;
    else if (*p == ',' && depth <= 0) ++commas;
    else if (*p == ']' && depth <= 0) return commas + 1;
  }
  // No closing bracket was found. The text 1,2 counts as one element here, and parse_sd then stops
  // at the comma where it requires the bracket.
  return commas;
}

// Declared ahead because parse_sd and parse_array call it for their elements and it calls them in
// turn.
int parse_value(kz_value_t* v, char*& p, kz_data_type_t type, const char* terms, const mc_qdef_sd_rsp_t* def);

// Before an element string: blanks, when a quoted string follows them. A
// quoted element after a blank ("[1, \"a,b\"]") would otherwise be read as a
// plain string that ends at the comma inside its quotes.
void skip_blanks_before_quote(char*& p, kz_data_type_t type) {
  if (type != KZ_CHAR_PTR) return;
  char* s = p;
  skip_blanks(s);
  // The cursor moves only for a quoted string; a plain one keeps its leading blanks as part of its
  // text.
  if (*s == '"' || *s == '\'') p = s;
}

int parse_sd(kz_value_t* v, char*& p, const mc_qdef_sd_rsp_t* def) {
  char* start = p;
  skip_blanks(start);
  char* s = start;
  if (*s != '[') return lib_error(42, start);
  ++s;
  if (!def) {
    // Without a definition only the empty value.
    char* t = s;
    skip_blanks(t);
    // Elements cannot be typed without a definition, so anything but blanks before the bracket is
    // refused.
    if (*t != ']') return lib_error(42, start);
    kz_structured_data_t* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(0)));
    if (!sd) return mccli_nomem_error();
    v->ptr_sd = sd;
    p = t + 1;
    return 0;
  }
  unsigned n = count_sd_elements(s);
  // The cap keeps the element loop within the definition. With two defined elements, [1,2,3] reads
  // two and then fails the bracket test at the second comma; fewer elements than defined are
  // accepted.
  if (n > def->mc_element_count) n = def->mc_element_count;
  kz_structured_data_t* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(n)));
  if (!sd) return mccli_nomem_error();
  // Definition order: element i is the entry with index i.
  for (unsigned i = 0; i < n; ++i) {
    kz_data_type_t et = KZ_UNKNOWN;
    for (unsigned k = 0; k < def->mc_element_count; ++k)
      if (def->mc_sd_elements[k].mc_element_index == i) et = def->mc_sd_elements[k].mc_element_data_type;
    // Falls back on the entry at position i when no entry carries index i with a known type.
    if (et == KZ_UNKNOWN && i < def->mc_element_count) et = def->mc_sd_elements[i].mc_element_data_type;
    if (i > 0) {
      if (*s != ',') {
        sd->count = i;
        mccli_free_sd_value(sd);
        return lib_error(42, start);
      }
      ++s;
    }
    skip_blanks_before_quote(s, et);
    sd->elements[i].type = et;
    // No definition is passed on, so structured data nested in here can only be the empty [].
    if (parse_value(&sd->elements[i].value, s, et, ",]", nullptr) != 0) {
      sd->count = i;
      mccli_free_sd_value(sd);
      return -1;
    }
    // Raised only after the element is complete; the count thus tells mccli_free_sd_value how many
    // elements hold something to free.
    sd->count = i + 1;
  }
  if (*s != ']') {
    mccli_free_sd_value(sd);
    return lib_error(42, start);
  }
  ++s;
  skip_blanks(s);
  // Stored last, so a failed parse leaves the caller's value without a pointer to memory already
  // freed.
  v->ptr_sd = sd;
  p = s;
  return 0;
}

int parse_array(kz_value_t* v, char*& p, kz_data_type_t type, const mc_qdef_sd_rsp_t* def) {
  char* start = p;
  skip_blanks(start);
  char* s = start;
  if (*s != '{') return lib_error(43, start);
  ++s;
  // The element type comes from the array type through the table, so the type must be an array
  // code here; parse_value checks that before the call.
  kz_data_type_t et = cu_dtc_base_types_1[type];
  std::uint32_t room = 8;
  kz_array_t* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(room)));
  if (!a) return mccli_nomem_error();
  // Wraps the unfinished array as a value, so that the error paths can release it and its elements
  // through free_indirect_data.
  kz_value_t whole;
  whole.ptr_array = a;
  char* t = s;
  skip_blanks(t);
  if (*t == '}') {
    s = t + 1;
    skip_blanks(s);
    v->ptr_array = a;
    p = s;
    return 0;
  }
  for (;;) {
    // Room is made before the element is written: the ninth element finds 8 slots full and doubles
    // them to 16.
    if (a->count == room) {
      room *= 2;
      kz_array_t* b = static_cast<kz_array_t*>(std::realloc(a, KZ_ARRAY_SIZE(room)));
      if (!b) {
        // A failed realloc leaves the old block in place, so it is still this function's to free,
        // along with the elements read so far.
        whole.ptr_array = a;
        free_indirect_data(&whole, type);
        return mccli_nomem_error();
      }
      a = b;
    }
    skip_blanks_before_quote(s, et);
    if (parse_value(&a->elements[a->count], s, et, ",}", def) != 0) {
      // The block may have moved since the wrapper was filled, so the pointer is set anew. The
      // slot that failed is not yet in the count and is not freed.
      whole.ptr_array = a;
      free_indirect_data(&whole, type);
      return -1;
    }
    ++a->count;
    if (*s == ',') {
      ++s;
      continue;
    }
    if (*s == '}') {
      ++s;
      break;
    }
    whole.ptr_array = a;
    free_indirect_data(&whole, type);
    return lib_error(43, start);
  }
  skip_blanks(s);
  v->ptr_array = a;
  p = s;
  return 0;
}

// Reads one value of the given type at the cursor. The terminators end an unquoted string and
// nothing else; numbers end where the conversion stops.
int parse_value(kz_value_t* v, char*& p, kz_data_type_t type, const char* terms, const mc_qdef_sd_rsp_t* def) {
  char* s = p;
  switch (type) {
    case KZ_INT32: {
      long long x = 0;
      // Text that is no number, or is out of range, stores 0 and leaves the cursor on it. In {x}
      // the x is then neither comma nor brace, and parse_array reports error 43.
      if (parse_signed(s, INT32_MIN, INT32_MAX, &x)) v->val_int32 = static_cast<std::int32_t>(x);
      else v->val_int32 = 0;
      break;
    }
    case KZ_UINT32: {
      unsigned long long x = 0;
      v->val_uint32 = parse_unsigned(s, UINT32_MAX, &x) ? static_cast<std::uint32_t>(x) : 0;
      break;
    }
    case KZ_INT64: {
      long long x = 0;
      v->val_int64 = parse_signed(s, INT64_MIN, INT64_MAX, &x) ? x : 0;
      break;
    }
    case KZ_UINT64: {
      unsigned long long x = 0;
      v->val_uint64 = parse_unsigned(s, UINT64_MAX, &x) ? x : 0;
      break;
    }
    case KZ_FLOAT32:
    case KZ_FLOAT64: {
      char* b = s;
      skip_blanks(b);
      char* end = nullptr;
      double d = std::strtod(b, &end);
      if (end != b) s = end;
      if (type == KZ_FLOAT32) v->val_float32 = end != b ? static_cast<float>(d) : 0.0f;
      else v->val_float64 = end != b ? d : 0.0;
      break;
    }
    case KZ_CHAR_PTR: {
      std::string text;
      if (parse_string(s, terms, &text) != 0) return -1;
      char* c = dup(text);
      if (!c) return mccli_nomem_error();
      v->ptr_char = c;
      break;
    }
    case KZ_BINARY_PTR:
      if (parse_binary(s, v) != 0) return -1;
      break;
    case KZ_RSRC_HANDLE_PTR: {
      kz_resource_handle_t h;
      // Parsed into a local first, so memory is allocated only once all six numbers are known to
      // be good.
      if (mccli_parse_rh_ret(&s, &h) != 0) return -1;
      kz_resource_handle_t* hp = static_cast<kz_resource_handle_t*>(std::malloc(sizeof h));
      if (!hp) return mccli_nomem_error();
      *hp = h;
      v->ptr_rsrc_handle = hp;
      break;
    }
    case KZ_SD_PTR:
      if (parse_sd(v, s, def) != 0) return -1;
      break;
    default:
      if (type >= KZ_INT32_ARRAY && type <= KZ_SD_PTR_ARRAY) {
        if (parse_array(v, s, type, def) != 0) return -1;
        break;
      }
      // Leaves without touching the cursor or the value, unlike the other successful paths, which
      // also skip trailing blanks.
      return 0;  // unknown, none, sbs: nothing to parse
  }
  // Blanks after a value are consumed here, so the array and structured-data loops find their
  // comma or closing mark directly: "{1 , 2}" reads as two elements.
  skip_blanks(s);
  p = s;
  return 0;
}

}  // namespace

// Success does not mean the whole text was used: for an int32, "12abc" stores 12 and leaves the
// cursor at "abc", which the caller must check. A pointer value belongs to the caller, who frees
// it with free_indirect_data.
int mccli_string_to_value(kz_value_t* value, char** cursor, kz_data_type_t type, const char* terminators,
                          const mc_qdef_sd_rsp_t* sd_definition) {
  std::memset(value, 0, sizeof *value);
  return parse_value(value, *cursor, type, terminators, sd_definition);
}

int mccli_parse_rh_ret(char** cursor, kz_resource_handle_t* handle) {
  char* start = *cursor;
  char* p = start;
  unsigned long long v[6];
  const unsigned long long max[6] = {0xffff, 0xffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};
  for (int i = 0; i < 6; ++i) {
    skip_blanks(p);
    // A sign is refused too: C's conversion wraps a negative number, and one
    // as long as "-18446744073709551615" would come back as 1, a handle the
    // user never wrote.
    if (*p == '\0' || *p == '-' || *p == '+') return mccli_bad_rsrc_handle_syntax(start);
    char* end = nullptr;
    errno = 0;
    v[i] = std::strtoull(p, &end, 0);
    // Each number has its own limit: 0x10000 is refused as the first or second number but accepted
    // as the third. The handle is filled after the loop, so an error leaves it unchanged.
    if (end == p || errno == ERANGE || v[i] > max[i]) return mccli_bad_rsrc_handle_syntax(start);
    p = end;
  }
  handle->header = static_cast<std::uint16_t>(v[0]);
  handle->location = static_cast<std::uint16_t>(v[1]);
  handle->id1 = static_cast<std::uint32_t>(v[2]);
  handle->id2 = static_cast<std::uint32_t>(v[3]);
  handle->id3 = static_cast<std::uint32_t>(v[4]);
  handle->id4 = static_cast<std::uint32_t>(v[5]);
  *cursor = p;
  return 0;
}

// Works on a copy because the cursor parser needs writable text; null is treated as empty text and
// fails as a syntax error.
int mccli_parse_rh(const char* text, kz_resource_handle_t* handle) {
  std::string copy = text ? text : "";
  char* p = copy.data();
  kz_resource_handle_t h;
  // Text after the sixth number is the caller's.
  if (mccli_parse_rh_ret(&p, &h) != 0) return -1;
  *handle = h;
  return 0;
}

// The caller must have checked that c is a hexadecimal digit, since other characters are not
// refused. The last line serves the capitals: 'A' is 65, less 55 gives 10.
int c2b(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 55;
}

int mccli_get_data_type(const char* text) {
  if (!text) return -1;
  std::string t = text;
  if (!t.empty() && t[0] == '(') {
    // The size test comes first because a lone "(" would make the length below wrap around. Both
    // KZ_INT32 and (KZ_INT32) are accepted.
    if (t.size() < 2 || t.back() != ')') return -1;
    t = t.substr(1, t.size() - 2);
  }
  for (unsigned c = 0; c < KZ_TYPE_COUNT; ++c)
    if (t == mccli_get_type_name(c)) return static_cast<int>(c);
  return -1;
}

// Builds the list in one block: the pointers, a closing null pointer, then the texts. With 8-byte
// pointers, texts of 2 and 3 characters take 24 + 3 + 4 = 31 bytes. Null stands for both an empty
// list and failed allocation, so callers here deal with an empty list first.
char** mccli_pack_list(const char* const* texts, const unsigned* lengths, unsigned count) {
  if (count == 0) return nullptr;
  std::size_t bytes = (count + 1) * sizeof(char*);
  for (unsigned i = 0; i < count; ++i) bytes += lengths[i] + 1;
  char** list = static_cast<char**>(std::malloc(bytes));
  if (!list) return nullptr;
  char* q = reinterpret_cast<char*>(list + count + 1);
  for (unsigned i = 0; i < count; ++i) {
    list[i] = q;
    // Copies by length and adds the end mark itself, so the source texts need not be terminated.
    std::memcpy(q, texts[i], lengths[i]);
    q[lengths[i]] = '\0';
    q += lengths[i] + 1;
  }
  list[count] = nullptr;
  return list;
}

namespace {

std::vector<std::string> split(const std::string& text, const std::string& delim, bool keep_empty) {
  std::vector<std::string> out;
  // An empty delimiter would be found at every position without moving forward, so the whole text
  // counts as one piece.
  if (delim.empty()) {
    if (!text.empty() || keep_empty) out.push_back(text);
    return out;
  }
  std::size_t pos = 0;
  // Text that ends in a delimiter yields no empty last piece, while an empty piece between two
  // delimiters is kept when keep_empty is set.
  while (pos < text.size()) {
    std::size_t at = text.find(delim, pos);
    std::string piece = text.substr(pos, at == std::string::npos ? std::string::npos : at - pos);
    if (keep_empty || !piece.empty()) out.push_back(piece);
    if (at == std::string::npos) return out;
    pos = at + delim.size();
  }
  return out;
}

// The pointers borrow from v, which outlives the call; the packed block holds its own copies.
char** pack(const std::vector<std::string>& v) {
  std::vector<const char*> t;
  std::vector<unsigned> l;
  for (const std::string& s : v) {
    t.push_back(s.c_str());
    l.push_back(static_cast<unsigned>(s.size()));
  }
  return mccli_pack_list(t.data(), l.data(), static_cast<unsigned>(v.size()));
}

bool valid_wildcard(const std::string& piece) {
  if (piece == "*") return true;
  if (piece.size() < 2 || !std::strchr("bdp", piece[1])) return false;
  if (piece.size() == 2) return true;
  const char* num = piece.c_str() + 2;
  // strtoul would accept a sign or a leading blank, so these are refused before it runs.
  if (*num == '-' || *num == '+' || *num == ' ') return false;
  char* end = nullptr;
  errno = 0;
  std::strtoul(num, &end, 0);
  // The number must reach the end of the piece: *d5 passes, *d5x does not.
  return end != num && *end == '\0' && errno == 0;
}

}  // namespace

int mccli_parse_name_list(const char* text, const char* delimiter, char*** list, unsigned* count, int* has_wildcard) {
  *list = nullptr;
  *count = 0;
  if (has_wildcard) *has_wildcard = 0;
  std::string t = text ? text : "";
  std::string d = delimiter ? delimiter : "";
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos <= t.size()) {
    std::size_t at = d.empty() ? std::string::npos : t.find(d, pos);
    std::string piece = t.substr(pos, at == std::string::npos ? std::string::npos : at - pos);
    // Empty pieces are dropped, so with a comma as delimiter "a,,b" gives two names.
    if (!piece.empty()) {
      if (piece[0] == '*') {
        if (has_wildcard) *has_wildcard = 1;
        if (!valid_wildcard(piece)) {
          // The message shows the text from the bad piece to the end, not that piece alone.
          std::string rest = t.substr(pos);
          mccli_plain_error(MCCLI_EXIT_INVALID, 35, mccli_get_progname(), rest.c_str());
          if (has_wildcard) *has_wildcard = 0;
          return -1;
        }
      }
      pieces.push_back(piece);
    }
    if (at == std::string::npos) break;
    pos = at + d.size();
  }
  // No names is a success with a null list and a count of 0, so callers must test the count.
  if (pieces.empty()) return 0;
  char** l = pack(pieces);
  if (!l) return mccli_nomem_error();
  *list = l;
  *count = static_cast<unsigned>(pieces.size());
  return 0;
}

int mccli_parse_nodename_list(const char* text, char*** list, unsigned* count) {
  *list = nullptr;
  *count = 0;
  std::string copy = text ? text : "";
  // One more than the commas is an upper limit on the names; commas inside quotes only make it
  // larger. The extra zeroed slot below leaves a null pointer after the last name.
  unsigned room = 1;
  for (char c : copy)
    if (c == ',') ++room;
  char** names = static_cast<char**>(std::calloc(room + 1, sizeof(char*)));
  if (!names) return mccli_nomem_error();
  unsigned n = 0;
  char* p = copy.data();
  // Frees the names stored so far and the array; n must be raised only once a name is in its slot.
  auto fail = [&](int rc) {
    mccli_free_nodename_list(names, n);
    return rc;
  };
  while (*p) {
    skip_blanks(p);
    if (*p == '\0') break;
    char* before = p;
    std::string name;
    if (parse_string(p, ", ", &name) != 0) return fail(-1);
    skip_blanks(p);
    // A name must be followed by a comma or the end, so "a b" is refused, while a trailing comma
    // as in "a," is accepted.
    if ((*p != '\0' && *p != ',') || name.empty() || n >= room) return fail(lib_error(43, before));
    char* c = dup(name);
    if (!c) return fail(mccli_nomem_error());
    names[n++] = c;
    if (*p == ',') ++p;
  }
  if (n == 0) {
    std::free(names);
    return 0;
  }
  *list = names;
  *count = n;
  return 0;
}

// Each name is a separate allocation here, so freeing the array alone would leak them.
void mccli_free_nodename_list(char** list, unsigned count) {
  if (!list) return;
  for (unsigned i = 0; i < count; ++i) std::free(list[i]);
  std::free(list);
}

int mccli_parse_name_value_list(const char* text, const char* delimiter, char*** pairs, unsigned* count,
                                char*** options, unsigned* option_count) {
  *pairs = nullptr;
  *count = 0;
  if (options) {
    *options = nullptr;
    *option_count = 0;
  }
  std::string t = text ? text : "";
  // Empty pieces are kept because they carry meaning: in a name's place one starts the options, in
  // a value's place it is an empty value.
  std::vector<std::string> pieces = split(t, delimiter ? delimiter : "", true);
  std::vector<std::string> attrs, opts;
  bool in_options = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::vector<std::string>& cur = in_options ? opts : attrs;
    // An even count means the next piece is a name. With "::", A::1::::O::2 splits into A, 1, an
    // empty piece, O and 2: the pair A, 1 goes to the attributes and O, 2 to the options.
    bool name_due = cur.size() % 2 == 0;
    if (name_due && pieces[i].empty()) {
      if (!options) {
        mccli_plain_error(MCCLI_EXIT_INVALID, 36, mccli_get_progname(), t.c_str());
        return -1;
      }
      if (in_options) {
        mccli_plain_error(MCCLI_EXIT_INVALID, 38, mccli_get_progname(), t.c_str());
        return -1;
      }
      in_options = true;
      continue;
    }
    cur.push_back(pieces[i]);
  }
  if (attrs.size() % 2) {
    mccli_plain_error(MCCLI_EXIT_INVALID, 37, mccli_get_progname(), t.c_str());
    return -1;
  }
  if (opts.size() % 2) {
    mccli_plain_error(MCCLI_EXIT_INVALID, 39, mccli_get_progname(), t.c_str());
    return -1;
  }
  char** a = nullptr;
  char** o = nullptr;
  // The empty case is excluded first, so a null from pack can only mean that memory ran out.
  if (!attrs.empty() && !(a = pack(attrs))) return mccli_nomem_error();
  if (!opts.empty() && !(o = pack(opts))) {
    std::free(a);
    return mccli_nomem_error();
  }
  *pairs = a;
  *count = static_cast<unsigned>(attrs.size());
  if (options) {
    *options = o;
    *option_count = static_cast<unsigned>(opts.size());
  }
  return 0;
}

// The copy is independent of the source list and is released with a single free; the names must
// not be null, since strlen reads them.
int mccli_copy_name_list(char* const* names, unsigned count, char*** copy, unsigned* copy_count) {
  *copy = nullptr;
  *copy_count = 0;
  if (count == 0 || !names) return 0;
  std::vector<unsigned> lengths;
  for (unsigned i = 0; i < count; ++i) lengths.push_back(static_cast<unsigned>(std::strlen(names[i])));
  char** c = mccli_pack_list(names, lengths.data(), count);
  if (!c) return mccli_nomem_error();
  *copy = c;
  *copy_count = count;
  return 0;
}

int mccli_is_name_in_list(char* const* names, int count, const char* name) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(names[i], name) == 0) return 1;
  return 0;
}

void free_indirect_data(kz_value_t* value, kz_data_type_t type) {
  if (!value) return;
  switch (type) {
    case KZ_CHAR_PTR:
      // The shared empty constants do not come from malloc, so they are compared by address and
      // left alone, here and in the cases below.
      if (value->ptr_char && value->ptr_char != cu_ptr_empty_char_1) std::free(value->ptr_char);
      break;
    case KZ_BINARY_PTR:
    case KZ_SBS_PTR:
      if (value->ptr_binary && value->ptr_binary != cu_ptr_empty_binary_1 && value->ptr_binary != cu_ptr_empty_sbs_1)
        std::free(value->ptr_binary);
      break;
    case KZ_RSRC_HANDLE_PTR:
      if (value->ptr_rsrc_handle && value->ptr_rsrc_handle != cu_ptr_invld_rsrc_hndl_1) std::free(value->ptr_rsrc_handle);
      break;
    case KZ_SD_PTR:
      mccli_free_sd_value(value->ptr_sd);
      break;
    default:
      if (type >= KZ_INT32_ARRAY && type <= KZ_SD_PTR_ARRAY) {
        kz_array_t* a = value->ptr_array;
        if (!a || a == cu_ptr_empty_array_1) break;
        kz_data_type_t et = cu_dtc_base_types_1[type];
        // The elements are walked only when their type holds a pointer; this must come before the
        // array is freed, as they lie inside it.
        if (cu_dtc_table_1[et] & CU_DTC_POINTER)
          for (std::uint32_t i = 0; i < a->count; ++i) free_indirect_data(&a->elements[i], et);
        std::free(a);
      }
      break;
  }
  // Clearing the pointer makes a second call on the same value harmless.
  value->ptr = nullptr;
}

void mccli_free_sd_value(kz_structured_data_t* value) {
  if (!value || value == cu_ptr_empty_sd_1) return;
  for (std::uint32_t i = 0; i < value->count; ++i) {
    kz_data_type_t t = static_cast<kz_data_type_t>(value->elements[i].type);
    // The type is checked against the table size first, because it is read from the element and
    // used as an index.
    if (t < KZ_TYPE_COUNT && (cu_dtc_table_1[t] & CU_DTC_POINTER)) free_indirect_data(&value->elements[i].value, t);
  }
  std::free(value);
}

// Frees the values and the array that holds them, but not the attribute names, which stay with
// their owner.
void mccli_free_value_list(mc_attribute_t* list, unsigned count) {
  if (!list) return;
  for (unsigned i = 0; i < count; ++i)
    if (list[i].mc_at_dtype < KZ_TYPE_COUNT && (cu_dtc_table_1[list[i].mc_at_dtype] & CU_DTC_POINTER))
      free_indirect_data(&list[i].mc_at_value, list[i].mc_at_dtype);
  std::free(list);
}
