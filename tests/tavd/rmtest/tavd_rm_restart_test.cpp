// The monitoring daemon starts a manager on demand: at its own start while the
// start condition holds, and when a command needs the manager. A manager that
// ends, however it ends, is not started again by itself; the next command that
// needs it starts it (at once when its process is known to have ended). One
// found by its lock is connected to, and is started on demand too when it ends.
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

// The start at the daemon's start, then one end of each kind: none brings the
// manager back by itself; the next command starts it.
TEST(TavdManagerRestart, AnEndedManagerIsStartedAgainOnlyForTheNextCommand) {
  for (const char* end : {"kill", "exit 0", "exit 1"}) {
    SCOPED_TRACE(end);
    RestartNode n("resource r1\n");
    n.rm().start();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(n.wait_starts(1)) << "not started at the daemon's start\n" << n.rm().logs();
    ASSERT_TRUE(n.rm().wait_until([&] { return n.serving(); })) << n.rm().logs();
    pid_t first = n.last_pid();
    ASSERT_GT(first, 0);
    if (std::string(end) == "kill") ::kill(first, SIGKILL);
    else n.rm().control(end);
    ASSERT_TRUE(n.rm().wait_until([&] { return ::kill(first, 0) != 0; }, 5s));
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(n.starts(), 1) << "started again by itself\n" << n.rm().logs();
    // Its own child, reaped: the next command starts it at once.
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(n.serving()) << n.rm().logs();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s) << "the command waited out a start window";
    EXPECT_EQ(n.starts(), 2) << n.rm().logs();
    EXPECT_NE(n.last_pid(), first);
  }
}

// The daemon restarted while the manager runs finds it by its lock: it is
// connected to, not started twice; killed, it is not started by itself, and
// the next command that needs it starts it.
TEST(TavdManagerRestart, AManagerFoundByItsLockIsConnectedToAndStartedOnDemandWhenItEnds) {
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
  ASSERT_TRUE(n.rm().wait_until([&] { return ::kill(first, 0) != 0; }, 5s));
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(n.starts(), 1) << "started again by itself\n" << n.rm().logs();
  // Not this daemon's child: the commands in its start window wait it out, and
  // fail; the next one starts it.
  ASSERT_TRUE(n.rm().wait_until([&] { return n.serving(); }, 90s)) << n.rm().logs();
  EXPECT_EQ(n.starts(), 2) << n.rm().logs();
}

}  // namespace
