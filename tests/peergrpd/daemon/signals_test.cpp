// Guards the signal set-up: which signals get the handler and with which
// flags, bad numbers only traced, the fault signals' default action, and that
// the handler only notes a signal, leaving the trace lines (and for SIGTERM
// the died mark and exit code 9) to the dispatch loop, which serves no
// further descriptor or job once SIGTERM came.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "peergrpd/daemon/mark_file.h"
#include "peergrpd/daemon/runtime_wiring.h"
#include "peergrpd/daemon/signal_handling.h"
#include "peergrpd/runtime/cohort_tsocket.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/exit_codes.h"
#include "runtime_test_support.h"

namespace {

void otherHandler(int) {}

struct sigaction actionOf(int sig) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa;
}

TEST(SignalNames, Table) {
  EXPECT_STREQ(SignalName(0), "SIG_NONEXIST");
  EXPECT_STREQ(SignalName(1), "SIGHUP");
  EXPECT_STREQ(SignalName(13), "SIGPIPE");
  EXPECT_STREQ(SignalName(17), "SIGCHLD");
  EXPECT_STREQ(SignalName(30), "SIGPWR");
  EXPECT_STREQ(SignalName(31), "SIG_NONEXIST");
  EXPECT_STREQ(SignalName(64), "SIG_NONEXIST");
  EXPECT_STREQ(SignalName(-2), "SIG_NONEXIST");
}

TEST(SignalSetUp, HandledSignalsFlagsAndBadNumbers) {
  rt_test::LogDir logs;
  // Flags from before stay, the one-shot flag goes; SIGCHLD ignores stops.
  struct sigaction before {};
  before.sa_handler = otherHandler;
  before.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaddset(&before.sa_mask, SIGUSR2);
  ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);
  ASSERT_EQ(::sigaction(SIGTERM, &before, nullptr), 0);
  ASSERT_EQ(::sigaction(SIGHUP, &before, nullptr), 0);

  set_handled_signals(SIGCHLD, handle_signals);
  set_handled_signals(SIGTERM, handle_signals);
  set_handled_signals(SIGHUP, handle_signals);
  set_handled_signals(65, handle_signals);
  set_handled_signals(-1, handle_signals);

  struct sigaction chld = actionOf(SIGCHLD), term = actionOf(SIGTERM), hup = actionOf(SIGHUP);
  EXPECT_EQ(chld.sa_handler, handle_signals);
  EXPECT_TRUE(chld.sa_flags & SA_RESTART);
  EXPECT_TRUE(chld.sa_flags & SA_NOCLDSTOP);
  EXPECT_FALSE(chld.sa_flags & SA_RESETHAND);
  EXPECT_TRUE(sigismember(&chld.sa_mask, SIGUSR2));
  EXPECT_EQ(term.sa_handler, handle_signals);
  EXPECT_FALSE(term.sa_flags & SA_NOCLDSTOP);
  EXPECT_EQ(hup.sa_handler, otherHandler) << "SIGHUP is not one of the handled signals";
  std::string text = logs.ShortText();
  EXPECT_NE(text.find("In set_handled_signals and given bad value [65]"), std::string::npos) << text;
  EXPECT_NE(text.find("In set_handled_signals and given bad value [-1]"), std::string::npos) << text;

  set_handled_signals(0, handle_signals);
  for (int sig : {SIGINT, SIGUSR1, SIGUSR2, SIGPIPE}) EXPECT_EQ(actionOf(sig).sa_handler, handle_signals) << sig;

  ASSERT_EQ(::sigaction(SIGSEGV, &before, nullptr), 0);
  set_fulldump_signals(0);
  for (int sig : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV})
    EXPECT_EQ(actionOf(sig).sa_handler, SIG_DFL) << SignalName(sig) << " would not dump core";
}

TEST(SignalWork, IgnoredSignalsAreTracedByTheLoopNotTheHandler) {
  rt_test::LogDir logs;
  rt_test::EnsureDispatcher();
  InstallSignalWakeup();
  set_handled_signals(0, handle_signals);
  // Three arrivals before the loop serves them are three lines.
  for (int i = 0; i < 3; ++i) ::raise(SIGUSR1);
  ::raise(SIGPIPE);
  EXPECT_EQ(logs.ShortText().find("but ignored"), std::string::npos)
      << "the handler itself wrote to the log";
  // The wake-up descriptor makes the loop's wait end at once.
  DispatchControl::gDispatchControl->RunOnePass(5);
  std::string text = logs.ShortText();
  int usr1 = 0;
  for (std::size_t at = text.find("Received signal [SIGUSR1 (10)], but ignored."); at != std::string::npos;
       at = text.find("Received signal [SIGUSR1 (10)], but ignored.", at + 1))
    ++usr1;
  EXPECT_EQ(usr1, 3) << text;
  EXPECT_NE(text.find("Received signal [SIGPIPE (13)], but ignored."), std::string::npos) << text;
  EXPECT_FALSE(StopSignalPending());
}

