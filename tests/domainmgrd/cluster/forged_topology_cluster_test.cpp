// A peer domain's topology daemons against a host on the domain's network
// that does not hold the domain key, as an administrator would see it with the
// resource commands and the daemons' logs:
//  - the host forges the members' topology packets (DEATH_IN_FAMILY naming a
//    member sent to the leader from each member's address, DISSOLVE_GROUP ten a
//    second from each member's address, heartbeats of another configuration
//    instance naming the members and the host itself), with the group and
//    adapter ids the members use: the domain stays online with quorum on both
//    members, no daemon of theirs restarts, their adapter group is never
//    formed again, the host gets nothing back, and the members' logs and error
//    logs report the packets that could not be authenticated;
//  - a member that holds another domain key (one its own start made) is
//    refused by the other's topology daemon and refuses it, each log and error
//    log naming the other's address, and the long status shows each daemon's
//    key version.
// Hosts: node1 and node2 make the domain; node3 is on the same bridge, in no
// domain and without the domain key, and forges the packets (a raw socket) and
// captures what reaches it (a packet socket on eth0).
#include <atomic>
#include <regex>
#include <set>

#include "tests/domainmgrd/cluster/peer_domain_cluster.h"
#include "tests/pulsard/cluster/forged_packets.h"
#include "tests/pulsard/cluster/packet_tap.h"
#include "tests/pulsard/cluster/service_log.h"

namespace {

using namespace pdtest;
using topo_test::ForgedPacket;
using topo_test::LoggedId;

constexpr std::int32_t kDissolveGroup = 7, kDeathInFamily = 8, kHeartBeat = 10;

class ForgedTopology : public PeerDomainCluster {
 protected:
  const std::string name_ = "fdom";
  std::string sel() { return "ZEQ.PeerDomain::Name=='" + name_ + "'"; }

  int quorum_state(int n) {
    std::vector<std::string> l = lines_of(cmd(n, "reslist-api", {"-s", sel() + "::OpQuorumState"}, 60s).output);
    return l.size() == 1 && !l[0].empty() && l[0].find_first_not_of("0123456789") == std::string::npos
               ? std::stoi(l[0])
               : -1;
  }
  bool online_with_quorum(int n) { return domain_state(n, name_) == 1 && quorum_state(n) == 0; }

  // The domain over node1 and node2, made and started on node1.
  void make_and_start() {
    auto r = cmd(1, "resmake-api",
                 {"ZEQ.PeerDomain::Name::" + name_ + "::::NodeNames::{" + node_name(1) + "," + node_name(2) + "}"});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    r = cmd(1, "resstart-api", {"-s", sel()});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
  }

