// A globalized class across the peer domain: every node runs the scripted test
// manager as GlobalRM for ZEQ.TestGlobalScript, whose resources are the same on
// every node (their handles name no node) and of which one node answers for each.
// A node's manager can say that another node serves a resource ("redirect" for
// commands, "move" for what it monitors): node 1's client then gets its answers
// and events from that node, moves stop after the hop count, and what was sent to
// a node that is cut off is served here after the redirect delay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "tests/tavd/cluster/event_log.h"
#include "tests/tavd/cluster/mc_session.h"
#include "tests/tavd/cluster/peers_cluster.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace peerstest;
using tavcluster::EventLog;
using tavcluster::McSession;

constexpr const char* kClass = "ZEQ.TestGlobalScript";
constexpr const char* kQueryP = "4013";  // the managers' code of a persistent-attribute query

std::string hex_id(int n) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(node_id(n)));
  return b;
}

// What a query of one resource's attribute said: the error, or the value and
// the node that answered.
struct Answer {
  int rc = -1;
  std::uint32_t error = 0;
  std::string message, node;
  std::int64_t value = -1;
  std::string describe() const {
    return "rc " + std::to_string(rc) + " error 0x" + hex32(error) + " '" + message + "' node '" + node +
           "' value " + std::to_string(value);
  }
};

Answer query(mc_sess_hndl_t s, const kz_resource_handle_t& h, const char* attr, bool dynamic) {
  Answer a;
  mc_query_rsp_t* r = nullptr;
  const char* names[] = {attr};
  a.rc = dynamic ? mc_query_d_handle_bp(s, &r, &h, names, 1) : mc_query_p_handle_bp(s, &r, &h, names, 1);
  if (a.rc != 0 || !r) return a;
  a.error = r->mc_error.mc_errnum;
  if (r->mc_error.mc_error_msg) a.message = r->mc_error.mc_error_msg;
  if (r->mc_node_name) a.node = r->mc_node_name;
  for (std::uint32_t i = 0; i < r->mc_attr_count; ++i) {
    if (r->mc_attrs[i].mc_at_dtype == KZ_INT32) a.value = r->mc_attrs[i].mc_at_value.val_int32;
  }
  mc_free_response(r);
  return a;
}

class GlobalCluster : public PeersCluster {
 protected:
  void SetUp() override {
    before_start = [this] {
      fs::path classes = tavdtest::bin("") + "/../tests/tavd/rmtest/rmdefs";
      for (int n = 1; n <= 3; ++n) {
        if (without_class.count(n)) continue;
        for (const char* f : {"ZEQ.TestGlobalScript.cdef", "GlobalRM.mdef"})
          fs::copy_file(classes / f, tav(n) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
        std::ofstream(tav(n) / "norq/cfg/kz_class_ids", std::ios::app) << kClass << " 211\n";
        fs::create_directories(tav(n) / "rm" / "global");
        // The same resource on every node; its Port tells which node's manager answered.
        std::ofstream(tav(n) / "rm" / "global" / "script") << script[n] << "resource gA " << 10 + n << "\n";
      }
    };
    PeersCluster::SetUp();
  }

  fs::path ctl(int n) { return tav(n) / "rm" / "global" / "ctl"; }
  std::string control(int n, const std::string& line) { return tavcluster::manager_control(ctl(n), line); }
  // Sets gA's value on node n's manager until the registration's event of it comes from `from`.
  bool value_arrives(int n, int v, EventLog& ev, const std::string& from, std::chrono::milliseconds limit) {
    return tavcluster::value_arrives(ctl(n), "gA", v, ev, from, limit);
  }
  int count(int n, const char* code) {
    std::string r = control(n, std::string("count ") + code);
    return r.rfind("ok ", 0) == 0 ? std::atoi(r.c_str() + 3) : -1;
  }
  std::string manager_log(int n) { return "--- manager of node " + std::to_string(n) + "\n" + read(tav(n) / "rm/global/log"); }

  // The handle of gA, from an enumeration on node 1 (node 1's manager answers).
  bool handle_of_gA(mc_sess_hndl_t s, kz_resource_handle_t* out) {
    tavcluster::Enumeration en = tavcluster::enumerate_resources(s, kClass, "Name == 'gA'");
    bool found = false;
    for (const auto& handles : en.answers)
      if (handles.size() == 1) {
        *out = handles[0];
        found = true;
      }
    return found;
  }

  std::string all_logs() {
    std::string out;
    for (int n = 1; n <= 3; ++n) out += "==== node " + std::to_string(n) + "\n" + logs(n) + manager_log(n);
    return out;
  }

  std::map<int, std::string> script;  // more script lines per node
  std::set<int> without_class;         // nodes that do not have the class
};

// Node 1's manager says node 2 serves gA.
class GlobalClusterRedirected : public GlobalCluster {
 protected:
  void SetUp() override {
    script[1] = std::string("redirect ") + kQueryP + " " + hex_id(2) + "\n";
    // Node 3's manager, once started, names node 1.
    script[3] = std::string("redirect ") + kQueryP + " " + hex_id(1) + "\n";
    GlobalCluster::SetUp();
  }
};

TEST_F(GlobalClusterRedirected, AQueryIsAnsweredByTheNodeServingTheResourceAndMovesStopAtTheHopCount) {
  if (IsSkipped() || HasFatalFailure()) return;
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  EXPECT_EQ(h.header & 0x4000, 0) << "a globalized resource names no node";

  // Node 1's manager names node 2; node 2's manager answers.
  Answer a = query(c.s(), h, "Port", false);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.error, 0u) << a.describe() << all_logs();
  EXPECT_EQ(a.value, 12) << "node 2's manager answers\n" << a.describe() << all_logs();
  EXPECT_EQ(count(1, kQueryP), 1);
  EXPECT_EQ(count(2, kQueryP), 1);
  EXPECT_LE(count(3, kQueryP), 0) << "node 3's manager was not asked (it need not run)";

