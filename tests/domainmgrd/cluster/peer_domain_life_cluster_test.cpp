// A peer domain's life as an administrator leads it with the resource
// commands on three namespace nodes running the installed daemons: made over
// a node list, brought online and offline, a node lost and the quorum with
// it, removed.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace {

using namespace pdtest;

// A write lock on a manager's lock file, taken by a child of the test as soon
// as the manager lets it go (its wait is queued before the manager ends, so no
// new instance takes it first) and held until release.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    int held[2];
    if (fd < 0 || ::pipe2(held, O_CLOEXEC) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      struct flock lk {};
      lk.l_type = F_WRLCK;
      lk.l_whence = SEEK_SET;
      lk.l_start = 0;
      lk.l_len = 4;
      while (::fcntl(fd, F_SETLKW, &lk) != 0)
        if (errno != EINTR) ::_exit(1);
      (void)!::write(held[1], "1", 1);
      for (;;) ::pause();  // until the test ends it
    }
    ::close(fd);
    ::close(held[1]);
    held_fd_ = held[0];
  }
  ~LockHolder() {
    release();
    if (held_fd_ >= 0) ::close(held_fd_);
  }
  bool waiting() const { return pid_ > 0; }
  bool wait_held(std::chrono::milliseconds limit) {
    pollfd p{held_fd_, POLLIN, 0};
    return pid_ > 0 && ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int held_fd_ = -1;
};

class PeerDomainLife : public PeerDomainCluster {
 protected:
  static constexpr const char* kName = "tdom";

  // The domain made over the three nodes and online on every one.
  void bring_online() {
    std::string made = make_domain(1, {1, 2, 3});
    ASSERT_EQ(made.substr(0, 2), "0\n") << made << logs(1);
    auto r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 1, 360s)) << logs(1) << logs(2) << logs(3);
    ASSERT_TRUE(wait_until([&] { return count_online(1, "ZEQ.PeerNode") == 3; }, 120s))
        << list(1, "ZEQ.PeerNode::::Name::OpState");
  }
  // Node n's view of node `of`'s OpState (-1 unknown).
  int node_state(int n, int of) {
    for (const std::string& l : lines_of(list(n, "ZEQ.PeerNode::::Name::OpState"))) {
      std::string want = "Name::" + node_name(of) + "::OpState::";
      if (l.rfind(want, 0) == 0) return std::atoi(l.c_str() + want.size());
    }
    return -1;
  }
  int quorum_state(int n) {
    std::string l = list(n, std::string("ZEQ.PeerDomain::Name=='") + kName + "'::OpQuorumState");
    return l.rfind("OpQuorumState::", 0) == 0 ? std::atoi(l.c_str() + 15) : -1;
  }
  // A forced synchronisation of the domain's configuration from node n over
  // the given nodes: the topology configuration rebuilt and proposed to the
  // daemon group, a new version where it is agreed.
  cluster::ExecResult sync_config(int n, const std::vector<int>& nodes) {
    std::string names;
    for (int o : nodes) names += (names.empty() ? "" : ",") + node_name(o);
    return cmd(n, "resaction-api", {"-c", std::string("ZEQ.PeerDomain::::SyncConfig::DomainName::") + kName +
                                              "::TargetNodes::{" + names + "}::Force::1"});
  }
  // What node n's listing of the domain's OpState says, errors included.
  std::string listing(int n) {
    auto r = cmd(n, "reslist-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'::OpState"}, 60s);
    return "node " + std::to_string(n) + " (exit " + std::to_string(r.exit_code()) + "): " + r.output + "\n";
  }

  std::string make_domain(int on, const std::vector<int>& nodes, const std::string& extra = "") {
    std::string names;
    for (int n : nodes) names += (names.empty() ? "" : ",") + node_name(n);
    auto r = cmd(on, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + names + "}" + extra});
    return std::to_string(r.exit_code()) + "\n" + r.output;
  }
};

