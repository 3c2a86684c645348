// A local session of the client library for tests that drive a monitoring
// daemon, and the enumeration of a class's resources through it.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"

namespace tavdtest {

class McSession {
 public:
  explicit McSession(int scope = 1) { rc_ = mc_start_session(nullptr, 0, scope, &s_); }
  ~McSession() { end(); }
  McSession(const McSession&) = delete;
  McSession& operator=(const McSession&) = delete;
  // Ends the session now (a dispatch thread returns and is joined).
  void end() {
    if (rc_ == 0 && !ended_) {
      ended_ = true;
      mc_end_session(s_);
    }
    if (dispatch_.joinable()) dispatch_.join();
  }
  bool ok() const { return rc_ == 0; }
  int rc() const { return rc_; }
  mc_sess_hndl_t s() const { return s_; }
  // Runs mc_dispatch on a thread of its own (event callbacks).
  void dispatch() {
    dispatch_ = std::thread([this] { mc_dispatch(s_, MC_DISPATCH_OPTS_ASSIGN); });
  }

 private:
  mc_sess_hndl_t s_ = 0;
  int rc_ = -1;
  bool ended_ = false;
  std::thread dispatch_;
};

// The handles of the class's resources that `select` picks (all without one);
// `error` gets the first answer's error number.
inline std::vector<kz_resource_handle_t> enumerate_handles(mc_sess_hndl_t s, const char* cls, const char* select,
                                                           std::uint32_t* error) {
  mc_enumerate_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  std::vector<kz_resource_handle_t> out;
  if (mc_enumerate_resources_bp(s, &r, &n, cls, select) != 0) return out;
  if (error) *error = n ? r[0].mc_error.mc_errnum : 0;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t k = 0; k < r[i].mc_rsrc_handle_count; ++k) out.push_back(r[i].mc_rsrc_handles[k]);
  mc_free_response(r);
  return out;
}

}  // namespace tavdtest
