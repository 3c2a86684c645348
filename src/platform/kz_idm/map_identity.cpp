#include <pthread.h>

#include <cstring>

#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_native.h"
#include "platform/kz_idm/idm_rules.h"
#include "platform/kz_idm/idm_trace.h"

namespace {

void unlock(void* m) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m)); }

// Drops the record's entries and rules (the map files changed or failed).
void drop(idm_translator_s* t) {
  idm__native_release_rule_list(t->cleanup, t->rule_count, t->rules);
  idm__native_release_entry_list(t->entry_count, t->entries);
  t->rules = nullptr;
  t->entries = nullptr;
  t->rule_count = 0;
  t->entry_count = 0;
}

// Tries the entries in order; see idm__native_map_identity.
int walk(idm_translator_s* t, const char* netid, sec_buffer_s* out) {
  int rc = 0;
  for (int i = 0; i < t->entry_count; ++i) {
    idm_mapentry_s* e = &t->entries[i];
    idm_rule_s fresh;
    std::memset(&fresh, 0, sizeof fresh);
    idm_rule_s* rule = &fresh;
    const bool cached = e->rule_index >= 1 && e->rule_index <= static_cast<std::uint32_t>(t->rule_count);
    if (cached) {
      rule = &t->rules[e->rule_index - 1];
      if (rule->status > IDM_RULE_VALID) continue;
    }
    idm_id_s id;
    std::memset(&id, 0, sizeof id);
    rc = t->translator(cached ? nullptr : e, netid, rule, &id);
    int rule_rc = -1;
    if (rc == 0) rule_rc = idm__native_apply_rule(rule, &id, out);
    if (!cached) {
      bool keep = rc == 0 || rc == idm::kBadNetId || rc == idm::kNoMatch;
      if (rc == idm::kBadNetId || rc == idm::kNoMatch) idm__native_check_rule(rule);
      if (rc == idm::kBadRule) {
        t->cleanup(rule, nullptr);
        std::memset(rule, 0, sizeof *rule);
        rule->status = IDM_RULE_WILDCARDS;
        keep = true;
      }
      if (keep && idm__native_cache_rule(t, e, rule) == 0)
        t->cleanup(nullptr, &id);
      else
        t->cleanup(rule, &id);
    } else {
      t->cleanup(nullptr, &id);
    }
    if (rc == idm::kBadNetId) return rc;
    if (rc == 0 && rule_rc == 0) return 0;
    idm__release_buffer(out);
  }
  return rc;
}

}  // namespace

int idm__native_map_identity(const char* mnemonic, const char* netid, sec_buffer_s* out) {
  if (idm__trace_level(IDM_TRACE_API) >= 8)
    idm__trace_fmt(IDM_TRACE_API, 8, "idm__native_map_identity: entry %s %s %p", mnemonic ? mnemonic : "<null>",
                   netid ? netid : "<null>", static_cast<void*>(out));
  else
    idm__trace_fmt(IDM_TRACE_API, 1, "idm__native_map_identity: entry");
  if (!mnemonic || !*mnemonic || !netid || !*netid || !out) {
    int pos = !mnemonic || !*mnemonic ? 1 : !netid || !*netid ? 2 : 3;
    int rc = idm::fail(idm::kBadArg, idm::kMsgBadParam, "idm__native_map_identity", pos, "0");
    idm__trace_routine_end("idm__native_map_identity", rc);
    return rc;
  }
  out->length = 0;
  out->value = nullptr;
  idm_translator_s* t = idm__native_find_translator(mnemonic);
  if (!t) {
    int rc = idm::fail(idm::kNoTranslator, idm::kMsgNoTranslator, mnemonic);
    idm__trace_routine_end("idm__native_map_identity", rc);
    return rc;
  }
  int rc = 0;
  pthread_mutex_lock(&t->mutex);
  pthread_cleanup_push(unlock, &t->mutex);
  int count = 0;
  idm_mapentry_s* entries = nullptr;
  rc = idm__native_read_mapfiles(mnemonic, &t->mapfiles, &count, &entries);
  if (rc != idm::kNoChange) {
    drop(t);
    if (rc == 0) {
      t->entry_count = count;
      t->entries = entries;
    }
  }
  if (rc <= idm::kNoChange) rc = walk(t, netid, out);
  pthread_cleanup_pop(1);
  idm__trace_routine_end("idm__native_map_identity", rc);
  return rc;
}
