// Guards peergrpd started from a shell: the usage check, an interactive run
// (start line, ignored signals, SIGTERM and SIGINT with exit code 9 and the
// died mark), the checks of its environment (missing or unusable settings
// stop it with a clear line), and daemon mode: detachment from the shell,
// the run directory, the single-instance lock, an inetd parent refused, and
// the fixed priority.
// Processes: the test, and one or two peergrpd processes it starts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd_process.h"

using pg_test::DaemonWorld;
using pg_test::ExitCode;
using pg_test::Spawn;
using pg_test::WaitExit;
using pg_test::WaitForText;

namespace {

// The text stops before the name of the starter, so one search serves interactive runs and
// detached daemons alike. Tests that care who started the daemon or where it logs look for the
// longer line themselves.
const char* const kStarted = "PEERGRP daemon started by ";

// gtest builds a new fixture for each test, so world and other start fresh every time. A daemon is
// found by its world's name rather than by a pid, because a detached daemon has another pid than
// the process the test spawned.
class Peergrpd : public ::testing::Test {
 protected:
  // gtest calls this even when a failed ASSERT left the test body early, and while the two worlds
  // still exist, so their names can be used. Only world and other are visited, not a DaemonWorld
  // local to a test.
  void TearDown() override {
    // Daemons detached from the test are ended here, whatever happened.
    for (DaemonWorld* w : {&world, &other})
      for (pid_t pid : pg_test::PidsRunning(w->name())) {
        // SIGTERM lets it remove its single-instance semaphore; SIGKILL after a wait.
        ::kill(pid, SIGTERM);
        pg_test::WaitGone(pid, 5000);
      }
  }

  // Reads the file again at each call, so a failure message shows what had been written by then.
  std::string out() const { return rt_test::ReadFile(world.path("out")); }

  // Starts interactively, waits for the start line; the pid, or 0.
  pid_t startInteractive() {
    // The interactive setting stays in world: a later plain Spawn with world.env is interactive
    // too, which NumbersFromTheEnvironmentAsTheyAreKept relies on.
    world.interactive();
    pid_t pid = Spawn({world.name()}, world.env, world.path("out"));
    // Callers send signals as soon as they have the pid, so the daemon must first have got as far
    // as its start line.
    if (!WaitForText(world.log(), kStarted)) {
      // ASSERT macros work only in functions returning void. The failure is therefore recorded
      // here, and the 0 tells the caller to stop.
      ADD_FAILURE() << "peergrpd never wrote its start line; output:\n" << out() << "\nlog:\n" << world.logText();
      WaitExit(pid, 0);
      return 0;
    }
    return pid;
  }

  // A short interactive run ended by SIGTERM; what it wrote before its log
  // existed and the log.
  std::string runBriefly() {
    ::unlink(world.path("out").c_str());
    ::unlink(world.log().c_str());
    // Both files were removed first because startInteractive accepts any start line it finds in
    // the log. One left by an earlier run would end the wait at once, and old text could satisfy
    // the caller's search.
    pid_t pid = startInteractive();
    if (!pid) return "";
    ::kill(pid, SIGTERM);
    int st = WaitExit(pid, 10000);
    EXPECT_EQ(ExitCode(st), kExitOnGotFatalSignal);
    // Read only after the exit, so the text also holds what the daemon wrote while stopping.
    return out() + world.logText();
  }

  DaemonWorld world;
  // A second daemon's world, with its own name, log and output, for the test that sets two daemons
  // against each other.
  DaemonWorld other;
};

TEST_F(Peergrpd, UsageNeedsExactlyOneArgument) {
  // No argument and two arguments are the nearest counts on either side of the one that is
  // accepted.
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    ::unlink(world.path("out").c_str());
    ::unlink(world.log().c_str());
    pid_t pid = Spawn(args, world.env, world.path("out"));
    EXPECT_EQ(ExitCode(WaitExit(pid, 10000)), kExitOnBadArgs) << args.size() << " arguments";
    EXPECT_NE(out().find("Usage: " + pg_test::Program() + " <daemon_name>\n"), std::string::npos) << out();
  }
}