  // Node 2 names node 3 and node 3 names node 1: the query goes 1, 2, 3 and back
  // to 1 with its hop count spent, where it is answered that the resource is not
  // available (no further move).
  ASSERT_EQ(control(2, std::string("redirect ") + kQueryP + " " + hex_id(3)), "ok");
  a = query(c.s(), h, "Port", false);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.error, 0x40014u) << a.describe() << all_logs();
  EXPECT_NE(a.message.find("2610-426"), std::string::npos) << a.describe();
  EXPECT_EQ(count(1, kQueryP), 3) << "node 1's manager was asked twice more";
  EXPECT_EQ(count(2, kQueryP), 2);
  EXPECT_EQ(count(3, kQueryP), 1);
}

// Node 1's manager says node 2 serves gA: an ordered group of a change and an
// online of gA goes there whole, and node 1's manager (which answered the
// change for the whole group) keeps its connection. With the hop count spent
// (node 2 names node 3, node 3 node 1), both commands hear that gA is not
// available.
class GlobalClusterGroupRedirected : public GlobalCluster {
 protected:
  void SetUp() override {
    for (int n : {1, 3}) {
      std::string to = hex_id(n == 1 ? 2 : 1);
      script[n] = std::string("redirect ") + kQueryP + " " + to + "\nredirect 4014 " + to + "\nredirect 4015 " + to + "\n";
    }
    GlobalCluster::SetUp();
  }
  // The errors of an ordered group of gA's change to `port` and its online.
  std::pair<std::uint32_t, std::uint32_t> group(mc_sess_hndl_t s, const kz_resource_handle_t& h, int port) {
    mc_cmdgrp_hndl_t g = 0;
    EXPECT_EQ(mc_start_cmd_grp_1(s, MC_CMD_GRP_OPTS_ORDERED, &g), 0);
    mc_attribute_t a{const_cast<char*>("Port"), 0, KZ_INT32, {}};
    a.mc_at_value.val_int32 = port;
    mc_set_rsp_t* set = nullptr;
    EXPECT_EQ(mc_set_handle_ap_1(g, &set, &h, &a, 1), 0);
    mc_rsrc_hndl_rsp_t* on = nullptr;
    EXPECT_EQ(mc_online_ap_1(g, &on, &h, nullptr), 0);
    EXPECT_EQ(mc_send_cmd_grp_wait_1(g), 0);
    std::pair<std::uint32_t, std::uint32_t> e{0xFFFFFFFF, 0xFFFFFFFF};
    if (set) e.first = set->mc_error.mc_errnum;
    if (on) e.second = on->mc_error.mc_errnum;
    mc_free_response(set);
    mc_free_response(on);
    return e;
  }
};

