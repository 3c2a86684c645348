#include "tavd/base/tavd_exit.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <initializer_list>

bool core_signals_set = false;

namespace {

bool g_limit_saved = false;
rlimit g_core_limit{};

}  // namespace

void tavd_exit(int status) {
  if (status == 0 || !core_signals_set) std::exit(status);
  std::abort();
}

void set_core_signals() {
  for (int sig : {SIGABRT, SIGFPE, SIGBUS, SIGSEGV}) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int b : {SIGABRT, SIGFPE, SIGBUS, SIGSEGV}) sigaddset(&sa.sa_mask, b);
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
  }
  core_signals_set = true;
  if (getrlimit(RLIMIT_CORE, &g_core_limit) == 0) {
    g_limit_saved = true;
    rlimit want = g_core_limit;
    want.rlim_cur = want.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_CORE, &want) != 0) {
      // Without the privilege to raise the hard limit, the soft one up to it.
      want = g_core_limit;
      want.rlim_cur = want.rlim_max;
      setrlimit(RLIMIT_CORE, &want);
    }
  }
}

void tavd_restore_child_limits() {
  if (g_limit_saved) setrlimit(RLIMIT_CORE, &g_core_limit);
}
