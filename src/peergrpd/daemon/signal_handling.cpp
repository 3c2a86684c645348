/*
 * Splits signal work in two: handlers record arrivals in lock-free atomics and send a byte into a
 * socket pair, and the dispatch thread later turns those records into trace lines or a process
 * exit. The byte makes the pair's other end readable, which brings the dispatch loop to
 * SignalWakeup and from there to ServePendingSignals; the stop condition calls the same function,
 * so a lost byte only delays the work. A stop, once noted, stays noted until the process ends. The
 * wake-up pair has to exist before a handler can wake the loop.
 */
#include "peergrpd/daemon/signal_handling.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "peergrpd/daemon/daemon_exit.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/daemon/mark_file.h"
#include "peergrpd/daemon/opctl_socket.h"
#include "peergrpd/runtime/cohort_tsocket.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// The handled-signal table has one entry more than this, so index 64 is still in bounds; it holds
// the -1 end mark, which equals no signal number and therefore installs nothing.
constexpr int kSignalTableSize = 64;

// Indexed by signal number: the number for a handled signal, else 0; -1 ends it.
const int kHandledSignals[kSignalTableSize + 1] = {
    0, 0, SIGINT, 0, 0, 0, 0, 0, 0, 0, SIGUSR1, 0, SIGUSR2, SIGPIPE, 0, SIGTERM, 0, SIGCHLD, 0, 0,
    0, 0, 0,      0, 0, 0, 0, 0, 0, 0, 0,       0, 0, 0,       0,       0, 0,       0, 0,       0,
    0, 0, 0,      0, 0, 0, 0, 0, 0, 0, 0,       0, 0, 0,       0,       0, 0,       0, 0,       0,
    0, 0, 0,      0, -1};

const int kFullDumpSignals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, -1};

// Indexed by signal number in Linux order (7 is SIGBUS, 10 is SIGUSR1), so entries must not be
// moved. The last index is 30, the upper bound that SignalName tests.
const char* const kNames[] = {
    "SIG_NONEXIST", "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT",
    "SIGBUS",       "SIGFPE",  "SIGKILL",   "SIGUSR1", "SIGSEGV",   "SIGUSR2", "SIGPIPE",
    "SIGALRM",      "SIGTERM", "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",
    "SIGTTIN",      "SIGTTOU", "SIGURG",    "SIGXCPU", "SIGXFSZ",   "SIGVTALRM", "SIGPROF",
    "SIGWINCH",     "SIGIO",   "SIGPWR"};

// What the handler leaves for the dispatch thread.
enum PendingStop : int { kNoStop = 0, kStopByInt = 1, kStopByTerm = 2, kStopCancel = 3 };
std::atomic<int> gPendingStop{kNoStop};
// Bit n stands for signal n, so SIGUSR1 (10) sets 1u << 10. The bit says that there is something
// to trace; the counter array says how many times.
std::atomic<unsigned> gPendingIgnored{0};
// Arrivals of each ignored signal since the loop last served them: each one
// is written, however many came before the loop got to them.
std::atomic<unsigned> gIgnoredArrivals[32];
// Write end of the wake-up pair; -1 until InstallSignalWakeup succeeds, and wake() then sends
// nothing.
std::atomic<int> gWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free,
              "signal handlers need lock-free atomics");

void wake() {
  int fd = gWakeFd.load();
  if (fd >= 0) {
    char byte = 1;
    // A full pipe already holds a wake-up: losing this byte loses nothing.
    ssize_t ignored = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
  }
}

// The first stop wins: the exchange succeeds only from kNoStop, so a SIGINT after a SIGTERM leaves
// kStopByTerm in place and the daemon still stops as normal, not forced.
void noteStop(int kind) {
  int expected = kNoStop;
  gPendingStop.compare_exchange_strong(expected, kind);
}

