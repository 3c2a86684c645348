#include "tavd/nodes/kleenup.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool listed(const int* list, int sig) {
  if (!list) return false;
  for (; *list; ++list)
    if (*list == sig) return true;
  return false;
}

}  // namespace

void kleenup(int first, const int* ignore, const int* keep) {
  if (first < 0) first = 0;
  // Every descriptor above the first, however high: a manager inherits nothing of ours.
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) != 0)
#endif
  {
    rlimit lim{};
    long top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? static_cast<long>(lim.rlim_cur)
                                                                                         : 65536;
    for (long fd = first; fd < top; ++fd) ::close(static_cast<int>(fd));
  }
  for (int sig = 1; sig < 64; ++sig) {
    if (sig == SIGTRAP || sig == SIGKILL || sig == SIGSTOP || listed(keep, sig)) continue;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sa.sa_handler = listed(ignore, sig) ? SIG_IGN : SIG_DFL;
    ::sigaction(sig, &sa, nullptr);  // signals the C library keeps for itself refuse: no matter
  }
}
