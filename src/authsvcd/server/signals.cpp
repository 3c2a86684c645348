/*
 * Turns process signals into work done in ordinary thread context, in two stages. Asynchronous
 * handlers do little beyond forwarding SIGTERM and SIGHUP with pthread_kill as user signals. A
 * dedicated thread collects the blocked user signals and looks up their action in a table.
 * Forwarding needs sig_thread to be ACTIVE; a SIGTERM or SIGHUP handled before that has no further
 * effect.
 */
#include "authsvcd/server/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/base/cas_thread.h"
#include "authsvcd/base/threads.h"
#include "authsvcd/log/errlog.h"
#include "authsvcd/log/trace.h"
#include "authsvcd/server/seeding.h"
#include "authsvcd/server/stop.h"
#include "proto/cas/cas_messages.h"

using namespace cas;

namespace {

// One row per signal the signal thread waits for. A null action means the signal is consumed and
// ignored, as with SIGPIPE.
struct UserSignal {
  int signal;
  void (*action)(int);
};
const UserSignal usr_block_signals[5] = {
    {SIGINT, nullptr}, {SIGPIPE, nullptr}, {SIGCONT, nullptr}, {SIGUSR1, cas__server_cleanup}, {SIGUSR2, cas__refresh_handler},
};
const int sys_signals[4] = {SIGHUP, SIGSEGV, SIGTRAP, SIGTERM};
// The signals the daemon library sets to be ignored when it initialises.
const int dae_init_ign_signals[6] = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

void sys_sig_handler(int signal);

// Async-signal-safe: only sigaction calls.
int install_sys_handlers(const char **failed) {
  for (int sig : sys_signals) {
    struct sigaction sa {};
    if (sigemptyset(&sa.sa_mask) != 0) {
      *failed = "sigemtpyset";
      return -1;
    }
    // The action falls back to the default on delivery. SIGTERM is not re-armed, so a second one
    // ends the process even if the orderly stop is still running.
    sa.sa_flags = SA_RESETHAND;
    sa.sa_handler = sys_sig_handler;
    if (sigaction(sig, &sa, nullptr) != 0) {
      *failed = "sigaction";
      return -1;
    }
  }
  return 0;
}

void sys_sig_handler(int signal) {
  // The interrupted code may be about to read errno, which the calls below can change.
  const int saved = errno;
  const char *failed = nullptr;
  switch (signal) {
    case SIGHUP:
      install_sys_handlers(&failed);  // the delivery has reset them
      if (sig_thread.state == ACTIVE) pthread_kill(sig_thread.tid, SIGUSR2);
      break;
    case SIGTERM:
      if (sig_thread.state == ACTIVE) pthread_kill(sig_thread.tid, SIGUSR1);
      break;
    default:  // SIGSEGV, SIGTRAP: the reset action ends the process
      // The signal is blocked while its own handler runs, so the raised one stays pending and
      // takes the default action when the handler returns.
      raise(signal);
      break;
  }
  errno = saved;
}

void user_set(sigset_t *set) {
  sigemptyset(set);
  for (const UserSignal &u : usr_block_signals) sigaddset(set, u.signal);
}

void cas__reset_daeinit_sigactions(const UserSignal *table, int count) {
  if (bootstrap) return;
  for (int i = 0; i < count; i++) {
    if (table[i].action == nullptr) continue;
    for (int ign : dae_init_ign_signals) {
      if (ign != table[i].signal) continue;
      struct sigaction sa {};
      sa.sa_handler = SIG_DFL;
      sigemptyset(&sa.sa_mask);
      sigaction(ign, &sa, nullptr);
    }
  }
}

}  // namespace

void cas__block_usr_signals() {
  sigset_t set;
  user_set(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int cas__setup_sys_signals() {
  const char *failed = nullptr;
  if (install_sys_handlers(&failed) != 0) {
    FEB(ERRID_CASD_INT_ER_full, failed, errno, "cas__setup_sys_signals");
    return fail_logged(103, kMsgThread, failed, errno);
  }
  return 0;
}

void cas__usr_sig_handler(int signal) {
  for (const UserSignal &u : usr_block_signals) {
    if (u.signal != signal) continue;
    if (u.action != nullptr) {
      if (info_on()) tracef(kTraceInfo, "signal %d received", signal);
      u.action(signal);
    }
    return;
  }
  if (unexpected_on()) tracef(kTraceErrors, "unexpected signal %d", signal);
}

void *cas__usr_sig_handler_routine(void *) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGHUP);
  // The thread was created with these two blocked; unblocking them lets it run their handlers as
  // well.
  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  sigset_t set;
  user_set(&set);
  for (;;) {
    siginfo_t info{};
    int sig = sigwaitinfo(&set, &info);
    // A handler that runs on this thread interrupts the wait, which then returns -1. The loop
    // waits again and picks up the user signal the handler has just sent.
    if (sig > 0) cas__usr_sig_handler(sig);
  }
  return nullptr;
}

int cas__setup_usr_signals() {
  cas__reset_daeinit_sigactions(usr_block_signals, 5);
  sigset_t set, term;
  user_set(&set);
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGHUP);
  sigset_t all = set;
  sigaddset(&all, SIGTERM);
  sigaddset(&all, SIGHUP);
  // Blocked before the thread is created, because it inherits this mask and sigwaitinfo needs its
  // signals blocked from the start.
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  pthread_t tid;
  int rc = start_detached(cas__usr_sig_handler_routine, nullptr, &tid);
  if (rc != 0) {
    FEB(ERRID_KZS_THRD_ER, "pthread_create", rc, "cas__setup_usr_signals");
    sig_thread.state = KILLED;
    // With no thread to collect them, user signals left blocked would stay pending for good.
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    return fail_logged(103, kMsgThread, "pthread_create", rc);
  }
  sig_thread.tid = tid;
  sig_thread.state = ACTIVE;
  // Only SIGTERM and SIGHUP are reopened here; the user signals stay blocked so that they reach
  // the signal thread.
  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  return 0;
}
