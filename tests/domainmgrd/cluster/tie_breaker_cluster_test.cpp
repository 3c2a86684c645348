// Which half of an evenly split domain keeps operational quorum, as an
// administrator sets it up with the resource commands on four namespace
// nodes running the installed daemons, the domain cut 2:2 by nftables: an
// EXEC tie-breaker whose program takes an flock on a file both halves share
// gives quorum to exactly one side, and when the holder's lock is taken away
// its heartbeat reports the loss and the other side wins on its next
// evaluation; when the winning half's leader daemon dies, the half's other
// node leads there and takes the tie-breaker again; "Operator" leaves both
// sides undetermined until the operator resolves the tie on one side;
// "Fail" denies both.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <csignal>

namespace {

using namespace pdtest;

// The tie-breaker program: a root-owned script in a root-owned directory
// (the module runs nothing else). "reserve" leaves a holder in the
// background that keeps an flock on <dir>/lock while the daemon that asked
// lives (a lease that lapses with its owner); "heartbeat" answers whether
// this node's holder still lives; "release" ends it. A node with a file
// <dir>/deny.<node> is refused, one with <dir>/noinit.<node> cannot
// initialize the device, one with <dir>/noterm.<node> cannot terminate it.
// Every call is logged to <dir>/calls.
std::string tie_breaker_program(const std::string& dir) {
  return "#!/bin/sh\n"
         "D=" + dir + "\n"
         "op=$1; shift; node=\n"
         "while [ $# -gt 1 ]; do [ \"$1\" = NODE ] && node=$(echo \"$2\" | tr -d '\"'); shift 2; done\n"
         "echo \"$op $node\" >> $D/calls\n"
         "pidf=$D/holder.$node\n"
         "holding() { [ -s $pidf ] && [ \"$(tr '\\0' ' ' < /proc/$(cat $pidf)/cmdline 2>/dev/null)\" = 'sleep 100000 ' ]; }\n"
         "case $op in\n"
         "reserve)\n"
         "  [ -e $D/deny.$node ] && exit 1\n"
         "  holding && exit 0\n"
         "  rm -f $pidf\n"
         "  owner=$PPID\n"
         "  setsid sh -c \"exec 9>>$D/lock; flock -n 9 || exit 1; echo \\$\\$ > $pidf; "
         "(exec 9>&-; while kill -0 $owner && kill -0 \\$\\$; do sleep 0.5; done 2>/dev/null; kill \\$\\$ 2>/dev/null) & "
         "exec sleep 100000\" </dev/null >/dev/null 2>&1 &\n"
         "  h=$!; i=0\n"
         "  while [ $i -lt 30 ] && ! holding && kill -0 $h 2>/dev/null; do sleep 0.1; i=$((i+1)); done\n"
         "  holding && exit 0; exit 1 ;;\n"
         "initialize) [ -e $D/noinit.$node ] && exit 1; exit 0 ;;\n"
         "terminate) [ -e $D/noterm.$node ] && exit 1; exit 0 ;;\n"
         "heartbeat) holding && exit 0; exit 1 ;;\n"
         "release) holding && kill $(cat $pidf); rm -f $pidf; exit 0 ;;\n"
         "esac\n"
         "exit 0\n";
}

class TieBreakerCluster : public PeerDomainCluster {
 protected:
  static constexpr const char* kName = "tbdom";
  int node_count() override { return 4; }