TEST_F(GlobalClusterGroupRedirected, AGroupFollowsItsTargetWholeOrBothCommandsHearItIsNotAvailable) {
  if (IsSkipped() || HasFatalFailure()) return;
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  EXPECT_EQ(group(c.s(), h, 77), (std::pair<std::uint32_t, std::uint32_t>{0, 0})) << all_logs();
  EXPECT_EQ(count(2, "4014"), 1) << "node 2 made the change\n" << all_logs();
  EXPECT_EQ(count(2, "4015"), 1) << all_logs();
  Answer a = query(c.s(), h, "Port", false);
  EXPECT_EQ(a.value, 77) << a.describe() << all_logs();
  EXPECT_EQ(logs(1).find("2610-214"), std::string::npos) << "node 1's manager was refused\n" << all_logs();

  for (const char* code : {kQueryP, "4014", "4015"})
    ASSERT_EQ(control(2, std::string("redirect ") + code + " " + hex_id(3)), "ok");
  EXPECT_EQ(group(c.s(), h, 78), (std::pair<std::uint32_t, std::uint32_t>{0x40014, 0x40014})) << all_logs();
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(logs(n).find("2610-214"), std::string::npos) << "node " << n << "'s manager was refused\n" << all_logs();
}

// Node 1's manager says node 2 watches gA (its start of monitoring is
// redirected).
class GlobalClusterMonitorRedirected : public GlobalCluster {
 protected:
  void SetUp() override {
    script[1] = std::string("redirect 4020 ") + hex_id(2) + "\n";
    GlobalCluster::SetUp();
  }
};

// A query of a dynamic attribute in this node's scope, which cannot go to the
// node that watches the resource, is answered at once that the resource is
// not available here, and so is the next
// one.
TEST_F(GlobalClusterMonitorRedirected, ADynamicQueryInTheNodesScopeIsAnsweredThatAnotherNodeServesIt) {
  if (IsSkipped() || HasFatalFailure()) return;
  McSession local((tav(1) / "var").string(), 1);
  ASSERT_TRUE(local.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(local.s(), &h)) << all_logs();
  for (int i = 0; i < 2; ++i) {
    auto asked = std::chrono::steady_clock::now();
    Answer a = query(local.s(), h, "OpState", true);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the query waited for a value that never comes";
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.error, 0x40014u) << a.describe() << all_logs();
    EXPECT_NE(a.message.find("2610-426"), std::string::npos) << a.describe();
  }
}

// In the peer domain's scope the same query follows the resource to node 2,
// whose manager watches it: each time node 1's manager names node 2, the
// client gets node 2's value in one final answer.
TEST_F(GlobalClusterMonitorRedirected, ADynamicQueryInThePeerDomainIsAnsweredOnceByTheNodeThatWatchesTheResource) {
  if (IsSkipped() || HasFatalFailure()) return;
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Node 2's manager runs once the first query reached it.
    if (i) {
      ASSERT_EQ(control(2, "set gA OpState " + std::to_string(4 + i)), "ok") << all_logs();
    }
    auto asked = std::chrono::steady_clock::now();
    Answer a = query(c.s(), h, "OpState", true);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the query waited for an answer that never comes";
    ASSERT_EQ(a.rc, 0) << all_logs();
    EXPECT_EQ(a.error, 0u) << a.describe() << all_logs();
    if (i) {
      EXPECT_EQ(a.value, 4 + i) << "node 2's value\n" << a.describe() << all_logs();
    }
  }
  EXPECT_GE(count(2, "4020"), 1) << "node 2's manager watches it\n" << all_logs();
}

// Node 1's manager names node 2 for gA's monitoring, and node 2's names node 3.
class GlobalClusterMonitorRedirectedTwice : public GlobalCluster {
 protected:
  void SetUp() override {
    script[1] = std::string("redirect 4020 ") + hex_id(2) + "\n";
    script[2] = std::string("redirect 4020 ") + hex_id(3) + "\n";
    GlobalCluster::SetUp();
  }
};

