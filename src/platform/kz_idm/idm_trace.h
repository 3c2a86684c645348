// The identity-mapping service's trace component "_SEI" with five
// categories. At API level 1 routines record entry and exit, at level 8 also
// arguments and results. Registration keeps the thread's pending error.
#pragma once

#include <cstdarg>

#include "platform/kz_idm/idm_types.h"

enum idm_trace_category : int {
  IDM_TRACE_ERROR = 0,
  IDM_TRACE_API = 1,
  IDM_TRACE_MAPPING = 2,
  IDM_TRACE_MILESTONE = 3,
  IDM_TRACE_DIAG = 4,
};

extern unsigned char idm__trace_detail_levels[5];

void idm__trace_register_kzidm(void);    // once per process
void idm__trace_unregister_kzidm(void);
int idm__trace_level(idm_trace_category c);
void idm__trace_fmt(idm_trace_category c, int min, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Level 1: the routine name; level 8: name and result.
void idm__trace_routine_end(const char* name, int rc);
void idm__trace_native_rule(const idm_rule_s* r);
void idm__trace_native_id(const idm_id_s* id);

// Level 1: "name: entry"; level 8: the same followed by the arguments as
// args_fmt formats them (none for a null args_fmt).
void idm__trace_routine_ventry(const char* name, const char* args_fmt, va_list ap);

// A routine's entry record (level 1 the name, level 8 also its arguments)
// and exit record (level 1 the name, level 8 also the result): end(rc)
// records the exit and gives rc back; a routine without a result has its
// exit recorded when the object goes.
class IdmRoutineTrace {
 public:
  // A routine without arguments.
  explicit IdmRoutineTrace(const char* name) : name_(name) {
    va_list none{};
    idm__trace_routine_ventry(name, nullptr, none);
  }
  IdmRoutineTrace(const char* name, const char* args_fmt, ...) __attribute__((format(printf, 3, 4))) : name_(name) {
    va_list ap;
    va_start(ap, args_fmt);
    idm__trace_routine_ventry(name, args_fmt, ap);
    va_end(ap);
  }
  ~IdmRoutineTrace() {
    if (!ended_) idm__trace_fmt(IDM_TRACE_API, 1, "%s: exit", name_);
  }
  IdmRoutineTrace(const IdmRoutineTrace&) = delete;
  IdmRoutineTrace& operator=(const IdmRoutineTrace&) = delete;
  int end(int rc) {
    ended_ = true;
    idm__trace_routine_end(name_, rc);
    return rc;
  }

 private:
  const char* name_;
  bool ended_ = false;
};
