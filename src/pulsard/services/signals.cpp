#include "pulsard/services/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/services/thread_table.h"

namespace {

int g_class[65];
sigset_t g_masks[6];
std::mutex g_sig_lock;
sigset_t g_recorded;  // signals recorded since the last look
std::atomic<bool> g_i_got_signals{false};
std::atomic<bool> g_refresh{false};
std::function<void()> g_wake;
std::function<void(int)> g_last_resort;
int g_exit_grace_ms = 20000;

sigset_t waited_set() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&s, sig);
  return s;
}

// Fault handler: only async-signal-safe calls; keeps the process for a debugger.
void sig_sync_dump_handler(int sig) {
  int type = -1;
  // The thread table takes a lock; a fault inside it would wait here, which is no worse
  // than the sleep below.
  (void)pulsar_ttab_get_info(pthread_self(), &type, nullptr, nullptr);
  const char* kind = pulsar_ttab_get_thread_name(type);
  const unsigned long tid = static_cast<unsigned long>(pthread_self());
  const int pid = static_cast<int>(::getpid());
  int fd = ::open("PULSAR_signal", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "PULSAR %s thread %lu (PID=%d) got a signal %d.\n", kind, tid, pid, sig);
    if (n > 0) (void)!::write(fd, line, static_cast<std::size_t>(n));
    ::close(fd);
  }
  // Not from the logging thread, which may hold what the trace needs; from another
  // thread a trace that waits is no worse than the sleep below.
  if (type != kThreadPrint)
    ccst_printf("sig_sync_dump_handler",
                "PULSAR %s thread %lu (PID=%d) got a signal %d. Attach gdb to debug or killall -9 pulsard to kill "
                "PULSAR.\n",
                kind, tid, pid, sig);
  for (;;) ::sleep(1);
}

void* signal_thread(void*) {
  (void)pulsar_ttab_add(pthread_self(), kThreadSignal, nullptr, 0);
  sigset_t set = waited_set();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    {
      std::lock_guard<std::mutex> l(g_sig_lock);
      sigaddset(&g_recorded, sig);
      if (sig == SIGHUP) g_refresh.store(true);
    }
    g_i_got_signals.store(true);
    if (g_wake) g_wake();
    if (sig != SIGHUP && g_exit_grace_ms > 0) {
      // An exit signal is taken here and served by the main thread's orderly exit (its
      // adapters disabled and reported, as the daemon's exit path has it), since that
      // work cannot run in a signal handler. A signal handler would end the process
      // whatever the main thread is doing; a main thread blocked or stuck in the exit
      // would instead leave a daemon that no SIGTERM ends. So after the grace the
      // signal ends it as the handler would (last_resort, then status 1).
      std::thread([sig] {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_exit_grace_ms));
        if (g_last_resort) g_last_resort(sig);
        _exit(1);
      }).detach();
    }
  }
  return nullptr;
}

}  // namespace

int signal_class(int sig) {
  if (sig < 1 || sig > 64) return 0;
  return g_class[sig];
}

void signal_init() {
  for (sigset_t& m : g_masks) sigemptyset(&m);
  for (int s = 1; s <= 64; ++s) {
    int c = 5;
    switch (s) {
      case SIGCHLD: case SIGCONT: case SIGSYS:
        c = 0;
        break;
      case SIGKILL: case SIGSTOP:
        c = 1;
        break;
      case SIGILL: case SIGTRAP: case SIGABRT: case SIGBUS: case SIGFPE: case SIGSEGV: case SIGSTKFLT:
        c = 2;
        break;
      case SIGHUP:
        c = 3;
        break;
      case SIGINT: case SIGQUIT: case SIGTERM:
        c = 4;
        break;
      default:
        c = s >= 32 ? 0 : 5;
    }
    g_class[s] = c;
    if (s < 64) sigaddset(&g_masks[c], s);
  }
  if (std::getenv("HA_NIM_NO_CORE") != nullptr) {
    struct sigaction sa{};
    sa.sa_handler = sig_sync_dump_handler;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSTKFLT}) sigaction(s, &sa, nullptr);
  }
  std::lock_guard<std::mutex> l(g_sig_lock);
  sigemptyset(&g_recorded);
  sigset_t all;
  sigemptyset(&all);
  pthread_sigmask(SIG_SETMASK, &all, nullptr);
  sigset_t blocked = waited_set();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

SignalThreadStart start_signal_thread(std::function<void()> wake, std::function<void(int)> last_resort,
                                      int exit_grace_ms) {
  g_wake = std::move(wake);
  g_last_resort = std::move(last_resort);
  g_exit_grace_ms = exit_grace_ms;
  pthread_t tid;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return SignalThreadStart::kAttributes;
  int rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  if (rc != 0)
    pulsar_imsg(739, pulsar_log_ctx().progname.c_str(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                "pthread_attr_setscope", static_cast<long>(rc), static_cast<long>(rc));
  // The thread only waits for signals and wakes the main loop; the last-resort exit
  // runs on a thread of its own.
  (void)pthread_attr_setstacksize(&attr, 32 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  rc = pthread_create(&tid, &attr, signal_thread, nullptr);
  pthread_attr_destroy(&attr);
  return rc == 0 ? SignalThreadStart::kStarted : SignalThreadStart::kCreate;
}

int handle_caught_signals() {
  if (!g_i_got_signals.load()) return -1;
  sigset_t got;
  {
    std::lock_guard<std::mutex> l(g_sig_lock);
    g_i_got_signals.store(false);
    got = g_recorded;
    sigemptyset(&g_recorded);
  }
  int exit_sig = 0;
  for (int s = 1; s < 64; ++s) {
    if (!sigismember(&got, s)) continue;
    int c = g_class[s];
    if (c == 4 || c == 5)
      pulsar_imsg(737, pulsar_log_ctx().progname.c_str(), log_current_offset(), s);
    if (c == 4) exit_sig = s;
  }
  return exit_sig;
}

bool take_refresh_request() { return g_refresh.exchange(false); }

void thread_set_defl_mask() {
  sigset_t all;
  sigemptyset(&all);
  pthread_sigmask(SIG_SETMASK, &all, nullptr);
  sigset_t blocked = waited_set();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}