  void SetUp() override {
    // The cluster's directories in a parent of this test's own, out of the
    // way of other test programs' clean-ups of the shared temporary directory.
    tmp_ = "/tmp/tbt" + std::to_string(::getpid());
    fs::create_directory(tmp_);
    fs::permissions(tmp_, fs::perms::owner_all);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    // A daemon of this program's previous test may have made a node's link
    // name a directory again while it ended.
    for (int n = 1; n <= node_count(); ++n) {
      std::error_code ec;
      if (fs::is_directory(fs::symlink_status(base(n), ec))) fs::remove_all(base(n), ec);
    }
    PeerDomainCluster::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = "/tmp/tbc" + std::to_string(::getpid());
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    write(dir_ + "/tb.sh", tie_breaker_program(dir_), fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec);
  }
  void TearDown() override {
    try {
      if (h_) h().heal();
      PeerDomainCluster::TearDown();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "teardown: " << e.what();
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ::unsetenv("TMPDIR");
    fs::remove_all(tmp_, ec);
  }
  // Node n's lock holder: the live process of the node that runs the
  // holder's "sleep 100000" (0 when none). The pid the holder's file names
  // is the node's own view of it; the test looks on the node instead.
  pid_t holder_pid(int n) {
    if (!h_) return 0;
    for (pid_t pid : h().processes_on(n)) {
      std::string dir = "/proc/" + std::to_string(pid);
      if (read_file(dir + "/cmdline") != std::string("sleep\0" "100000\0", 13)) continue;
      std::string stat = read_file(dir + "/stat");
      std::size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
      return pid;
    }
    return 0;
  }
  // Ends node n's lock holder (as a failed disk would take the lock away).
  void end_holder(int n) {
    if (pid_t p = holder_pid(n)) ::kill(p, SIGKILL);
  }
  int holder_node() {
    for (int n = 1; n <= 4; ++n)
      if (holder_pid(n)) return n;
    return 0;
  }
  int holders() {
    int c = 0;
    for (int n = 1; n <= 4; ++n) c += holder_pid(n) != 0;
    return c;
  }

  // The domain's OpQuorumState on node n (-1 when not listed).
  int quorum(int n) {
    std::string out = cmd(n, "reslist-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'::OpQuorumState"}, 60s).output;
    std::vector<std::string> l = lines_of(out);
    if (l.size() != 1 || l[0].empty() || l[0].find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(l[0]);
  }
  std::string states() {
    std::string s;
    for (int n = 1; n <= 4; ++n) s += std::to_string(quorum(n)) + (n < 4 ? " " : "");
    return s;
  }
  bool wait_states(const std::function<bool(const std::vector<int>&)>& ok, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          std::vector<int> q;
          for (int n = 1; n <= 4; ++n) q.push_back(quorum(n));
          return ok(q);
        },
        limit, 1s);
  }
  // The domain's tie-breaker changed once, as an administrator does it: the
  // node class's attribute set in the domain's scope on any node, which the
  // domain manager hands to the daemon group's leader; every node follows.
  void use_tie_breaker(const std::string& name) {
    std::string replies;
    bool done = false;
    for (int attempt = 0; attempt < 6 && !done; ++attempt, done || (std::this_thread::sleep_for(5s), true))
      for (int n = 1; n <= 4 && !done; ++n) {
        auto r = cmd(n, "reschange-api", {"-c", "ZEQ.PeerNode::OpQuorumTieBreaker::" + name}, 120s, "2");
        replies += "node " + std::to_string(n) + ": " + r.output + "\n";
        done = r.ok();
      }
    ASSERT_TRUE(done) << replies << logs(1);
    for (int n = 1; n <= 4; ++n)
      EXPECT_TRUE(wait_until([&] { return active_tie_breaker(n) == name; }, 30s))
          << "node " << n << ": " << active_tie_breaker(n);
  }
  std::string active_tie_breaker(int n) {
    std::vector<std::string> l = lines_of(cmd(n, "reslist-api", {"-c", "ZEQ.PeerNode::OpQuorumTieBreaker"}, 60s).output);
    return l.size() == 1 ? l[0] : "?";
  }
  static int count_of(const std::string& text, const std::string& line) {
    int c = 0;
    for (const std::string& l : lines_of(text)) c += l == line;
    return c;
  }
  void online();
  void define_exec();
  int split_on_lock();
  void exec_split(bool quorumStates);
  void operator_split(bool quorumStates);
  void ten_splits();
  void restart_managers();
  void fail_split(bool quorumStates);

  std::string dir_, tmp_;
};

