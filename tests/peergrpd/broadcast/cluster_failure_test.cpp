// Guards node failure and revival between group daemons on separate hosts:
// node1 leads group 1 and the name-server group, node2 and node3 are members,
// each a network namespace on one bridge running a pbdriver. node3 loses its
// network while node1 waits for its acknowledgements; once the others learn
// that node3 failed, node1 stops waiting and broadcasting carries on. node3's
// network comes back and the others learn that it returned: node1 solicits
// it, node3 answers, and the name-server group's recovery ends.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/harness.h"

using namespace std::chrono_literals;

namespace {

constexpr int kPort = 12347;

class Hosts {
 public:
  explicit Hosts(cluster::Harness& h) : h_(h) {
    std::ofstream table(h.root() / "prm.nodes");
    for (int n = 1; n <= h.nodes(); ++n) table << n << " " << h.address(n) << " " << kPort << "\n";
    table.close();
    for (int n = 1; n <= h.nodes(); ++n) {
      h.spawn(n, {.argv = {cluster::Harness::program("pbdriver"), "--node", std::to_string(n), "--members",
                           "1,2,3", "--dir", dir(n)},
                  .env = {{"KZ_PRM_NODES", (h.root() / "prm.nodes").string()},
                          {"KZ_PRM_LOCAL_NODE", std::to_string(n)},
                          {"COHORTD_PRM_SOCK", "port=" + std::to_string(kPort)},
                          {"KZ_PRM_TEST_TIME_UNIT_MS", "50"},
                          {"COHORTD_REBROADCAST_NEXT_INTERVAL_MSECS", "500"},
                          {"KZ_FFDC_ERRLOG", dir(n) + "/errlog"},
                          {"KZ_FFDC_SYSLOG", "0"}},
                  .name = "pbdriver"});
    }
    for (int n = 1; n <= h.nodes(); ++n)
      if (!waitFor(n, "U ready", 10s)) throw std::runtime_error("pbdriver on node " + std::to_string(n) + " did not start");
  }

  std::string dir(int n) const { return h_.dir(n, cluster::Dir::Run).string(); }

  void command(int n, const std::string& line) {
    std::ofstream fifo(dir(n) + "/commands");
    fifo << line << "\n";
  }

  std::vector<std::string> lines(int n) const {
    std::vector<std::string> out;
    std::ifstream in(dir(n) + "/deliveries");
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
  }

  int broadcastsDelivered(int n) const {
    int count = 0;
    for (auto& l : lines(n)) count += l.rfind("D 1 ", 0) == 0;
    return count;
  }

  bool waitFor(int n, const std::string& line, std::chrono::milliseconds timeout) const {
    return cluster::Harness::wait_until([&] {
      for (auto& l : lines(n))
        if (l == line || l.rfind(line + " ", 0) == 0) return true;
      return false;
    }, timeout);
  }

  bool waitForDeliveries(int n, int count, std::chrono::milliseconds timeout) const {
    return cluster::Harness::wait_until([&] { return broadcastsDelivered(n) >= count; }, timeout);
  }

  std::string trace(int n) const {
    std::ifstream in(dir(n) + "/peergrpd.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  cluster::Harness& h_;
};

TEST(BroadcastCluster, FailedMemberIsDroppedAndAReturningOneIsRevived) {
  HA_CLUSTER_REQUIRE();
  cluster::Harness h({.nodes = 3});
  Hosts hosts(h);

  hosts.command(1, "broadcast 30");
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(hosts.waitForDeliveries(n, 30, 20s))
        << "node" << n << " delivered " << hosts.broadcastsDelivered(n) << " of the first 30 broadcasts";

  // node3 loses its network. node1's next broadcast cannot reach it, and the
  // ones after it wait.
  h.cut(3);
  hosts.command(1, "broadcast 1");
  hosts.command(1, "broadcast 19 ack");
  ASSERT_TRUE(hosts.waitForDeliveries(2, 31, 10s)) << "node2 never got the broadcast sent after the cut";
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(hosts.broadcastsDelivered(2), 31) << "node1 went on as if node3 had its broadcast";

  // The others learn that node3 failed; node1 stops waiting for it.
  hosts.command(1, "nodedown 3");
  hosts.command(2, "nodedown 3");
  ASSERT_TRUE(hosts.waitForDeliveries(2, 50, 20s))
      << "after node3's failure node2 delivered only " << hosts.broadcastsDelivered(2) << " of 50 broadcasts";
  EXPECT_NE(hosts.trace(1).find("Node 3 down, G=1.1"), std::string::npos) << "node1 never handled node3's failure";
  EXPECT_NE(hosts.trace(1).find("over again without failed node 3"), std::string::npos)
      << "node1 did not hand its waiting broadcast over again for the remaining members";

  // node3 comes back; the name-server group's leader solicits and revives it.
  h.heal(3);
  hosts.command(1, "undown 3");
  hosts.command(2, "undown 3");
  EXPECT_TRUE(hosts.waitFor(1, "U revived 3", 20s)) << "node1 never saw node3 answer after its return";
  EXPECT_TRUE(hosts.waitFor(1, "U recovered-as-leader 0", 10s)) << "the name-server group never left recovery";
  EXPECT_NE(hosts.trace(3).find("and I thought the group was already recovered..."), std::string::npos)
      << "node3 did not answer the solicitation";

  // Broadcasting goes on for the two remaining members.
  hosts.command(1, "broadcast 5");
  EXPECT_TRUE(hosts.waitForDeliveries(2, 55, 20s)) << "node2 delivered " << hosts.broadcastsDelivered(2) << " of 55";
}

}  // namespace
