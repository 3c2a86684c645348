/*
 * Reads a text ACL line by line, cutting it into tokens inside the caller's buffer.
 * sec__read_acle_from_text finds the end of the line, checks its length and overwrites the
 * terminator; parse_line then takes the tokens in the order of type, names and permissions, with
 * perms turning letters into bits. Cursor, line number and bytes left belong to the caller and
 * carry over from one call to the next, also after an invalid line.
 */
#include "platform/kz_acl/acl_text.h"

#include <cctype>
#include <cstring>

#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_perms.h"
#include "platform/kz_acl/acl_trace.h"
#include "platform/kz_cu/cu_error.h"

namespace {

bool line_end(char c) { return c == '\n' || c == '\f' || c == '\r'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

// The next token after blanks, cut in place (its terminator overwritten), or
// null at the end of the line or where a comment starts. *p moves past it.
char* next_token(char** p) {
  char* s = *p;
  while (blank(*s)) ++s;
  if (!*s || *s == '#') {
    *p = s;
    return nullptr;
  }
  char* e = s;
  while (*e && !blank(*e)) ++e;
  if (*e) {
    *e = '\0';
    *p = e + 1;
  } else {
    *p = e;
  }
  return s;
}

kz_uint8_t type_of(char c) {
  switch (c) {
    case 'n': case 'N': return SEC_ACLE_UNAUTH;
    case 'o': case 'O': return SEC_ACLE_ANYOTHER;
    case 'u': case 'U': return SEC_ACLE_USER;
    case 'e': case 'E': return SEC_ACLE_EXPANDED;
    case 'g': case 'G': return SEC_ACLE_GROUP;
    default: return 0;
  }
}

int perms(sec_perm_set_s* set, char* token, int line, sec_acle_s* entry) {
  if (sec__translate_perms(token, set, entry) == 0) return 0;
  // The failure for the single letter is already recorded at this point; the message recorded next
  // names the line and the whole token.
  cu_set_no_error_1();
  return acl::fail(acl::kOwnership, acl::kMsgBadPerms, line, token);
}

// The entry of one line (already cut at its end); 0 or a failure code.
int parse_line(sec_perm_set_s* set, char* s, int line, sec_acle_s* entry) {
  while (blank(*s)) ++s;
  if (!*s || *s == '#') return 0;
  char* p = s;
  char* tok = next_token(&p);
  // A longer word such as "user" gets type 0 and is refused, not read by its first letter.
  kz_uint8_t type = std::strlen(tok) == 1 ? type_of(tok[0]) : 0;
  if (!type) return acl::fail(acl::kBadAcl, acl::kMsgBadType, line, tok);
  entry->type = type;
  const bool plain = type == SEC_ACLE_UNAUTH || type == SEC_ACLE_ANYOTHER;
  const bool mech = type == SEC_ACLE_USER || type == SEC_ACLE_EXPANDED;
  tok = next_token(&p);
  if (!tok) return plain ? 0 : acl::fail(acl::kBadAcl, acl::kMsgMissing, line);
  if (plain) {
    if (int rc = perms(set, tok, line, entry)) return rc;
  } else if (type == SEC_ACLE_GROUP) {
    entry->identity = tok;
  } else {
    // Has to come before the strcpy below, which copies up to 16 characters and the zero byte.
    if (std::strlen(tok) > SEC_ACL_MNEMONIC_MAX) return acl::fail(acl::kBadAcl, acl::kMsgMechTooLong, tok, line);
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which it is
    // undefined.
    for (char* c = tok; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    std::strcpy(entry->mnemonic, tok);
  }
  tok = next_token(&p);
  // A group may end after its name, but a mechanism without an identity is incomplete.
  if (!tok) return mech ? acl::fail(acl::kBadAcl, acl::kMsgMissing, line) : 0;
  if (plain) return acl::fail(acl::kBadAcl, acl::kMsgExtra, line);
  if (type == SEC_ACLE_GROUP) {
    if (int rc = perms(set, tok, line, entry)) return rc;
  } else {
    entry->identity = tok;
    tok = next_token(&p);
    if (!tok) return 0;
    if (int rc = perms(set, tok, line, entry)) return rc;
  }
  if (next_token(&p)) return acl::fail(acl::kBadAcl, acl::kMsgExtra, line);
  return 0;
}

}  // namespace

int sec__read_acle_from_text(sec_perm_set_s* perms, char** cursor, int* remaining, int* line, sec_acle_s* entry) {
  std::memset(entry, 0, sizeof *entry);
  if (!*cursor || !**cursor) return 0;
  char* start = *cursor;
  char* end = start;
  while (*end && !line_end(*end)) ++end;
  const bool final = *end == '\0';
  const long length = end - start + 1;  // with its terminator (the zero byte for the final line)
  char* next = final ? nullptr : end + 1;
  const int lineno = *line;
  int rc;
  if (length > SEC_ACL_MAX_LINE) {
    acl::trace(ACL_TRACE_ERRORS, 1, 103, "line %d: %ld bytes", lineno, length);
    rc = acl::fail(acl::kFile, acl::kMsgLineLong, lineno);
  } else {
    *end = '\0';
    rc = parse_line(perms, start, lineno, entry);
    // A zero byte inside the text looks like its end. With "n r", a line feed, "o", a zero, "x"
    // and the final zero, *remaining is 8, then 4, while the last line measures 2, so its entry is
    // refused.
    if (rc == 0 && final && length != *remaining) rc = acl::fail(acl::kBadAcl, acl::kMsgZeroByte, lineno);
  }
  ++*line;
  *cursor = next;
  if (rc) {
    // The line is consumed all the same, so the count of bytes left stays
    // true for the lines that follow.
    std::memset(entry, 0, sizeof *entry);
    if (!final) *remaining -= static_cast<int>(length);
    return rc;
  }
  if (!final) *remaining -= static_cast<int>(length);
  acl::trace(ACL_TRACE_INFO, 8, 102, "line %d: type %d mech %s id %s", lineno, entry->type, entry->mnemonic,
             entry->identity ? entry->identity : "<none>");
  return 1;
}