// A start without arguments serves as the stopwatch: it ends by itself with kExitOnBadArgs, so its
// running time is the wait plus a short start. That the wait shows at all proves it comes before
// the argument check.
TEST_F(Peergrpd, WaitAwhileComesBeforeTheArgumentCheck) {
  world.env["COHORTD_WAIT_AWHILE"] = "1";
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = Spawn({}, world.env, world.path("out"));
  EXPECT_EQ(ExitCode(WaitExit(pid, 10000)), kExitOnBadArgs);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(950))
      << "COHORTD_WAIT_AWHILE=1 did not wait";
  // A zero, a number too large and a word must all mean no wait. Each run has to end within 900
  // ms, clearly below the 950 ms that the value 1 must reach.
  for (const char* value : {"0", "121", "soon"}) {
    world.env["COHORTD_WAIT_AWHILE"] = value;
    t0 = std::chrono::steady_clock::now();
    pid = Spawn({}, world.env, world.path("out"));
    EXPECT_EQ(ExitCode(WaitExit(pid, 10000)), kExitOnBadArgs);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900)) << value << " waited";
  }
  EXPECT_EQ(out().find("COHORTD_WAIT_AWHILE"), std::string::npos) << "another value is no wait, and nothing is said:\n"
                                                                  << out();
}

// A setting only the tests give that does not parse ends the start at once,
// naming itself, rather than running on a default.
TEST_F(Peergrpd, ATestOnlySettingThatDoesNotParseEndsTheStart) {
  // A word and a zero get the same answer, "is not a number", so an interval of 0 is refused just
  // like text.
  const std::pair<const char*, const char*> cases[] = {{"COHORTD_JOIN_RETRY_INTERVAL", "soon"},
                                                       {"COHORTD_JOIN_RETRY_INTERVAL", "0"}};
  for (const auto& [name, value] : cases) {
    DaemonWorld w;
    w.interactive();
    w.env[name] = value;
    pid_t pid = Spawn({w.name()}, w.env, w.path("out"));
    EXPECT_EQ(ExitCode(WaitExit(pid, 10000)), 1) << name << "=" << value;
    EXPECT_NE(rt_test::ReadFile(w.path("out")).find(std::string(name) + " [" + value + "] is not a number"),
              std::string::npos)
        << rt_test::ReadFile(w.path("out"));
  }
}

TEST_F(Peergrpd, InteractiveRunEndsOnSigtermWithCodeNine) {
  char here[PATH_MAX];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  // An interactive daemon has to start without these two directories. A detached one does not:
  // UnusableEnvironmentStopsStartUp expects it to stop when COHORTD_TID_DIR is missing.
  world.env.erase("COHORTD_TID_DIR");
  world.env.erase("COHORTD_RUN_DIR");
  pid_t pid = startInteractive();
  ASSERT_GT(pid, 0);
  std::string log = world.logText();
  EXPECT_NE(log.find("PEERGRP daemon started by shell. Log file is " + world.log() + "."), std::string::npos) << log;
  EXPECT_NE(log.find("Our NodeId is 3.7"), std::string::npos) << log;
  // readlink writes no terminating zero. The zeroed buffer and the size less one keep cwd a valid
  // string for the comparison.
  char cwd[PATH_MAX] = {};
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), cwd, sizeof cwd - 1);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(cwd, here) << "an interactive daemon changed its working directory";

  // Pending signals of one kind merge, but these are three different kinds, so sending them back
  // to back loses none and each must leave its own line.
  for (int sig : {SIGUSR1, SIGUSR2, SIGPIPE}) ::kill(pid, sig);
  // The numbers in these texts are those of Linux on x86 and ARM; some other architectures number
  // SIGUSR1 and SIGUSR2 differently.
  EXPECT_TRUE(WaitForText(world.log(), "Received signal [SIGUSR1 (10)], but ignored."));
  EXPECT_TRUE(WaitForText(world.log(), "Received signal [SIGUSR2 (12)], but ignored."));
  EXPECT_TRUE(WaitForText(world.log(), "Received signal [SIGPIPE (13)], but ignored."));
  EXPECT_EQ(::kill(pid, 0), 0) << "an ignored signal ended the daemon";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(ExitCode(WaitExit(pid, 10000)), kExitOnGotFatalSignal);
  log = world.logText();
  EXPECT_NE(log.find("Got a signal SIGTERM; "), std::string::npos) << log;
  EXPECT_NE(log.find("Received signal[SIGTERM]. Converted to normal stop"), std::string::npos) << log;
  EXPECT_NE(log.find("PEERGRP daemon exits with code=9"), std::string::npos) << log;
  // Died, as the lowest-numbered node and name server of its one-node domain.
  EXPECT_EQ(world.mark().substr(0, 4), "3 3 ") << "no died mark: " << world.mark();
  EXPECT_EQ(world.mark().substr(world.mark().size() - 3), " 7\n") << world.mark();
}

