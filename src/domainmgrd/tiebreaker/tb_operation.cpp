/*
 * Drives one tie-breaker module through its function table: init, reserve, periodic heartbeat,
 * release and term. run_ is held across module calls and waits, so operations follow one another,
 * while st_ is held briefly around state so that the getters need not wait for a slow module.
 * Timed work comes back through heartbeat and releaseRetry with the generation it was scheduled
 * under, and is dropped when that is outdated.
 */
#include "domainmgrd/tiebreaker/tb_operation.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace dmg {

namespace {
// An absent text reaches the module as null, a present but empty one as an empty string.
const char* opt(const std::string& s, bool present = true) { return present ? s.c_str() : nullptr; }
}  // namespace

// Text beyond 255 characters is cut off. heartbeat calls this with st_ held, so the hook must not
// call the getters.
void TbOperation::note(int id, const char* fmt, ...) {
  if (!env_.note) return;
  char b[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  env_.note(id, b);
}

// Needs st_. A callback already under way may be waiting for run_, which the caller holds, so the
// cancel hook must not wait for it; the generation check stops it instead.
void TbOperation::cancelPendingLocked() {
  if (pending_ && env_.cancel) env_.cancel(pending_);
  pending_ = 0;
}

void TbOperation::sleepSeconds(unsigned seconds) {
  if (seconds) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

int TbOperation::activate(const tb_func_table* ft, const TbSettings& s) {
  std::lock_guard<std::recursive_mutex> r(run_);
  if (isActive()) deactivate();
  void* h = nullptr;
  // A module without an init is accepted and gets a null handle.
  if (ft && ft->p_tb_init) {
    int rc = ft->p_tb_init(&h, opt(s.deviceInfo), opt(s.reprobeData), opt(s.nodeInfo, s.hasNodeInfo));
    if (rc != 0) return rc;
  }
  std::lock_guard<std::mutex> g(st_);
  ++gen_;
  ft_ = ft;
  handle_ = h;
  s_ = s;
  active_ = true;
  reserved_ = false;
  return 0;
}

// Needs run_, not st_: the module call may be slow.
int TbOperation::releaseModuleLocked() {
  int rc = active_ && ft_ && ft_->p_tb_release ? ft_->p_tb_release(handle_) : 0;
  note(0, "p_tb_release returns %d", rc);
  return rc;
}

int TbOperation::deactivate() {
  std::lock_guard<std::recursive_mutex> r(run_);
  {
    std::lock_guard<std::mutex> g(st_);
    ++gen_;
    cancelPendingLocked();
  }
  // Released before term, since the release still needs the handle. A failed release does not stop
  // the term.
  if (reserved_) {
    if (env_.releasing) env_.releasing(true);
    int rc = releaseModuleLocked();
    if (env_.releasing) env_.releasing(false);
    if (rc == 0) {
      std::lock_guard<std::mutex> g(st_);
      reserved_ = false;
    }
  }
  if (!active_) return 0;
  if (ft_ && ft_->p_tb_term) {
    int rc = ft_->p_tb_term(handle_);
    // The handle and active_ are kept, so a later deactivate tries the term again.
    if (rc != 0) return rc;
  }
  std::lock_guard<std::mutex> g(st_);
  handle_ = nullptr;
  active_ = false;
  reserved_ = false;
  return 0;
}

int TbOperation::reserve() {
  std::lock_guard<std::recursive_mutex> r(run_);
  std::uint64_t gen;
  {
    std::lock_guard<std::mutex> g(st_);
    gen = ++gen_;
    cancelPendingLocked();
    if (!active_ || !ft_ || !ft_->p_tb_reserve) {
      reserved_ = false;
      return TB_RESERVE_DENIED;
    }
  }
  // With waits of 2 and 5 seconds a granted call takes at least 7, holding run_ throughout.
  sleepSeconds(s_.preReserveWaitTime);
  int rc = ft_->p_tb_reserve(handle_);
  {
    std::lock_guard<std::mutex> g(st_);
    reserved_ = rc == TB_RESERVE_GRANTED;
  }
  if (rc != TB_RESERVE_GRANTED) return rc;
  if (s_.postReserveWaitTime) {
    sleepSeconds(s_.postReserveWaitTime);
    // The reservation must have survived the wait; one lost meanwhile is reported as denied.
    if (ft_->p_tb_reserve_hb && ft_->p_tb_reserve_hb(handle_) != 0) {
      note(392, "tb_reserve: tb is lost again");
      std::lock_guard<std::mutex> g(st_);
      reserved_ = false;
      return TB_RESERVE_DENIED;
    }
  }
  std::lock_guard<std::mutex> g(st_);
  // st_ is held here, so the schedule hook must not run the callback itself.
  if (ft_->p_tb_reserve_hb && s_.heartbeatPeriod && env_.schedule)
    pending_ = env_.schedule(kHeartbeat, gen, s_.heartbeatPeriod);
  return TB_RESERVE_GRANTED;
}

void TbOperation::release() {
  std::lock_guard<std::recursive_mutex> r(run_);
  std::uint64_t gen;
  {
    std::lock_guard<std::mutex> g(st_);
    gen = ++gen_;
    cancelPendingLocked();
    if (!active_ || !ft_ || !ft_->p_tb_release) {
      reserved_ = false;
      return;
    }
  }
  int rc = releaseModuleLocked();
  std::lock_guard<std::mutex> g(st_);
  if (rc == 0) {
    // After a failed release reserved_ stays as it was until a retry succeeds.
    reserved_ = false;
  } else if (s_.releaseRetryPeriod && env_.schedule) {
    pending_ = env_.schedule(kReleaseRetry, gen, s_.releaseRetryPeriod);
  }
}

void TbOperation::releaseRetry(std::uint64_t gen) {
  std::lock_guard<std::recursive_mutex> r(run_);
  {
    std::lock_guard<std::mutex> g(st_);
    // If release ran as generation 7 and a reserve has since made it 8, the retry carrying 7 must
    // not undo that reservation.
    if (gen != gen_) return;
    pending_ = 0;
  }
  release();
}

void TbOperation::heartbeat(std::uint64_t gen) {
  {
    std::lock_guard<std::recursive_mutex> r(run_);
    {
      std::lock_guard<std::mutex> g(st_);
      if (gen != gen_) return;
      pending_ = 0;
      if (!active_ || !reserved_ || !ft_ || !ft_->p_tb_reserve_hb) return;
    }
    int rc = ft_->p_tb_reserve_hb(handle_);
    std::lock_guard<std::mutex> g(st_);
    if (rc == 0) {
      // The same generation is passed on, as nothing has replaced this reservation.
      if (s_.heartbeatPeriod && env_.schedule) pending_ = env_.schedule(kHeartbeat, gen, s_.heartbeatPeriod);
      return;
    }
    reserved_ = false;
    note(0, "tb_reserve_hb: tb is lost, rc=%d", rc);
  }
  // Called after both locks are dropped, so the handler can wait for other threads that use this
  // object.
  if (env_.lost) env_.lost();
}

bool TbOperation::isActive() const {
  std::lock_guard<std::mutex> g(st_);
  return active_;
}
bool TbOperation::isReserved() const {
  std::lock_guard<std::mutex> g(st_);
  return reserved_;
}
unsigned TbOperation::heartbeatPeriod() const {
  std::lock_guard<std::mutex> g(st_);
  return s_.heartbeatPeriod;
}
unsigned TbOperation::postReserveWaitTime() const {
  std::lock_guard<std::mutex> g(st_);
  return s_.postReserveWaitTime;
}

}  // namespace dmg
