// A mechanism module for tests, loaded through a slot of the security
// configuration file. Its mechanism names identities "user@host": the
// registry is the host, the one token the user.
//
// - mpm_init registers the translator for the mnemonic in TESTMPM_MNEMONIC
//   ("tmech" when unset); with TESTMPM_REGISTER=0 it registers nothing.
// - An entry "userpat@hostpat" becomes a rule of registry hostpat and token
//   userpat; a host part "localhost" stands for TESTMPM_LOCALHOST, and without
//   it the entry is bypassed (32). An entry starting with '+' names a group
//   and does not apply to user identities (38); one without '@' is not a valid
//   rule (39). An identity without exactly one '@' between two non-empty
//   parts is not valid for the mechanism (31).
#include <cstdlib>
#include <cstring>

#include "platform/kz_idm/idm_native.h"
#include "platform/kz_idm/idm_types.h"

namespace {

const char* mnemonic() {
  const char* m = std::getenv("TESTMPM_MNEMONIC");
  return m && *m ? m : "tmech";
}

char* dup(const char* s, std::size_t n) {
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

// Splits "a@b" into two new texts; false when it is not of that form.
bool split(const char* s, char** user, char** host) {
  const char* at = std::strchr(s, '@');
  if (!at || at == s || !at[1] || std::strchr(at + 1, '@')) return false;
  *user = dup(s, static_cast<std::size_t>(at - s));
  *host = dup(at + 1, std::strlen(at + 1));
  return *user && *host;
}

char** one_token(char* t) {
  char** a = static_cast<char**>(std::malloc(sizeof(char*)));
  if (a) a[0] = t;
  return a;
}

int translate(const idm_mapentry_s* e, const char* netid, idm_rule_s* r, idm_id_s* id) {
  if (!netid || !r || !id) return 4;
  if (e) {
    if (!e->identity) return 4;
    if (e->identity[0] == '+') return 38;
    char *user = nullptr, *host = nullptr;
    if (!split(e->identity, &user, &host)) {
      std::free(user);
      std::free(host);
      return 39;
    }
    if (std::strcmp(host, "localhost") == 0) {
      const char* local = std::getenv("TESTMPM_LOCALHOST");
      std::free(host);
      if (!local || !*local) {
        std::free(user);
        return 32;
      }
      host = dup(local, std::strlen(local));
    }
    r->rgy_id = dup(mnemonic(), std::strlen(mnemonic()));
    r->rgy = host;
    r->count = 1;
    r->tokens = one_token(user);
    if (!e->denial && e->mapping) {
      r->mapping = static_cast<sec_buffer_s*>(std::calloc(1, sizeof(sec_buffer_s)));
      if (r->mapping) {
        r->mapping->value = dup(e->mapping, std::strlen(e->mapping));
        r->mapping->length = static_cast<std::int32_t>(std::strlen(e->mapping));
      }
    }
  }
  char *user = nullptr, *host = nullptr;
  if (!split(netid, &user, &host)) {
    std::free(user);
    std::free(host);
    return 31;
  }
  id->rgy_id = dup(mnemonic(), std::strlen(mnemonic()));
  id->rgy = host;
  id->count = 1;
  id->tokens = one_token(user);
  return 0;
}

void release_tokens(char** tokens, std::uint32_t count) {
  for (std::uint32_t i = 0; tokens && i < count; ++i) std::free(tokens[i]);
  std::free(tokens);
}

void cleanup(idm_rule_s* r, idm_id_s* id) {
  if (r) {
    std::free(r->rgy_id);
    std::free(r->rgy);
    release_tokens(r->tokens, r->count);
    if (r->mapping) {
      std::free(r->mapping->value);
      std::free(r->mapping);
    }
    r->rgy_id = r->rgy = nullptr;
    r->tokens = nullptr;
    r->mapping = nullptr;
    r->count = 0;
  }
  if (id) {
    std::free(id->rgy_id);
    std::free(id->rgy);
    release_tokens(id->tokens, id->count);
    id->rgy_id = id->rgy = nullptr;
    id->tokens = nullptr;
    id->count = 0;
  }
}

}  // namespace

extern "C" int mpm_init(void) {
  const char* reg = std::getenv("TESTMPM_REGISTER");
  if (reg && std::strcmp(reg, "0") == 0) return 0;
  return idm__native_register_translator(mnemonic(), translate, cleanup);
}
