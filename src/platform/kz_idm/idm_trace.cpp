#include "platform/kz_idm/idm_trace.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_tr/tr.h"

unsigned char idm__trace_detail_levels[5] = {};

namespace {

constexpr const char* kComponent = "_SEI";
const tr_category_t kCategories[5] = {
    {IDM_TRACE_ERROR, "Error", 1, 0},         {IDM_TRACE_API, "API", 1, 0}, {IDM_TRACE_MAPPING, "Mapping", 1, 0},
    {IDM_TRACE_MILESTONE, "Milestone", 1, 0}, {IDM_TRACE_DIAG, "Diag", 1, 0},
};
pthread_once_t idm__trace_register_once = PTHREAD_ONCE_INIT;

void register_component() {
  cu_error_t* saved = nullptr;
  cu_get_error_1(&saved);
  tr_register_component_1(kComponent, idm__trace_detail_levels, kCategories, 5);
  cu_pset_error_1(saved);
  cu_rel_error_1(saved);
}

const char* text(const char* s) { return s ? s : "<null>"; }

}  // namespace

void idm__trace_register_kzidm(void) { pthread_once(&idm__trace_register_once, register_component); }
void idm__trace_unregister_kzidm(void) { tr_unregister_component_1(kComponent); }

int idm__trace_level(idm_trace_category c) {
  idm__trace_register_kzidm();
  return __atomic_load_n(&idm__trace_detail_levels[c], __ATOMIC_RELAXED);
}

void idm__trace_fmt(idm_trace_category c, int min, const char* fmt, ...) {
  if (idm__trace_level(c) < min) return;
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1(kComponent, 100 + c, fmt, ap);
  va_end(ap);
}

void idm__trace_routine_ventry(const char* name, const char* args_fmt, va_list ap) {
  if (args_fmt && idm__trace_level(IDM_TRACE_API) >= 8) {
    char args[1024];
    std::vsnprintf(args, sizeof args, args_fmt, ap);
    idm__trace_fmt(IDM_TRACE_API, 8, "%s: entry %s", name, args);
  } else {
    idm__trace_fmt(IDM_TRACE_API, 1, "%s: entry", name);
  }
}

void idm__trace_routine_end(const char* name, int rc) {
  if (idm__trace_level(IDM_TRACE_API) >= 8)
    idm__trace_fmt(IDM_TRACE_API, 8, "%s: exit rc=%d", name, rc);
  else
    idm__trace_fmt(IDM_TRACE_API, 1, "%s: exit", name);
}

void idm__trace_native_rule(const idm_rule_s* r) {
  if (!r || idm__trace_level(IDM_TRACE_MAPPING) == 0) return;
  idm__trace_fmt(IDM_TRACE_MAPPING, 1, "rule: status 0x%04x registry id %s registry %s tokens %u", r->status,
                 text(r->rgy_id), text(r->rgy), r->count);
  for (std::uint32_t i = 0; r->tokens && i < r->count; ++i)
    idm__trace_fmt(IDM_TRACE_MAPPING, 1, "rule token %u: %s", i + 1, text(r->tokens[i]));
  if (r->mapping && r->mapping->value && r->mapping->length > 0)
    idm__trace_fmt(IDM_TRACE_MAPPING, 1, "rule mapping: length %d text %.*s", r->mapping->length,
                   r->mapping->length, static_cast<const char*>(r->mapping->value));
}

void idm__trace_native_id(const idm_id_s* id) {
  if (!id || idm__trace_level(IDM_TRACE_MAPPING) == 0) return;
  idm__trace_fmt(IDM_TRACE_MAPPING, 1, "identity: registry id %s registry %s tokens %u", text(id->rgy_id),
                 text(id->rgy), id->count);
  for (std::uint32_t i = 0; id->tokens && i < id->count; ++i)
    idm__trace_fmt(IDM_TRACE_MAPPING, 1, "identity token %u: %s", i + 1, text(id->tokens[i]));
}