TEST_F(Peergrpd, SigintIsAForcedStop) {
  pid_t pid = startInteractive();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGINT);
  EXPECT_EQ(ExitCode(WaitExit(pid, 10000)), kExitOnGotFatalSignal) << world.logText();
  // The exit code is the same as after SIGTERM, so this log line is what tells a forced stop from
  // a normal one.
  EXPECT_NE(world.logText().find("Received signal[SIGINT]. Converted to forced stop"), std::string::npos)
      << world.logText();
  EXPECT_EQ(world.mark().substr(0, 2), "3 ");
}

// Each row changes one variable in a fresh world and names the words and the exit code that must
// follow. As nothing else differs from a world that starts, the stop can be put down to that
// variable.
TEST_F(Peergrpd, UnusableEnvironmentStopsStartUp) {
  // A messaging port another program holds.
  int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in any {};
  any.sin_family = AF_INET;
  socklen_t anyLen = sizeof any;
  // The zeroed address means any interface and port 0, so the kernel picks a free port and
  // getsockname then tells which. The socket stays open until all rows have run, and SOCK_CLOEXEC
  // keeps the daemons from inheriting it.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&any), &anyLen), 0);
  // The port comes back in network byte order. The string needs a name of its own because the
  // table keeps only a pointer into it, which must stay valid through the loop.
  const std::string heldPort = "port=" + std::to_string(ntohs(any.sin_port));
  struct Case {
    const char* name;
    const char* variable;
    const char* value;  // null: unset
    bool interactive;
    const char* said;
    // Rows that leave out the last value expect this code; only the rows for bad arguments give
    // another.
    int code = kExitOnFatalStop;
  } cases[] = {
      {"no node number", "COHORTD_NODE_NUMBER", nullptr, true, "COHORTD_NODE_NUMBER not specified."},
      // Beyond the per-node tables every layer indexes by node number.
      {"node number too large", "COHORTD_NODE_NUMBER", "4096", true,
       "COHORTD_NODE_NUMBER [4096] is outside 0 to 4095; it is no node number."},
      {"negative node number", "COHORTD_NODE_NUMBER", "-1", true, "is outside 0 to 4095"},
      {"no incarnation", "COHORTD_INCARNATION_NUMBER", nullptr, true, "COHORTD_INCARNATION_NUMBER not specified."},
      // A domain that cannot be determined ends as a start with bad arguments.
      {"no domain type", "HA_DOMAIN_TYPE", nullptr, true, "HA_DOMAIN_TYPE not set in environment!",
       kExitOnBadArgs},
      {"bad mixing switch", "COHORTD_ALLOW_MIXING", "maybe", true, "Unknown COHORTD_ALLOW_MIXING setting [maybe]",
       kExitOnBadArgs},
      {"invalid maximum level", "COHORTD_MAX_CODELEVEL", "16", true, "16 is an invalid code level."},
      {"daemon without tid directory", "COHORTD_TID_DIR", nullptr, false, "COHORTD_TID_DIR not specified."},
      {"no messaging service", "COHORTD_PRM_SOCK", nullptr, true, "Failed assertion: !\"COHORTD_PRM_SOCK not specified.\""},
      // The library refuses the service: its words, then the condition that failed.
      {"unusable messaging service", "COHORTD_PRM_SOCK", heldPort.c_str(), true, "Failed assertion: rc == PRM_SUCCESS."},
  };
  for (const Case& c : cases) {
    DaemonWorld w;
    if (c.interactive) w.interactive();
    if (c.value) {
      w.env[c.variable] = c.value;
    } else {
      w.env.erase(c.variable);
    }
    pid_t pid = Spawn({w.name()}, w.env, w.path("out"));
    int st = WaitExit(pid, 10000);
    // A stop before the log exists can only speak on the output, a later one may speak in the log,
    // so both are searched as one text.
    std::string said = rt_test::ReadFile(w.path("out")) + rt_test::ReadFile(w.log());
    // This holds for the detached row as well: the launcher itself returns the code, so a missing
    // COHORTD_TID_DIR is noticed before the daemon detaches.
    EXPECT_EQ(ExitCode(st), c.code) << c.name << "; the daemon said:\n" << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.name << "; the daemon said:\n" << said;
    EXPECT_NE(said.find("Failed assertion"), std::string::npos) << c.name;
    // A detached daemon would outlive the process waited for above, so the exit code alone could
    // not show that none was left.
    EXPECT_TRUE(pg_test::PidsRunning(w.name()).empty()) << c.name << ": it went on as a daemon";
  }
  ::close(holder);
}