// The read end of the wake-up pair, served by the dispatch loop.
class SignalWakeup : public CohortTSocket {
 public:
  explicit SignalWakeup(int fd) : CohortTSocket(fd) {}
  void HandleInput() override {
    char buf[64];
    // The bytes are drained before the signals are served. A signal that arrives after the drain
    // leaves a new byte and wakes the loop again; in the opposite order its byte could be
    // swallowed with its work undone.
    while (::recv(socketFd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    ServePendingSignals();
  }
  TraceStream& WriteData(TraceStream& ts) override {
    return ts << "SignalWakeup[socketFd: " << socketFd << "]";
  }
};

void install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  int rc = ::sigaction(sig, nullptr, &sa);
  if (rc == 0) {
    sa.sa_handler = handler;
    // With SA_RESETHAND the second arrival would meet the default action, and SA_SIGINFO would
    // have the system call a three-argument handler where this one takes a single int.
    sa.sa_flags &= ~(SA_RESETHAND | SA_SIGINFO);
    if (sig == SIGCHLD) sa.sa_flags |= SA_NOCLDSTOP;
    rc = ::sigaction(sig, &sa, nullptr);
  }
  if (rc != 0)
    GS_TRACE(TRACE_WARNING) << "ERROR: [" << rc << "] setting signal handling for signal ["
                            << SignalName(sig) << " (" << sig << ")]" << endl;
}

void setDefault(int sig) {
  struct sigaction sa {};
  int rc = ::sigaction(sig, nullptr, &sa);
  if (rc == 0) {
    sa.sa_handler = SIG_DFL;
    sa.sa_flags &= ~SA_SIGINFO;
    rc = ::sigaction(sig, &sa, nullptr);
  }
  if (rc != 0)
    GS_TRACE(TRACE_WARNING) << "ERROR: [" << rc << "] setting signal handling for signal ["
                            << SignalName(sig) << " (" << sig << ")]" << endl;
}

// Runs on the dispatch thread, where tracing and exit handlers may be used. Cancel leaves directly
// through std::exit; the two other kinds go through exitTheDaemon. In both paths the stop state is
// recorded and the mark file written before the exit begins.
[[noreturn]] void carryOutStop(int kind) {
  TraceBlock block(TraceLevel(TRACE_BLOCK), "handle_signals");
  if (kind == kStopCancel) {
    if (!OPCTLSocket::ExitGracefully)
      GS_TRACE(TRACE_WARNING) << TraceLabel(GS_STOP_ST)
                              << "Exiting for STOP CANCEL request from the OPCTL." << endl;
    OPCTLSocket::stopRequested = OPCTLSocket::cancelStopRequested;
    Make_MarkFile_To_Die();
    std::exit(kExitOnOPCTLStopCancel);
  }
  // Only SIGINT is forced; the one kind left at this point is SIGTERM.
  bool forced = kind == kStopByInt;
  const DaemonLayerHooks& h = GetDaemonLayerHooks();
  bool waiting = h.waitingForPulsar && h.waitingForPulsar();
  GS_TRACE(TRACE_WARNING) << TraceLabel(TraceLabel::kNoLabel)
                          << (forced ? "Got a signal SIGINT; " : "Got a signal SIGTERM; ") << endl;
  const char* msg = waiting ? "Not yet connected to pulsar. Exit immediately."
                    : forced ? "Converted to forced stop"
                             : "Converted to normal stop";
  OPCTLSocket::StopByOtherSignal(
      forced ? OPCTLSocket::forceStopRequested : OPCTLSocket::voluntaryStopRequested,
      forced ? "SIGINT" : "SIGTERM", msg);
  Make_MarkFile_To_Die();
  exitTheDaemon(kExitOnGotFatalSignal);
}

}  // namespace

const char* SignalName(int sig) {
  if (sig >= 1 && sig <= 30) return kNames[sig];
  return kNames[0];
}

