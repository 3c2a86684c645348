// Registrations by select string that name nodes, across three nodes whose
// daemons run the scripted test manager: a node whose daemon joins late gets
// the selections that name it (and no others); a new domain table on node 1
// that renames node 3 takes node 3 out of a selection by node name (node 3
// ends its match set and lets the resources go) and renaming it back brings it
// in again; and when node 3 is cut off, the resources that leave the selection
// are reported to the client by node 1, since node 3 cannot evaluate them a
// last time. A node dropped from the table takes its resources out of a
// selection, each reported gone by its name; a selection whose match set cannot
// reach a node hears that from the node error; and when node 3 is lost, each
// of its resources in a registration is reported once as no longer available,
// while node 2's keep sending their events.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "tests/tavd/cluster/event_log.h"
#include "tests/tavd/cluster/mc_session.h"
#include "tests/tavd/cluster/peers_cluster.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace peerstest;
using Events = tavcluster::EventLog;
using tavcluster::status_counter;

// The events that say a resource left the registration (undefined there) from `node`.
int left(Events& ev, const std::string& node) {
  return ev.count([&](const Events::One& o) { return (o.flags & 0x60) == 0x60 && o.node == node; });
}

// Every node runs the scripted manager with two resources of its own, its
// class with node ids (a selection can name nodes).
class RegRedo : public PeersClusterWithManager {
 protected:
  void SetUp() override {
    script_classes = "rmdefs-nodeids";
    PeersClusterWithManager::SetUp();
  }
  void TearDown() override {
    session_.reset();
    PeersClusterWithManager::TearDown();
  }

  // A libkz_mc session with node 1's daemon in the peer-domain scope.
  tavcluster::McSession& session() {
    if (!session_) session_ = std::make_unique<tavcluster::McSession>((tav(1) / "var").string(), kSrScope);
    return *session_;
  }

  void select(const char* which, Events* ev) {
    ASSERT_EQ(session().rc(), 0);
    tavcluster::Registered reg = tavcluster::register_select(session().s(), "ZEQ.TestScript", which, ev);
    ASSERT_EQ(reg.rc, 0);
    ASSERT_EQ(reg.error, 0u) << logs(1);
  }

  // Offers node 1's daemon a new peer-domain table; whether it took it.
  cluster::ExecResult offer_table(const dcfg_file_image& img, const std::string& suffix) {
    write_table(table_path(1, suffix), img);
    return h().exec(1, {.argv = {cluster::Harness::program("tav_dcfg_request"), "3", suffix}, .env = controller_env(1)},
                    20s);
  }

  // Node 1's daemon takes a peer-domain table in which node 3 is named `name3`.
  void rename_node3(const std::string& name3, const std::string& suffix) {
    auto r = offer_table(domain_table(2, {1, 2, 3}, [&](int k) { return k == 3 ? name3 : node_name(k); }), suffix);
    ASSERT_TRUE(r.ok()) << "node 1's daemon did not take the table\n" << r.output << logs(1);
  }

  // Node 1's daemon takes a peer-domain table of `nodes` only; a table that drops
  // a node is refused while that node is still up or recovering there, so it
  // is offered again until taken.
  bool take_table(const std::vector<int>& nodes, const std::string& suffix, std::chrono::seconds limit) {
    dcfg_file_image img = domain_table(3, nodes);
    return cluster::Harness::wait_until([&] { return offer_table(img, suffix).ok(); }, limit);
  }

  // A new event log that outlives the session, whose dispatch feeds it.
  Events& new_log() { return logs_.emplace_back(); }

  std::list<Events> logs_;
  std::unique_ptr<tavcluster::McSession> session_;
};