// A daemon without a log detaches like any other (the shell's prompt comes
// back) and then stops on the log it cannot open: the stop is in the error
// log, and no daemon is left running without one.
TEST_F(Peergrpd, ADaemonWithoutALogStopsOnItsAssertionOnceDetached) {
  world.env.erase("COHORTD_LOGFILE");
  pid_t launcher = Spawn({world.name()}, world.env, world.path("out"));
  // The 0 shows that detaching worked. The stop comes later, in a process the shell no longer
  // waits for, so its reason is looked for in the error log.
  EXPECT_EQ(ExitCode(WaitExit(launcher, 10000)), 0) << rt_test::ReadFile(world.path("out"));
  EXPECT_TRUE(WaitForText(world.path("errlog"), "NULL != logfname", 10000)) << world.errlog();
  // The assertion's text can be there before the process has gone, so this polls for up to 100
  // times 100 ms, 10 seconds.
  for (int i = 0; i < 100 && !pg_test::PidsRunning(world.name()).empty(); ++i) ::usleep(100000);
  EXPECT_TRUE(pg_test::PidsRunning(world.name()).empty()) << "it went on as a daemon without a log";
  EXPECT_EQ(rt_test::ReadFile(world.path("out")).find("COHORTD_LOGFILE not specified."), std::string::npos);
}