// The domain is made on node 1 over the three nodes; a node that cannot be
// reached stops the creation unless the administrator asks to go on without
// it. Online, every node runs the domain's daemons and knows every node and
// interface; offline, each is back in no domain; removed, nothing is left.
TEST_F(PeerDomainLife, MadeOnlineOfflineAndRemoved) {
  if (IsSkipped() || HasFatalFailure()) return;
  // An address on the nodes' network that no node answers.
  std::string nobody = h().address(1).substr(0, h().address(1).rfind('.')) + ".200";
  auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + node_name(1) +
                                  "," + node_name(2) + "," + node_name(3) + "," + nobody + "}"});
  EXPECT_NE(r.exit_code(), 0) << r.output;
  EXPECT_NE(r.output.find("2632-044"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(nobody), std::string::npos) << r.output;
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(domain_id(n, kName), "") << "node " << n << " kept a failed creation";

  r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + node_name(1) + "," +
                             node_name(2) + "," + node_name(3) + "," + nobody + "}::ContinueOnError::1"});
  EXPECT_NE(r.output.find("2632-059"), std::string::npos) << r.output << logs(1);
  std::string id = domain_id(1, kName);
  ASSERT_EQ(id.size(), 22u) << r.output << read_file(cfg(1) / "clusters") << logs(1);

  // Every node knows the domain, offline, under one identifier, with its own number.
  std::vector<std::string> numbers;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(domain_state(n, kName), 2) << "node " << n << "\n" << logs(n);
    EXPECT_EQ(domain_id(n, kName), id) << "node " << n;
    std::string nodedef = read_file(var(n) / id / "cfg/nodedef.cfg");
    numbers.push_back(nodedef.substr(0, nodedef.find(' ')));
    EXPECT_TRUE(fs::exists(cfg(n) / "DomainMgr.autostart")) << "node " << n;
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3"}));

  r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 1, 360s))
      << "states " << domain_state(1, kName) << domain_state(2, kName) << domain_state(3, kName) << "\n"
      << logs(1) << logs(2) << logs(3);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == 3; }, 120s))
        << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
    EXPECT_EQ(read_file(cfg(n) / "current_cluster"), id + "\n") << "node " << n;
    EXPECT_TRUE(fs::exists(cfg(n) / "DomainMgr-online.autostart")) << "node " << n;
    // The entry's detail is the domain name in its whole 80-byte field.
    std::string online;
    for (const std::string& l : lines_of(read_file(tav(n) / "errlog")))
      if (l.find("DOMAINMGR_ONLINE_ST") != std::string::npos) online = l;
    std::string name_detail = "detail=";
    for (std::size_t i = 0; i < 80; ++i) {
      char x[3];
      std::snprintf(x, sizeof x, "%02x", i < std::strlen(kName) ? static_cast<unsigned char>(kName[i]) : 0u);
      name_detail += x;
    }
    EXPECT_NE(online.find(name_detail + "\t"), std::string::npos) << "node " << n << ": " << online;
    EXPECT_EQ(list(n, std::string("ZEQ.PeerDomain::Name=='") + kName + "'::OpQuorumState"), "OpQuorumState::0\n")
        << "node " << n;
  }
  // Each node's interface on the nodes' network, heartbeating (another
  // node's interface is watched by that node, which the peer domain's scope
  // follows).
  auto interfaces_online = [&] {
    int c = 0;
    for (const std::string& l :
         lines_of(cmd(1, "reslist-api", {"-n", "-s", "ZEQ.NetworkInterface::::OpState"}, 60s, "2").output))
      c += l == "OpState::1" ? 1 : 0;
    return c;
  };
  EXPECT_TRUE(wait_until([&] { return interfaces_online() == 3; }, 120s))
      << cmd(1, "reslist-api", {"-n", "-s", "ZEQ.NetworkInterface::::Name::IPAddress::OpState"}, 60s, "2").output;
  std::string status = opctl(2, {"status"}).output;
  EXPECT_NE(status.find("kzpulsar"), std::string::npos) << status;
  EXPECT_NE(status.find("kzpeergrp"), std::string::npos) << status;

  // The ports and the name are the whole domain's: not changed on one node while it runs.
  std::string ports = list(1, std::string("ZEQ.PeerDomain::Name=='") + kName + "'::TSPort::GSPort");
  r = cmd(1, "reschange-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'::TSPort::12400"});
  EXPECT_NE(r.exit_code(), 0) << r.output;
  EXPECT_NE(r.output.find("2632-019"), std::string::npos) << r.output;
  EXPECT_EQ(list(1, std::string("ZEQ.PeerDomain::Name=='") + kName + "'::TSPort::GSPort"), ports);

  // A second start of a running domain changes nothing.
  r = cmd(2, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  EXPECT_EQ(domain_state(2, kName), 1) << r.output;

  // Stopped from node 2: every node leaves the domain.
  r = cmd(2, "resstop-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  ASSERT_TRUE(r.ok()) << r.output << logs(2);
  ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 2, 240s))
      << "listings:\n" << listing(1) << listing(2) << listing(3) << logs(1) << logs(2) << logs(3);
  std::string iw = lines_of(read_file(cfg(1) / "current_cluster")).at(0);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return read_file(cfg(n) / "current_cluster") != id + "\n"; }, 60s)) << "node " << n;
    EXPECT_FALSE(fs::exists(cfg(n) / "DomainMgr-online.autostart")) << "node " << n;
    EXPECT_TRUE(wait_until(
        [&] {
          std::string s = opctl(n, {"status"}).output;
          return s.find("kzpulsar") == std::string::npos && s.find("kzpeergrp") == std::string::npos;
        },
        60s))
        << "node " << n << " still defines the domain's subsystems\n" << opctl(n, {"status"}).output;
    EXPECT_NE(read_file(tav(n) / "errlog").find("DOMAINMGR_OFFLINE_ST"), std::string::npos) << "node " << n;
  }
  EXPECT_NE(iw, id);

  // Offline, the definition goes only when forced, node by node.
  r = cmd(1, "resremove-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  EXPECT_NE(r.output.find("2632-033"), std::string::npos) << r.output;
  EXPECT_EQ(domain_id(1, kName), id);
  for (int n = 1; n <= 3; ++n) {
    r = cmd(n, "resremove-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'::Force::1"});
    EXPECT_TRUE(r.ok()) << "node " << n << ": " << r.output << logs(n);
    EXPECT_EQ(domain_id(n, kName), "") << "node " << n;
    EXPECT_FALSE(fs::exists(var(n) / id)) << "node " << n;
    EXPECT_FALSE(fs::exists(cfg(n) / "DomainMgr.autostart")) << "node " << n;
    std::string left = list(n, "ZEQ.PeerDomain::::Name");
    EXPECT_EQ(left.find(kName), std::string::npos) << "node " << n << ": " << left;
  }
}

