#include "domainmgrd/ping/ping_collection.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

namespace {
long diff_usecs(const timeval& a, const timeval& b) {
  return (a.tv_sec - b.tv_sec) * 1000000L + (a.tv_usec - b.tv_usec);
}
}  // namespace

void TIME_ADD(timeval* t, long d) {
  t->tv_sec += d / 1000000L;
  t->tv_usec += d % 1000000L;
  if (t->tv_usec > 999999) {
    t->tv_usec -= 1000000;
    t->tv_sec += 1;
  } else if (t->tv_usec < 0) {
    t->tv_usec += 1000000;
    t->tv_sec -= 1;
  }
}

PingCollection::~PingCollection() { termPing(); }

int PingCollection::addTarget(const char* addr, void* handle, int subh) {
  auto t = std::make_unique<PingTarget>();
  std::snprintf(t->pAddr, sizeof t->pAddr, "%s", addr ? addr : "");
  t->handle = handle;
  t->subhandle = subh;
  if (sockfd_ >= 0) ::gettimeofday(&t->send_time, nullptr);
  targets_.push_back(std::move(t));
  complete_ = false;
  return getNumTargets() - 1;
}

void PingCollection::retryTarget(PingTarget* t) {
  if (!t) return;
  if (t->state == PING_REACHABLE || t->state == PING_UNREACHABLE) --completed_;
  t->state = PING_NOT_STARTED;
  t->num_pending = 0;
  if (sockfd_ >= 0) ::gettimeofday(&t->send_time, nullptr);
  else t->send_time = {};
  complete_ = false;
}

void PingCollection::disableTarget(PingTarget* t) {
  if (t && t->state != PING_REACHABLE) t->state = PING_DISABLED;
}

PingTarget* PingCollection::findTarget(const char* addr) {
  for (auto& t : targets_)
    if (addr && std::strcmp(t->pAddr, addr) == 0) return t.get();
  return nullptr;
}

void PingCollection::eraseAllTargets() {
  targets_.clear();
  complete_ = false;
  completed_ = outstanding_ = 0;
}

int PingCollection::initPing(int maxtry, long host_intv, long ping_intv) {
  termPing();
  host_interval_ = host_intv <= 99999 ? 800000 : host_intv;
  ping_interval_ = ping_intv <= 999 ? 10000 : ping_intv;
  max_tries_ = maxtry < 2 ? 3 : maxtry;
  ::gettimeofday(&last_tick_, nullptr);
  last_send_ = {};
  for (auto& t : targets_) {
    t->state = PING_NOT_STARTED;
    t->send_time = {};
    t->num_pending = 0;
  }
  complete_ = false;
  completed_ = outstanding_ = 0;
  cursor_ = -1;
  sockfd_ = kz_init_ping();
  if (chkdbglevel(9)) debugf(9, "PingCollection::initPing sockfd=%d", sockfd_);
  return sockfd_;
}

int PingCollection::termPing() {
  if (sockfd_ >= 0) kz_term_ping(sockfd_);
  sockfd_ = -1;
  complete_ = true;
  return 0;
}

PingTarget* PingCollection::doPingReceive(timeval* timeout) {
  last_sent_ = last_received_ = nullptr;
  if (sockfd_ < 0) return nullptr;
  if (targets_.empty()) complete_ = true;
  if (complete_) {
    completed_ = getNumTargets();
    return nullptr;
  }
  if (outstanding_ > 0) {
    timeval t = timeout ? *timeout : timeval{0, 10000};
    kz_ping_response r{};
    if (kz_receive_ping(sockfd_, &t, &r) == 1) {
      if (PingTarget* m = findTarget(r.RespAddr)) {
        if (m->state != PING_REACHABLE && m->state != PING_UNREACHABLE) ++completed_;
        // A second copy (a request to a local address comes back as well as
        // its reply) answers nothing outstanding.
        if (m->num_pending > 0 && outstanding_ > 0) --outstanding_;
        m->num_pending = 0;
        m->state = PING_REACHABLE;
        m->response = r;
        last_received_ = m;
      }
    }
  }
  int n = getNumTargets();
  PingTarget* chosen = nullptr;
  for (int i = 0; i < n; ++i) {
    cursor_ = (cursor_ + 1) % n;
    PingTarget* t = targets_[cursor_].get();
    if (t->state == PING_NOT_STARTED || t->state == PING_SENT) {
      chosen = t;
      break;
    }
  }
  if (!chosen) {
    complete_ = true;
    return last_received_;
  }
  timeval now;
  ::gettimeofday(&now, nullptr);
  long since_tick = diff_usecs(now, last_tick_);
  if (since_tick < 0) {
    for (auto& t : targets_)
      if (t->send_time.tv_sec > 0) TIME_ADD(&t->send_time, since_tick);
    if (last_send_.tv_sec > 0) TIME_ADD(&last_send_, since_tick);
  } else if (since_tick < 1000 && outstanding_ > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
    TIME_ADD(&now, 1000);
  }
  long since_last = diff_usecs(now, last_send_);
  long since_host = diff_usecs(now, chosen->send_time);
  last_tick_ = now;
  bool may = chosen->num_pending < max_tries_ &&
             (outstanding_ == 0 ||
              (since_last > ping_interval_ && (chosen->num_pending == 0 || since_host > host_interval_)));
  if (may) {
    last_sent_ = chosen;
    int rc = kz_send_ping(sockfd_, chosen->pAddr);
    chosen->send_time = now;
    last_send_ = now;
    ++chosen->num_pending;
    chosen->state = PING_SENT;
    ++outstanding_;
    if (chkdbglevel(9)) debugf(9, "PING-SENT: %s. num_pend=%d rc=%d", chosen->pAddr, chosen->num_pending, rc);
  } else if (chosen->num_pending >= max_tries_ && since_host > 500000) {
    chosen->state = PING_UNREACHABLE;
    ++completed_;
    if (chkdbglevel(9)) debugf(9, "PING-TIMEOUT for %s Removed. nCompleted=%d", chosen->pAddr, completed_);
  }
  return last_received_;
}

}  // namespace dmg
