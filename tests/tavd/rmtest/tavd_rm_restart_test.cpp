// The monitoring daemon keeps a manager with a start condition running: it
// starts it at its own start while the condition file exists, starts it again
// when it ends unasked (killed, crashed, or leaving with status 0) whether or
// not this daemon was the one that started it, leaves a manager that stopped
// with an error status or whose condition file went, and never runs one that
// dies at once in a tight loop.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "tests/tavd/rmtest/rm_node.h"

namespace {

using namespace rmtest;
using namespace std::chrono_literals;

// A node whose scripted manager carries AutoStart and the start condition
// <manager dir>/defined, which exists when the daemon starts.
class RestartNode {
 public:
  explicit RestartNode(const std::string& script) : rm_(script) {
    std::ofstream(condition()) << "defined\n";
    auto install = rm_.node().before_start;
    std::string cond = condition();
    rm_.node().before_start = [install, cond](tavdtest::TavdNode& n) {
      install(n);
      if (::testing::Test::HasFatalFailure()) return;
      std::ofstream(n.rmdefs_dir() + "/ScriptRM.mdef", std::ios::app)
          << "\tProperties=AutoStart\n\tStartCondition=\"" << cond << "\"\n";
    };
  }
  // Nothing may start the manager again once the test is over.
  ~RestartNode() { std::filesystem::remove(condition()); }

  RmNode& rm() { return rm_; }
  std::string condition() const { return rm_.dir() + "/defined"; }
  int starts() const { return rm_.count_in_log("start "); }
  // The pid of the manager's last start (its log's last "start" line).
  pid_t last_pid() const {
    std::istringstream in(rm_.rm_log());
    pid_t pid = 0;
    for (std::string l; std::getline(in, l);)
      if (l.rfind("start ", 0) == 0) pid = std::atoi(l.c_str() + 6);
    return pid;
  }
  bool wait_starts(int n, std::chrono::milliseconds limit = 15s) const {
    return rm_.wait_until([&] { return starts() >= n; }, limit);
  }
  // Up and answering: the daemon lists its resource.
  bool serving() {
    Client c;
    return c.ok() && enumerate(c.s()).size() == 1;
  }

 private:
  RmNode rm_;
};

// The start at the daemon's start, then one end of each kind: which bring the
// manager back by themselves, which leave it to the next command.
TEST(TavdManagerRestart, AnEndedManagerIsStartedAgainWhileItsConditionHolds) {
  struct Case {
    const char* end;
    bool remove_condition;
    bool again;
  };
  const Case cases[] = {
      {"kill", false, true},
      {"exit 0", false, true},
      {"exit 1", false, false},  // stopped: an error status is no reason to start it
      {"kill", true, false},     // the node is no longer defined for it
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.end) + (k.remove_condition ? ", condition removed" : ""));
    RestartNode n("resource r1\n");
    n.rm().start();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(n.wait_starts(1)) << "not started at the daemon's start\n" << n.rm().logs();
    ASSERT_TRUE(n.rm().wait_until([&] { return n.serving(); })) << n.rm().logs();
    pid_t first = n.last_pid();
    ASSERT_GT(first, 0);
    if (k.remove_condition) std::filesystem::remove(n.condition());
    if (std::string(k.end) == "kill") ::kill(first, SIGKILL);
    else n.rm().control(k.end);
    if (k.again) {
      ASSERT_TRUE(n.wait_starts(2)) << n.rm().logs();
      EXPECT_NE(n.last_pid(), first);
      // Its classes answer again with no command needed to bring it back.
      EXPECT_TRUE(n.rm().wait_until([&] { return n.serving(); })) << n.rm().logs();
    } else {
      EXPECT_TRUE(n.rm().wait_until([&] { return ::kill(first, 0) != 0; }, 5s));
      std::this_thread::sleep_for(6s);
      EXPECT_EQ(n.starts(), 1) << n.rm().logs();
    }
    EXPECT_EQ(n.rm().count_in_log("start "), k.again ? 2 : 1);
  }
}

// The daemon restarted while the manager runs finds it by its lock; it is no
// child of this daemon, yet killed it is started again.
TEST(TavdManagerRestart, AManagerFoundByItsLockIsStartedAgainWhenItEnds) {
  RestartNode n("resource r1\n");
  n.rm().start();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(n.wait_starts(1)) << n.rm().logs();
  ASSERT_TRUE(n.rm().wait_until([&] { return n.serving(); })) << n.rm().logs();
  pid_t first = n.last_pid();
  tavdtest::TavdNode& node = n.rm().node();
  node.opctl("stop kztav -c");
  ASSERT_TRUE(node.wait_for_exit(10s)) << node.logs();
  ASSERT_EQ(::kill(first, 0), 0) << "the manager ended with the daemon\n" << n.rm().logs();
  node.start_again();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(n.rm().wait_until([&] { return n.serving(); })) << n.rm().logs();
  EXPECT_EQ(n.starts(), 1) << "a running manager is connected to, not started twice\n" << n.rm().logs();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(n.wait_starts(2)) << n.rm().logs();
  EXPECT_NE(n.last_pid(), first);
  EXPECT_TRUE(n.rm().wait_until([&] { return n.serving(); })) << n.rm().logs();
}

// A manager the daemon found by its lock and that then stops (its stop
// command; an end with an error status) is seen gone by its lock: the next
// command starts it again at once instead of waiting out its start window
// and failing. Without a start condition, or with one, alike.
TEST(TavdManagerRestart, AStoppedManagerFoundByItsLockIsStartedForTheNextCommandAtOnce) {
  for (bool condition : {false, true}) {
    SCOPED_TRACE(condition ? "with a start condition" : "without a start condition");
    RestartNode n("resource r1\n");
    if (!condition) std::filesystem::remove(n.condition());
    n.rm().start();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(n.rm().wait_until([&] { return n.serving(); })) << n.rm().logs();
    pid_t first = n.last_pid();
    tavdtest::TavdNode& node = n.rm().node();
    node.opctl("stop kztav -c");
    ASSERT_TRUE(node.wait_for_exit(10s)) << node.logs();
    node.start_again();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(n.rm().wait_until([&] { return n.serving(); })) << n.rm().logs();
    n.rm().control("exit 1");
    ASSERT_TRUE(n.rm().wait_until([&] { return ::kill(first, 0) != 0; }, 5s)) << n.rm().logs();
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(n.serving()) << n.rm().logs();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s) << "the command waited for the start window";
    EXPECT_EQ(n.starts(), 2) << n.rm().logs();
  }
}

// A manager that crashes as soon as it starts: started again after pauses of
// 1, 2, 4, 8 seconds and so on (at most a minute), never in a tight loop, and
// without a default-log line of the daemon's own about the pauses.
TEST(TavdManagerRestart, AManagerThatDiesAtOnceIsStartedAtMostSoOften) {
  RestartNode n("kill-at-start 9\n");
  n.rm().start();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(n.wait_starts(1)) << n.rm().logs();
  // Starts at about 0, 1, 3 and 7 seconds; the next one comes at 15.
  std::this_thread::sleep_for(12s);
  EXPECT_GE(n.starts(), 3) << n.rm().logs();
  EXPECT_LE(n.starts(), 5) << n.rm().logs();
  EXPECT_FALSE(n.rm().node().wait_for_log("times in a row", 1s)) << n.rm().logs();
  // Without its condition it is left alone.
  std::filesystem::remove(n.condition());
  int now = n.starts();
  std::this_thread::sleep_for(10s);
  EXPECT_LE(n.starts(), now + 1) << n.rm().logs();
}

}  // namespace