// Node 2, asked by node 1, tells node 1 that node 3 watches gA, and node 1
// follows: the client gets node 3's value.
TEST_F(GlobalClusterMonitorRedirectedTwice, ADynamicQueryFollowsTheNodeThatAPeerNames) {
  if (IsSkipped() || HasFatalFailure()) return;
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Node 3's manager runs once the first query reached it.
    if (i) {
      ASSERT_EQ(control(3, "set gA OpState 8"), "ok") << all_logs();
    }
    Answer a = query(c.s(), h, "OpState", true);
    ASSERT_EQ(a.rc, 0) << all_logs();
    EXPECT_EQ(a.error, 0u) << a.describe() << all_logs();
    if (i) {
      EXPECT_EQ(a.value, 8) << "node 3's value\n" << a.describe() << all_logs();
    }
  }
  EXPECT_GE(count(2, "4020"), 1) << all_logs();
  EXPECT_GE(count(3, "4020"), 1) << "node 3's manager watches it\n" << all_logs();
}

// Two variables of one resource, one monitored here and one that node 1's
// manager names node 2 for: in this node's scope, which cannot follow there,
// a query of the second is answered that another node serves it, and a query
// of the first with its value, whichever was answered last.
TEST_F(GlobalCluster, AVariableMonitoredElsewhereLeavesTheOthersOfItsResourceAnsweredHere) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession local((tav(1) / "var").string(), 1);
  ASSERT_TRUE(local.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(local.s(), &h)) << all_logs();
  // OpState is monitored here, for a registration of this node's scope.
  tavcluster::Registered reg = tavcluster::register_handle(local.s(), h, &ev);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << all_logs();
  // Events of this node's scope name the node by its host name.
  ASSERT_TRUE(value_arrives(1, 7, ev, "node1", 30s)) << ev.describe() << all_logs();
  // From now on node 1's manager names node 2 for each start of monitoring.
  ASSERT_EQ(control(1, "redirect 4020 " + hex_id(2)), "ok");
  struct Step {
    const char* attr;
    bool here;
  } steps[] = {{"Load", false}, {"OpState", true}, {"Load", false}, {"OpState", true}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.attr);
    Answer a = query(local.s(), h, st.attr, true);
    ASSERT_EQ(a.rc, 0);
    if (st.here) {
      EXPECT_EQ(a.error, 0u) << "a variable monitored here is answered here\n" << a.describe() << all_logs();
      EXPECT_EQ(a.value, 7) << a.describe();
    } else {
      EXPECT_EQ(a.error, 0x40014u) << a.describe() << all_logs();
      EXPECT_NE(a.message.find("2610-426"), std::string::npos) << a.describe();
    }
  }
}

// Node 1's manager says node 2 serves gA; node 2's manager never answers.
class GlobalClusterHanging : public GlobalCluster {
 protected:
  void SetUp() override {
    script[1] = std::string("redirect ") + kQueryP + " " + hex_id(2) + "\n";
    script[2] = std::string("hang ") + kQueryP + "\n";
    GlobalCluster::SetUp();
  }
};

TEST_F(GlobalClusterHanging, ACommandForANodeThatIsCutOffIsServedHereAfterTheRedirectDelay) {
  if (IsSkipped() || HasFatalFailure()) return;
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  auto pending = std::async(std::launch::async, [&] { return query(c.s(), h, "Port", false); });
  ASSERT_TRUE(cluster::Harness::wait_until([&] { return count(2, kQueryP) == 1; }, 30s)) << all_logs();
  // Node 1's manager serves gA itself from now on; node 2 goes away.
  ASSERT_EQ(control(1, std::string("redirect ") + kQueryP + " 0"), "ok");
  gc_->topology().cut(2);
  ASSERT_EQ(pending.wait_for(120s), std::future_status::ready) << "the query was not answered\n" << all_logs();
  Answer a = pending.get();
  EXPECT_EQ(a.error, 0u) << a.describe() << all_logs();
  EXPECT_EQ(a.value, 11) << "node 1's manager answers\n" << a.describe() << all_logs();
  EXPECT_EQ(count(1, kQueryP), 2);
}

