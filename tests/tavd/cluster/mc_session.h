// A libkz_mc session of a cluster test with one node's daemon (its dispatch on
// a thread of its own), and the calls the tests make through it: the handles
// an enumeration finds and event registrations into an EventLog.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "tests/tavd/cluster/event_log.h"
#include "tests/tavd/support/mc_session.h"

namespace tavcluster {

// Ends on destruction like the local session; its dispatch runs from the start.
class McSession : public tavdtest::McSession {
 public:
  // `var`: the daemon's var directory (the library finds its socket there).
  McSession(const std::string& var, int scope) : tavdtest::McSession(in_var_dir(var, scope)) {
    if (ok()) dispatch();
  }

 private:
  static int in_var_dir(const std::string& var, int scope) {
    ::setenv("KZ_TAV_VAR_DIR", var.c_str(), 1);
    return scope;
  }
};

// The handles of each answer of an enumeration of `cls` (`select` nullptr: all);
// `rc` the call's return code.
struct Enumeration {
  int rc = -1;
  std::vector<std::vector<kz_resource_handle_t>> answers;
  std::vector<kz_resource_handle_t> all() const {
    std::vector<kz_resource_handle_t> out;
    for (const auto& a : answers) out.insert(out.end(), a.begin(), a.end());
    return out;
  }
};
inline Enumeration enumerate_resources(mc_sess_hndl_t s, const char* cls, const char* select) {
  Enumeration e;
  mc_enumerate_rsp_t* en = nullptr;
  std::uint32_t count = 0;
  e.rc = mc_enumerate_resources_bp(s, &en, &count, cls, select);
  if (e.rc != 0) return e;
  for (std::uint32_t i = 0; i < count; ++i)
    e.answers.emplace_back(en[i].mc_rsrc_handles, en[i].mc_rsrc_handles + en[i].mc_rsrc_handle_count);
  mc_free_response(en);
  return e;
}

// What a registration's call said: its return code, the answer's error (~0
// with no answer) and the registration's id.
struct Registered {
  int rc = -1;
  std::uint32_t error = ~0u, id = 0;
};
inline Registered registered(int rc, mc_reg_rsp_t* r) {
  Registered g;
  g.rc = rc;
  if (rc == 0 && r) {
    g.error = r->mc_error.mc_errnum;
    g.id = r->mc_registration_id;
    mc_free_response(r);
  }
  return g;
}
inline constexpr const char* kOpStateChanged = "OpState != OpState@P";

// A registration of the resources of `cls` that `select` names, for changes of OpState.
inline Registered register_select(mc_sess_hndl_t s, const char* cls, const char* select, EventLog* ev) {
  mc_reg_rsp_t* r = nullptr;
  int rc = mc_reg_event_select_bp(s, &r, 0, cls, select, nullptr, 0, kOpStateChanged, nullptr, EventLog::cb, ev->arg());
  return registered(rc, r);
}
// A registration of one resource, for changes of OpState.
inline Registered register_handle(mc_sess_hndl_t s, const kz_resource_handle_t& h, EventLog* ev) {
  mc_reg_rsp_t* r = nullptr;
  int rc = mc_reg_event_handle_bp(s, &r, 0, &h, nullptr, 0, kOpStateChanged, nullptr, EventLog::cb, ev->arg());
  return registered(rc, r);
}

}  // namespace tavcluster
