#include "tavd/core/dispatch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"

soc_call_entry soc_call_tbl[kTavdMaxFds];
soc_call_entry wsoc_call_tbl[kTavdMaxFds];
fd_set read_select_mask;
fd_set write_select_mask;
int highest_fd = 0;
int num_wfds = 0;

static_assert(kTavdMaxFds <= FD_SETSIZE);

namespace {

int g_epoll = -1;                       // -1: none (not started, or fallen back to pselect)
bool g_epoll_started = false;
std::uint32_t g_watched[kTavdMaxFds];  // the events each descriptor has in the set

// The look before the wait: asked for the next wait only, in microseconds.
std::uint32_t g_spin_us = 0;
// Nanoseconds of looking the daemon may still spend, and when it last grew.
std::int64_t g_spin_budget_ns = 0, g_spin_refilled_ns = 0;
constexpr std::int64_t kSpinBank = 2'000'000;
constexpr std::int64_t kSpinMinimum = 2'000;  // shorter is not worth a pass
// A look that ran out in vain (what it waited for as a rule waits for this
// very processor) is not tried for the next g_spin_skip asked for, a number
// that doubles with each look in vain up to kMostSkipped and falls back with
// one that finds its input.
std::uint32_t g_spin_skip = 0, g_spin_backoff = 0;
constexpr std::uint32_t kMostSkipped = 64;
// Two looks this far apart mean the thread lost the processor between them:
// on a processor others want, looking on only waits for the next turn, so
// the look ends there as one in vain.
constexpr std::int64_t kLostProcessor = 20'000;

// Polls the set without sleeping while the spin asked for and the budget
// last: what epoll_pwait gives (0 when nothing came in time). A look that
// does not wait takes no signal even with the mask let through, so it keeps
// the thread's mask and spares setting and restoring it on every look.
int spin_for_ready(epoll_event* ev) {
  const std::uint32_t us = g_spin_us;
  g_spin_us = 0;
  std::int64_t now = dispatch_clock_ns();
  g_spin_budget_ns = std::min(kSpinBank, g_spin_budget_ns + (now - g_spin_refilled_ns) / 4);
  g_spin_refilled_ns = now;
  const std::int64_t limit = std::min<std::int64_t>(std::int64_t{us} * 1000, g_spin_budget_ns);
  if (limit < kSpinMinimum) return 0;
  if (g_spin_skip > 0) {
    --g_spin_skip;
    return 0;
  }
  const std::int64_t start = now, until = now + limit;
  int n = 0;
  for (;;) {
    n = ::epoll_wait(g_epoll, ev, kTavdMaxFds, 0);
    if (n != 0) break;
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
    const std::int64_t before = now;
    now = dispatch_clock_ns();
    if (now >= until || now - before > kLostProcessor) break;
  }
  g_spin_budget_ns -= dispatch_clock_ns() - start;
  if (n == 0) g_spin_backoff = std::min(kMostSkipped, g_spin_backoff ? g_spin_backoff * 2 : 1);
  else g_spin_backoff /= 2;
  g_spin_skip = n == 0 ? g_spin_backoff : 0;
  return n;
}

void stop_epoll() {
  if (g_epoll >= 0) ::close(g_epoll);
  g_epoll = -1;
}

// The epoll entry of fd as its membership of the two sets says.
void sync_epoll(int fd) {
  if (g_epoll < 0) return;
  std::uint32_t want = (FD_ISSET(fd, &read_select_mask) ? EPOLLIN : 0u) | (FD_ISSET(fd, &write_select_mask) ? EPOLLOUT : 0u);
  std::uint32_t had = g_watched[fd];
  if (want == had) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.fd = fd;
  int op = had == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
  int rc = ::epoll_ctl(g_epoll, op, fd, &ev);
  if (rc != 0 && op == EPOLL_CTL_ADD && errno == EEXIST) rc = ::epoll_ctl(g_epoll, EPOLL_CTL_MOD, fd, &ev);
  if (rc != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) rc = ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &ev);
  // A descriptor already closed has left the set by itself.
  if (rc != 0 && op == EPOLL_CTL_DEL && (errno == EBADF || errno == ENOENT)) rc = 0;
  if (rc != 0) {
    tavd_trace(TRC_INIT, 0, 5, "main: descriptor %d cannot be watched with epoll (errno %d): select from now on\n", fd,
               errno);
    stop_epoll();
    return;
  }
  g_watched[fd] = want;
}

}  // namespace

void null_func(std::uintptr_t arg) {
  tavd_trace(TRC_INIT, 0, 0, "main: null_func(0x%08lx)\n", static_cast<unsigned long>(arg));
}

void init_dispatch_tables() {
  for (int i = 0; i < kTavdMaxFds; ++i) {
    soc_call_tbl[i] = {static_cast<std::uintptr_t>(i), null_func};
    wsoc_call_tbl[i] = {static_cast<std::uintptr_t>(i), null_func};
  }
  FD_ZERO(&read_select_mask);
  FD_ZERO(&write_select_mask);
  num_wfds = 0;
}