// A node that goes away leaves the others with quorum while they are two of
// three; the last one alone has none and refuses a configuration change.
TEST_F(PeerDomainLife, NodeLossAndQuorum) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;

  h().cut(3);
  for (int n : {1, 2})
    EXPECT_TRUE(wait_until([&] { return node_state(n, 3) == 2; }, 180s))
        << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
  EXPECT_EQ(quorum_state(1), 0) << "two of three nodes keep the quorum";
  EXPECT_EQ(quorum_state(2), 0) << "two of three nodes keep the quorum";
  EXPECT_TRUE(wait_until([&] { return quorum_state(3) == 2; }, 180s)) << "node 3 alone: " << quorum_state(3) << logs(3);

  h().cut(2);
  EXPECT_TRUE(wait_until([&] { return quorum_state(1) == 2; }, 180s)) << "node 1 alone: " << quorum_state(1) << logs(1);
  EXPECT_NE(read_file(tav(1) / "errlog").find("DOMAINMGR_NOQUORUM_ER"), std::string::npos);
  EXPECT_EQ(domain_state(1, kName), 1) << "a node without quorum stays online in its sub-domain";
  // A tuning change needs the configuration quorum (a forced synchronisation
  // waives it: it is what brings a node's configuration back).
  auto r = cmd(1, "reschange-api", {"-c", "ZEQ.NORQParameters::TSPinnedRegions::9"}, 300s, "2");
  EXPECT_NE(r.exit_code(), 0) << r.output;
  EXPECT_NE(r.output.find("2632-072"), std::string::npos) << r.output << logs(1);

  // Node 2 back: nodes 1 and 2 are a majority again. (A node whose manager
  // ended while the sides met starts it again on the next command.)
  h().heal(2);
  EXPECT_TRUE(wait_until(
      [&] {
        cmd(2, "resaction-api", {"-c", "ZEQ.PeerDomain::::GetDomainState"}, 30s);
        return quorum_state(1) == 0 && quorum_state(2) == 0 && node_state(1, 2) == 1 && node_state(2, 1) == 1;
      },
      480s, 2s))
      << "quorum " << quorum_state(1) << " " << quorum_state(2) << "\n"
      << list(1, "ZEQ.PeerNode::::Name::OpState") << list(2, "ZEQ.PeerNode::::Name::OpState") << logs(1) << logs(2);
  EXPECT_EQ(node_state(1, 3), 2) << "node 3 is still cut off";
}

// A start from node 1 while node 3 cannot be reached: the answer says that
// starting the other nodes met errors, once, under 2632-048 and with node
// 3's ahead of nothing else of its own, and nodes 1 and 2 come online all
// the same.
TEST_F(PeerDomainLife, AStartThatCannotReachANodeSaysSoOnceAndGoesOn) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string made = make_domain(1, {1, 2, 3});
  ASSERT_EQ(made.substr(0, 2), "0\n") << made << logs(1);
  h().cut(3);
  auto r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  EXPECT_NE(r.exit_code(), 0) << r.output;
  std::size_t header = r.output.find("2632-048");
  ASSERT_NE(header, std::string::npos) << r.output << logs(1);
  EXPECT_EQ(r.output.find("2632-048", header + 1), std::string::npos) << "2632-048 twice:\n" << r.output;
  EXPECT_NE(r.output.find(node_name(3), header), std::string::npos)
      << "node 3's error does not follow 2632-048:\n" << r.output;
  EXPECT_TRUE(wait_domain_state({1, 2}, kName, 1, 360s)) << listing(1) << listing(2) << logs(1) << logs(2);
  h().heal(3);
}

// The manager killed while its node is online: the monitoring daemon starts
// it again by itself (the node is defined to a domain), it takes the running
// topology and group daemons back as they are and the node lists the domain
// and its nodes online again.
TEST_F(PeerDomainLife, KilledManagerReattachesToTheRunningDomain) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  pid_t topology = program_pid(2, "pulsard"), group = program_pid(2, "peergrpd"), manager = manager_pid(2);
  ASSERT_GT(topology, 0) << opctl(2, {"status"}).output;
  ASSERT_GT(group, 0) << opctl(2, {"status"}).output;
  ASSERT_GT(manager, 0);
  ::kill(manager, SIGKILL);
  // Back with no command asking for it (nothing is sent to the node meanwhile).
  ASSERT_TRUE(wait_until([&] { pid_t now = manager_pid(2); return now != 0 && now != manager; }, 30s, 200ms))
      << logs(2);
  // Then the domain is listed online (a node that was given the domain by
  // another node's creation included).
  EXPECT_TRUE(wait_until([&] { return domain_state(2, kName) == 1; }, 300s, 2s)) << listing(2) << logs(2);
  EXPECT_TRUE(wait_until([&] { return count_online(2, "ZEQ.PeerNode") == 3 && quorum_state(2) == 0; }, 120s))
      << list(2, "ZEQ.PeerNode::::Name::OpState") << quorum_state(2) << logs(2);
  EXPECT_EQ(program_pid(2, "pulsard"), topology) << "the topology daemon was restarted";
  EXPECT_EQ(program_pid(2, "peergrpd"), group) << "the group daemon was restarted";
  EXPECT_NE(read_file(cfg(2) / "current_cluster").find(domain_id(2, kName)), std::string::npos);
}

