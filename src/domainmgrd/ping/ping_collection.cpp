#include "domainmgrd/ping/ping_collection.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

namespace {

long diff_usecs(const timeval& a, const timeval& b) {
  return (a.tv_sec - b.tv_sec) * 1000000L + (a.tv_usec - b.tv_usec);
}

// Sequence numbers of the process's collections: 2 to 65535, then again (1
// is the one-shot pings').
std::uint16_t next_sequence() {
  static std::atomic<std::uint32_t> counter{0};
  return static_cast<std::uint16_t>(counter.fetch_add(1) % 65534 + 2);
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

PingCollection::PingCollection(IcmpPort* port, PingClock* clock)
    : port_(port ? port : &systemIcmpPort()),
      clock_(clock ? clock : &systemPingClock()),
      ident_(kz_ping_ident()),
      seq_(next_sequence()) {}

PingCollection::PingCollection(int num, const char** addrs, IcmpPort* port, PingClock* clock)
    : PingCollection(port, clock) {
  if (num > 0) targets_.reserve(static_cast<std::size_t>(num));
  for (int i = 0; addrs && i < num; ++i) addTarget(addrs[i], nullptr, 0);
}

PingCollection::~PingCollection() { termPing(); }

void PingCollection::eraseAllTargets() {
  targets_.clear();
  completed_ = outstanding_ = 0;
  cursor_ = -1;
  last_sent_ = last_received_ = nullptr;
  complete_ = false;
}

// A target's text may be a host name (a node's address list holds what its
// harvest or its definition gave): the ICMP port resolves names when it
// sends, but a reply carries only the address, so a target matched by its
// text as given would never be answered and a reachable host would be
// given up as unreachable. Each target is resolved once and matched by
// the address it was sent to.
void PingCollection::resolve(PingTarget* t) {
  t->resolved[0] = '\0';
  in_addr a{};
  if (t->pAddr[0] && port_->resolve(t->pAddr, &a, nullptr)) inet_ntop(AF_INET, &a, t->resolved, sizeof t->resolved);
  if (!t->resolved[0] && chkdbglevel(9)) debugf(9, "PingCollection: %s has no address", t->pAddr);
}

// A target that settles (a reply, given up, disabled, retried) takes all its
// requests off the outstanding count, not one: requests that will never be
// answered would otherwise hold the count above 0 for the rest of the round,
// every later step would wait for a reply and space its sends as if one were
// due.
void PingCollection::leaveSent(PingTarget* t) {
  if (t->state != PING_SENT) return;
  outstanding_ -= t->num_pending;
  if (outstanding_ < 0) outstanding_ = 0;
}

int PingCollection::addTarget(const char* addr, void* handle, int subh) {
  auto t = std::make_unique<PingTarget>();
  std::snprintf(t->pAddr, sizeof t->pAddr, "%s", addr ? addr : "");
  t->handle = handle;
  t->subhandle = subh;
  if (sockfd_ >= 0) {
    t->send_time = clock_->now();
    resolve(t.get());
  }
  targets_.push_back(std::move(t));
  complete_ = false;
  return getNumTargets() - 1;
}

void PingCollection::retryTarget(PingTarget* t) {
  if (!t) return;
  leaveSent(t);
  if (t->state == PING_REACHABLE || t->state == PING_UNREACHABLE) --completed_;
  t->state = PING_NOT_STARTED;
  t->num_pending = 0;
  if (sockfd_ >= 0) t->send_time = clock_->now();
  else t->send_time = {};
  complete_ = false;
}

void PingCollection::disableTarget(PingTarget* t) {
  if (!t || t->state == PING_REACHABLE) return;
  leaveSent(t);
  t->state = PING_DISABLED;
}

PingTarget* PingCollection::findTarget(const char* addr) {
  for (auto& t : targets_)
    if (addr && std::strcmp(t->pAddr, addr) == 0) return t.get();
  return nullptr;
}

// The target a reply from `respAddr` answers: of the targets with that
// address, the first still waiting for a reply, else the first (a late reply).
PingTarget* PingCollection::matchReply(const char* respAddr) {
  PingTarget* first = nullptr;
  for (auto& t : targets_) {
    const char* a = t->resolved[0] ? t->resolved : t->pAddr;
    if (std::strcmp(a, respAddr) != 0) continue;
    if (t->state == PING_SENT && t->num_pending > 0) return t.get();
    if (!first) first = t.get();
  }
  return first;
}
int PingCollection::initPing(int maxtry, long host_intv, long ping_intv) {
  if (chkdbglevel(9)) debugf(9, "PingCollection::initPing");
  termPing();
  host_interval_ = host_intv <= 99999 ? 800000 : host_intv;
  ping_interval_ = ping_intv <= 999 ? 10000 : ping_intv;
  max_tries_ = maxtry < 2 ? 3 : maxtry;
  last_tick_ = clock_->now();
  last_send_ = {};
  for (auto& t : targets_) {
    t->state = PING_NOT_STARTED;
    t->send_time = {};
    t->num_pending = 0;
    resolve(t.get());
  }
  complete_ = false;
  completed_ = outstanding_ = 0;
  cursor_ = -1;
  sockfd_ = kz_init_ping(*port_);
  if (chkdbglevel(9)) debugf(9, "PingCollection::initPing sockfd=%d", sockfd_);
  return sockfd_;
}

int PingCollection::termPing() {
  if (sockfd_ >= 0) port_->close(sockfd_);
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
    int rc = kz_receive_ping(*port_, sockfd_, &t, &r, ident_, seq_);
    if (chkdbglevel(9))
      debugf(9, "START-RECV: nTargets=%d nCompleted=%d nOutstanding=%d, rc=%d, respAddr=%s", getNumTargets(),
             completed_, outstanding_, rc, rc == 1 ? r.RespAddr : "");
    if (rc == 1) {
      if (PingTarget* m = matchReply(r.RespAddr)) {
        if (m->state != PING_REACHABLE && m->state != PING_UNREACHABLE) ++completed_;
        leaveSent(m);
        m->num_pending = 0;
        m->state = PING_REACHABLE;
        m->response = r;
        last_received_ = m;
        if (chkdbglevel(9)) debugf(9, "PING-RECVD: %s num_pend=%d state=%d", m->pAddr, m->num_pending, m->state);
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
  timeval now = clock_->now();
  long since_tick = diff_usecs(now, last_tick_);
  if (since_tick < 0) {
    // The clock went back: the intervals keep running instead of restarting.
    for (auto& t : targets_)
      if (t->send_time.tv_sec > 0) TIME_ADD(&t->send_time, since_tick);
    if (last_send_.tv_sec > 0) TIME_ADD(&last_send_, since_tick);
    if (chkdbglevel(9)) debugf(9, "Clock must be gone back about %ld usecs\n", since_tick);
  } else if (since_tick < 1000 && outstanding_ > 0) {
    if (chkdbglevel(9)) debugf(9, "Too tight loop...so sleep %d usecs", 1000);
    clock_->sleepUsecs(1000);
    TIME_ADD(&now, 1000);
  }
  long since_last = diff_usecs(now, last_send_);
  long since_host = diff_usecs(now, chosen->send_time);
  last_tick_ = now;
  if (chkdbglevel(9))
    debugf(9, "TO SEND %s STATE=0x%x TimeDiff Last=%ld  Host=%ld HostPend=%d", chosen->pAddr, chosen->state,
           since_last, since_host, chosen->num_pending);
  bool may = chosen->num_pending < max_tries_ &&
             (outstanding_ == 0 ||
              (since_last > ping_interval_ && (chosen->num_pending == 0 || since_host > host_interval_)));
  if (may) {
    last_sent_ = chosen;
    // A name that did not resolve is sent as given: the send fails and the
    // target runs out of tries like one that never answers.
    const char* to = chosen->resolved[0] ? chosen->resolved : chosen->pAddr;
    int rc = kz_send_ping(*port_, sockfd_, to, ident_, seq_);
    chosen->send_time = now;
    last_send_ = now;
    ++chosen->num_pending;
    chosen->state = PING_SENT;
    ++outstanding_;
    if (chkdbglevel(9)) debugf(9, "PING-SENT: %s. num_pend=%d rc=%d", chosen->pAddr, chosen->num_pending, rc);
  } else if (chosen->num_pending >= max_tries_ && since_host > 500000) {
    leaveSent(chosen);
    chosen->state = PING_UNREACHABLE;
    ++completed_;
    if (chkdbglevel(9)) debugf(9, "PING-TIMEOUT for %s Removed. nCompleted=%d", chosen->pAddr, completed_);
  }
  return last_received_;
}

}  // namespace dmg