TEST_F(Peergrpd, NumbersFromTheEnvironmentAsTheyAreKept) {
  world.env["COHORTD_TLEVEL"] = "4095";
  world.env["COHORTD_INCARNATION_NUMBER"] = "65543";
  world.env["COHORTD_MAX_CODELEVEL"] = "NORQ-2.2";
  std::string log = runBriefly();
  EXPECT_NE(log.find("New TraceLevel=0xfff"), std::string::npos) << log;
  EXPECT_NE(log.find("Our NodeId is 3.7"), std::string::npos) << "the low 16 bits of 65543 are 7:\n" << log;
  // The two lines belong together: the maximum NORQ-2.2 first lowers the level from 15 to 8, then
  // the domain's own level brings it back to 15.
  EXPECT_NE(log.find("gkTrueDaemonLevel Setting CodeLevel from GSLevel(DRL=15) to GSLevel(DRL=8)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("gkTrueDaemonLevel Changing codeLevel from GSLevel(DRL=8) to GSLevel(DRL=15)"),
            std::string::npos)
      << "a maximum below the domain's level is raised to it:\n" << log;

  // 65535 fits in 16 bits, so cutting to the low bits would leave it as it is and give 3.65535.
  // The expected 3.0 shows that this one value is replaced.
  world.env["COHORTD_INCARNATION_NUMBER"] = "65535";
  world.env.erase("COHORTD_MAX_CODELEVEL");
  log = runBriefly();
  EXPECT_NE(log.find("Our NodeId is 3.0"), std::string::npos) << "65535 would read as no incarnation:\n" << log;

  // Text reads as its leading digits, or 0: a mask of text is mask 0, and
  // an incarnation of "7x" is 7.
  world.env["COHORTD_TLEVEL"] = "lots";
  world.env["COHORTD_LOGSIZE"] = "big";
  ::unlink(world.log().c_str());
  ::unlink(world.path("out").c_str());
  // The start line is not waited for here, as the mask reads as 0. The daemon gets a fixed 1.5
  // seconds instead, and the exit code below shows that it was up and handled SIGTERM.
  pid_t pid = Spawn({world.name()}, world.env, world.path("out"));
  ::usleep(1500000);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(ExitCode(WaitExit(pid, 10000)), kExitOnGotFatalSignal) << out();
  log = out() + world.logText();
  EXPECT_EQ(log.find("is not a"), std::string::npos) << log;
  EXPECT_EQ(log.find("New TraceLevel="), std::string::npos) << "a mask of text kept a mask other than 0:\n" << log;
  // Settings stay in world.env from run to run. The mask of text has to go before runBriefly,
  // which waits for a line in the log.
  world.env["COHORTD_TLEVEL"] = "4095";
  world.env["COHORTD_INCARNATION_NUMBER"] = "7x";
  log = runBriefly();
  EXPECT_NE(log.find("Our NodeId is 3.7"), std::string::npos) << log;
}

TEST_F(Peergrpd, DaemonModeDetachesAndHoldsTheSingleInstanceLock) {
  pid_t launcher = Spawn({world.name()}, world.env, world.path("out"));
  EXPECT_EQ(ExitCode(WaitExit(launcher, 10000)), 0) << "the shell did not get its prompt back";
  // The launcher has ended, so the daemon's pid has to be found through its name.
  pid_t daemon = pg_test::WaitForOne(world.name());
  ASSERT_GT(daemon, 0) << "no daemon runs; output:\n" << out();
  ASSERT_TRUE(WaitForText(world.log(), "PEERGRP daemon started by shell. Log file is")) << world.logText();
  char cwd[PATH_MAX] = {};
  ASSERT_GT(::readlink(("/proc/" + std::to_string(daemon) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
  EXPECT_EQ(std::string(cwd), world.path("run")) << "the daemon is not in COHORTD_RUN_DIR";
  EXPECT_NE(world.logText().find("COHORTD_FIXED_PRIORITY not set; setpri not called"), std::string::npos);

  // A second daemon for the same tid directory is refused and leaves the
  // first one's log alone.
  other.env["COHORTD_TID_DIR"] = world.path("tid");
  pid_t second = Spawn({other.name()}, other.env, other.path("out"));
  // The refused start also returns 0, because the launcher is done before the refusal. The
  // error-log entry, the missing process and the missing log have to show it.
  EXPECT_EQ(ExitCode(WaitExit(second, 10000)), 0);
  EXPECT_TRUE(WaitForText(other.path("errlog"), "text=", 10000))
      << "the refused second instance left no error-log entry";
  for (int i = 0; i < 100 && !pg_test::PidsRunning(other.name()).empty(); ++i) ::usleep(50000);
  EXPECT_TRUE(pg_test::PidsRunning(other.name()).empty()) << "a second instance runs beside the first";
  EXPECT_FALSE(rt_test::FileExists(other.log())) << "the refused instance opened a log";
  EXPECT_EQ(::kill(daemon, 0), 0) << "the first daemon went away";

  ::kill(daemon, SIGTERM);
  // The detached daemon is no child of the test, so its exit code cannot be collected, only its
  // end awaited. Going on while it still held the lock would get the next start refused.
  ASSERT_TRUE(pg_test::WaitGone(daemon));
  EXPECT_TRUE(WaitForText(world.log(), "PEERGRP daemon exits with code=9"));
  // The lock went with it: the next start succeeds.
  launcher = Spawn({other.name()}, other.env, other.path("out"));
  EXPECT_EQ(ExitCode(WaitExit(launcher, 10000)), 0);
  // A refused start returns 0 too, so the start line in the second log is the real proof.
  // other.env still names the first daemon's tid directory.
  EXPECT_TRUE(WaitForText(other.log(), "PEERGRP daemon started by shell.")) << rt_test::ReadFile(other.path("out"));
}

// Imitates inetd by handing the daemon the accepted end of a loopback TCP connection. What the
// daemon says there is read at the client end.
TEST_F(Peergrpd, InetdParentIsRefused) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection from the listen backlog, so connect returns before accept
  // is called and one thread can play both ends.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  pid_t pid = Spawn({world.name()}, world.env, "", served);
  ::close(served);
  int st = WaitExit(pid, 10000);
  // An exit status keeps only its low 8 bits: 1003 is 3 times 256 plus 235, so 235 arrives.
  EXPECT_EQ(ExitCode(st), (1000 + 3) & 0xFF) << "started by inetd, the daemon must refuse (1003)";
  timeval limit{2, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string said;
  char buf[4096];
  // The test has closed its own copy of served, so recv returns 0 once the daemon's end is closed
  // too. The receive limit of 2 seconds and the 50 rounds bound the loop otherwise.
  for (int i = 0; i < 50; ++i) {
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_NE(said.find("DAE_EM_PWRONG_INETD"), std::string::npos) << said;
  EXPECT_NE(said.find("GS semaphore key=0x"), std::string::npos) << said;
  ::close(client);
  ::close(listener);
}

// The rows take a number above Linux's highest real-time priority, 99, then a word, which reads as
// 0, and a number below the range of int. The last must end at the lowest int, -2147483648;
// keeping the low 32 bits of -4294967295 would give 1 instead.
TEST_F(Peergrpd, FixedPriorityIsTakenAsGivenAndARefusalIsTraced) {
  if (::geteuid() != 0) GTEST_SKIP() << "real-time priorities need root";
  struct Case {
    const char* value;
    int policy;
    int priority;
    const char* said;
  } cases[] = {
      {"200", SCHED_OTHER, 0, "Cannot set priority to [200] error["},
      {"high", SCHED_OTHER, 0, "Successfully modified priority from [0] to [0]"},
      {"-4294967295", SCHED_OTHER, 0, "Successfully modified priority from [0] to [-2147483648]"},
  };
  for (const Case& c : cases) {
    DaemonWorld w;
    w.env["COHORTD_FIXED_PRIORITY"] = c.value;
    pid_t launcher = Spawn({w.name()}, w.env, w.path("out"));
    EXPECT_EQ(ExitCode(WaitExit(launcher, 10000)), 0);
    pid_t daemon = pg_test::WaitForOne(w.name());
    ASSERT_GT(daemon, 0) << c.value;
    EXPECT_TRUE(WaitForText(w.log(), kStarted)) << c.value;
    EXPECT_NE(w.logText().find(c.said), std::string::npos) << c.value << ":\n" << w.logText();
    // Even where the log reports success, the kernel must still show the normal policy, whose only
    // static priority is 0.
    EXPECT_EQ(sched_getscheduler(daemon), c.policy) << c.value;
    sched_param p{};
    sched_getparam(daemon, &p);
    EXPECT_EQ(p.sched_priority, c.priority) << c.value;
    ::kill(daemon, SIGTERM);
    // The world goes at the end of this round, so its daemon must be gone before.
    EXPECT_TRUE(pg_test::WaitGone(daemon)) << c.value;
  }
}

}  // namespace