// The daemon group's leader moves when its node's part of the domain is
// stopped; started again, that node is one member among the others and
// sends a change of the tie-breaker class to the node that leads now, as
// the third node does.
TEST_F(PeerDomainLife, ANodeThatLedBeforeItsStopSendsChangesToTheNewLeader) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  // The node whose manager served the definition of tie-breaker `name`.
  auto served_on = [&](const std::string& name) {
    const std::string line = "TieBreakerRccp::defineResource: tie-breaker " + name + " defined";
    for (int n = 1; n <= 3; ++n)
      if ((manager_trace(n) + manager_trace(n, domain_id(n, kName))).find(line) != std::string::npos) return n;
    return 0;
  };
  auto define = [&](int on, const std::string& name) {
    cluster::ExecResult r;
    // (A daemon group still settling after a start may refuse a proposal.)
    for (int attempt = 0; attempt < 6; ++attempt) {
      r = cmd(on, "resmake-api", {"ZEQ.TieBreaker::Name::" + name + "::Type::Operator"}, 300s, "2");
      if (r.ok()) break;
      std::this_thread::sleep_for(5s);
    }
    EXPECT_TRUE(r.ok()) << "made on node " << on << ": " << r.output << logs(on);
    int n = 0;
    EXPECT_TRUE(wait_until([&] { return (n = served_on(name)) != 0; }, 30s)) << name << " was served nowhere";
    return n;
  };
  const int leader = define(1, "before");
  ASSERT_NE(leader, 0);
  const int other = leader % 3 + 1, third = other % 3 + 1;
  const std::string part = "ZEQ.PeerNode::Name=='" + node_name(leader) + "'";
  auto r = cmd(other, "resstop-api", {"-s", part});
  ASSERT_TRUE(r.ok()) << r.output << logs(other);
  ASSERT_TRUE(wait_until([&] { return domain_state(leader, kName) == 2 && node_state(other, leader) == 2; }, 240s, 2s))
      << listing(leader) << list(other, "ZEQ.PeerNode::::Name::OpState") << logs(leader);
  r = cmd(other, "resstart-api", {"-s", part});
  ASSERT_TRUE(r.ok()) << r.output << logs(other);
  ASSERT_TRUE(wait_until([&] { return count_online(leader, "ZEQ.PeerNode") == 3 && domain_state(leader, kName) == 1; },
                         300s, 2s))
      << list(leader, "ZEQ.PeerNode::::Name::OpState") << logs(leader);
  const int now = define(leader, "after");
  EXPECT_NE(now, leader) << "the node that led before its stop served the change itself\n" << logs(leader);
  EXPECT_NE(now, 0);
  EXPECT_EQ(define(third, "third"), now) << "the third node sent its change elsewhere";
}

// A synchronisation asked on any node runs on the daemon group's first
// member: the others send it there (the monitoring daemon follows the
// redirected answer of the domain class), and every node ends with the same
// newer version each time.
TEST_F(PeerDomainLife, SyncConfigAskedOnAnyNodeRunsOnTheGroupLeader) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  for (int n = 1; n <= 3; ++n) {
    unsigned long long before = config_version(1);
    ASSERT_NE(before, 0u);
    auto r = sync_config(n, {1, 2, 3});
    ASSERT_TRUE(r.ok()) << "node " << n << ": " << r.output << logs(n);
    EXPECT_TRUE(wait_until(
        [&] {
          unsigned long long v = config_version(1);
          return v > before && config_version(2) == v && config_version(3) == v;
        },
        60s))
        << "asked on node " << n << ": " << before << " " << config_version(1) << " " << config_version(2) << " "
        << config_version(3);
  }
  // Two of the three are not the first member and sent it on.
  int redirected = 0;
  for (int n = 1; n <= 3; ++n)
    if ((manager_trace(n) + manager_trace(n, domain_id(n, kName))).find("syncConfigAction: redirected to the group leader") !=
        std::string::npos)
      ++redirected;
  EXPECT_EQ(redirected, 2) << logs(1) << logs(2) << logs(3);
  EXPECT_EQ(count_online(2, "ZEQ.PeerNode"), 3) << logs(2);
}

// A node taken offline misses a change of the configuration, made on a
// node that need not lead the daemon group; started again, the node finds
// the newer version on the others and takes it before it goes online, so
// every node holds the same committed version.
TEST_F(PeerDomainLife, ANodeOfflineDuringAChangeCatchesUp) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  auto r = cmd(1, "resstop-api", {"-s", "ZEQ.PeerNode::Name=='" + node_name(3) + "'"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return domain_state(3, kName) == 2 && node_state(1, 3) == 2; }, 240s, 2s))
      << listing(3) << list(1, "ZEQ.PeerNode::::Name::OpState") << logs(3);
  unsigned long long before = config_version(1);
  ASSERT_NE(before, 0u);
  r = sync_config(1, {1, 2});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return config_version(1) > before && config_version(2) == config_version(1); }, 60s))
      << before << " " << config_version(1) << " " << config_version(2);
  unsigned long long changed = config_version(1);

  r = cmd(3, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  ASSERT_TRUE(r.ok()) << r.output << logs(3);
  ASSERT_TRUE(wait_domain_state({3}, kName, 1, 240s)) << listing(3) << logs(3);
  EXPECT_EQ(config_version(3), changed) << logs(3);
  EXPECT_EQ(config_version(1), changed);
}

