// Guards hbwatch, the command that prints the topology daemon's events: run as its
// own process against the daemon's client code in this test, it shows the
// configuration, the initial groups and each node and adapter event on its own line
// as the daemon sends them, and says plainly when the daemon cannot be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/monitor_host.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

namespace {

using namespace clients_test;

// hbwatch with the given arguments, its output read line by line; killed at the end.
class Watch : public ToolProcess {
 public:
  Watch(const std::string& socket, const std::vector<std::string>& args)
      : ToolProcess("hbwatch", args, {{"HB_SERVER_SOCKET", socket}}, {"HA_DOMAIN_NAME", "HA_SYSPAR_NAME"}) {}
};

// The tests make the MonitorHost themselves, so some can run with no daemon at all. A Watch
// declared after its host is destroyed before it, and topo outlives both.
class HbWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    topo.name_network(0, "net_0", "ether");
    topo.add_adapter(1, 0, "10.0.0.1", "eth0");
    topo.add_adapter(2, 0, "10.0.0.2", "eth0");
    topo.reachable[1] = topo.reachable[2] = Hb_True;
    topo.form_group(0, {"10.0.0.1", "10.0.0.2"});
  }
  std::string socket() const { return dir.file("server_socket"); }
  TempDir dir;
  FakeTopology topo;
};

TEST_F(HbWatch, PrintsTheInitialGroupsAndEachEvent) {
  MonitorHost host(topo, socket());
  ASSERT_TRUE(host.ok());
  // With -c 5 hbwatch ends by itself, which the exit status at the end relies on. The two deaths
  // sent below complete the five; the others come from the subscriptions.
  Watch w(socket(), {"-n", "-a", "-c", "5"});
  std::string line;
  // Both lines are awaited before anything is sent, since a death sent before hbwatch had
  // subscribed would not reach it.
  ASSERT_TRUE(w.line_with("subscribed hbwatch_adapters", line)) << "hbwatch did not subscribe; it printed:\n" << w.seen();
  ASSERT_TRUE(w.line_with("group hbwatch_nodes", line));
  EXPECT_NE(line.find("event Hb_New_Group"), std::string::npos) << line;
  EXPECT_NE(line.find("nodes: 1 2"), std::string::npos) << line;

  host.run([](ClientMonitor& m) {
    std::vector<Hb_Boolean> l(HB_MAX_NODES, Hb_False);
    l[2] = Hb_True;
    m.send_node_mon_messages(Hb_Death, l.data(), "FFDCIDFFDCIDFFDCIDFFDCIDFFDCIDFFDCIDFFDCID1");
    auto g = std::make_unique<GSid_array>();
    clear_GSid_array(*g);
    add_id_to_GSid_array(*g, GSid_t{{ip("10.0.0.2"), 0x40000101 | 0x08000000}});
    m.send_adapter_mon_messages(Hb_Death, *g, 0);
  });
  ASSERT_TRUE(w.line_with("event Hb_Death group hbwatch_nodes", line)) << "printed:\n" << w.seen();
  EXPECT_NE(line.find("nodes: 2"), std::string::npos) << line;
  EXPECT_NE(line.find("ffdc FFDCIDFFDCID"), std::string::npos) << "the death's first-failure id was not shown: " << line;
  ASSERT_TRUE(w.line_with("event Hb_Death group hbwatch_adapters", line)) << "printed:\n" << w.seen();
  // 96 is 2 * 48 + 0, node 2 on network 0. The incarnation was sent as 0x48000101 and is shown
  // without the 0x08000000 bit, which appears as the word removed.
  EXPECT_NE(line.find("96(10.0.0.2 inc 40000101 removed)"), std::string::npos) << line;
  EXPECT_EQ(w.exit_status(), 0) << "hbwatch did not end after the events asked for";
}

TEST_F(HbWatch, PrintsTheConfiguration) {
  MonitorHost host(topo, socket());
  ASSERT_TRUE(host.ok());
  Watch w(socket(), {"-C"});
  std::string line;
  ASSERT_TRUE(w.line_with("configuration:", line));
  EXPECT_NE(line.find("local node 1, 2 nodes, 1 networks, 2 adapters"), std::string::npos) << line;
  ASSERT_TRUE(w.line_with("network 0 name net_0 type ether:", line));
  // The adapter numbers are 1 * 48 + 0 = 48 and 2 * 48 + 0 = 96.
  EXPECT_NE(line.find("48(10.0.0.1 eth0) 96(10.0.0.2 eth0)"), std::string::npos) << line;
  EXPECT_EQ(w.exit_status(), 0);
}

TEST_F(HbWatch, SaysWhenTheDaemonCannotBeReached) {
  Watch w(socket(), {"-n"});
  // The exit status tells the cases apart: 1 for a wrong option, 2 for no connection, 3 for a
  // connection lost later.
  EXPECT_EQ(w.exit_status(), 2);
  EXPECT_NE(w.errors().find("cannot connect to the topology daemon"), std::string::npos);
}

TEST_F(HbWatch, EndsWhenTheDaemonGoes) {
  // Held by a pointer so that the daemon can be ended while hbwatch still runs.
  auto host = std::make_unique<MonitorHost>(topo, socket());
  ASSERT_TRUE(host->ok());
  Watch w(socket(), {"-n"});
  std::string line;
  // The group line shows that hbwatch is connected and subscribed; ending the daemon earlier could
  // give status 2 instead of 3.
  ASSERT_TRUE(w.line_with("group hbwatch_nodes", line));
  host.reset();
  EXPECT_EQ(w.exit_status(), 3) << "hbwatch kept running after the daemon closed its connection";
  EXPECT_NE(w.errors().find("closed the connection"), std::string::npos);
}

TEST_F(HbWatch, RefusesUnknownOptions) {
  // No daemon runs here either, so the option has to be refused before hbwatch tries to connect,
  // or the status would be 2.
  Watch w(socket(), {"-z"});
  EXPECT_EQ(w.exit_status(), 1);
  EXPECT_NE(w.errors().find("Usage:"), std::string::npos);
}

}  // namespace