TEST_F(RegRedo, ANodeThatJoinsLateGetsTheSelectionsThatNameItAndNoOthers) {
  if (IsSkipped() || HasFatalFailure()) return;
  opctl(3, {"stop", "kztav", "-c"});
  ASSERT_TRUE(wait_members(1, 1, 60s)) << status(1);
  Events& three = new_log();
  Events& two = new_log();
  select("NodeNameList == 'pn3'", &three);
  select("NodeNameList == 'pn2'", &two);
  ASSERT_TRUE(value_arrives(2, "r2a", 4, two, "pn2", 30s)) << two.describe() << logs(1) << logs(2);

  start_tavd(3);
  ASSERT_TRUE(wait_members(1, 2, 90s)) << "node 3 does not join\n" << status(1);
  EXPECT_TRUE(value_arrives(3, "r3a", 7, three, "pn3", 60s))
      << "the selection naming node 3 did not reach it\n" << three.describe() << manager_log(3) << logs(1) << logs(3);
  EXPECT_TRUE(value_arrives(3, "r3b", 8, three, "pn3", 30s)) << three.describe();
  // Only the selection that names it: one match set kept there.
  EXPECT_EQ(status_counter(status(3), "SAMI recs creatd"), 1) << status(3);
  EXPECT_FALSE(two.value("pn3", 7, 1ms)) << two.describe();
}

TEST_F(RegRedo, ANewDomainTableMovesASelectionByNodeName) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Each node's manager lists its own resources for node 1's command (the
  // select string node 1 makes names node 1's locator; each node applies it
  // to itself).
  tavcluster::Enumeration en = tavcluster::enumerate_resources(session().s(), "ZEQ.TestScript", nullptr);
  ASSERT_EQ(en.rc, 0);
  EXPECT_EQ(en.all().size(), 6u) << logs(1) << logs(2);
  Events& ev = new_log();
  select("NodeNameList == 'pn3'", &ev);
  ASSERT_TRUE(value_arrives(3, "r3a", 5, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  std::string s3 = status(3);
  int freed = status_counter(s3, "SAMI recs freed"), created = status_counter(s3, "SAMI recs creatd");
  int unassigned = status_counter(s3, "Insts unassigned");

  // Node 3 is "pn3x" now: the selection names no node, node 3 ends its match set
  // and lets the registration's resources go, and the client hears they left.
  rename_node3("pn3x", "renamed");
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] {
        std::string s = status(3);
        return status_counter(s, "SAMI recs freed") > freed && status_counter(s, "Insts unassigned") >= unassigned + 2;
      },
      30s))
      << "node 3 kept the selection\n" << status(3) << logs(1) << logs(3);
  EXPECT_TRUE(ev.wait([](const Events::One& o) { return (o.flags & 0x60) == 0x60; }, 20s)) << ev.describe();
  EXPECT_EQ(control(3, "set r3a OpState 21"), "ok");
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(ev.value("pn3", 21, 1ms)) << "an event of a node the selection no longer names\n" << ev.describe();

  // Named "pn3" again: node 3 gets the match set and its resources' events come.
  rename_node3("pn3", "back");
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return status_counter(status(3), "SAMI recs creatd") > created; }, 30s))
      << status(3) << logs(1);
  EXPECT_TRUE(value_arrives(3, "r3a", 22, ev, "pn3", 60s))
      << "node 3 was not brought back into the selection\n" << ev.describe() << logs(1) << logs(3);
  // Node 2 never had a match set of it.
  EXPECT_EQ(status_counter(status(2), "SAMI recs creatd"), 0) << status(2);
}

TEST_F(RegRedo, ResourcesThatLeaveASelectionOfACutOffNodeAreReportedByThisNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  Events& ev = new_log();
  select("NodeNameList == 'pn3'", &ev);
  ASSERT_TRUE(value_arrives(3, "r3a", 5, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3b", 6, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);
  // The table takes node 3 out of the selection; node 3 cannot be told, so node
  // 1 finishes the partial unregistration: both resources reported left, by the
  // name node 1 now has for node 3.
  rename_node3("pn3x", "cut");
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return left(ev, "pn3x") >= 2; }, 30s))
      << ev.describe() << logs(1);
  EXPECT_EQ(left(ev, "pn3"), 0) << ev.describe();
}