// A node whose manager is down misses a change that leaves the topology
// alone (the node class's tie-breaker), so its group daemon stays in the
// domain. (The manager is kept down by its lock, which the test takes as the
// killed manager lets it go: the monitoring daemon takes it for a manager
// that runs and does not answer.) Its lock free again, the monitoring daemon
// starts the manager by itself; it joins the daemon group with the older
// version: the group's newer version makes it leave (DOMAINMGR_EXIT_CONFIG_ST)
// and it is started again, fetches the change and is online with the others'
// version.
TEST_F(PeerDomainLife, AJoinerWithAnOlderVersionLeavesAndCatchesUp) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  pid_t manager = manager_pid(3);
  ASSERT_GT(manager, 0);
  LockHolder lock(var(3) / "IW/lck/mc/RMZEQ.DomainMgr");
  ASSERT_TRUE(lock.waiting()) << logs(3);
  ::kill(manager, SIGKILL);
  ASSERT_TRUE(lock.wait_held(30s)) << "the killed manager's lock did not come free";
  ASSERT_TRUE(wait_until([&] { return manager_pid(3) != manager; }, 30s, 1s));
  // Its daemons still run: the others hold it pending offline.
  ASSERT_TRUE(wait_until([&] { return node_state(1, 3) != 1; }, 120s)) << list(1, "ZEQ.PeerNode::::Name::OpState");
  unsigned long long before = config_version(1);
  ASSERT_NE(before, 0u);
  auto r = cmd(1, "reschange-api", {"-c", "ZEQ.PeerNode::OpQuorumTieBreaker::Fail"}, 300s, "2");
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return config_version(1) > before && config_version(2) == config_version(1); }, 60s))
      << before << " " << config_version(1) << " " << config_version(2);
  unsigned long long changed = config_version(1);
  ASSERT_EQ(manager_pid(3), 0) << "node 3's manager came back before the change was made";
  ASSERT_EQ(read_file(tav(3) / "errlog").find("DOMAINMGR_EXIT_CONFIG_ST"), std::string::npos);

  // The lock free, the manager comes back by itself (the daemon's retries of
  // a manager that holds its lock come every minute at the latest), leaves on
  // the version and is started again: all of it with no command to node 3.
  lock.release();
  EXPECT_TRUE(wait_until(
      [&] {
        return manager_pid(3) != 0 && read_file(tav(3) / "errlog").find("DOMAINMGR_EXIT_CONFIG_ST") != std::string::npos;
      },
      180s, 500ms))
      << logs(3);
  EXPECT_TRUE(wait_until([&] { return manager_pid(3) != 0; }, 60s, 500ms)) << logs(3);
  EXPECT_TRUE(wait_until([&] { return config_version(3) == changed && domain_state(3, kName) == 1; }, 360s, 2s))
      << "node 3 has " << config_version(3) << ", the others " << changed << "\n" << listing(3) << logs(3);
  // The entry's detail: the group's version, then the node's own, each in
  // eight bytes, most significant first.
  std::string entry;
  for (const std::string& l : lines_of(read_file(tav(3) / "errlog")))
    if (l.find("DOMAINMGR_EXIT_CONFIG_ST") != std::string::npos) entry = l;
  char want[48];
  std::snprintf(want, sizeof want, "detail=%016llx%016llx\t", changed, before);
  EXPECT_NE(entry.find(want), std::string::npos) << want << "\n" << entry << logs(3);
  EXPECT_TRUE(wait_until([&] { return count_online(3, "ZEQ.PeerNode") == 3 && quorum_state(3) == 0; }, 120s))
      << list(3, "ZEQ.PeerNode::::Name::OpState") << logs(3);
  EXPECT_EQ(config_version(1), changed);
}

