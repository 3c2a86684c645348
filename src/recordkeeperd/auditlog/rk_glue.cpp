#include "recordkeeperd/auditlog/rk_glue.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/kz_cu/cu_locale.h"
#include "platform/kz_tr/tr.h"
#include "platform/norq_rmf/rm_defs.h"
#include "recordkeeperd/core/rk_messages.h"

namespace recordkeeper {

cu_error_t* rk_bad_attr_id() { return rk_error(0x18000, kMsgBadAttrId); }

norq_rmf2v::RMAttrRules rk_attr_rules(int pers, int dyn, bool traceEvery) {
  norq_rmf2v::RMAttrRules r;
  if (traceEvery)
    r.badId = [](const char* request) {
      cu_error_t* e = rk_bad_attr_id();
      rk_trace_error(request, e);
      return e;
    };
  else
    r.badId = [](const char* request) {
      cu_error_t* e = rk_bad_attr_id();
      if (std::strcmp(request, "stopMonitoringResourceAttrs") == 0) rk_trace_error(request, e);
      return e;
    };
  r.checkPersVariety = r.checkDynVariety = false;
  r.persCount = pers;
  r.dynCount = dyn;
  return r;
}

norq_base::CTraceComponent*& rk_trace() {
  static norq_base::CTraceComponent* t = nullptr;
  return t;
}

void rk_trace_error(const char* function, const cu_error_t* err) {
  if (rk_trace()) rk_trace()->recordError(0, 1, 1, function, __FILE__, __LINE__, err);
}

void rk_trace_info(const char* fmt, ...) {
  if (!rk_trace() || !rk_trace()->isOn(1, 1)) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  rk_trace()->recordString(1, 1, 2, "%s", buf);
}

void rk_trace_point(int id) {
  if (rk_trace()) rk_trace()->recordId(1, 1, id);
}

void rk_trace_record_added(std::uint32_t usedBytes, std::uint32_t records) {
  if (!rk_trace() || !rk_trace()->isOn(1, 1)) return;
  tr_record_data_1(rk_trace()->getId(), 37, 2, &usedBytes, sizeof usedBytes, &records, sizeof records);
}

std::string client_locale(norq_rmf2v::RMResponse* rsp) {
  const char* loc = nullptr;
  if (rsp) rsp->GetClientLocale(RM_LOCALE_CATEGORY, LC_MESSAGES, &loc);
  char* utf8 = nullptr;
  std::string out = "C.UTF-8";
  if (loc && *loc && cu_get_utf8_locale_1(loc, &utf8) == 0 && utf8) out = utf8;
  cu_rel_utf8_locale_1(utf8);
  return out;
}

bool caller_may_change_records(const norq_rmf2v::RMResponse* rsp) { return rsp && rsp->ClientIsRoot(); }

}  // namespace recordkeeper