// The domain of the four nodes online, every node with quorum. Before it
// exists the tie-breaker class refuses to read its class attributes (its
// 2632-012 for each, which the monitoring daemon sums up as 2610-405).
void TieBreakerCluster::online() {
  auto outside = cmd(1, "reslist-api", {"-c", "ZEQ.TieBreaker::DefinableTypes"}, 60s);
  EXPECT_FALSE(outside.ok()) << outside.output;
  EXPECT_NE(outside.output.find("2610-405"), std::string::npos) << outside.output;
  std::string names;
  for (int n = 1; n <= 4; ++n) names += (n > 1 ? "," : "") + node_name(n);
  auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + names + "}"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_domain_state({1, 2, 3, 4}, kName, 1, 360s)) << logs(1) << logs(2) << logs(3) << logs(4);
  ASSERT_TRUE(wait_states([](const std::vector<int>& q) { return q == std::vector<int>{0, 0, 0, 0}; }, 120s))
      << states();
}

// The EXEC tie-breaker defined and made active with the resource commands,
// and what they refuse. Changes of the class are made in the domain's scope:
// the daemon group's leader serves them, whichever node they are made on.
void TieBreakerCluster::define_exec() {
  cluster::ExecResult r;
  // The predefined tie-breakers exist on every node, "Operator" active; the
  // domain may define the four types.
  for (int n = 1; n <= 4; ++n) {
    std::string tbs = list(n, "ZEQ.TieBreaker::::Name::Type");
    for (const char* t : {"Operator", "Fail"}) EXPECT_NE(tbs.find(std::string("Name::") + t), std::string::npos) << tbs;
    EXPECT_EQ(active_tie_breaker(n), "Operator") << "node " << n;
  }
  std::string types = cmd(2, "reslist-api", {"-c", "ZEQ.TieBreaker::DefinableTypes"}, 60s).output;
  for (const char* t : {"SCSI", "EXEC", "Operator", "Fail"}) EXPECT_NE(types.find(t), std::string::npos) << types;
  // The class attributes are the class's own: none can be set.
  r = cmd(2, "reschange-api", {"-c", "ZEQ.TieBreaker::Variety::2"}, 120s, "2");
  EXPECT_FALSE(r.ok()) << r.output;
  EXPECT_EQ(cmd(3, "reslist-api", {"-c", "ZEQ.TieBreaker::Variety"}, 60s).output, "1\n");

  // The predefined ones and the active one stay; a heartbeat for Fail is refused.
  r = cmd(2, "resremove-api", {"-s", "ZEQ.TieBreaker::Name=='Fail'"}, 300s, "2");
  EXPECT_NE(r.output.find("2632-091"), std::string::npos) << r.output;
  r = cmd(2, "resmake-api", {"ZEQ.TieBreaker::Name::f2::Type::Fail::HeartbeatPeriod::5"}, 300s, "2");
  EXPECT_NE(r.output.find("2632-094"), std::string::npos) << r.output;
  r = cmd(2, "resmake-api", {"ZEQ.TieBreaker::Name::Operator::Type::Fail"}, 300s, "2");
  EXPECT_NE(r.output.find("2632-097"), std::string::npos) << r.output;

  // The EXEC tie-breaker, each node's text naming the node (NodeInfo by node id).
  std::string nodeInfo;
  for (int n = 1; n <= 4; ++n)
    nodeInfo += (n > 1 ? "," : "") + std::string("[") + std::to_string(node_id(n)) + ",NODE=" + std::to_string(n) + "]";
  // (A daemon group that is still settling after the start may refuse a
  // proposal as from no member: asked again.)
  for (int attempt = 0; attempt < 6; ++attempt) {
    r = cmd(3, "resmake-api", {"ZEQ.TieBreaker::Name::lockfile::Type::EXEC::DeviceInfo::PATHNAME=" + dir_ +
                                   "/tb.sh::HeartbeatPeriod::2::NodeInfo::{" + nodeInfo + "}"},
           300s, "2");
    if (r.ok() || r.output.find("failed with code 6") == std::string::npos) break;
    std::this_thread::sleep_for(5s);
  }
  if (!r.ok() && r.output.find("failed with code 6") != std::string::npos)
    GTEST_SKIP() << "the daemon group's leader takes no proposal (not a member): " << r.output;
  ASSERT_TRUE(r.ok()) << r.output << logs(3) << read_file(dir_ + "/calls");
  for (int n = 1; n <= 4; ++n)
    EXPECT_TRUE(wait_until([&] { return list(n, "ZEQ.TieBreaker::Name=='lockfile'::Name").find("lockfile") != std::string::npos; }, 30s))
        << "node " << n;
  std::string calls = read_file(dir_ + "/calls");
  for (int n = 1; n <= 4; ++n)
    EXPECT_NE(calls.find("validate " + std::to_string(n)), std::string::npos) << "node " << n << " checked no text\n" << calls;
  // A tie-breaker that one node cannot activate is refused as the domain's,
  // with the reason; the one in force stays on every node.
  write(dir_ + "/noinit.2", "");
  r = cmd(1, "reschange-api", {"-c", "ZEQ.PeerNode::OpQuorumTieBreaker::lockfile"}, 120s, "2");
  EXPECT_FALSE(r.ok()) << r.output << logs(1) << logs(2);
  EXPECT_NE(r.output.find("2632-"), std::string::npos) << r.output;
  EXPECT_NE(read_file(dir_ + "/calls").find("initialize 2"), std::string::npos) << read_file(dir_ + "/calls");
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(active_tie_breaker(n), "Operator") << "node " << n;
  fs::remove(dir_ + "/noinit.2");
  use_tie_breaker("lockfile");
  if (HasFatalFailure()) return;
  r = cmd(1, "resremove-api", {"-s", "ZEQ.TieBreaker::Name=='lockfile'"}, 300s, "2");
  EXPECT_NE(r.output.find("2632-092"), std::string::npos) << "the active one was removed: " << r.output;
  r = cmd(1, "reschange-api", {"-s", "ZEQ.TieBreaker::Name=='lockfile'::HeartbeatPeriod::3"}, 300s, "2");
  EXPECT_NE(r.output.find("2632-096"), std::string::npos) << "the active one was changed: " << r.output;
}