// A node that cannot write the security node file after a commit is out of
// step with the domain: its manager ends (DOMAINMGR_EXIT_COMMIT_ER) and is
// started again, and once the file can be written it is online with the
// change. The node is one the daemon group's leader is not (the leader
// proposes the change and answers the client); its file is a folder until
// its manager has ended (nothing renames a file over it).
TEST_F(PeerDomainLife, ACommitWhoseFilesCannotBeWrittenRestartsTheManager) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  // The leader is the node that serves a change: a tie-breaker's definition.
  auto def = cmd(1, "resmake-api", {"ZEQ.TieBreaker::Name::probe::Type::Operator"}, 300s, "2");
  ASSERT_TRUE(def.ok()) << def.output << logs(1);
  const std::string id = domain_id(1, kName);
  int leader = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        for (int n = 1; n <= 3 && !leader; ++n)
          if ((manager_trace(n) + manager_trace(n, id)).find("tie-breaker probe defined") != std::string::npos) leader = n;
        return leader != 0;
      },
      30s))
      << "no node served the definition";
  const int victim = leader == 3 ? 2 : 3;
  fs::path secFile = var(victim) / "cfg/dizur.nodeinfo";
  ASSERT_TRUE(fs::exists(secFile)) << logs(victim);
  // The victim commits the definition after the leader has served it, and
  // its commit writes the file too: the folder goes in once that is done.
  const unsigned long long defined = config_version(1);
  ASSERT_TRUE(wait_until([&] { return config_version(victim) == defined; }, 60s, 200ms)) << logs(victim);
  std::error_code ec;
  ASSERT_TRUE(wait_until(
      [&] {
        if (!fs::is_directory(secFile, ec)) {
          fs::remove(secFile, ec);
          fs::create_directory(secFile, ec);
        }
        return fs::is_directory(secFile, ec);
      },
      10s, 100ms))
      << logs(victim);
  pid_t manager = manager_pid(victim);
  ASSERT_EQ(read_file(tav(victim) / "errlog").find("DOMAINMGR_EXIT_COMMIT_ER"), std::string::npos);
  auto r = cmd(1, "reschange-api", {"-c", "ZEQ.PeerNode::OpQuorumTieBreaker::Fail"}, 300s, "2");
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  EXPECT_TRUE(wait_until(
      [&] { return read_file(tav(victim) / "errlog").find("DOMAINMGR_EXIT_COMMIT_ER") != std::string::npos; }, 60s,
      500ms))
      << "node " << victim << " went on after its commit failed\n" << logs(victim);
  fs::remove(secFile);
  EXPECT_TRUE(wait_until([&] { pid_t now = manager_pid(victim); return now != 0 && now != manager; }, 120s, 500ms))
      << logs(victim);
  unsigned long long changed = config_version(1);
  EXPECT_TRUE(wait_until([&] { return config_version(victim) == changed && domain_state(victim, kName) == 1; }, 360s, 2s))
      << "node " << victim << " has " << config_version(victim) << ", the others " << changed << "\n"
      << listing(victim) << logs(victim);
  EXPECT_TRUE(wait_until([&] { return fs::is_regular_file(secFile); }, 120s, 1s)) << logs(victim);
}

// The group daemon stopped under an online node: its manager leaves the
// domain (the node offline on the others, no online marker) and ends; started
// again by the monitoring daemon by itself, it finds no group daemon to
// re-attach to, so it starts the domain's daemons anew, takes the
// configuration by propagation and is online again.
TEST_F(PeerDomainLife, StoppedGroupDaemonMakesTheNodeRejoinAfterPropagation) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  pid_t group = program_pid(2, "peergrpd"), manager = manager_pid(2);
  ASSERT_GT(group, 0) << opctl(2, {"status"}).output;
  ASSERT_GT(manager, 0);
  auto r = opctl(2, {"stop", "kzpeergrp"});
  ASSERT_TRUE(r.ok()) << r.output;
  EXPECT_TRUE(wait_until([&] { return manager_pid(2) != manager; }, 60s, 1s)) << logs(2);
  EXPECT_FALSE(fs::exists(cfg(2) / "DomainMgr-online.autostart"));
  EXPECT_TRUE(fs::exists(cfg(2) / "DomainMgr.autostart")) << "the node stays defined";
  EXPECT_NE(read_file(tav(2) / "errlog").find("DOMAINMGR_EXIT_GS_ER"), std::string::npos) << logs(2);
  for (int n : {1, 3})
    EXPECT_TRUE(wait_until([&] { return node_state(n, 2) == 2; }, 120s))
        << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");

  EXPECT_TRUE(wait_until([&] { pid_t now = manager_pid(2); return now != 0 && now != manager; }, 60s, 500ms))
      << "the manager did not come back by itself\n" << logs(2);
  EXPECT_TRUE(wait_until([&] { return domain_state(2, kName) == 1; }, 360s, 2s)) << listing(2) << logs(2);
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == 3 && quorum_state(n) == 0; }, 120s))
        << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState") << quorum_state(n);
  pid_t again = program_pid(2, "peergrpd");
  EXPECT_GT(again, 0);
  EXPECT_NE(again, group);
  EXPECT_TRUE(fs::exists(cfg(2) / "DomainMgr-online.autostart"));
  EXPECT_EQ(config_version(2), config_version(1));
}

// The lines of node n's error log that carry `label`.
std::vector<std::string> entries(const std::string& log, const std::string& label) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(log))
    if (l.find(label) != std::string::npos) out.push_back(l);
  return out;
}

