// The group layer across group daemons: each test starts grpdriver processes
// on loopback (the real broadcast, metagroup and group layers; stand-ins for
// the name server, the clients and the group protocols).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "grp_cluster.h"

using namespace std::chrono_literals;
using grptest::GrpCluster;

namespace {
constexpr auto kWait = 15s;
}

TEST(GroupDaemons, FirstJoinerMakesTheRecordAndLaterDaemonsArePrimed) {
  GrpCluster c(3);
  ASSERT_TRUE(c.runAll("dir g 5 1"));
  ASSERT_TRUE(c.run(1, "join g 1"));
  ASSERT_TRUE(c.waitForShow(1, "g", {"gl=1", "providers=1@1,"}, kWait)) << c.show(1, "g");
  ASSERT_TRUE(c.run(2, "join g 2"));
  ASSERT_TRUE(c.waitForShow(2, "g", {"gl=0", "providers=1@1,2@2,"}, kWait)) << c.show(2, "g");
  ASSERT_TRUE(c.run(3, "join g 3"));
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(c.waitForShow(n, "g", {"providers=1@1,2@2,3@3,", "running=0"}, kWait)) << n << ": " << c.show(n, "g");
}

namespace {
// Three daemons, one provider each (instance = node), in group g of the given
// phases, batching and default vote.
void formGroup(GrpCluster& c, const std::string& opts = "") {
  ASSERT_TRUE(c.runAll("dir g 5 1"));
  for (int n = 1; n <= c.nodes(); ++n) {
    ASSERT_TRUE(c.run(n, "join g " + std::to_string(n) + " " + opts));
    std::string want = "providers=";
    for (int m = 1; m <= n; ++m) want += std::to_string(m) + "@" + std::to_string(m) + ",";
    ASSERT_TRUE(c.waitForShow(n, "g", {want, "running=0"}, kWait)) << c.show(n, "g");
  }
}

// Waits until every live node's client got `count` notices containing needle.
bool waitNotices(GrpCluster& c, const std::string& needle, int count, std::chrono::milliseconds timeout) {
  for (int n = 1; n <= c.nodes(); ++n) {
    if (!c.alive(n)) continue;
    bool ok = c.waitFor(
        n,
        [&](const std::vector<std::string>& lines) {
          int k = 0;
          for (const auto& l : lines)
            if (l.rfind("notice ", 0) == 0 && l.find(needle) != std::string::npos) ++k;
          return k >= count;
        },
        timeout);
    if (!ok) return false;
  }
  return true;
}
}  // namespace

TEST(GroupDaemons, TwoPhaseStateChangeContinuesThenApprovesOnEveryNode) {
  GrpCluster c(3);
  formGroup(c);
  ASSERT_TRUE(c.run(2, "state g 2 v1 2"));
  // Phase 1: every provider is asked to vote; all continue.
  ASSERT_TRUE(waitNotices(c, "type=3 req=5", 1, kWait));
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.run(n, "vote g " + std::to_string(n) + " 2"));
  // Phase 2: asked again; all approve.
  ASSERT_TRUE(waitNotices(c, "phase=2/2", 1, kWait));
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.run(n, "vote g " + std::to_string(n) + " 1"));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(c.waitForShow(n, "g", {"value=v1", "running=0"}, kWait)) << n << ": " << c.show(n, "g");
    EXPECT_EQ(1, c.countLines(n, "type=4 req=5")) << n;
  }
  EXPECT_NE(std::string::npos, c.counters(1, "g").find("states=1/0"));
}

