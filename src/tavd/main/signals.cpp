// Signal delivery: each handler records its signal and, for the first one
// not yet counted down by the loop, writes one word to a pipe the loop
// serves, so a signal that arrives between unblocking and select() ends the
// wait at once. The signals are blocked everywhere but around select().
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tavd/base/tavd_exit.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/signal_flags.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/main/main_loop.h"

sigset_t signal_mask;

namespace {

int dsig_pfds[2] = {-1, -1};

void note_signal(volatile std::sig_atomic_t& flag) {
  int saved = errno;
  std::uint32_t n = signal_count.fetch_add(1) + 1;
  flag = 1;
  if (signal_caught_count.fetch_add(1) == 0) {
    // One word per wake-up; the pipe never holds more than a few. A handler
    // cannot write the assertion's error-log entry (nothing it calls is safe
    // in a signal handler), so a failed write ends the daemon at once.
    if (::write(dsig_pfds[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) ::_exit(1);
  }
  errno = saved;
}

void catch_alrm(int) { note_signal(caught_alrm); }
void catch_term(int) { note_signal(caught_term); }
void catch_chld(int) { note_signal(caught_chld); }

void dsig_read(std::uintptr_t) {
  if (signal_caught_count.fetch_sub(1) > 1) return;  // more to count: the pipe stays readable
  char buf[256];
  int words = 0;
  for (;;) {
    ssize_t n = ::read(dsig_pfds[0], buf, sizeof buf);
    if (n > 0) {
      words += static_cast<int>(n / 4);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    log_assert(TAVD_HERE, static_cast<long>(n), errno, "read");
  }
  tavd_trace(TRC_INIT, 3, 3, "main: signal pipe drained, %d words\n", words);
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_mask = signal_mask;
  sa.sa_flags = flags;
  if (::sigaction(sig, &sa, nullptr) != 0) {
    log_syscall_err(TAVD_HERE, "sigaction", errno);
    tavd_exit(1);
  }
}

}  // namespace

void init_signals() {
  if (::pipe2(dsig_pfds, O_CLOEXEC) != 0) {
    log_syscall_err(TAVD_HERE, "pipe", errno);
    tavd_exit(1);
  }
  TAVD_ASSERT(dsig_pfds[0] < kTavdMaxFds, dsig_pfds[0], kTavdMaxFds, "signal pipe");
  if (::fcntl(dsig_pfds[0], F_SETFL, ::fcntl(dsig_pfds[0], F_GETFL) | O_NONBLOCK) != 0) {
    log_syscall_err(TAVD_HERE, "fcntl", errno);
    tavd_exit(1);
  }
  add_read_select(dsig_pfds[0], dsig_read, 0);

  sigemptyset(&signal_mask);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  if (::sigaction(SIGPIPE, &ign, nullptr) != 0) {
    log_syscall_err(TAVD_HERE, "sigaction", errno);
    tavd_exit(1);
  }
  sigaddset(&signal_mask, SIGALRM);
  sigaddset(&signal_mask, SIGTERM);
  sigaddset(&signal_mask, SIGCHLD);
  install(SIGALRM, catch_alrm, SA_RESTART);
  install(SIGTERM, catch_term, SA_RESTART);
  install(SIGCHLD, catch_chld, SA_RESTART | SA_NOCLDSTOP);
  int rc = ::pthread_sigmask(SIG_SETMASK, &signal_mask, nullptr);
  if (rc != 0) {
    log_syscall_err(TAVD_HERE, "pthread_sigmask", rc);
    tavd_exit(1);
  }
}
