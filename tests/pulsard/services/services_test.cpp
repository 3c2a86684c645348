// Guards the daemon helpers: exit and refresh signals reach the main thread through
// the signal thread (never a handler doing the work), fault signals with
// HA_NIM_NO_CORE leave a report and keep the process for a debugger, stack sizes only
// shrink, the late-main-thread report starts past 8 s, the thread table and the
// message catalog's bad numbers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <cstdlib>
#include <string>
#include <thread>

#include "pulsard/log/message_catalog.h"
#include "pulsard/services/main_thread_watch.h"
#include "pulsard/services/signals.h"
#include "pulsard/services/thread_setup.h"
#include "pulsard/services/thread_table.h"
#include "hb_common/util/counting_semaphore.h"
#include "tests/pulsard/config/config_test_support.h"

namespace {

using namespace std::chrono_literals;

// The order matters: signal_init() comes before start_signal_thread(), and both come before the
// first kill(), whose signal would otherwise meet the default action of SIGHUP and end the test
// process.
TEST(PulsardSignals, ExitAndRefreshSignalsAreRecordedForTheMainThread) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  signal_init();
  // The wake callback only raises selectCounter, so each successful wait below stands for one pass
  // through the signal thread.
  ASSERT_EQ(start_signal_thread([] { selectCounter.incrementCount(); }, [](int) {}, 0), SignalThreadStart::kStarted);
  // Three results are told apart here: -1 for nothing recorded, 0 for a refresh, and the signal
  // number itself for an exit.
  EXPECT_EQ(handle_caught_signals(), -1) << "nothing recorded yet";
  ::kill(::getpid(), SIGHUP);
  ASSERT_GE(selectCounter.waitForCount({5, 0}), 1) << "the signal thread did not wake the main loop";
  // Takes the wake of SIGHUP back; left in place, it would satisfy the wait after SIGTERM even if
  // the signal thread never saw that second signal.
  selectCounter.decrementCount();
  EXPECT_EQ(handle_caught_signals(), 0) << "SIGHUP asks for a refresh, not an exit";
  // Reading the request also clears it, which the second call shows.
  EXPECT_TRUE(take_refresh_request());
  EXPECT_FALSE(take_refresh_request()) << "one refresh per SIGHUP";
  ::kill(::getpid(), SIGTERM);
  ASSERT_GE(selectCounter.waitForCount({5, 0}), 1);
  selectCounter.decrementCount();
  EXPECT_EQ(handle_caught_signals(), SIGTERM) << "the process must still be here to leave in order";
  EXPECT_NE(d.service_log().find("Caught a signal. Signal number is 15."), std::string::npos);
  // A thread started later keeps the exit signals blocked, so only the signal thread takes them.
  std::thread t([] {
    thread_set_defl_mask();
    sigset_t cur;
    // With a null new set, pthread_sigmask() changes nothing and only copies the calling thread's
    // mask into cur.
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    EXPECT_TRUE(sigismember(&cur, SIGTERM));
    EXPECT_FALSE(sigismember(&cur, SIGUSR1));
  });
  // Joined before the test ends so that the thread's expectations are counted for this test.
  t.join();
}

// The fault is raised in a forked child, because the process that takes it is meant to stay stuck.
// The parent watches the files the child writes, checks that the child still exists, and then
// kills it.
TEST(PulsardSignals, FaultWithNoCoreSettingLeavesAReportAndWaits) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The report is written to the working directory, so the child moves into the directory the
    // parent reads. It leaves with _exit() so that the test framework's exit work does not run
    // twice.
    if (::chdir(d.dir.path().c_str()) != 0) _exit(3);
    ::setenv("HA_NIM_NO_CORE", "1", 1);
    // The main thread is entered in the table before the fault; the report's "PULSAR MAIN thread"
    // depends on that entry.
    pulsar_ttab_init();
    thread_tunable_init(kThreadMain);
    signal_init();
    ::raise(SIGSEGV);
    // Reached only if raise() returns. The child would then be gone, and the WNOHANG check in the
    // parent would not give 0.
    _exit(4);
  }
  std::string report;
  // Waits for both the report file and the log line, for up to 100 rounds of 20 ms, or about 2 s,
  // since the child runs on its own schedule.
  for (int i = 0; i < 100 && (report.empty() || d.service_log().find("Attach gdb") == std::string::npos); ++i) {
    std::this_thread::sleep_for(20ms);
    report = d.dir.read("PULSAR_signal");
  }
  EXPECT_NE(d.service_log().find("got a signal 11. Attach gdb to debug or killall -9 pulsard to kill PULSAR."),
            std::string::npos)
      << "a fault outside the logging thread is traced too\n"
      << d.service_log();
  int st = 0;
  // WNOHANG gives 0 while the child is still running and its pid once it has ended.
  EXPECT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "the faulting process must stay for a debugger";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &st, 0);
  EXPECT_NE(report.find("PULSAR MAIN thread"), std::string::npos) << report;
  EXPECT_NE(report.find("got a signal 11."), std::string::npos) << report;
}