// gA's handle names node 2. Node 2's manager says node 3 serves it, node 3's
// (a little later) that node 2 does: node 1's query of it ends up placed on
// node 2 by a manager, which then hangs.
class GlobalClusterPlacedOnNode2 : public GlobalCluster {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 3; ++n) script[n] = "handle-node " + hex_id(2) + "\n";
    script[2] += std::string("redirect ") + kQueryP + " " + hex_id(3) + "\n";
    script[3] += std::string("delay ") + kQueryP + " 3000\nredirect " + kQueryP + " " + hex_id(2) + "\n";
    GlobalCluster::SetUp();
  }

  // The query reaches node 2 the second time; `lose` takes node 2 away; the
  // client hears once that gA is not available on node 2, and the command ends.
  void lost_node_answers(const std::function<void()>& lose) {
    // Declared before the session: a query never answered ends when the
    // session closes, rather than holding the test.
    std::future<Answer> pending;
    McSession c((tav(1) / "var").string(), kSrScope);
    ASSERT_TRUE(c.ok());
    kz_resource_handle_t h{};
    ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
    ASSERT_NE(h.header & 0x4000, 0) << "gA's handle names a node";
    pending = std::async(std::launch::async, [&c, h] { return query(c.s(), h, "Port", false); });
    ASSERT_TRUE(cluster::Harness::wait_until([&] { return count(2, kQueryP) == 1; }, 30s)) << all_logs();
    ASSERT_EQ(control(2, std::string("hang ") + kQueryP), "ok");
    ASSERT_TRUE(cluster::Harness::wait_until([&] { return count(2, kQueryP) == 2; }, 30s)) << all_logs();
    EXPECT_EQ(count(3, kQueryP), 1);
    lose();
    ASSERT_EQ(pending.wait_for(120s), std::future_status::ready) << "the query was not answered\n" << all_logs();
    Answer a = pending.get();
    EXPECT_EQ(a.rc, 0) << a.describe();
    EXPECT_EQ(a.error, 0x40014u) << a.describe() << all_logs();
    EXPECT_NE(a.message.find("2610-426"), std::string::npos) << a.describe();
    EXPECT_NE(a.message.find(node_name(2)), std::string::npos) << "the answer names node 2\n" << a.describe();
    EXPECT_LE(count(1, kQueryP), 0) << "node 1's manager was not asked";
    // The session is still served: the command ended.
    EXPECT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  }
};

TEST_F(GlobalClusterPlacedOnNode2, AQueryOfAResourcePlacedOnANodeThatIsCutOffIsAnsweredNotAvailableThere) {
  if (IsSkipped() || HasFatalFailure()) return;
  lost_node_answers([&] { gc_->topology().cut(2); });
}

TEST_F(GlobalClusterPlacedOnNode2, AQueryOfAResourcePlacedOnANodeWhoseDaemonStopsIsAnsweredNotAvailableThere) {
  if (IsSkipped() || HasFatalFailure()) return;
  lost_node_answers([&] { opctl(2, {"stop", "kztav", "-c"}); });
}

TEST_F(GlobalCluster, ARegistrationFollowsItsResourceFromNodeToNodeAndComesBackWhenTheLastOneGoes) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  tavcluster::Registered reg = tavcluster::register_handle(c.s(), h, &ev);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << all_logs();
  ASSERT_TRUE(value_arrives(1, 7, ev, node_name(1), 30s))
      << "node 1 serves gA first\n" << ev.describe() << all_logs();

  // Node 1's manager says node 2 serves gA now: the registration goes there, and
  // its events come from node 2's manager; node 1's values no longer count.
  ASSERT_EQ(control(1, "move gA " + hex_id(2)), "ok");
  ASSERT_TRUE(value_arrives(2, 8, ev, node_name(2), 30s))
      << "no event from node 2\n" << ev.describe() << all_logs();
  EXPECT_EQ(control(1, "set gA OpState 21"), "ok");
  EXPECT_FALSE(ev.value(node_name(1), 21, 2s)) << ev.describe();
  // A query on node 1 is answered by node 2 as well.
  Answer a = query(c.s(), h, "OpState", true);
  EXPECT_EQ(a.error, 0u) << a.describe() << all_logs();
  EXPECT_EQ(a.value, 8) << a.describe() << all_logs();

  // Node 2's manager says node 3 serves it: node 2's part of the registration
  // tells node 1, whose registration goes on to node 3.
  ASSERT_EQ(control(2, "move gA " + hex_id(3)), "ok");
  ASSERT_TRUE(value_arrives(3, 10, ev, node_name(3), 30s))
      << "no event from node 3\n" << ev.describe() << all_logs();
  EXPECT_EQ(control(2, "set gA OpState 22"), "ok");
  EXPECT_FALSE(ev.value(node_name(2), 22, 2s)) << ev.describe();
  a = query(c.s(), h, "OpState", true);
  EXPECT_EQ(a.value, 10) << "node 1 asks node 3 now\n" << a.describe() << all_logs();

  // Node 3 is cut off: monitoring is suspended there and comes back to node 1.
  gc_->topology().cut(3);
  EXPECT_TRUE(ev.error(node_name(3), 0x40015, 120s)) << "no suspension event\n" << ev.describe() << all_logs();
  EXPECT_TRUE(value_arrives(1, 9, ev, node_name(1), 60s))
      << "the registration did not come back to node 1\n" << ev.describe() << all_logs();
}

