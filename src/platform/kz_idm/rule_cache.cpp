#include <cstdlib>
#include <cstring>

#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_native.h"
#include "platform/kz_idm/idm_rules.h"
#include "platform/kz_idm/idm_trace.h"

static int idm__native_cache_rule_body(idm_translator_s* t, idm_mapentry_s* e, const idm_rule_s* r) {
  if (t->rule_count % 10 == 0) {
    std::size_t size = (static_cast<std::size_t>(t->rule_count) + 10) * sizeof(idm_rule_s);
    void* p = std::realloc(t->rules, size);
    if (!p)
      return idm::fail(idm::kNoMemory, idm::kMsgNoMemory, "idm__native_cache_rule",
                       static_cast<int>(10 * sizeof(idm_rule_s)));
    t->rules = static_cast<idm_rule_s*>(p);
    std::memset(t->rules + t->rule_count, 0, 10 * sizeof(idm_rule_s));
  }
  t->rules[t->rule_count] = *r;
  e->rule_index = static_cast<std::uint32_t>(++t->rule_count);
  return 0;
}

int idm__native_cache_rule(idm_translator_s* t, idm_mapentry_s* e, const idm_rule_s* r) {
  IdmRoutineTrace trace("idm__native_cache_rule", "t=%p e=%p r=%p", static_cast<void*>(t), static_cast<void*>(e), static_cast<const void*>(r));
  return trace.end(idm__native_cache_rule_body(t, e, r));
}

void idm__native_release_rule_list(idm_cleanup_t cl, int count, idm_rule_s* rules) {
  IdmRoutineTrace trace("idm__native_release_rule_list", "count=%d rules=%p", count, static_cast<void*>(rules));
  if (count <= 0 || !rules) return;
  if (cl)
    for (int i = 0; i < count; ++i) cl(&rules[i], nullptr);
  std::memset(rules, 0, static_cast<std::size_t>(count) * sizeof(idm_rule_s));
  std::free(rules);
}