TEST(GroupDaemons, OneRejectingProviderRejectsTheChangeEverywhere) {
  GrpCluster c(3);
  formGroup(c);
  ASSERT_TRUE(c.run(1, "state g 1 v2 2"));
  ASSERT_TRUE(waitNotices(c, "type=3 req=5", 1, kWait));
  ASSERT_TRUE(c.run(1, "vote g 1 1"));
  ASSERT_TRUE(c.run(2, "vote g 2 3"));
  ASSERT_TRUE(c.run(3, "vote g 3 1"));
  ASSERT_TRUE(waitNotices(c, "type=5 req=5", 1, kWait));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(c.waitForShow(n, "g", {"value=(primordial)", "running=0"}, kWait)) << n << ": " << c.show(n, "g");
    EXPECT_NE(std::string::npos, c.counters(n, "g").find("states=0/1")) << n << ": " << c.counters(n, "g");
  }
  // The rejection names an explicit reject.
  EXPECT_EQ(1, c.countLines(2, "type=5 req=5"));
  EXPECT_EQ(1, c.countLines(2, "summary=0x2 "));
}

TEST(GroupDaemons, AProviderFailingMidPhaseLeavesAndTheChangeTakesTheDefault) {
  GrpCluster c(3);
  formGroup(c, "2 3 1");
  ASSERT_TRUE(c.run(2, "state g 2 v3 2"));
  ASSERT_TRUE(waitNotices(c, "type=3 req=5", 1, kWait));
  ASSERT_TRUE(c.run(1, "vote g 1 1"));
  ASSERT_TRUE(c.run(2, "vote g 2 1"));
  // Node 3's client dies instead of voting: its daemon votes "process gone".
  ASSERT_TRUE(c.run(3, "fail g 3"));
  // The failure that follows runs in the group's two phases: the survivors approve it.
  ASSERT_TRUE(c.waitForLine(1, "type=3 req=2", kWait));
  ASSERT_TRUE(c.waitForLine(2, "type=3 req=2", kWait));
  ASSERT_TRUE(c.run(1, "vote g 1 1"));
  ASSERT_TRUE(c.run(2, "vote g 2 1"));
  for (int n = 1; n <= 2; ++n)
    EXPECT_TRUE(c.waitForShow(n, "g", {"value=v3", "providers=1@1,2@2, ", "running=0"}, kWait))
        << n << ": " << c.show(n, "g");
  // Approved by default with a failed provider (default approve 0x4, provider failed 0x20).
  EXPECT_EQ(1, c.countLines(1, "type=4 req=5"));
  EXPECT_EQ(1, c.countLines(1, "summary=0x24"));
  EXPECT_NE(std::string::npos, c.counters(1, "g").find("failures=1/0")) << c.counters(1, "g");
}

// The same at the leader's own node: its provider's daemon votes "process
// gone" in its place, and the failure that vote reports still takes the
// provider out everywhere.
TEST(GroupDaemons, ALeaderNodesProviderFailingMidPhaseLeavesToo) {
  GrpCluster c(3);
  formGroup(c, "2 3 1");
  ASSERT_TRUE(c.run(2, "state g 2 v4 2"));
  ASSERT_TRUE(waitNotices(c, "type=3 req=5", 1, kWait));
  ASSERT_TRUE(c.run(2, "vote g 2 1"));
  ASSERT_TRUE(c.run(3, "vote g 3 1"));
  ASSERT_TRUE(c.run(1, "fail g 1"));
  ASSERT_TRUE(c.waitForLine(2, "type=3 req=2", kWait));
  ASSERT_TRUE(c.waitForLine(3, "type=3 req=2", kWait));
  ASSERT_TRUE(c.run(2, "vote g 2 1"));
  ASSERT_TRUE(c.run(3, "vote g 3 1"));
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(c.waitForShow(n, "g", {"value=v4", "providers=2@2,3@3, ", "running=0"}, kWait))
        << n << ": " << c.show(n, "g");
  EXPECT_NE(std::string::npos, c.counters(1, "g").find("failures=1/0")) << c.counters(1, "g");
}