  // The UDP port the node's interface module receives the topology packets on:
  // the port of a UDP socket the module holds.
  std::uint16_t topology_port(int n) {
    const pid_t pid = program_pid(n, "ipnetmon");
    if (pid == 0) return 0;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir + "/fd", ec)) {
      std::string target = fs::read_symlink(e.path(), ec).string();
      if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::istringstream udp(read_file(dir + "/net/udp"));
    std::string line;
    std::getline(udp, line);  // the heading
    while (std::getline(udp, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const std::size_t colon = local.find(':');
      if (inodes.count(inode) && colon != std::string::npos)
        return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
    return 0;
  }

  topo_test::ServiceLog& topology_log(int n) {
    if (!tlogs_[n]) tlogs_[n] = std::make_unique<topo_test::ServiceLog>(logdir(n));
    tlogs_[n]->refresh();
    return *tlogs_[n];
  }
  std::string errlog(int n) { return read_file(logdir(n) / "subsys.errlog"); }
  std::string long_status(int n) { return opctl(n, {"status", "kzpulsar", "-l"}).output; }

  std::map<int, std::unique_ptr<topo_test::ServiceLog>> tlogs_;
};

TEST_F(ForgedTopology, ForgedPacketsLeaveTheDomainOnlineWithQuorum) {
  if (IsSkipped() || HasFatalFailure()) return;
  fs::remove(cfg(3) / "kz_prm.key");  // the forger holds no domain key
  make_and_start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return online_with_quorum(1) && online_with_quorum(2); }, 420s, 2s))
      << logs(1) << logs(2);
  std::map<std::pair<int, std::string>, pid_t> pids;
  for (int n : {1, 2})
    for (const char* p : {"pulsard", "peergrpd", "domainmgrd", "tavd"}) {
      const pid_t pid = program_pid(n, p);
      ASSERT_NE(pid, 0) << p << " does not run on node " << n;
      pids[std::make_pair(n, std::string(p))] = pid;
    }
  const std::uint16_t port = topology_port(1);
  ASSERT_NE(port, 0) << "the interface module of node 1 holds no UDP socket";
  ASSERT_EQ(topology_port(2), port);
  auto g1 = topology_log(1).latest_group_report(), g2 = topology_log(2).latest_group_report();
  ASSERT_TRUE(g1 && g2 && g1->stable && g1->group == g2->group) << "the members are in no one stable group";
  const LoggedId group = g1->group, leader = g1->leader;
  const std::map<int, LoggedId> me = {{1, g1->me}, {2, g2->me}};
  const int leading = leader.address == h().address(1) ? 1 : 2;
  std::uint32_t instance = 0, config_id = 0;
  {
    // The instance and id of the machines list in force (its first two lines).
    std::string list = read_file(var(1) / domain_id(1, name_) / "cfg/machine.lst");
    std::sscanf(list.c_str(), "*InstanceNumber=%u\n*configId=%u", &instance, &config_id);
    ASSERT_NE(instance, 0u) << list;
  }

  topo_test::UdpTap at_forger(h(), 3, "eth0", port, nullptr);
  topo_test::RawSender forger(h(), 3);
  const LoggedId itself{h().address(3), 0x40000001};
  auto packet = [&](std::int32_t kind, int from, int to, std::vector<LoggedId> body = {}, bool other = false,
                    const LoggedId* naming = nullptr) {
    return topo_test::encode_forged({.kind = kind,
                                     .from = naming ? *naming : me.at(from),
                                     .from_group = naming ? *naming : group,
                                     .to = me.at(to),
                                     .to_group = group,
                                     .machines_id = config_id,
                                     .machines_inst = other ? instance + 1 : instance,
                                     .body_ids = std::move(body)});
  };
  auto send = [&](int from, int to, const std::vector<std::uint8_t>& bytes) {
    return forger.send_udp(h().address(from), port, h().address(to), port, bytes);
  };

  // The logs stamp whole milliseconds.
  const auto began = std::chrono::floor<std::chrono::milliseconds>(topo_test::Clock::now());
  std::atomic<bool> sent_all{true};
  std::thread attack([&] {
    // A death report of each member, to the leader from each member's address.
    for (int from : {1, 2})
      for (int dead : {1, 2}) sent_all = send(from, leading, packet(kDeathInFamily, from, leading, {me.at(dead)})) && sent_all;
    // Ten a second for 20 s: dissolves from each member, heartbeats of another instance.
    for (int tick = 0; tick < 200; ++tick) {
      for (int from : {1, 2})
        for (int to : {1, 2}) {
          if (from == to) continue;
          sent_all = send(from, to, packet(kDissolveGroup, from, to)) && sent_all;
          sent_all = send(from, to, packet(kHeartBeat, from, to, {}, true)) && sent_all;
          sent_all = send(from, to, packet(kHeartBeat, from, to, {}, true, &itself)) && sent_all;
        }
      std::this_thread::sleep_for(100ms);
    }
  });
  // Meanwhile and for 40 s after: online with quorum on both members.
  std::string lost;
  const auto until = std::chrono::steady_clock::now() + 65s;
  while (std::chrono::steady_clock::now() < until && lost.empty()) {
    for (int n : {1, 2})
      if (!online_with_quorum(n))
        lost += "node " + std::to_string(n) + ": OpState " + std::to_string(domain_state(n, name_)) +
                ", OpQuorumState " + std::to_string(quorum_state(n)) + "\n";
    std::this_thread::sleep_for(2s);
  }
  attack.join();
  EXPECT_TRUE(sent_all) << "the kernel refused some forged packets";
  EXPECT_TRUE(lost.empty()) << "the forged packets took the domain down:\n" << lost << logs(1) << logs(2);

  for (const auto& [who, pid] : pids)
    EXPECT_EQ(program_pid(who.first, who.second), pid) << who.second << " on node " << who.first << " restarted";
  for (int n : {1, 2}) {
    EXPECT_TRUE(topology_log(n).group_reports(began).empty())
        << "node " << n << "'s topology daemon formed its group again";
    EXPECT_FALSE(topology_log(n).times_of(std::regex("2523-233"), began).empty())
        << "node " << n << "'s topology daemon did not report the packets it could not authenticate";
    EXPECT_NE(errlog(n).find("TS_SECURITY_ST"), std::string::npos)
        << "node " << n << "'s error log has no authentication failure:\n" << errlog(n);
    // Each member was sent 600 forged packets from the other's address.
    const std::string status = long_status(n);
    std::smatch ignored;
    if (std::regex_search(status, ignored, std::regex("Number of invalid messages that are ignored: (\\d+)")))
      EXPECT_GE(std::stoul(ignored[1].str()), 600u) << status;
    else
      ADD_FAILURE() << "node " << n << "'s topology daemon counts no invalid message:\n" << status;
  }
  at_forger.poll();
  std::size_t answered = 0;
  for (const auto& d : at_forger.taken()) answered += d.source == h().address(1) || d.source == h().address(2);
  EXPECT_EQ(answered, 0u) << "the members answered the forger";
}

// A member that kept the domain key its own start made: the topology daemons
// refuse each other's packets and say why.
TEST_F(ForgedTopology, AMemberWithAnotherDomainKeyIsRefused) {
  if (IsSkipped() || HasFatalFailure()) return;
  write(cfg(2) / "kz_prm.key", "# made by start.sh on node2\n" + std::string(64, 'c') + "\n");
  make_and_start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return program_pid(1, "pulsard") != 0 && program_pid(2, "pulsard") != 0; }, 300s, 2s))
      << "the topology daemons did not start on both nodes\n" << logs(1) << logs(2);
  // Well past the time two members that share the key form their group.
  std::this_thread::sleep_for(60s);
  for (int n : {1, 2}) {
    const int other = 3 - n;
    const std::regex refused("2523-233 Received a \\S+ message from " + std::regex_replace(h().address(other), std::regex("\\."), "\\.") +
                             " that can not be authenticated");
    EXPECT_FALSE(topology_log(n).times_of(refused).empty())
        << "node " << n << "'s topology daemon did not say it refused node " << other;
    EXPECT_NE(errlog(n).find(h().address(other)), std::string::npos)
        << "node " << n << "'s error log does not name node " << other << ":\n" << errlog(n);
    for (const auto& r : topology_log(n).group_reports())
      EXPECT_EQ(r.leader.address, h().address(n)) << "node " << n << " was in a group with node " << other;
  }
  const std::regex version("Daemon employs security\\. Key version (\\d+)");
  std::smatch m1, m2;
  const std::string s1 = long_status(1), s2 = long_status(2);
  ASSERT_TRUE(std::regex_search(s1, m1, version)) << s1;
  ASSERT_TRUE(std::regex_search(s2, m2, version)) << s2;
  EXPECT_NE(m1[1].str(), m2[1].str()) << "two domain keys gave one key version";
}

}  // namespace