// The first bytes of an error entry's detail as the manager packs an error:
// its id, catalog (20 bytes) and message set and number, in the node's order.
std::string packed_error_head(std::uint32_t id, const std::string& catalog, std::uint16_t set, std::uint16_t number) {
  unsigned char b[28] = {};
  std::memcpy(b, &id, 4);
  std::memcpy(b + 4, catalog.data(), std::min<std::size_t>(catalog.size(), 19));
  std::memcpy(b + 24, &set, 2);
  std::memcpy(b + 26, &number, 2);
  std::string hex;
  char two[3];
  for (unsigned char c : b) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// A manager that cannot start (the node's domain list edited by hand into a
// line it cannot read) writes the error entry with the cause's packed error
// and ends without the stop entry; the next command after the repair starts
// it again. Stopped with its stop command, the manager ends through the
// framework's own stop with exit status 1 and writes the stop entry once.
TEST_F(PeerDomainLife, AFailedStartIsLoggedWithItsCauseAndTheStopCommandEndsTheManager) {
  if (IsSkipped() || HasFatalFailure()) return;
  // A node in no domain: the listing starts the manager and finds nothing.
  auto r = cmd(1, "reslist-api", {"-s", "ZEQ.PeerDomain::::Name"}, 120s);
  ASSERT_NE(r.output.find("2612-023"), std::string::npos) << r.output << logs(1);
  pid_t manager = manager_pid(1);
  ASSERT_GT(manager, 0) << logs(1);
  ASSERT_TRUE(entries(read_file(tav(1) / "errlog"), "DOMAINMGR_STOPPED_ST").empty());

  r = cmd(1, "domainmgrd", {"-s"}, 60s);
  ASSERT_TRUE(r.ok()) << r.output;
  ASSERT_TRUE(wait_until([&] { return manager_pid(1) == 0; }, 90s)) << logs(1);
  std::string log = read_file(tav(1) / "errlog");
  EXPECT_EQ(entries(log, "DOMAINMGR_STOPPED_ST").size(), 1u) << log;
  EXPECT_NE(manager_trace(1).find("normal stop of ZEQ.DomainMgr"), std::string::npos)
      << "the framework's own stop did not run\n" << manager_trace(1);
  // The monitoring daemon saw its start command end with 1.
  EXPECT_TRUE(wait_until(
      [&] {
        for (const std::string& l : entries(read_file(tav(1) / "errlog"), "Exit status of start command: 1 "))
          if (l.find("ZEQ.DomainMgr") != std::string::npos) return true;
        return false;
      },
      30s))
      << read_file(tav(1) / "errlog");

  std::string list_file = read_file(cfg(1) / "clusters");
  write(cfg(1) / "clusters", list_file + "lonely\n", fs::perms::owner_read | fs::perms::owner_write |
                                                         fs::perms::group_read | fs::perms::others_read);
  r = cmd(1, "reslist-api", {"-s", "ZEQ.PeerDomain::::Name"}, 120s);
  EXPECT_NE(r.exit_code(), 0) << r.output;
  ASSERT_TRUE(wait_until([&] { return !entries(read_file(tav(1) / "errlog"), "DOMAINMGR_ERROR_ER").empty(); }, 60s))
      << logs(1);
  EXPECT_TRUE(wait_until([&] { return manager_pid(1) == 0; }, 30s)) << "a manager that cannot start keeps running";
  log = read_file(tav(1) / "errlog");
  std::vector<std::string> failed = entries(log, "DOMAINMGR_ERROR_ER");
  ASSERT_EQ(failed.size(), 1u) << log;
  // 2632-042, the list's name its insert.
  std::string want = "detail=" + packed_error_head(22, "ZEQ.DomainMgr.cat", 1, 42);
  EXPECT_NE(failed[0].find(want), std::string::npos) << want << "\n" << failed[0];
  // The template's items as the error log shows them: "Message Set" covers
  // the packed set and number (16 bits each, in the node's order), "Message
  // Identifier" the type word of the first insert (5, a text).
  const std::uint16_t packed[2] = {1, 42};
  std::uint32_t setAndNumber = 0;
  std::memcpy(&setAndNumber, packed, 4);
  EXPECT_NE(failed[0].find("Message Catalog Name: ZEQ.DomainMgr.cat Message Set: " + std::to_string(setAndNumber) +
                           " Message Identifier: 5 "),
            std::string::npos)
      << failed[0];
  std::string path_hex;
  for (unsigned char c : (cfg(1) / "clusters").string()) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    path_hex += two;
  }
  EXPECT_NE(failed[0].find(path_hex), std::string::npos) << "the file is not named\n" << failed[0];
  EXPECT_EQ(entries(log, "DOMAINMGR_STOPPED_ST").size(), 1u) << "a failed start wrote a stop entry\n" << log;

  write(cfg(1) / "clusters", list_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
  r = cmd(1, "reslist-api", {"-s", "ZEQ.PeerDomain::::Name"}, 120s);
  EXPECT_NE(r.output.find("2612-023"), std::string::npos) << r.output << logs(1);
  EXPECT_GT(manager_pid(1), 0);
  EXPECT_EQ(entries(read_file(tav(1) / "errlog"), "DOMAINMGR_ERROR_ER").size(), 1u);
}

// The monitoring daemon of an online node killed: the controller starts it
// again, the manager connects to it again and writes the daemon's domain
// node table anew (removed here meanwhile), the same as before.
TEST_F(PeerDomainLife, ARestartedMonitoringDaemonGetsTheDomainNodeTableAgain) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  fs::path table = var(2) / domain_id(2, kName) / "cfg/kztav.srcntbl";
  ASSERT_TRUE(fs::exists(table)) << table << logs(2);
  std::string before = read_file(table);
  ASSERT_FALSE(before.empty());
  pid_t tavd = program_pid(2, "tavd"), manager = manager_pid(2);
  ASSERT_GT(tavd, 0);
  ASSERT_GT(manager, 0);
  fs::remove(table);
  ::kill(tavd, SIGKILL);
  ASSERT_TRUE(wait_until([&] { pid_t now = program_pid(2, "tavd"); return now != 0 && now != tavd; }, 60s)) << logs(2);
  EXPECT_TRUE(wait_until([&] { return fs::exists(table) && read_file(table) == before; }, 120s))
      << "the table is not written again\n" << logs(2);
  EXPECT_TRUE(wait_until([&] { return domain_state(2, kName) == 1 && count_online(2, "ZEQ.PeerNode") == 3; }, 180s, 2s))
      << listing(2) << logs(2);
}