TEST(GroupDaemons, AJoinShippedToAFailedLeaderCompletesAtTheNewOne) {
  GrpCluster c(3);
  formGroup(c);
  // The leader stops before it reads node 3's second join, then dies.
  c.freeze(1);
  ASSERT_TRUE(c.run(3, "join g 33"));
  std::this_thread::sleep_for(200ms);
  c.kill(1);
  ASSERT_TRUE(c.run(2, "nodedown 1"));
  ASSERT_TRUE(c.run(3, "nodedown 1"));
  // Node 2 leads now: it runs node 1's failure and the join node 3 sends again.
  for (int n = 2; n <= 3; ++n)
    EXPECT_TRUE(c.waitForShow(n, "g", {"providers=2@2,3@3,33@3, ", "running=0"}, kWait))
        << n << ": " << c.show(n, "g");
  EXPECT_TRUE(c.waitForShow(2, "g", {"gl=1"}, kWait));
  EXPECT_NE(std::string::npos, c.counters(2, "g").find("failures=1/0")) << c.counters(2, "g");
}

TEST(GroupDaemons, JoinsQueuedBehindARunningProtocolRunAsOneBatch) {
  GrpCluster c(3);
  ASSERT_TRUE(c.runAll("dir g 5 1"));
  ASSERT_TRUE(c.run(1, "join g 1"));
  ASSERT_TRUE(c.waitForShow(1, "g", {"providers=1@1,", "running=0"}, kWait));
  // A two-phase change holds the leader while two daemons ask to join.
  ASSERT_TRUE(c.run(1, "state g 1 v5 2"));
  ASSERT_TRUE(c.waitForLine(1, "type=3 req=5", kWait));
  ASSERT_TRUE(c.run(2, "join g 2"));
  ASSERT_TRUE(c.run(3, "join g 3"));
  ASSERT_TRUE(c.waitFor(1, [](const std::vector<std::string>&) { return true; }, 100ms));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(c.run(1, "vote g 1 1"));
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(c.waitForShow(n, "g", {"value=v5", "providers=1@1,", "2@2,", "3@3,", "running=0"}, kWait))
        << n << ": " << c.show(n, "g");
  // The leader ran its own join and one join for both newcomers.
  EXPECT_NE(std::string::npos, c.counters(1, "g").find("joins=2/0")) << c.counters(1, "g");
}

TEST(GroupDaemons, CollidingProposalsLeaveOneWinnerAndTellTheLoser) {
  GrpCluster c(3);
  formGroup(c);
  c.freeze(1);
  ASSERT_TRUE(c.run(2, "state g 2 a 1"));
  ASSERT_TRUE(c.run(3, "state g 3 b 1"));
  std::this_thread::sleep_for(300ms);
  c.thaw(1);
  std::string value;
  ASSERT_TRUE(c.waitFor(1,
                        [&](const std::vector<std::string>&) {
                          std::string s = c.show(1, "g");
                          if (s.find("value=a ") != std::string::npos) value = "a";
                          if (s.find("value=b ") != std::string::npos) value = "b";
                          return !value.empty();
                        },
                        kWait));
  int loser = value == "a" ? 3 : 2;
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(c.waitForShow(n, "g", {"value=" + value + " ", "running=0"}, kWait)) << n;
  // The loser's client hears of its request's end with an error notice.
  EXPECT_TRUE(c.waitForLine(loser, "type=2 req=5", kWait)) << loser;
  EXPECT_NE(std::string::npos, c.counters(1, "g").find("states=1/0"));
  // The leader's status dump counts what ran and what it dropped.
  ASSERT_TRUE(c.run(1, "status g"));
  std::string log = c.traceLog(1);
  EXPECT_NE(std::string::npos, log.find("state change count: executed/approved/rejected[1/1/0]"));
  EXPECT_NE(std::string::npos, log.find("dropped(total/DaemonMsg/ProtMgr) [2/0/1]")) << log.substr(log.rfind("status of"));
}