// A resource whose monitoring moves to another node: the client hears once,
// from the node that let it go, that its monitoring is suspended (a peer's
// node names the new one to this node, which follows), and its events come
// from the new node.
TEST_F(GlobalCluster, AResourceWhoseMonitoringMovedIsToldSuspendedOnceByTheNodeThatLetItGo) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  tavcluster::Registered reg = tavcluster::register_handle(c.s(), h, &ev);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << all_logs();
  ASSERT_TRUE(value_arrives(1, 7, ev, node_name(1), 30s)) << ev.describe() << all_logs();
  auto suspended = [&](int n) {
    return ev.count([&](const tavcluster::EventRecord& o) { return o.error == 0x40015 && o.node == node_name(n); });
  };
  auto not_available = [&] { return ev.count([](const tavcluster::EventRecord& o) { return o.error == 0x40014; }); };

  ASSERT_EQ(control(1, "move gA " + hex_id(2)), "ok");
  ASSERT_TRUE(value_arrives(2, 8, ev, node_name(2), 30s)) << ev.describe() << all_logs();
  EXPECT_EQ(suspended(1), 1) << "node 1 let it go\n" << ev.describe();
  ASSERT_EQ(control(2, "move gA " + hex_id(3)), "ok");
  ASSERT_TRUE(value_arrives(3, 10, ev, node_name(3), 30s)) << ev.describe() << all_logs();
  EXPECT_EQ(suspended(2), 1) << "node 2 let it go\n" << ev.describe();
  EXPECT_EQ(not_available(), 0) << "a globalized resource follows its monitoring\n" << ev.describe();
}

// A resource that leaves a selection after its monitoring moved to node 2: the
// resource's handle names no node, yet node 1 ends the registration's part on
// node 2, whose predicate goes, and node 2's values of it reach the client no
// more.
TEST_F(GlobalCluster, AResourceThatLeavesASelectionIsUnregisteredOnTheNodeServingIt) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  tavcluster::Registered reg = tavcluster::register_select(c.s(), kClass, "Name == 'gA'", &ev);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << all_logs();
  ASSERT_TRUE(value_arrives(1, 7, ev, node_name(1), 30s)) << ev.describe() << all_logs();
  ASSERT_EQ(control(1, "move gA " + hex_id(2)), "ok");
  ASSERT_TRUE(value_arrives(2, 8, ev, node_name(2), 30s)) << ev.describe() << all_logs();
  // The registration's predicates on node 2: assigned less unassigned.
  auto live = [&](int n) {
    std::string st = status(n);
    return tavcluster::status_counter(st, "Insts assigned") - tavcluster::status_counter(st, "Insts unassigned");
  };
  ASSERT_EQ(live(2), 1) << status(2);

  // gA is renamed on node 1, which keeps the match set: it leaves the selection.
  ASSERT_EQ(control(1, "pset gA Name gX"), "ok") << manager_log(1);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return live(2) == 0; }, 20s))
      << "node 2 kept the resource registered\n" << status(2) << all_logs();
  EXPECT_EQ(control(2, "set gA OpState 23"), "ok");
  EXPECT_FALSE(ev.value(node_name(2), 23, 3s)) << "an event of a resource the selection no longer has\n"
                                                << ev.describe();
}

// Node 1's manager says node 2 keeps gA's class's match sets.
class GlobalClusterMatchSetElsewhere : public GlobalCluster {
 protected:
  void SetUp() override {
    script[1] = std::string("redirect 4023 ") + hex_id(2) + "\n";
    GlobalCluster::SetUp();
  }
};