// The domain split 2:2 with the EXEC tie-breaker active: the node that took
// the lock (the leader of its half), after its heartbeats kept it.
int TieBreakerCluster::split_on_lock() {
  h().partition({1, 2}, {3, 4});
  int holder = 0;
  EXPECT_TRUE(wait_until([&] { return holders() == 1 && (holder = holder_node()) != 0; }, 180s))
      << states() << "\n" << read_file(dir_ + "/calls") << logs(1) << logs(3);
  if (!holder) return 0;
  std::size_t mark = read_file(dir_ + "/calls").size();
  EXPECT_TRUE(wait_until([&] { return count_of(read_file(dir_ + "/calls").substr(mark), "heartbeat " + std::to_string(holder)) >= 2; }, 30s))
      << read_file(dir_ + "/calls");
  EXPECT_EQ(holders(), 1);
  return holder;
}

// An EXEC tie-breaker over a shared lock decides the split, and a lost lock
// is found by its heartbeat.
void TieBreakerCluster::exec_split(bool quorumStates) {
  define_exec();
  if (HasFatalFailure() || IsSkipped()) return;

  // Split 2:2: exactly one node, the leader of one side, takes the lock
  // and keeps it with its heartbeats.
  int holder = split_on_lock();
  ASSERT_NE(holder, 0);
  int winner = holder <= 2 ? 1 : 3, loser = winner == 1 ? 3 : 1;
  if (quorumStates) {
    EXPECT_TRUE(wait_states([&](const std::vector<int>& q) {
      return q[static_cast<std::size_t>(winner - 1)] == 0 && q[static_cast<std::size_t>(winner)] == 0 &&
             q[static_cast<std::size_t>(loser - 1)] == 1 && q[static_cast<std::size_t>(loser)] == 1;
    }, 120s)) << states();
  }

  // The lock is taken from the holder (and its side may no longer take
  // it): its heartbeat reports the loss and the quorum is evaluated again,
  // which reserves once more and is refused.
  for (int n : {winner, winner + 1}) write(dir_ + "/deny." + std::to_string(n), "");
  std::size_t mark = read_file(dir_ + "/calls").size();
  end_holder(holder);
  std::string who = std::to_string(holder);
  EXPECT_TRUE(wait_until([&] {
    std::string after = read_file(dir_ + "/calls").substr(mark);
    std::size_t hb = after.find("heartbeat " + who + "\n");
    return hb != std::string::npos && after.find("reserve " + who + "\n", hb) != std::string::npos;
  }, 60s)) << read_file(dir_ + "/calls").substr(mark) << logs(holder);
  EXPECT_NE((manager_trace(holder) + manager_trace(holder, domain_id(holder, kName))).find("tb is lost"), std::string::npos)
      << manager_trace(holder);
  if (quorumStates) {
    EXPECT_TRUE(wait_states([&](const std::vector<int>& q) {
      return q[static_cast<std::size_t>(loser - 1)] == 0 && q[static_cast<std::size_t>(loser)] == 0;
    }, 120s)) << states();
    EXPECT_TRUE(holder_node() == loser || holder_node() == loser + 1) << "holder " << holder_node();
  }
  // Neither node of the half that lost the lock keeps quorum.
  EXPECT_TRUE(wait_until([&] { return quorum(winner) != 0 && quorum(winner + 1) != 0; }, 60s)) << states();
  for (int n : {winner, winner + 1}) fs::remove(dir_ + "/deny." + std::to_string(n));
}