TEST(PulsardThreads, StackSizeOnlyShrinksAndTableKnowsKinds) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setstacksize(&a, 1 << 20);
  // The attribute starts at 1 << 20 = 1048576 bytes, so 32768 is a smaller size and is taken.
  set_stack_size(&a, 32768);
  std::size_t s = 0;
  pthread_attr_getstacksize(&a, &s);
  EXPECT_EQ(s, 32768u);
  // 8192 is smaller still but lies under the 16385 floor, so the call leaves the 32768 set before.
  set_stack_size(&a, 8192);
  pthread_attr_getstacksize(&a, &s);
  EXPECT_EQ(s, 32768u) << "never below 16385 bytes";
  pthread_attr_destroy(&a);

  pulsar_ttab_init();
  pthread_t tid;
  // The thread registers itself, looks itself up and removes its own entry, all before
  // pthread_join() returns, so the entry is gone when the table is used again below.
  ASSERT_TRUE(create_daemon_thread(&tid, [](void*) -> void* {
    thread_tunable_init(kThreadAccept);
    // Starts at a value that is not the expected kind, so a lookup that returned 0 without filling
    // it in would be noticed.
    int kind = -1;
    EXPECT_EQ(pulsar_ttab_get_info(pthread_self(), &kind, nullptr, nullptr), 0);
    EXPECT_EQ(kind, kThreadAccept);
    EXPECT_EQ(pulsar_ttab_del(pthread_self(), 1), 0);
    return nullptr;
  }, nullptr));
  pthread_join(tid, nullptr);
  EXPECT_STREQ(pulsar_ttab_get_thread_name(kThreadAccept), "ACCEPT");
  EXPECT_STREQ(pulsar_ttab_get_thread_name(99), "UNKNOWN");
  // The test's own thread did not register in this test. With the same second argument the accept
  // thread got 0 for its existing entry, while this one gets -1.
  EXPECT_EQ(pulsar_ttab_del(pthread_self(), 1), -1) << "an unknown thread is an error when asked";
}

TEST(PulsardWatch, LateMainThreadIsReportedOnlyPastEightSeconds) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  // Each call is measured against the time given to the call before it. The first only sets the
  // starting point, the second is 108 - 100 = 8 s later, and the third is 116.000001 - 108 =
  // 8.000001 s later. Measured from the first call, the third would read 16.000001.
  verify_main_thread_blocked({100, 0});
  verify_main_thread_blocked({108, 0});
  EXPECT_FALSE(d.has_error(122)) << "exactly 8 s is not late";
  verify_main_thread_blocked({116, 1});
  EXPECT_TRUE(d.has_error(122)) << "8.000001 s is late";
  EXPECT_NE(d.service_log().find("Late in sending Heartbeat by 8.000001 seconds."), std::string::npos);

  for (const char* v : {"YES", "yes", ""}) {
    ::setenv("HB_DEBUG_BLOCKED_DAEMON", v, 1);
    // The variable is read in this call, so it has to be repeated after every setenv(). Only the
    // exact text YES turns debugging on; the comparison is case-sensitive.
    main_thread_blocked_init_debug();
    EXPECT_EQ(is_debugging_main_thread_blocked(), std::string(v) == "YES") << v;
  }
  // A bad number yields a text that names it, not a null pointer, so a caller can still print the
  // result.
  EXPECT_NE(std::string(getmsg_pulsar_daemon(925)).find("Bad msg index(925)"), std::string::npos);
  EXPECT_NE(std::string(getmsg_pulsar_daemon_def(0)).find("Bad msg index(0)"), std::string::npos);
  EXPECT_STREQ(getmsg_pulsar_daemon(1), getmsg_pulsar_daemon_def(1));
}

// The heartbeating thread's two stops: each leaves its error-log entry and its
// message (with the resource sample's figures) before the process aborts.
TEST(PulsardWatch, RunawayStopsLeaveTheirEntryAndMessage) {
  // One way of stopping: the reason passed in, the seconds passed with it, the expected error-log
  // label and a regular expression for the message.
  struct Row {
    const char* why;
    int seconds;
    const char* label;
    const char* text;
  };
  // The millisecond and page-fault figures differ from run to run, so they are matched as [0-9]+.
  // The 240 is fixed text because it must be the value passed in; the processor message has no
  // place for seconds, so that row passes 0.
  for (Row r : {Row{"processor", 0, "TS_CPU_USE_ER",
                    "2523-252 Dudavude Rareduve is using almost all CPU cycles available \\([0-9]+ msec of CPU in the "
                    "last [0-9]+ msec\\): exiting"},
                Row{"main thread", 240, "TS_THREAD_STUCK_ER",
                    "2523-253 Main thread has not made progress for 240 seconds \\(number of major page faults in "
                    "the last [0-9]+ msec: [0-9]+\\): exiting"}}) {
    // A new directory for each row, so that what the first stop logged cannot satisfy the checks
    // of the second.
    pulsard_test::LoggedDir d;
    ASSERT_TRUE(d.ok);
    // The stop runs in a child process that must die of SIGABRT. The parent survives and reads the
    // files the child left behind.
    EXPECT_EXIT(heartbeating_thread_stops_daemon(r.why, r.seconds), ::testing::KilledBySignal(SIGABRT), "") << r.why;
    EXPECT_TRUE(std::regex_search(d.service_log(), std::regex(r.text))) << r.why << ":\n" << d.service_log();
    EXPECT_NE(d.service_log().find("Total Resource use: CPU:"), std::string::npos) << "no resource figures logged";
    EXPECT_NE(d.dir.read("errlog").find(r.label), std::string::npos) << r.why << ": no " << r.label << " entry";
  }
}

}  // namespace