namespace {
// A directory for one test's deactivate scripts: the scripts belong to root
// and only root may write them; the output directory is open to the client.
struct ScriptDir {
  ScriptDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/grpscripts-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    dir = buf.data();
    ::chmod(dir.c_str(), 0755);
    out = dir + "/out";
    ::mkdir(out.c_str(), 0777);
    ::chmod(out.c_str(), 0777);
  }
  ~ScriptDir() { std::system(("rm -rf '" + dir + "'").c_str()); }
  // A script with this body; returns its path.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string read(const std::string& name) const { return pgtest::ReadFile(out + "/" + name); }
  std::string dir, out;
};

bool waitFile(const ScriptDir& d, const std::string& name, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (d.read(name).empty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Groups g of three providers, node 2's with the script, deactivate on
// failure in two-phase failures with the time limit.
void formScriptGroup(GrpCluster& c, const ScriptDir& d, const std::string& script, int limit,
                     const std::string& cwd = "") {
  ASSERT_TRUE(c.run(2, "script g 2 " + script + " 65534 65534 " + (cwd.empty() ? d.out : cwd)));
  formGroup(c, "2 7 1 " + std::to_string(limit));
}

void approveFailureOnSurvivors(GrpCluster& c) {
  for (int n : {1, 3}) {
    ASSERT_TRUE(c.waitForLine(n, "type=3 req=2", kWait)) << n;
    ASSERT_TRUE(c.run(n, "vote g " + std::to_string(n) + " 1"));
  }
}
}  // namespace

TEST(GroupDaemons, DeactivateScriptRunsUnderTheClientsIdentityAndItsEndIsTheVote) {
  ScriptDir d;
  std::string s = d.script("deact", "echo \"$(id -u) $(id -g) $(id -G) $(pwd) $* env=$GRP_DAEMON_SETTING\" > " + d.out +
                                        "/ran; exit 0");
  // A setting of the daemon's own environment.
  GrpCluster c(3, {{"GRP_DAEMON_SETTING", "kept"}});
  formScriptGroup(c, d, s, 0);
  ASSERT_TRUE(c.run(2, "fail g 2"));
  approveFailureOnSurvivors(c);
  ASSERT_TRUE(waitFile(d, "ran", kWait));
  // uid, gid, only that group, the client's directory, then path arguments:
  // pid 0 (failure), no time limit, the group, "providerdied", the instances.
  // The script has the daemon's environment.
  EXPECT_EQ("65534 65534 65534 " + d.out + " 0 0 g providerdied 2 env=kept\n", d.read("ran"));
  for (int n : {1, 3})
    EXPECT_TRUE(c.waitForShow(n, "g", {"providers=1@1,3@3, ", "running=0"}, kWait)) << n << ": " << c.show(n, "g");
  // The script approved: the failure ends without a deactivate bit.
  EXPECT_EQ(1, c.countLines(1, "type=4 req=2"));
  EXPECT_EQ(0, c.countLines(1, "summary=0x404"));
}

TEST(GroupDaemons, AFailingRefusedOrOverdueScriptVotesAgainstItsProvider) {
  struct Case {
    const char* name;
    std::string body;
    mode_t mode;
    int limit;
    const char* summaryBit;  // in the failure's final notice
  };
  ScriptDir d;
  std::vector<Case> cases = {
      {"exit3", "exit 3", 0755, 0, "summary=0x4"},
      {"killed", "kill -9 $$", 0755, 0, "summary=0x4"},
      {"writable", "echo ran > " + d.out + "/writable", 0775, 0, "summary=0x4"},
      {"overdue", "echo $$ > " + d.out + "/overdue; sleep 4; echo done > " + d.out + "/finished", 0755, 1,
       "summary=0x8"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string s = d.script(k.name, k.body, k.mode);
    GrpCluster c(3);
    formScriptGroup(c, d, s, k.limit);
    ASSERT_TRUE(c.run(2, "fail g 2"));
    approveFailureOnSurvivors(c);
    for (int n : {1, 3})
      EXPECT_TRUE(c.waitForShow(n, "g", {"providers=1@1,3@3, ", "running=0"}, kWait)) << n << ": " << c.show(n, "g");
    // Bad exit 0x400 or time limit 0x800, on top of default approve 0x4.
    EXPECT_EQ(1, c.countLines(1, std::string("type=4 req=2")));
    EXPECT_EQ(1, c.countLines(1, std::string(k.summaryBit) + "04 ")) << c.lines(1).back();
  }
  // A group- or other-writable script never runs.
  EXPECT_EQ("", d.read("writable"));
  // The overdue script's time limit voted; the script itself ran on to its
  // end.
  EXPECT_TRUE(waitFile(d, "finished", 10s)) << "the overdue script was stopped";
}

// A script named by a path relative to the client's directory is found, and
// checked, from there, and runs.
TEST(GroupDaemons, AScriptNamedRelativeToTheClientsDirectoryRuns) {
  ScriptDir d;
  d.script("rel", "echo \"$(pwd)\" > " + d.out + "/rel; exit 0");
  GrpCluster c(3);
  formScriptGroup(c, d, "rel", 0, d.dir);
  ASSERT_TRUE(c.run(2, "fail g 2"));
  approveFailureOnSurvivors(c);
  ASSERT_TRUE(waitFile(d, "rel", kWait)) << c.traceLog(2);
  EXPECT_EQ(d.dir + "\n", d.read("rel"));
  for (int n : {1, 3})
    EXPECT_TRUE(c.waitForShow(n, "g", {"providers=1@1,3@3, ", "running=0"}, kWait)) << n << ": " << c.show(n, "g");
  EXPECT_EQ(0, c.countLines(1, "summary=0x404")) << "the script's run counted as failed";
}

// The script's child cannot enter the client's directory: it ends with exit
// code 40, which votes against the provider, and its log line names the
// client's pid (0: the process is gone) once, then what failed.
TEST(GroupDaemons, AScriptsChildThatCannotEnterTheDirectorySaysSoAndVotesBadExit) {
  ScriptDir d;
  std::string s = d.script("nodir", "echo ran > " + d.out + "/nodir");
  GrpCluster c(3);
  formScriptGroup(c, d, s, 0, d.dir + "/gone");
  ASSERT_TRUE(c.run(2, "fail g 2"));
  approveFailureOnSurvivors(c);
  for (int n : {1, 3})
    EXPECT_TRUE(c.waitForShow(n, "g", {"providers=1@1,3@3, ", "running=0"}, kWait)) << n << ": " << c.show(n, "g");
  EXPECT_EQ(1, c.countLines(1, "summary=0x404 ")) << c.lines(1).back();
  EXPECT_EQ("", d.read("nodir"));
  std::string log = c.traceLog(2);
  EXPECT_NE(std::string::npos, log.find("{deact pid [0]}Cannot chdir to [" + d.dir + "/gone] error[(2)"))
      << log.substr(log.find("Preparing to fork") == std::string::npos ? 0 : log.find("Preparing to fork"));
}

// A client that named no working directory has none to enter: its script
// does not run somewhere else instead, and votes against its provider.
TEST(GroupDaemons, AScriptOfAClientWithoutAWorkingDirectoryDoesNotRun) {
  ScriptDir d;
  std::string s = d.script("nocwd", "pwd > " + d.out + "/nocwd");
  GrpCluster c(3);
  ASSERT_TRUE(c.run(2, "script g 2 " + s + " 65534 65534"));
  formGroup(c, "2 7 1 0");
  ASSERT_TRUE(c.run(2, "fail g 2"));
  approveFailureOnSurvivors(c);
  for (int n : {1, 3})
    EXPECT_TRUE(c.waitForShow(n, "g", {"providers=1@1,3@3, ", "running=0"}, kWait)) << n << ": " << c.show(n, "g");
  EXPECT_EQ(1, c.countLines(1, "summary=0x404 ")) << c.lines(1).back();
  EXPECT_EQ("", d.read("nocwd")) << "the script ran in a directory its client never named";
  EXPECT_NE(std::string::npos, c.traceLog(2).find("{deact pid [0]}Cannot chdir to [] error[("));
}