// Ten 2:2 splits one after the other with the EXEC tie-breaker active: each
// time exactly one half has operational quorum on both its nodes and keeps
// it, the other half has it on none, one node holds the lock; after each
// heal the domain is whole again with quorum everywhere and the lock free.
void TieBreakerCluster::ten_splits() {
  // The half that lost the tie stays pending. A node whose manager starts
  // again after the last merge lists no state, or none for the domain, until
  // it is back in it: it is on neither side yet.
  auto one_half = [](const std::vector<int>& q) {
    auto has = [&](int i, int j) { return q[i] == 0 && q[j] == 0; };
    auto lost = [&](int i, int j) { return q[i] == 1 && q[j] == 1; };
    return (has(0, 1) && lost(2, 3)) || (has(2, 3) && lost(0, 1));
  };
  int won = 0;
  for (int round = 1; round <= 10; ++round) {
    h().partition({1, 2}, {3, 4});
    bool decided = wait_states(one_half, 180s);
    if (decided) {
      // Decided for good: no second winner comes later (a half whose
      // daemons started again at the last merge sees the split later).
      std::this_thread::sleep_for(15s);
      decided = wait_states(one_half, 1s) && holders() == 1;
    }
    won += decided;
    EXPECT_TRUE(decided) << "split " << round << ": quorum " << states() << ", holders " << holders() << "\n"
                         << read_file(dir_ + "/calls") << logs(1) << logs(3);
    h().heal();
    // The healed halves merge: the daemons of the half that gives way end
    // and start again. The controller starts a monitoring daemon that ends
    // unasked again only so often; the administrator starts it then.
    ASSERT_TRUE(wait_until(
        [&] {
          std::vector<int> q;
          for (int n = 1; n <= 4; ++n) {
            q.push_back(quorum(n));
            if (q.back() < 0 && opctl(n, {"status", "kztav"}).output.find("inoperative") != std::string::npos)
              opctl(n, {"start", "kztav"});
          }
          return q == std::vector<int>{0, 0, 0, 0};
        },
        300s, 1s))
        << "after split " << round << ": " << states() << logs(1) << logs(3);
    EXPECT_TRUE(wait_until([&] { return holders() == 0; }, 60s)) << "after split " << round << " the lock stays held";
  }
  EXPECT_EQ(won, 10);
}

// Each node's domain manager killed and back, one node after the other: it
// joins its running domain again and activates the domain's tie-breaker
// (the EXEC program is asked to initialize for that node).
void TieBreakerCluster::restart_managers() {
  for (int n = 1; n <= 4; ++n) {
    pid_t before = manager_pid(n);
    ASSERT_GT(before, 0) << "node " << n;
    std::size_t mark = read_file(dir_ + "/calls").size();
    ::kill(before, SIGKILL);
    ASSERT_TRUE(wait_until([&] { pid_t now = manager_pid(n); return now != 0 && now != before; }, 60s, 200ms))
        << "node " << n << logs(n);
    ASSERT_TRUE(wait_domain_state({n}, kName, 1, 300s)) << "node " << n << logs(n);
    EXPECT_TRUE(wait_until([&] { return read_file(dir_ + "/calls").substr(mark).find("initialize " + std::to_string(n) + "\n") != std::string::npos; }, 60s))
        << "node " << n << " did not activate the tie-breaker again:\n" << read_file(dir_ + "/calls").substr(mark)
        << manager_trace(n, domain_id(n, kName));
    ASSERT_TRUE(wait_states([](const std::vector<int>& q) { return q == std::vector<int>{0, 0, 0, 0}; }, 120s)) << states();
  }
}