void handle_signals(int sig) {
  // The send in wake() can change errno, and the interrupted code may be about to read it, so it
  // is put back before returning.
  int saved = errno;
  switch (sig) {
    case SIGINT: noteStop(kStopByInt); break;
    case SIGTERM: noteStop(kStopByTerm); break;
    case SIGCHLD: DispatchControl::SigChildArrived(); break;
    default:
      if (sig > 0 && sig < 32) {
        // The count is raised before the bit is set, so a loop that sees the bit also finds the
        // arrival. The other way round, it could take the bit, read a count of 0 and leave this
        // arrival unwritten until the next one.
        gIgnoredArrivals[sig].fetch_add(1);
        gPendingIgnored.fetch_or(1u << sig);
      }
      break;
  }
  wake();
  errno = saved;
}

void NoteCancelStopSignal(int) {
  int saved = errno;
  noteStop(kStopCancel);
  wake();
  errno = saved;
}

bool StopSignalPending() { return gPendingStop.load() != kNoStop; }

void InstallSignalWakeup() {
  if (gWakeFd.load() >= 0) return;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    int err = errno;
    GS_TRACE(TRACE_ERROR) << "Cannot make the signal wake-up pair: error [" << err
                          << "]; signals are served when the loop next wakes." << endl;
    return;
  }
  auto* reader = new SignalWakeup(pair[0]);
  if (!reader->IsServed()) {
    delete reader;
    ::close(pair[0]);
    ::close(pair[1]);
    return;
  }
  // Published last, once the reader is known to be served, so that no handler writes to a pair
  // nobody reads.
  gWakeFd = pair[1];
}

void ServePendingSignals() {
  static bool serving = false;
  // Carrying out a stop can lead back here through the stop condition; without this guard the same
  // stop would be started again inside itself.
  if (serving) return;
  if (gPendingIgnored.load() == 0 && gPendingStop.load() == kNoStop) return;
  serving = true;
  // The wait a signal ended did not update the loop's time.
  DispatchControl::SetGlobalTime();
  // Taking the bits first loses nothing: a signal landing before its counter is emptied is traced
  // now, and its bit merely causes a later pass that finds 0. Three SIGUSR1 before one pass give
  // bit 10, a count of 3 and three lines.
  unsigned ignored = gPendingIgnored.exchange(0);
  for (int sig = 1; sig < 32; ++sig) {
    if (!(ignored & (1u << sig))) continue;
    for (unsigned n = gIgnoredArrivals[sig].exchange(0); n > 0; --n) {
      TraceBlock block(TraceLevel(TRACE_BLOCK), "handle_signals");
      GS_TRACE(TRACE_WARNING) << TraceLabel(TraceLabel::kNoLabel) << "Received signal ["
                              << SignalName(sig) << " (" << sig << ")], but ignored." << endl;
    }
  }
  // Read after the ignored signals are traced, because carryOutStop does not return. The value is
  // not cleared, so StopSignalPending() stays true throughout the exit.
  int stop = gPendingStop.load();
  if (stop != kNoStop) carryOutStop(stop);
  serving = false;
}

void set_handled_signals(int which, void (*handler)(int)) {
  if (which < 0 || which > kSignalTableSize) {
    GS_TRACE(TRACE_FYI) << "In set_handled_signals and given bad value [" << which << "]" << endl;
    return;
  }
  if (which > 0) {
    if (kHandledSignals[which] == which) install(which, handler);
  } else {
    for (int s = 1; s < kSignalTableSize; ++s)
      if (kHandledSignals[s] == s) install(s, handler);
  }
  peergrp_clear_ffdc_if_exist();
}

void set_fulldump_signals(int which) {
  if (which < 0 || which > kSignalTableSize) {
    GS_TRACE(TRACE_FYI) << "In set_handled_signals and given bad value [" << which << "]" << endl;
    return;
  }
  if (which > 0) {
    // Unlike set_handled_signals, a single number is not checked against the table: whichever
    // signal is named gets its default action.
    setDefault(which);
  } else {
    for (int i = 0; kFullDumpSignals[i] != -1; ++i) setDefault(kFullDumpSignals[i]);
  }
  peergrp_clear_ffdc_if_exist();
}