TEST_F(RegRedo, ANodeDroppedFromTheTablesTakesItsResourcesOutOfTheSelection) {
  if (IsSkipped() || HasFatalFailure()) return;
  Events& ev = new_log();
  select("Name != 'none'", &ev);
  ASSERT_TRUE(value_arrives(3, "r3a", 5, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3b", 6, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(2, "r2a", 7, ev, "pn2", 30s)) << ev.describe() << logs(1) << logs(2);
  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);
  auto gone = [&](const std::string& node) {
    return ev.count([&](const Events::One& o) { return o.error == 0 && o.flags == 160 && o.node == node; });
  };
  ASSERT_EQ(gone("pn3"), 0) << ev.describe();

  // Node 3 leaves the domain's table: both its resources leave the selection,
  // each reported once by the node's name; node 2's stay.
  ASSERT_TRUE(take_table({1, 2}, "dropped", 90s)) << "node 1's daemon did not take the table\n" << logs(1);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return gone("pn3") >= 2; }, 30s)) << ev.describe() << logs(1);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(gone("pn3"), 2) << ev.describe();
  EXPECT_EQ(gone("pn2"), 0) << ev.describe();
  EXPECT_TRUE(value_arrives(2, "r2a", 8, ev, "pn2", 30s)) << "node 2's resources left too\n" << ev.describe() << logs(1);
  EXPECT_NE(status(1).find("Daemon is a member of the peer domain"), std::string::npos) << status(1);
}

TEST_F(RegRedo, ASelectionThatCannotReachANodeIsToldSo) {
  if (IsSkipped() || HasFatalFailure()) return;
  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);
  Events& ev = new_log();
  select("Name != 'none'", &ev);
  EXPECT_TRUE(ev.wait([](const Events::One& o) { return o.error == 0x40011 && o.node == "pn3"; }, 30s))
      << "no node error for node 3\n" << ev.describe() << logs(1);
  EXPECT_TRUE(value_arrives(2, "r2a", 9, ev, "pn2", 30s)) << ev.describe() << logs(1) << logs(2);
  EXPECT_EQ(ev.count([](const Events::One& o) { return o.error != 0; }), 1) << ev.describe();
}

TEST_F(RegRedo, EachResourceOfALostNodeIsReportedOnceAndTheOthersGoOn) {
  if (IsSkipped() || HasFatalFailure()) return;
  Events& ev = new_log();
  select("Name != 'none'", &ev);
  ASSERT_TRUE(value_arrives(3, "r3a", 5, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3b", 6, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(2, "r2a", 7, ev, "pn2", 30s)) << ev.describe() << logs(1) << logs(2);
  kz_resource_handle_t r3[2]{};
  {
    std::lock_guard<std::mutex> lock(ev.m);
    for (const Events::One& o : ev.got)
      if (o.error == 0 && o.node == "pn3") r3[o.value == 5 ? 0 : 1] = o.rh;
  }
  ASSERT_NE(std::memcmp(&r3[0], &r3[1], sizeof r3[0]), 0) << "node 3's two resources";

  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);
  auto lost = [&](const kz_resource_handle_t* rh) {
    return ev.count(
        [&](const Events::One& o) { return o.error == 0x40011 && (!rh || std::memcmp(&o.rh, rh, sizeof *rh) == 0); });
  };
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return lost(&r3[0]) >= 1 && lost(&r3[1]) >= 1; }, 30s))
      << "node 3's resources were not reported\n" << ev.describe() << logs(1);
  // Node 2's resources keep sending events; nothing more is said of node 3's.
  EXPECT_TRUE(value_arrives(2, "r2a", 8, ev, "pn2", 30s)) << "node 2's resources stopped\n" << ev.describe() << logs(1);
  EXPECT_TRUE(value_arrives(2, "r2b", 9, ev, "pn2", 30s)) << ev.describe() << logs(1);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(lost(&r3[0]), 1) << ev.describe();
  EXPECT_EQ(lost(&r3[1]), 1) << ev.describe();
  EXPECT_EQ(lost(nullptr), 2) << "an error for another resource\n" << ev.describe();
  std::lock_guard<std::mutex> lock(ev.m);
  for (const Events::One& o : ev.got) {
    if (o.error != 0x40011) continue;
    EXPECT_EQ(o.node, "pn3");
    EXPECT_NE(o.message.find("2610-430"), std::string::npos) << o.message;
    EXPECT_NE(o.message.find("pn3"), std::string::npos) << "the message names the node: " << o.message;
  }
}

}  // namespace