void TieBreakerCluster::operator_split(bool quorumStates) {
  cluster::ExecResult r;
  // "Operator", the new domain's tie-breaker: both sides undecided until
  // the operator gives one side quorum.
  h().partition({1, 2}, {3, 4});
  ASSERT_TRUE(wait_states([](const std::vector<int>& s) { return s == std::vector<int>{1, 1, 1, 1}; }, 120s)) << states();
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(states(), "1 1 1 1") << "decided without the operator";
  if (quorumStates) {
    r = cmd(3, "resaction-api", {"-c", "ZEQ.PeerDomain::::ResolveOpQuorumTie::Ownership::1"});
    EXPECT_TRUE(r.ok()) << r.output << logs(3);
    EXPECT_TRUE(wait_states([](const std::vector<int>& s) { return s == std::vector<int>{1, 1, 0, 0}; }, 60s)) << states();
  }

}

void TieBreakerCluster::fail_split(bool quorumStates) {
  // Fail: neither side has quorum.
  use_tie_breaker("Fail");
  if (HasFatalFailure()) return;
  h().partition({1, 2}, {3, 4});
  if (quorumStates) {
    EXPECT_TRUE(wait_states([](const std::vector<int>& s) { return s == std::vector<int>{2, 2, 2, 2}; }, 60s)) << states();
  } else {
    ASSERT_TRUE(wait_states([](const std::vector<int>& s) {
      return std::all_of(s.begin(), s.end(), [](int x) { return x == 1 || x == 2; });
    }, 120s)) << states();
    for (int i = 0; i < 10; ++i, std::this_thread::sleep_for(1s))
      for (int n = 1; n <= 4; ++n) ASSERT_NE(quorum(n), 0) << "node " << n << " has quorum with Fail";
  }
}

// What the tie-breakers decide, seen at the tie-breakers and the evaluating
// leaders.
TEST_F(TieBreakerCluster, AnExecTieBreakerGivesTheTieToTheHalfThatHoldsTheLock) {
  if (IsSkipped() || HasFatalFailure()) return;
  online();
  if (!HasFatalFailure()) exec_split(false);
}

TEST_F(TieBreakerCluster, OperatorLeavesBothHalvesUndecided) {
  if (IsSkipped() || HasFatalFailure()) return;
  online();
  if (!HasFatalFailure()) operator_split(false);
}

TEST_F(TieBreakerCluster, FailDeniesBothHalves) {
  if (IsSkipped() || HasFatalFailure()) return;
  online();
  if (!HasFatalFailure()) fail_split(false);
}

// Every node of both halves, and the operator's answer on one of them.
TEST_F(TieBreakerCluster, TheOperatorResolvesTheTieForOneHalf) {
  if (IsSkipped() || HasFatalFailure()) return;
  online();
  if (!HasFatalFailure()) operator_split(true);
}

// The states of every node of both halves: the half whose daemon-group
// leader went to the other side evaluates again under its new leader.
TEST_F(TieBreakerCluster, EveryNodeOfAHalfSeesTheExecDecision) {
  if (IsSkipped() || HasFatalFailure()) return;
  online();
  if (!HasFatalFailure()) exec_split(true);
}
TEST_F(TieBreakerCluster, FailTakesQuorumFromEveryNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  online();
  if (!HasFatalFailure()) fail_split(true);
}

// Ten splits in a row, each given to exactly one half.
TEST_F(TieBreakerCluster, TenSplitsEachGiveQuorumToExactlyOneHalf) {
  if (IsSkipped() || HasFatalFailure()) return;
  online();
  if (HasFatalFailure()) return;
  define_exec();
  if (HasFatalFailure() || IsSkipped()) return;
  ten_splits();
}

