/*
 * Holds a fixed table of cleanup records that a signal handler can walk without locks. The first
 * fatal signal kills and unnames what the records of this process list, then the signal is raised
 * again under its earlier action. Registration claims an empty slot atomically; removal empties it
 * and waits for handlers still reading.
 */
#include "cluster/fatal_signal_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "cluster/netns_cleanup.h"

namespace cluster {
namespace {

constexpr int kSlots = 32;
std::atomic<FatalCleanupRecord*> g_records[kSlots];
std::atomic<int> g_busy[kSlots];  // handlers currently reading a slot
std::atomic<bool> g_cleaning{false};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                            SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[NSIG];

void say(const char* text) {
  ssize_t n = write(2, text, strlen(text));
  (void)n;
}

void on_fatal_signal(int sig) {
  // A second signal or thread skips the cleanup and goes straight to the earlier action.
  if (!g_cleaning.exchange(true)) {
    pid_t self = getpid();
    bool any = false;
    for (int i = 0; i < kSlots; ++i) {
      // Raised before the slot is read: a record seen here cannot be released until the count
      // falls again.
      g_busy[i].fetch_add(1);
      FatalCleanupRecord* r = g_records[i].load();
      if (r && r->owner == self) {
        any = true;
        size_t n = r->count;
        for (size_t k = 0; k < n && k < FatalCleanupRecord::kMaxNamespaces; ++k) {
          auto& e = r->entries[k];
          // Without an identity there are no processes to look for, but the name is still removed.
          if (e.ino != 0) kill_netns_processes(e.dev, e.ino, 50);
          remove_netns_name(e.path);
        }
      }
      g_busy[i].fetch_sub(1);
    }
    if (any) say("cluster harness: fatal signal, node namespaces and their processes removed\n");
  }
  sigaction(sig, &g_previous[sig], nullptr);
  raise(sig);
}

void install_handlers() {
  for (int sig : kSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    // Only signals that would kill the process: a test that ignores or handles
    // one means to survive it, and keeps its own disposition.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    g_previous[sig] = old;
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    // With every signal blocked during the handler, the raised one is delivered after it returns.
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

void register_fatal_cleanup(FatalCleanupRecord* record) {
  static std::once_flag once;
  std::call_once(once, install_handlers);
  for (int i = 0; i < kSlots; ++i) {
    FatalCleanupRecord* expected = nullptr;
    if (g_records[i].compare_exchange_strong(expected, record)) return;
  }
  // More live harnesses than slots: the extra ones rely on the stale sweep.
}

void unregister_fatal_cleanup(FatalCleanupRecord* record) {
  for (int i = 0; i < kSlots; ++i) {
    FatalCleanupRecord* expected = record;
    if (g_records[i].compare_exchange_strong(expected, nullptr)) {
      while (g_busy[i].load() != 0) usleep(1000);
      return;
    }
  }
}

}  // namespace cluster
