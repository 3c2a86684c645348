#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_rules.h"
#include "platform/kz_idm/idm_trace.h"

namespace {

bool empty(const char* s) { return !s || !*s; }

int stars(const char* s) {
  int n = 0;
  for (; *s; ++s) n += *s == '*';
  return n;
}

// The pattern language of idm_rules.h.
bool matches(const char* p, const char* v) {
  const char* star = std::strchr(p, '*');
  if (!star) return std::strcmp(p, v) == 0;
  std::size_t rlen = static_cast<std::size_t>(star - p), slen = std::strlen(star + 1), vlen = std::strlen(v);
  if (rlen + slen > vlen) return false;
  return std::strncmp(p, v, rlen) == 0 && idm__strncmpr(star + 1, v, static_cast<int>(slen)) == 0;
}

std::string joined(char** tokens, std::uint32_t count) {
  std::string s;
  for (std::uint32_t i = 0; tokens && i < count; ++i) {
    if (i) s += ' ';
    s += tokens[i] ? tokens[i] : "<null>";
  }
  if (s.size() > 255) s = s.substr(0, 252) + "...";
  return s;
}

}  // namespace

static int idm__strncmpr_body(const char* a, const char* b, int n) {
  if (n <= 0) return 0;
  std::size_t la = std::strlen(a), lb = std::strlen(b);
  for (int k = 1; k <= n; ++k) {
    bool a_done = static_cast<std::size_t>(k) > la, b_done = static_cast<std::size_t>(k) > lb;
    if (a_done && b_done) return 0;
    if (a_done || b_done) return static_cast<int>(la) - static_cast<int>(lb);
    unsigned char ca = static_cast<unsigned char>(a[la - k]), cb = static_cast<unsigned char>(b[lb - k]);
    if (ca != cb) return ca - cb;
  }
  return 0;
}

int idm__strncmpr(const char* a, const char* b, int n) {
  IdmRoutineTrace trace("idm__strncmpr", "a=%p b=%p n=%d", static_cast<const void*>(a), static_cast<const void*>(b), n);
  return trace.end(idm__strncmpr_body(a, b, n));
}

static int idm__native_check_rule_body(idm_rule_s* r) {
  if (!r) return idm::fail(idm::kNoMatch, idm::kMsgBadRule, 0);
  if (r->status == IDM_RULE_VALID) return 0;
  if (r->status != IDM_RULE_UNCHECKED) return idm::fail(idm::kNoMatch, idm::kMsgBadRule, r->status);
  std::uint16_t bits = 0;
  if (empty(r->rgy_id) || empty(r->rgy))
    bits |= IDM_RULE_NO_REGISTRY;
  else if (stars(r->rgy) > 1)
    bits |= IDM_RULE_WILDCARDS;
  const char* map = nullptr;
  if (r->mapping) {
    map = static_cast<const char*>(r->mapping->value);
    if (r->mapping->length <= 0 || empty(map)) {
      bits |= IDM_RULE_EMPTY_MAPPING;
      map = nullptr;
    }
  }
  if (r->count == 0 || !r->tokens) {
    bits |= IDM_RULE_NO_TOKENS;
  } else {
    for (std::uint32_t i = 0; i < r->count; ++i) {
      if (empty(r->tokens[i])) {
        bits |= IDM_RULE_NO_TOKENS;
        break;
      }
      if (stars(r->tokens[i]) > 1) bits |= IDM_RULE_WILDCARDS;
    }
  }
  std::uint16_t map_token = 0;
  if (!bits && map) {
    // The mapping text of the buffer is its first length bytes.
    std::string m(map, strnlen(map, static_cast<std::size_t>(r->mapping->length)));
    if (m == "*") {
      int full = 0, partial = 0, full_at = 0, partial_at = 0;
      for (std::uint32_t i = 0; i < r->count; ++i) {
        if (std::strcmp(r->tokens[i], "*") == 0) {
          if (!full++) full_at = static_cast<int>(i) + 1;
        } else if (std::strchr(r->tokens[i], '*')) {
          if (!partial++) partial_at = static_cast<int>(i) + 1;
        }
      }
      if (full == 1)
        map_token = static_cast<std::uint16_t>(full_at);
      else if (full > 1)
        bits |= IDM_RULE_AMBIGUOUS;
      else if (partial == 1)
        map_token = static_cast<std::uint16_t>(partial_at);
      else if (partial > 1)
        bits |= IDM_RULE_AMBIGUOUS;
      else if (r->count == 1)
        map_token = 1;
      else
        bits |= IDM_RULE_AMBIGUOUS;
    } else if (m.find('*') != std::string::npos) {
      bits |= IDM_RULE_AMBIGUOUS;
    }
    if (r->count > 0xffff) bits |= IDM_RULE_AMBIGUOUS;
  }
  if (bits) {
    r->status = bits;
    return idm::fail(idm::kNoMatch, idm::kMsgBadRule, bits);
  }
  r->status = IDM_RULE_VALID;
  r->map_token = map_token;
  return 0;
}

int idm__native_check_rule(idm_rule_s* r) {
  IdmRoutineTrace trace("idm__native_check_rule", "r=%p", static_cast<void*>(r));
  return trace.end(idm__native_check_rule_body(r));
}

