#include "tavd/base/tavd_exit.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <initializer_list>

bool core_signals_set = false;

namespace {

// The resources 0 to 10: CPU time, file size, data, stack, core file size,
// resident set, processes, open files, locked memory, address space, locks.
constexpr int kRaisedLimits = 11;
static_assert(RLIMIT_CPU == 0 && RLIMIT_CORE == 4 && RLIMIT_LOCKS == 10);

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
  for (int r = 0; r < kRaisedLimits; ++r) {
    const rlimit want{RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(static_cast<__rlimit_resource_t>(r), &want);  // a failure leaves the limit as it was
  }
}