TEST(SignalWork, TermEndsTheDaemonFromTheLoopWithCodeNine) {
  rt_test::TempDir dir;
  rt_test::LogDir logs;
  ::setenv("COHORTD_MARKFILE", dir.file("mark").c_str(), 1);
  int st = rt_test::RunInChild([] {
    ResetMarkFileForTests();
    InstallDaemonRuntimeHooks();
    rt_test::EnsureDispatcher();
    InstallSignalWakeup();
    set_handled_signals(0, handle_signals);
    ::raise(SIGTERM);
    if (!StopSignalPending()) return 50;
    // Bounded: the first pass must end the process.
    for (int i = 0; i < 3; ++i) DispatchControl::gDispatchControl->RunOnePass(5);
    return 51;
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), kExitOnGotFatalSignal) << "SIGTERM must end the daemon with 9";
  std::string text = logs.ShortText();
  EXPECT_NE(text.find("Got a signal SIGTERM; "), std::string::npos) << text;
  EXPECT_NE(text.find("Received signal[SIGTERM]. Converted to normal stop"), std::string::npos) << text;
  EXPECT_NE(text.find("PEERGRP daemon exits with code=9"), std::string::npos) << text;
  EXPECT_EQ(rt_test::ReadFile(dir.file("mark")).substr(0, 4), "3 2 ") << "no died mark";
}

// Whichever handler or job comes first raises SIGTERM; the one after it
// would end the process with its own code.
bool gTermRaised = false;
void termOrSay(int code) {
  if (gTermRaised) ::_exit(code);
  gTermRaised = true;
  ::raise(SIGTERM);
}

class TermOnInput : public CohortTSocket {
 public:
  explicit TermOnInput(int fd) : CohortTSocket(fd) {}
  void HandleInput() override { termOrSay(53); }
};

class TermJob : public DelayedJob {
 public:
  TermJob() : DelayedJob("TermJob", 0, 0, 0) {}
  void main() override { termOrSay(54); }
};

TEST(SignalWork, NothingMoreIsServedAfterASigterm) {
  // Two readable descriptors in one pass, then two due jobs: the stop follows
  // the handler or job during which the signal came, before the next one.
  for (bool jobs : {false, true}) {
    rt_test::TempDir dir;
    rt_test::LogDir logs;
    ::setenv("COHORTD_MARKFILE", dir.file("mark").c_str(), 1);
    int st = rt_test::RunInChild([jobs] {
      ResetMarkFileForTests();
      InstallDaemonRuntimeHooks();
      rt_test::EnsureDispatcher();
      InstallSignalWakeup();
      set_handled_signals(0, handle_signals);
      int a[2], b[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, a) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, b) != 0)
        return 50;
      if (jobs) {
        DispatchControl::SetGlobalTime();
        new TermJob();
        new TermJob();
        DelayedJob::dispatchAll();
      } else {
        new TermOnInput(a[0]);
        new TermOnInput(b[0]);
        if (::write(a[1], "x", 1) != 1 || ::write(b[1], "x", 1) != 1) return 51;
        DispatchControl::gDispatchControl->RunOnePass(5);
      }
      return 52;
    });
    ASSERT_TRUE(WIFEXITED(st)) << (jobs ? "jobs" : "handlers");
    EXPECT_EQ(WEXITSTATUS(st), kExitOnGotFatalSignal)
        << (jobs ? "a job" : "a handler") << " ran after the SIGTERM (or the stop never came)";
    EXPECT_NE(logs.ShortText().find("Got a signal SIGTERM; "), std::string::npos) << logs.ShortText();
    EXPECT_EQ(rt_test::ReadFile(dir.file("mark")).substr(0, 2), "3 ") << "no died mark";
  }
}

TEST(SignalWork, ControllerCancelDuringStartUpEndsWithSeven) {
  rt_test::TempDir dir;
  rt_test::LogDir logs;
  ::setenv("COHORTD_MARKFILE", dir.file("mark").c_str(), 1);
  int st = rt_test::RunInChild([] {
    ResetMarkFileForTests();
    InstallDaemonRuntimeHooks();
    // The controller's SIGTERM before the daemon's own handler is in place.
    struct sigaction sa {};
    sa.sa_handler = NoteCancelStopSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::raise(SIGTERM);
    ServePendingSignals();
    return 52;
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), kExitOnOPCTLStopCancel);
  EXPECT_NE(logs.ShortText().find("Exiting for STOP CANCEL request from the OPCTL."), std::string::npos)
      << logs.ShortText();
  EXPECT_EQ(rt_test::ReadFile(dir.file("mark")).substr(0, 2), "3 ");
}

}  // namespace