void add_read_select(int fd, soc_callback_t callback, std::uintptr_t arg) {
  TAVD_ASSERT(fd >= 0 && fd < kTavdMaxFds, fd, kTavdMaxFds, "add_read_select");
  FD_SET(fd, &read_select_mask);
  soc_call_tbl[fd] = {arg, callback};
  if (fd > highest_fd) highest_fd = fd;
  sync_epoll(fd);
}

bool in_read_select(int fd) { return fd >= 0 && fd < kTavdMaxFds && FD_ISSET(fd, &read_select_mask); }
bool in_write_select(int fd) { return fd >= 0 && fd < kTavdMaxFds && FD_ISSET(fd, &write_select_mask); }

void free_read_select(int fd) {
  TAVD_ASSERT(in_read_select(fd), fd, 0, "free_read_select");
  FD_CLR(fd, &read_select_mask);
  soc_call_tbl[fd] = {static_cast<std::uintptr_t>(fd), null_func};
  sync_epoll(fd);
  if (fd == highest_fd)
    for (int i = fd - 1; i >= 0; --i)
      if (soc_call_tbl[i].callback != null_func || wsoc_call_tbl[i].callback != null_func) {
        highest_fd = i;
        break;
      }
}

void add_write_select(int fd, soc_callback_t callback, std::uintptr_t arg) {
  TAVD_ASSERT(fd >= 0 && fd < kTavdMaxFds, fd, kTavdMaxFds, "add_write_select");
  if (FD_ISSET(fd, &write_select_mask)) return;
  FD_SET(fd, &write_select_mask);
  wsoc_call_tbl[fd] = {arg, callback};
  ++num_wfds;
  if (fd > highest_fd) highest_fd = fd;
  sync_epoll(fd);
}

void free_write_select(int fd) {
  if (!in_write_select(fd)) return;
  FD_CLR(fd, &write_select_mask);
  wsoc_call_tbl[fd] = {static_cast<std::uintptr_t>(fd), null_func};
  --num_wfds;
  sync_epoll(fd);
}

void dispatch_wait_start() {
  if (g_epoll_started) return;
  g_epoll_started = true;
  g_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (g_epoll < 0) {
    tavd_trace(TRC_INIT, 0, 5, "main: no epoll set (errno %d): select\n", errno);
    return;
  }
  if (g_epoll >= kTavdMaxFds) {
    // Its number is out of the tables' range: nothing may be registered under it.
    stop_epoll();
    return;
  }
  for (int fd = 0; fd < kTavdMaxFds && g_epoll >= 0; ++fd) {
    g_watched[fd] = 0;
    sync_epoll(fd);
  }
}

std::int64_t dispatch_clock_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void dispatch_spin_before_wait(std::uint32_t us) { g_spin_us = std::max(g_spin_us, us); }

void dispatch_due_now(dispatch_due* d, std::uint32_t us) {
  if (!d->since_ns) d->since_ns = dispatch_clock_ns();
  if (d->fast) dispatch_spin_before_wait(us);
}

void dispatch_due_came(dispatch_due* d, std::uint32_t us) {
  if (!d->since_ns) return;
  const bool fast = dispatch_clock_ns() - d->since_ns <= std::int64_t{us} * 1000;
  d->since_ns = 0;
  constexpr std::uint8_t kKept = 4;
  if (!fast) d->fast = 0;
  else if (d->fast < kKept) ++d->fast;
}

int dispatch_wait(fd_set* ready_read, fd_set* ready_write, bool use_write, const sigset_t* mask) {
  if (g_epoll < 0) {
    *ready_read = read_select_mask;
    *ready_write = write_select_mask;
    return ::pselect(highest_fd + 1, ready_read, use_write ? ready_write : nullptr, nullptr, nullptr, mask);
  }
  epoll_event ev[kTavdMaxFds];
  int n = g_spin_us ? spin_for_ready(ev) : 0;
  if (n == 0) n = ::epoll_pwait(g_epoll, ev, kTavdMaxFds, -1, mask);
  if (n < 0) return -1;
  FD_ZERO(ready_read);
  FD_ZERO(ready_write);
  int ready = 0;
  for (int i = 0; i < n; ++i) {
    int fd = ev[i].data.fd;
    if (fd < 0 || fd >= kTavdMaxFds) continue;
    if ((ev[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && FD_ISSET(fd, &read_select_mask) && !FD_ISSET(fd, ready_read)) {
      FD_SET(fd, ready_read);
      ++ready;
    }
    if (use_write && (ev[i].events & (EPOLLOUT | EPOLLERR)) && FD_ISSET(fd, &write_select_mask) &&
        !FD_ISSET(fd, ready_write)) {
      FD_SET(fd, ready_write);
      ++ready;
    }
  }
  return ready;
}