// A registration by selection of a globalized class whose match set another
// node keeps: that node lists it and tells what joins it; when that node is
// cut off, the match set is kept here again.
TEST_F(GlobalClusterMatchSetElsewhere, ASelectionKeptByAnotherNodeComesBackHereWhenThatNodeFails) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  tavcluster::Registered reg =
      tavcluster::register_select(c.s(), kClass, "Name == 'gA' || Name == 'gB' || Name == 'gC'", &ev);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << all_logs();
  ASSERT_TRUE(cluster::Harness::wait_until([&] { return count(2, "4023") == 1; }, 30s))
      << "node 2 was not asked for the match set\n" << all_logs();
  EXPECT_EQ(count(1, "4023"), 1);
  ASSERT_TRUE(value_arrives(1, 7, ev, node_name(1), 30s)) << "gA, listed by node 2, is monitored\n"
                                                           << ev.describe() << all_logs();
  // gB appears on both nodes: node 2's match set tells node 1.
  ASSERT_EQ(control(1, "define gB"), "ok");
  ASSERT_EQ(control(2, "define gB"), "ok");
  ASSERT_TRUE(tavcluster::value_arrives(ctl(1), "gB", 5, ev, node_name(1), 30s))
      << "node 2's match set did not bring gB\n" << ev.describe() << all_logs();

  // Node 1's manager keeps them itself from now on; node 2 goes away and the
  // match set is asked for here again, in full.
  ASSERT_EQ(control(1, "redirect 4023 0"), "ok");
  gc_->topology().cut(2);
  ASSERT_TRUE(cluster::Harness::wait_until([&] { return count(1, "4023") == 2; }, 120s))
      << "the match set did not come back to node 1\n" << all_logs();
  ASSERT_EQ(control(1, "define gC"), "ok");
  EXPECT_TRUE(tavcluster::value_arrives(ctl(1), "gC", 6, ev, node_name(1), 30s))
      << "node 1's own match set did not bring gC\n" << ev.describe() << all_logs();
}

}  // namespace

// Node 1's manager says node 2 serves the class's actions.
class GlobalClusterClassRedirected : public GlobalCluster {
 protected:
  void SetUp() override {
    script[1] = std::string("redirect-class ") + kActionClass + " " + hex_id(2) + "\n";
    GlobalCluster::SetUp();
  }
  static constexpr const char* kActionClass = "4011";  // the managers' code of an action
};

// The manager that serves a command forwarded from another node is told that a
// peer asked: it must never take node 1's root for its own.
TEST_F(GlobalClusterClassRedirected, AClassActionFollowedToAnotherNodeReachesItsManagerMarkedAsFromAPeer) {
  if (IsSkipped() || HasFatalFailure()) return;
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  mc_action_rsp_t* a = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_invoke_class_action_bp(c.s(), &a, &n, kClass, "Rescan", nullptr), 0);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(a[0].mc_error.mc_errnum, 0u) << (a[0].mc_error.mc_error_msg ? a[0].mc_error.mc_error_msg : "")
                                         << all_logs();
  mc_free_response(a);
  EXPECT_EQ(count(1, kActionClass), 1);
  EXPECT_EQ(count(2, kActionClass), 1) << all_logs();

  // Node 1's manager hears its own local client; node 2's manager a peer's.
  auto identity_of_action = [&](int node) {
    std::string log = read(tav(node) / "rm/global/log");
    std::string line;
    std::istringstream in(log);
    std::string last;
    for (std::string l; std::getline(in, l);)
      if (l.find("identity block") != std::string::npos) last = l;
      else if (l.find(std::string("cmd ") + kActionClass) != std::string::npos && !last.empty()) line = last;
    return line;
  };
  std::string here = identity_of_action(1), there = identity_of_action(2);
  EXPECT_NE(here.find("flags 1 uid 0 "), std::string::npos) << here << all_logs();
  // Node 1 vouches for its own root over the authenticated peer path: uid 0, gid unknown.
  EXPECT_NE(there.find("flags 3 uid 0 "), std::string::npos) << there << all_logs();
  EXPECT_NE(there.find("network root@0x" + hex_id(1)), std::string::npos) << there;
}

// The node that serves the class's actions is its coordinator: a class
// registration made after is made there, not with node 1's manager.
TEST_F(GlobalClusterClassRedirected, AClassRegistrationIsMadeThroughTheCoordinator) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  mc_action_rsp_t* a = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_invoke_class_action_bp(c.s(), &a, &n, kClass, "Rescan", nullptr), 0);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(a[0].mc_error.mc_errnum, 0u) << all_logs();
  mc_free_response(a);
  ASSERT_EQ(count(2, kActionClass), 1) << all_logs();
  mc_reg_rsp_t* r = nullptr;
  ASSERT_EQ(mc_reg_class_event_bp(c.s(), &r, 0, kClass, nullptr, 0, "Census >= 0", nullptr, EventLog::cb, ev.arg()), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mc_error.mc_errnum, 0u) << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "") << all_logs();
  mc_free_response(r);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return count(2, "4020") >= 1; }, 30s))
      << "node 2's manager was not asked to monitor the class\n" << all_logs();
  EXPECT_LE(count(1, "4020"), 0) << "node 1's manager was asked\n" << all_logs();
}

