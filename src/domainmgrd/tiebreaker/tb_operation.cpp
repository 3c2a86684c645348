#include "domainmgrd/tiebreaker/tb_operation.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace dmg {

namespace {
const char* opt(const std::string& s, bool present = true) { return present ? s.c_str() : nullptr; }
}  // namespace

void TbOperation::note(const char* fmt, ...) {
  if (!env_.note) return;
  char b[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  env_.note(b);
}

void TbOperation::cancelPendingLocked() {
  if (pending_ && env_.cancel) env_.cancel(pending_);
  pending_ = 0;
}

bool TbOperation::waitSuperseded(unsigned seconds, std::uint64_t gen) {
  std::unique_lock<std::mutex> g(st_);
  if (seconds) cv_.wait_for(g, std::chrono::seconds(seconds), [&] { return gen_ != gen; });
  return gen_ != gen;
}

int TbOperation::activate(const tb_func_table* ft, const TbSettings& s) {
  if (isActive()) deactivate();
  std::lock_guard<std::mutex> r(run_);
  void* h = nullptr;
  if (ft && ft->p_tb_init) {
    int rc = ft->p_tb_init(&h, opt(s.deviceInfo), opt(s.reprobeData), opt(s.nodeInfo, s.hasNodeInfo));
    if (rc != 0) {
      note("activate %s: init returns %d", s.type.c_str(), rc);
      return rc;
    }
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

int TbOperation::releaseModule() {
  std::lock_guard<std::mutex> r(run_);
  return releaseModuleLocked();
}

int TbOperation::releaseModuleLocked() {
  const tb_func_table* ft;
  void* h;
  bool active;
  {
    std::lock_guard<std::mutex> g(st_);
    ft = ft_;
    h = handle_;
    active = active_;
  }
  int rc = active && ft && ft->p_tb_release ? ft->p_tb_release(h) : 0;
  note("p_tb_release returns %d", rc);
  return rc;
}

int TbOperation::deactivate() {
  {
    std::lock_guard<std::mutex> g(st_);
    ++gen_;
    cv_.notify_all();
    cancelPendingLocked();
  }
  // A reserve already in the module ends first: what it was granted is
  // given back before the module goes.
  std::lock_guard<std::mutex> r(run_);
  bool wasReserved;
  {
    std::lock_guard<std::mutex> g(st_);
    wasReserved = reserved_;
  }
  if (wasReserved && releaseModuleLocked() == 0) {
    std::lock_guard<std::mutex> g(st_);
    reserved_ = false;
  }
  std::lock_guard<std::mutex> g(st_);
  if (!active_) return 0;
  if (ft_ && ft_->p_tb_term) {
    int rc = ft_->p_tb_term(handle_);
    if (rc != 0) return rc;
  }
  handle_ = nullptr;
  active_ = false;
  reserved_ = false;
  return 0;
}

int TbOperation::reserve() {
  std::uint64_t gen;
  unsigned pre, post, hb;
  const tb_func_table* ft;
  {
    std::lock_guard<std::mutex> g(st_);
    gen = ++gen_;
    cv_.notify_all();
    cancelPendingLocked();
    ft = ft_;
    if (!active_ || !ft || !ft->p_tb_reserve) {
      reserved_ = false;
      return TB_RESERVE_DENIED;
    }
    pre = s_.preReserveWaitTime;
    post = s_.postReserveWaitTime;
    hb = s_.heartbeatPeriod;
  }
  if (waitSuperseded(pre, gen)) return TB_RESERVE_DENIED;
  int rc;
  {
    std::lock_guard<std::mutex> r(run_);
    {
      std::lock_guard<std::mutex> g(st_);
      if (gen_ != gen || !active_) return TB_RESERVE_DENIED;
    }
    rc = ft->p_tb_reserve(handle_);
    std::lock_guard<std::mutex> g(st_);
    if (gen_ != gen) {
      // Released or deactivated meanwhile: whatever the module took, the
      // later operation decides; a grant is not kept.
      if (rc == TB_RESERVE_GRANTED) reserved_ = true;
      return TB_RESERVE_DENIED;
    }
    reserved_ = rc == TB_RESERVE_GRANTED;
  }
  if (rc != TB_RESERVE_GRANTED) {
    note("tb_reserve returns %d", rc);
    return rc;
  }
  if (post) {
    if (waitSuperseded(post, gen)) return TB_RESERVE_DENIED;
    if (ft->p_tb_reserve_hb) {
      std::lock_guard<std::mutex> r(run_);
      int hbrc = ft->p_tb_reserve_hb(handle_);
      std::lock_guard<std::mutex> g(st_);
      if (gen_ != gen) return TB_RESERVE_DENIED;
      if (hbrc != 0) {
        note("tb_reserve: tb is lost again");
        reserved_ = false;
        return TB_RESERVE_DENIED;
      }
    }
  }
  std::lock_guard<std::mutex> g(st_);
  if (gen_ != gen) return TB_RESERVE_DENIED;
  if (ft->p_tb_reserve_hb && hb && env_.schedule) pending_ = env_.schedule(kHeartbeat, gen, hb);
  return TB_RESERVE_GRANTED;
}

void TbOperation::release() {
  std::uint64_t gen;
  {
    std::lock_guard<std::mutex> g(st_);
    gen = ++gen_;
    cv_.notify_all();
    cancelPendingLocked();
    if (!active_ || !ft_ || !ft_->p_tb_release) {
      reserved_ = false;
      return;
    }
  }
  int rc = releaseModule();
  std::lock_guard<std::mutex> g(st_);
  if (gen_ != gen) return;
  if (rc == 0) {
    reserved_ = false;
  } else if (s_.releaseRetryPeriod && env_.schedule) {
    pending_ = env_.schedule(kReleaseRetry, gen, s_.releaseRetryPeriod);
  }
}

void TbOperation::releaseRetry(std::uint64_t gen) {
  {
    std::lock_guard<std::mutex> g(st_);
    if (gen != gen_) return;
    pending_ = 0;
  }
  release();
}

void TbOperation::heartbeat(std::uint64_t gen) {
  const tb_func_table* ft;
  {
    std::lock_guard<std::mutex> g(st_);
    if (gen != gen_) return;
    pending_ = 0;
    ft = ft_;
    if (!active_ || !reserved_ || !ft || !ft->p_tb_reserve_hb) return;
  }
  int rc;
  {
    std::lock_guard<std::mutex> r(run_);
    rc = ft->p_tb_reserve_hb(handle_);
  }
  {
    std::lock_guard<std::mutex> g(st_);
    if (gen != gen_) return;
    if (rc == 0) {
      if (s_.heartbeatPeriod && env_.schedule) pending_ = env_.schedule(kHeartbeat, gen, s_.heartbeatPeriod);
      return;
    }
    reserved_ = false;
  }
  note("tb_reserve_hb: tb is lost, rc=%d", rc);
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