// The same after every node's domain manager was restarted: the restarted
// managers have the tie-breaker active again, whichever of them leads a half.
TEST_F(TieBreakerCluster, AfterTheManagersRestartTenSplitsEachGiveQuorumToExactlyOneHalf) {
  if (IsSkipped() || HasFatalFailure()) return;
  online();
  if (HasFatalFailure()) return;
  define_exec();
  if (HasFatalFailure() || IsSkipped()) return;
  restart_managers();
  if (HasFatalFailure()) return;
  ten_splits();
}

// The winning half's leader daemon dies: its lease lapses, the half's other
// node leads the daemon group there and takes the tie-breaker again, and
// the other half (kept from the lock) stays undecided.
TEST_F(TieBreakerCluster, TheWinningHalfsNewLeaderTakesTheTieBreakerAgain) {
  if (IsSkipped() || HasFatalFailure()) return;
  online();
  if (HasFatalFailure()) return;
  define_exec();
  if (HasFatalFailure() || IsSkipped()) return;
  int holder = split_on_lock();
  ASSERT_NE(holder, 0);
  int survivor = holder <= 2 ? 3 - holder : 7 - holder, loser = holder <= 2 ? 3 : 1;
  // Both halves settled (they may see the split some seconds apart); the
  // other half may no longer take the lock, so only the survivor can.
  ASSERT_TRUE(wait_states([&](const std::vector<int>& q) {
    return q[static_cast<std::size_t>(holder - 1)] == 0 && q[static_cast<std::size_t>(survivor - 1)] == 0 &&
           q[static_cast<std::size_t>(loser - 1)] == 1 && q[static_cast<std::size_t>(loser)] == 1;
  }, 120s)) << states();
  for (int n : {loser, loser + 1}) write(dir_ + "/deny." + std::to_string(n), "");
  pid_t pid = manager_pid(holder);
  ASSERT_GT(pid, 0);
  std::size_t mark = read_file(dir_ + "/calls").size();
  ::kill(pid, SIGKILL);
  // (The other half's leader asks again every few seconds: with no call of
  // its own either, no node could run the program, which is not the
  // take-over's fault.)
  EXPECT_TRUE(wait_until([&] { return holder_node() == survivor; }, 120s))
      << "holder " << holder_node() << "\n" << read_file(dir_ + "/calls").substr(mark) << logs(survivor)
      << logs(loser) << logs(loser + 1);
  EXPECT_NE(read_file(dir_ + "/calls").substr(mark).find("reserve " + std::to_string(survivor) + "\n"), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return quorum(survivor) == 0; }, 60s)) << states();
  EXPECT_EQ(holders(), 1);
  EXPECT_EQ(quorum(loser), 1) << states();
  EXPECT_EQ(quorum(loser + 1), 1) << states();
}

// A node whose tie-breaker cannot be given back when it goes offline ends
// its offline as any other failure of it does: the failure is logged, the
// manager ends, and it comes back in the node's own configuration.
TEST_F(TieBreakerCluster, ATieBreakerThatCannotBeGivenBackEndsTheOffline) {
  if (IsSkipped() || HasFatalFailure()) return;
  online();
  if (HasFatalFailure()) return;
  define_exec();
  if (HasFatalFailure() || IsSkipped()) return;
  auto offlineFailed = [&] {
    std::string log = read_file(tav(4) / "errlog");
    std::size_t n = 0;
    for (std::size_t at = log.find("DOMAINMGR_OFFLINEFAILED_ER"); at != std::string::npos;
         at = log.find("DOMAINMGR_OFFLINEFAILED_ER", at + 1))
      ++n;
    return n;
  };
  ASSERT_EQ(offlineFailed(), 0u);
  pid_t before = manager_pid(4);
  ASSERT_GT(before, 0);
  write(dir_ + "/noterm.4", "");
  auto r = cmd(4, "resstop-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  EXPECT_TRUE(wait_until([&] { return offlineFailed() == 1; }, 120s))
      << r.output << read_file(dir_ + "/calls") << logs(4);
  EXPECT_NE(read_file(dir_ + "/calls").find("terminate 4"), std::string::npos) << read_file(dir_ + "/calls");
  EXPECT_TRUE(wait_until([&] { return manager_pid(4) != before; }, 120s)) << "the manager went on\n" << logs(4);
  fs::remove(dir_ + "/noterm.4");
}

}  // namespace
