// Guards the heartbeat client's adapter membership groups over a scripted
// topology daemon: a group subscribes to every network of its kind, follows
// each network's new group, joins and deaths with instance numbers and
// addresses (events it does not expect are dropped), and when the
// configuration changes subscribes to new networks
// and drops only the subscriptions of networks that are gone, also when the
// daemon refuses one of the new subscriptions; node numbers outside the
// node list's range are never taken as up.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "adapter_group_record.h"
#include "fake_topology.h"
#include "peergrpd/heartbeat/pm_adapt_mbr.h"
#include "peergrpd/heartbeat/pm_client.h"
#include "peergrpd/heartbeat/pm_node_list.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/hb_client/hb_client.h"
#include "runtime_test_support.h"

namespace {

using namespace std::chrono_literals;

fake_topo::Config ThreeNetworks(const std::vector<int>& offsets) {
  fake_topo::Config c;
  c.localNode = 1;
  for (int o : offsets) {
    c.networks.push_back({o, "ip_net_" + std::to_string(o), "ether"});
    for (int n : {1, 2})
      c.adapters.push_back({n, o, "eth" + std::to_string(o), "10.0." + std::to_string(o) + "." + std::to_string(n)});
  }
  return c;
}

class AdapterGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("COHORTD_MARKFILE", logs.dir.file("mark").c_str(), 1);
    ::setenv("HB_SERVER_SOCKET", logs.dir.file("topology").c_str(), 1);
    gMyNodeId = NodeId(1, SequenceNum(1));
    topology = std::make_unique<fake_topo::FakeTopology>(logs.dir.file("topology"), ThreeNetworks({0, 2}));
    topology->NodeNewGroup({1, 2});
    ASSERT_EQ(PMInitialize(0), 0);
    watch = std::make_unique<PMAdapterGroupWatch>("allAdapterMembership", 14,
                                                  PMAdapterGroupRow{"all_adapter", "all_adapter", 0}, 3);
  }
  void TearDown() override {
    watch.reset();
    PMResetForTests();
    hb_close();
    topology.reset();
  }
  // Takes the events the daemon sent until pred holds (bounded).
  bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds within = 5s) {
    int fd = -1;
    hb_get_socket_descriptor(&fd);
    for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
      if (pred()) return true;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) PMRun();
    }
    return pred();
  }
  int Count(const std::string& prefix) {
    int n = 0;
    for (const std::string& l : topology->Log()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::string Status() const { return watch->StatusLine(); }
  // The trace log's lines without their time, level and place.
  std::string TraceText() const {
    std::string out, line;
    std::istringstream in(logs.ShortText());
    while (std::getline(in, line)) {
      std::size_t at = line.find(": in ");
      if (at != std::string::npos) at = line.find(": ", at + 5);
      out += (at == std::string::npos ? line : line.substr(at + 2)) + "\n";
    }
    return out;
  }

  rt_test::LogDir logs;
  std::unique_ptr<fake_topo::FakeTopology> topology;
  std::unique_ptr<PMAdapterGroupWatch> watch;
};

TEST_F(AdapterGroups, MembersFollowTheEventsWithInstancesAndAddresses) {
  ASSERT_TRUE(watch->Valid());
  topology->AdapterNewGroup(0, {{"10.0.0.1", 0x11}, {"10.0.0.2", 0x12}});
  topology->AdapterNewGroup(2, {{"10.0.2.1", 0x21}});
  ASSERT_TRUE(Pump([&] { return watch->Members().size() == 3; })) << Status();
  EXPECT_EQ(Status(), "allAdapterMembership: 3 adapters: 1.1 (10.0.0.1) 1.2 (10.0.2.1) 2.1 (10.0.0.2)");
  topology->AdapterJoin(2, {{"10.0.2.2", 0x22}});
  ASSERT_TRUE(Pump([&] { return watch->Members().size() == 4; })) << Status();
  EXPECT_NE(Status().find("2.2 (10.0.2.2)"), std::string::npos) << Status();
  topology->AdapterDeath(0, {{"10.0.0.2", 0x12}});
  ASSERT_TRUE(Pump([&] { return watch->Members().size() == 3; })) << Status();
  EXPECT_EQ(Status().find("10.0.0.2"), std::string::npos) << Status();
  // Node 2's adapter on network 0 comes back with a new incarnation and is
  // numbered again.
  topology->AdapterJoin(0, {{"10.0.0.2", 0x13}});
  ASSERT_TRUE(Pump([&] { return watch->Members().size() == 4; })) << Status();
  EXPECT_NE(Status().find("(10.0.0.2)"), std::string::npos) << Status();

  // An event for a subscription that does not exist is dropped and changes
  // nothing; one of a kind the node's own topology daemon never sends on
  // these subscriptions stops the daemon.
  std::string before = Status();
  Hb_Group group{};
  PMAdaptMbr* feeder = watch->Feeder();
  feeder->HandleEvent(Hb_Death, &group, feeder->SubscriptionSlots() + 5);
  EXPECT_EQ(Status(), before);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(feeder->HandleEvent(Hb_Config_Update, &group, 0), "Hb_New_Group");
  EXPECT_DEATH(feeder->HandleEvent(0x4000, &group, 0), "Hb_New_Group");
}

// Its trace goes to the stream it is given, at the level asked for, and the
// stream's own level is back afterwards.
TEST_F(AdapterGroups, TheFeedersTraceTakesTheLevelAskedForAndGivesTheStreamItsOwnBack) {
  PMAdaptMbr* feeder = watch->Feeder();
  _traceStream << HA_POS << TraceLevel(TRACE_ERROR);
  feeder->WriteDataLevel(_traceStream, TRACE_FYI);
  TraceLevel after;
  _traceStream >> after;
  EXPECT_EQ(TraceLevel(TRACE_ERROR), after);
  _traceStream << TraceLevel(TRACE_FYI);
  std::string log = logs.ShortText();
  EXPECT_NE(log.find("TRACE_FYI : in main: PMAdaptMbr [[Valid] index ["), std::string::npos) << log;
  EXPECT_NE(log.find(" Hb Net count (slots/sub counter) [2 (49/2)]"), std::string::npos) << log;
  log = TraceText();
  // The instance table has its title and the whole dump its closing line.
  EXPECT_NE(log.find("Instance hash array [\nNo instance hash array.\n]\n"), std::string::npos) << log;
  // Each subscription was written as it was made, with the column titles.
  std::size_t at = log.find("Successfully subscribed for allAdapterMembership.\nnetwork information:\n"
                            "  Sub Index NetNum NeedInitial Still_Exists Subscription_Name Pulsar_Name\n"
                            "       0      0    NeedInitial ItExists     allAdapter_14_0_ether ip_net_0\n");
  EXPECT_NE(at, std::string::npos) << log;
}

// A network that keeps its name under a new number keeps its subscription;
// the change is traced with the entry as it was.
TEST_F(AdapterGroups, ARenumberedNetworkKeepsItsSubscriptionAndTracesTheOldEntry) {
  fake_topo::Config c = ThreeNetworks({0, 2});
  c.networks[1].offset = 5;  // still named ip_net_2
  for (auto& a : c.adapters)
    if (a.offset == 2) a.offset = 5;
  topology->ChangeConfig(c);
  std::string log;
  ASSERT_TRUE(Pump([&] {
    log = TraceText();
    return log.find("Network number changed, new number is [5] old entry:") != std::string::npos;
  })) << log;
  EXPECT_NE(log.find("Network number changed, new number is [5] old entry:\n"
                     "       1      2    "),
            std::string::npos)
      << log;
  EXPECT_EQ(Count("subscribe allAdapter"), 2) << "a renumbered network was subscribed again";
  EXPECT_EQ(Count("unsubscribe"), 0);
}

TEST_F(AdapterGroups, AConfigurationChangeDropsOnlyTheSubscriptionsOfNetworksThatAreGone) {
  ASSERT_EQ(Count("subscribe allAdapter"), 2);
  // Network 1 appears and its subscription is refused: the walk goes on, and
  // the live subscription of network 2, met after it, stays.
  topology->RefuseSubscriptionsTo(1);
  topology->ChangeConfig(ThreeNetworks({0, 1, 2}));
  ASSERT_TRUE(Pump([&] { return Count("refused allAdapter") == 1; })) << "network 1 was never tried";
  Pump([] { return false; }, 300ms);  // whatever else the change makes the client do
  EXPECT_EQ(Count("unsubscribe"), 0) << "a live subscription was dropped";
  EXPECT_EQ(Count("subscribe allAdapter"), 2);
  // Network 0 goes; network 1 is taken now.
  topology->RefuseSubscriptionsTo(-1);
  topology->ChangeConfig(ThreeNetworks({1, 2}));
  ASSERT_TRUE(Pump([&] { return Count("subscribe allAdapter") == 3 && Count("unsubscribe") == 1; }))
      << ::testing::PrintToString(topology->Log());
  std::vector<std::string> subs = topology->Subscriptions();
  int adapterSubs = 0;
  for (const std::string& s : subs) adapterSubs += s.rfind("allAdapter", 0) == 0;
  EXPECT_EQ(adapterSubs, 2) << ::testing::PrintToString(subs);
}

// A group of a network kind answers whether the node has such a network when
// the group is made, which may be long after start-up: a kind's first network
// added by a refresh makes it valid, its last one removed makes it not.
TEST_F(AdapterGroups, AKindsNetworksAddedOrRemovedLaterDecideItsValidity) {
  fake_topo::Config other = ThreeNetworks({5});
  for (auto& n : other.networks) n.type = "fddi";
  topology->ChangeConfig(other);
  Pump([] { return false; }, 300ms);
  PMAdapterGroupWatch ether("enMembership", 0, PMAdapterGroupRow{"ether", "eth;en", 0}, 3);
  EXPECT_FALSE(ether.Valid()) << "no Ethernet network yet";
  topology->ChangeConfig(ThreeNetworks({0, 2}));
  ASSERT_TRUE(Pump([&] { return Count("subscribe en_") == 2; })) << ::testing::PrintToString(topology->Log());
  EXPECT_TRUE(ether.Valid()) << "the Ethernet networks added by the refresh were not counted";
  topology->ChangeConfig(other);
  ASSERT_TRUE(Pump([&] { return Count("unsubscribe en_") == 2; })) << ::testing::PrintToString(topology->Log());
  EXPECT_FALSE(ether.Valid()) << "the node has no Ethernet network any more";
}

TEST(PMNodeListBounds, NodesBeyondTheListAreNeverUp) {
  PMNodeList l(PMNodeList::kCapacity);
  l.setAllNodes();
  for (unsigned int n : {4095u, 4096u, 65535u}) EXPECT_EQ(l.nodeIn(static_cast<unsigned short>(n)), n < 4096) << n;
}

}  // namespace