namespace {

// Node 1's manager says node 2 serves the enumerations of the class; node 2
// does not have the class.
class GlobalClusterEnumeratedElsewhere : public GlobalCluster {
 protected:
  void SetUp() override {
    script[1] = std::string("redirect-class 4007 ") + hex_id(2) + "\n";
    without_class = {2};
    GlobalCluster::SetUp();
  }
};

// A selection enumerated on the node the class's manager names: a node that
// does not have the class is named in the answer.
TEST_F(GlobalClusterEnumeratedElsewhere, AnEnumerationFailingOnAnotherNodeNamesThatNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  mc_query_rsp_t* q = nullptr;
  std::uint32_t n = 0;
  const char* names[] = {"OpState"};
  ASSERT_EQ(mc_query_d_select_bp(c.s(), &q, &n, kClass, "Name == 'gA'", names, 1), 0);
  bool named = false;
  std::string said;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string m = q[i].mc_error.mc_error_msg ? q[i].mc_error.mc_error_msg : "";
    said += "  0x" + hex32(q[i].mc_error.mc_errnum) + " " + m + "\n";
    if (q[i].mc_error.mc_errnum == 0x40017 && m.find(node_name(2)) != std::string::npos) named = true;
  }
  if (n) mc_free_response(q);
  EXPECT_EQ(count(1, "4007"), 1);
  EXPECT_TRUE(named) << "no answer names node 2\n" << said << all_logs();
}

// Node 1's manager says node 2 serves the class's actions and gA's queries.
class GlobalClusterLocalScope : public GlobalCluster {
 protected:
  void SetUp() override {
    script[1] = std::string("redirect-class 4011 ") + hex_id(2) + "\n" + "redirect " + kQueryP + " " + hex_id(2) +
                "\nredirect 4014 " + hex_id(2) + "\n";
    GlobalCluster::SetUp();
  }
};

// A local-scope client asks this node's manager; what that manager hands to
// another node of the domain is still the client's answer, not "not available".
TEST_F(GlobalClusterLocalScope, ALocalClientsCommandFollowsItsManagerToTheNodeItNames) {
  if (IsSkipped() || HasFatalFailure()) return;
  McSession c((tav(1) / "var").string(), 1);
  ASSERT_TRUE(c.ok());
  mc_action_rsp_t* a = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_invoke_class_action_bp(c.s(), &a, &n, kClass, "Rescan", nullptr), 0);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(a[0].mc_error.mc_errnum, 0u) << (a[0].mc_error.mc_error_msg ? a[0].mc_error.mc_error_msg : "")
                                         << all_logs();
  mc_free_response(a);
  EXPECT_EQ(count(1, "4011"), 1);
  EXPECT_EQ(count(2, "4011"), 1) << all_logs();

  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  Answer q = query(c.s(), h, "Port", false);
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(q.error, 0u) << q.describe() << all_logs();
  EXPECT_EQ(q.value, 12) << "node 2's manager answers\n" << q.describe();

  // A change the manager hands on is made where it names, nowhere else.
  mc_attribute_t port{const_cast<char*>("Port"), 0, KZ_INT32, {}};
  port.mc_at_value.val_int32 = 77;
  mc_set_rsp_t* set = nullptr;
  ASSERT_EQ(mc_set_handle_bp(c.s(), &set, &h, &port, 1), 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->mc_error.mc_errnum, 0u) << (set->mc_error.mc_error_msg ? set->mc_error.mc_error_msg : "") << all_logs();
  mc_free_response(set);
  EXPECT_EQ(count(1, "4014"), 1);
  EXPECT_EQ(count(2, "4014"), 1);
  q = query(c.s(), h, "Port", false);
  EXPECT_EQ(q.error, 0u) << q.describe();
  EXPECT_EQ(q.value, 77) << "node 2's manager took the value\n" << q.describe();
}

}  // namespace
