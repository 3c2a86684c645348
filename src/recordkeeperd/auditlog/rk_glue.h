// Small pieces the audit classes share over the framework: owned error
// objects, the manager's trace component, the client's locale and the caller
// checks of the record actions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_trace_manager.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace recordkeeper {

// Releases an error object at the end of a scope.
struct ErrorHolder {
  cu_error_t* e;
  explicit ErrorHolder(cu_error_t* err = nullptr) : e(err) {}
  ~ErrorHolder() { cu_rel_error_1(e); }
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
};

// 2639-000 (0x18000): an id that names no attribute (the caller releases it).
cu_error_t* rk_bad_attr_id();
// The notification and monitoring rules of the audit classes: ids
// 0..pers-1 and 0..dyn-1, others refused with rk_bad_attr_id (traced under
// the request), varieties not looked at.
// `traceEvery` false: a bad id is traced only in a stop of monitoring (the
// subsystem resource's requests); true: in every request.
norq_rmf2v::RMAttrRules rk_attr_rules(int pers, int dyn, bool traceEvery = true);

// The manager's trace component "_RKD" (null until main made it).
norq_base::CTraceComponent*& rk_trace();
void rk_trace_error(const char* function, const cu_error_t* err);
void rk_trace_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A trace point (an id record) of the component.
void rk_trace_point(int id);
// Trace record 37 of an added record: the subsystem's used bytes and its
// record count, two 4-byte data items.
void rk_trace_record_added(std::uint32_t usedBytes, std::uint32_t records);

// The UTF-8 form of the client's message locale ("C.UTF-8" when unknown).
std::string client_locale(norq_rmf2v::RMResponse* rsp);

// Whether the caller may change the audit log: add or delete records, define,
// change or remove subsystems, define or remove templates (removing a template
// deletes its records; a subsystem's catalog and a template's format give the
// texts of its records). The super-user only (uid 0 as the kernel gave it to
// the monitoring daemon): the subsystems' writers are resource managers, which
// run as root; an ordinary user is not, whatever an ACL grants, and neither is
// a request without a client identity. Reading stays open to the ACL's users.
bool caller_may_change_records(const norq_rmf2v::RMResponse* rsp);

}  // namespace recordkeeper