// The manager run as a subsystem of the node's controller (with the
// monitoring daemon's settings) on an online node: it takes the running
// domain back, its long status names the daemon group's leader by name, id
// and number, and each kind of stop ends it with its own exit status (normal
// 1, forced 2, cancelled 3) after one stop entry.
TEST_F(PeerDomainLife, UnderTheControllerTheLongStatusNamesTheLeaderAndEachStopHasItsStatus) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  std::string id = domain_id(2, kName);
  auto r = cmd(2, "domainmgrd", {"-s"}, 60s);
  ASSERT_TRUE(r.ok()) << r.output;
  ASSERT_TRUE(wait_until([&] { return manager_pid(2) == 0; }, 90s)) << logs(2);
  r = opctl(2, {"define", "dmgr", "-p", cluster::Harness::program("domainmgrd"), "-e", tavd_env(2)});
  ASSERT_TRUE(r.ok()) << r.output;
  auto stops = [&] { return entries(read_file(tav(2) / "errlog"), "DOMAINMGR_STOPPED_ST").size(); };
  auto controller_log = [&] { return read_file(rundir(2) / "opctl/log/opctlmd.log"); };

  struct Stop {
    const char* option;
    int status;
  };
  bool status_checked = false;
  for (const Stop& stop : {Stop{"-f", 2}, Stop{"-c", 3}, Stop{"", 1}}) {
    SCOPED_TRACE(std::string("stop ") + stop.option);
    r = opctl(2, {"start", "dmgr"});
    ASSERT_TRUE(r.ok()) << r.output << logs(2);
    ASSERT_TRUE(wait_until([&] { return domain_state(2, kName) == 1 && count_online(2, "ZEQ.PeerNode") == 3; }, 300s, 2s))
        << listing(2) << logs(2);
    // The controller's child, not one the monitoring daemon started again
    // after the last stop before the controller's start came (a manager it
    // started ends by a normal stop and stays ended).
    auto parent_of = [&](pid_t p) {
      std::string stat = read_file("/proc/" + std::to_string(p) + "/stat");
      int parent = std::atoi(stat.c_str() + std::min(stat.size(), stat.rfind(')') + 4));
      return read_file("/proc/" + std::to_string(parent) + "/comm");
    };
    pid_t pid = manager_pid(2);
    for (int tries = 0; pid > 0 && parent_of(pid) != "opctlmd\n" && tries < 3; ++tries) {
      ::kill(pid, SIGTERM);
      ASSERT_TRUE(wait_until([&] { return manager_pid(2) != pid; }, 90s)) << logs(2);
      r = opctl(2, {"start", "dmgr"});
      ASSERT_TRUE(wait_until([&] { return domain_state(2, kName) == 1 && count_online(2, "ZEQ.PeerNode") == 3; },
                             300s, 2s))
          << listing(2) << logs(2);
      pid = manager_pid(2);
    }
    ASSERT_GT(pid, 0);
    ASSERT_EQ(parent_of(pid), "opctlmd\n");
    const pid_t seen_by_node = pid_on_node(pid);
    if (!status_checked) {
      status_checked = true;
      std::string status;
      ASSERT_TRUE(wait_until(
          [&] {
            status = opctl(2, {"status", "dmgr", "-l"}).output;
            return status.find("GroupLeader: ") != std::string::npos;
          },
          60s))
          << status;
      std::smatch m;
      std::regex leader(R"(   GroupLeader: (\S+), 0x([0-9a-f]+), (\d+)\n)");
      ASSERT_TRUE(std::regex_search(status, m, leader)) << status;
      int k = 0;
      for (int n = 1; n <= 3; ++n)
        if (node_name(n) == m[1].str()) k = n;
      ASSERT_NE(k, 0) << "no node is named " << m[1] << "\n" << status;
      EXPECT_EQ(std::strtoull(m[2].str().c_str(), nullptr, 16), node_id(k)) << status;
      std::string nodedef = read_file(var(k) / id / "cfg/nodedef.cfg");
      EXPECT_EQ(m[3].str(), nodedef.substr(0, nodedef.find(' '))) << status;
      EXPECT_NE(status.find("   Providers: 3\n"), std::string::npos) << status;
      char version[40];
      std::snprintf(version, sizeof version, "ConfigVersion: 0x%llx\n", config_version(2));
      EXPECT_NE(status.find(version), std::string::npos) << version << status;
    }
    std::size_t before = stops();
    std::vector<std::string> words = {"stop", "dmgr"};
    if (*stop.option) words.push_back(stop.option);
    r = opctl(2, words, 90s);
    EXPECT_TRUE(r.ok()) << r.output;
    std::string ended = "subsystem dmgr (pid " + std::to_string(seen_by_node) + ") ended with exit status " +
                        std::to_string(stop.status);
    EXPECT_TRUE(wait_until([&] { return controller_log().find(ended) != std::string::npos; }, 90s))
        << ended << "\n" << controller_log() << logs(2);
    EXPECT_EQ(stops(), before + 1) << read_file(tav(2) / "errlog");
  }
}

}  // namespace