static int idm__native_check_id_body(const idm_id_s* id) {
  if (!id || empty(id->rgy_id) || empty(id->rgy) || id->count == 0 || !id->tokens)
    return idm::fail(idm::kNoMatch, idm::kMsgBadIdentity);
  for (std::uint32_t i = 0; i < id->count; ++i)
    if (!id->tokens[i]) return idm::fail(idm::kNoMatch, idm::kMsgBadIdentity);
  return 0;
}

int idm__native_check_id(const idm_id_s* id) {
  IdmRoutineTrace trace("idm__native_check_id", "id=%p", static_cast<const void*>(id));
  return trace.end(idm__native_check_id_body(id));
}

static int idm__native_match_rgy_body(const char* pattern, const char* value) {
  if (!pattern || !value || !matches(pattern, value))
    return idm::fail(idm::kNoMatch, idm::kMsgRegistryMismatch, pattern ? pattern : "", value ? value : "");
  return 0;
}

int idm__native_match_rgy(const char* pattern, const char* value) {
  IdmRoutineTrace trace("idm__native_match_rgy", "pattern=%s value=%s", pattern ? pattern : "<null>", value ? value : "<null>");
  return trace.end(idm__native_match_rgy_body(pattern, value));
}

static int idm__native_match_token_body(const char* pattern, const char* value) {
  if (empty(pattern)) return idm::fail(idm::kBadArg, idm::kMsgBadParam, "idm__native_match_token", 1, pattern ? pattern : "");
  if (empty(value)) return idm::fail(idm::kBadArg, idm::kMsgBadParam, "idm__native_match_token", 2, value ? value : "");
  if (!matches(pattern, value)) return idm::fail(idm::kNoMatch, idm::kMsgTokenMismatch, pattern, value);
  return 0;
}

int idm__native_match_token(const char* pattern, const char* value) {
  IdmRoutineTrace trace("idm__native_match_token", "pattern=%s value=%s", pattern ? pattern : "<null>", value ? value : "<null>");
  return trace.end(idm__native_match_token_body(pattern, value));
}

static int idm__native_get_mapping_body(const idm_rule_s* r, const idm_id_s* id, sec_buffer_s* out) {
  out->length = 0;
  out->value = nullptr;
  if (!r->mapping) return 0;
  const char* text;
  std::size_t n;
  if (r->map_token) {
    text = id->tokens[r->map_token - 1];
    n = std::strlen(text);
  } else {
    text = static_cast<const char*>(r->mapping->value);
    n = strnlen(text, static_cast<std::size_t>(r->mapping->length));
  }
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (!copy) return idm::fail(idm::kNoMemory, idm::kMsgNoMemory, "idm__native_get_mapping", static_cast<int>(n + 1));
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  out->value = copy;
  out->length = static_cast<std::int32_t>(n);
  return 0;
}

int idm__native_get_mapping(const idm_rule_s* r, const idm_id_s* id, sec_buffer_s* out) {
  IdmRoutineTrace trace("idm__native_get_mapping", "r=%p id=%p out=%p", static_cast<const void*>(r), static_cast<const void*>(id), static_cast<void*>(out));
  return trace.end(idm__native_get_mapping_body(r, id, out));
}

int idm__native_apply_rule(idm_rule_s* r, const idm_id_s* id, sec_buffer_s* out) {
  idm__trace_fmt(IDM_TRACE_API, 1, "idm__native_apply_rule: entry");
  if (!r || !id || !out) {
    int rc = idm::fail(idm::kBadArg, idm::kMsgBadParam, "idm__native_apply_rule", !r ? 1 : !id ? 2 : 3, "0");
    idm__trace_routine_end("idm__native_apply_rule", rc);
    return rc;
  }
  out->length = 0;
  out->value = nullptr;
  idm__trace_fmt(IDM_TRACE_MAPPING, 8, "rule tokens [%s] identity tokens [%s]", joined(r->tokens, r->count).c_str(),
                 joined(id->tokens, id->count).c_str());
  int rc = idm__native_check_rule(r);
  if (!rc) rc = idm__native_check_id(id);
  if (!rc && r->count != id->count)
    rc = idm::fail(idm::kNoMatch, idm::kMsgTokenCount, static_cast<int>(r->count), static_cast<int>(id->count));
  if (!rc && std::strcmp(r->rgy_id, id->rgy_id) != 0) rc = idm::fail(idm::kNoMatch, idm::kMsgRegistryId, r->rgy_id, id->rgy_id);
  if (!rc) rc = idm__native_match_rgy(r->rgy, id->rgy);
  for (std::uint32_t i = 0; !rc && i < r->count; ++i) rc = idm__native_match_token(r->tokens[i], id->tokens[i]);
  if (!rc) rc = idm__native_get_mapping(r, id, out);
  if (!rc) {
    idm__trace_native_rule(r);
    idm__trace_native_id(id);
    idm__trace_fmt(IDM_TRACE_MAPPING, 1, "mapped to %s", out->value ? static_cast<const char*>(out->value) : "<denied>");
  }
  idm__trace_routine_end("idm__native_apply_rule", rc);
  return rc;
}

void idm__release_buffer(sec_buffer_s* m) {
  IdmRoutineTrace trace("idm__release_buffer", "m=%p", static_cast<void*>(m));
  if (!m) return;
  if (m->value) {
    explicit_bzero(m->value, static_cast<std::size_t>(m->length > 0 ? m->length : 0));
    std::free(m->value);
  }
  m->value = nullptr;
  m->length = 0;
}
