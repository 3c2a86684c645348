// The monitoring daemons of a peer domain across hosts: three nodes on one
// network run pulsard, ipnetmon and peergrpd (the group cluster of the group
// daemon's tests) and, under the same controller, tavd in the peer domain
// "tdom" with the domain tables a test writes and a domain key the three share.
// A client on node 1 sends commands for nodes 2 and 3 in the peer-domain scope;
// the daemons there answer (they have no resource manager: the answer is their
// "not available" error, or the access denial for an identity they do not
// take), and the answers come back once each, the last one final. A node cut
// off mid-command is answered for with the unreachable-node error (its daemon,
// whose group daemon ended, stops with the entry naming dispatch_gs), also one
// of several fragments, as soon as the group daemon loses the node; a datagram to the peer port
// from an address of the domain but without the key acts as no one. A node
// whose daemon runs below level 10 hears a match set's removals of kind 10 as
// kind 5; an error answer for a selection of 5000 bytes reaches its node. A
// message of several fragments counts once in the sender's status; a query of
// an event for another node's resource is evaluated there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <optional>
#include <thread>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "proto/tav_client/answer_records.h"
#include "tests/tavd/cluster/cmd_answers.h"
#include "tests/tavd/cluster/event_log.h"
#include "tests/tavd/cluster/mc_session.h"
#include "tests/tavd/cluster/peers_cluster.h"
#include "tests/tavd/support/cmd_client.h"
#include "tests/tavd/support/cmd_values.h"
#include "tests/tavd/support/trace_data_records.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace peerstest;
using tavdtest::Bytes;
using tavdtest::CmdRecord;
using tavdtest::word_at;
using tavcluster::describe;
using tavcluster::enumerate;
using tavcluster::finals;
using tavcluster::EventLog;
using tavcluster::McSession;
using tavcluster::register_handle;
using tavcluster::register_select;
using tavcluster::Registered;
using tavcluster::status_counter;

// The answers of one command, by node name in their message.
std::map<std::string, std::string> by_node(const std::vector<Bytes>& records) {
  std::map<std::string, std::string> out;
  for (const Bytes& r : records) {
    std::string m = tavdtest::rsp_message(r);
    for (int n = 1; n <= 3; ++n)
      if (m.find(node_name(n)) != std::string::npos) out[node_name(n)] = m;
    if (m.find("pn") == std::string::npos) out["?"] = m;
  }
  return out;
}

// How often the node's daemon started the test classes' manager (its program is
// not installed on these nodes: each start fails, and the commands for it are
// answered so).
int manager_starts(const std::string& status) {
  std::size_t at = status.find("TestRM ");
  if (at == std::string::npos) return -1;
  at = status.find("starts ", at);
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 7);
}

// Every answer of a command: the last one final and no other, and each an
// answer of the manager's failure (its start or its enumeration).
void expect_answered_once(const std::vector<Bytes>& r) {
  ASSERT_FALSE(r.empty());
  int finals = 0;
  for (const Bytes& x : r) {
    finals += tavdtest::rsp_final(x) ? 1 : 0;
    std::uint32_t e = tavdtest::rsp_error(x);
    EXPECT_TRUE(e == 0x4000A || e == 0x4000D || e == 0x40009) << describe(r);
  }
  EXPECT_EQ(finals, 1) << describe(r);
  EXPECT_TRUE(tavdtest::rsp_final(r.back())) << describe(r);
}

TEST_F(PeersCluster, CommandsForOtherNodesAreAnsweredThereOnceEachTheLastOneFinal) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok()) << "a peer-domain session on node 1";
  // One node: node 2's daemon does the work (it tries its manager), node 1's does not.
  Bytes one = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn2'");
  auto a = c.run({one}, false, 60s);
  ASSERT_TRUE(a) << "no answer from node 2\n" << logs(1) << logs(2);
  expect_answered_once(a->by_id.at(word_at(one, tavp::kOffCmdId)));
  EXPECT_GE(manager_starts(status(2)), 1) << status(2);
  EXPECT_EQ(manager_starts(status(1)), 0) << status(1);
  EXPECT_EQ(manager_starts(status(3)), 0) << status(3);
  // Node 2's daemon has a peer connection for node 1 now.
  EXPECT_NE(status(2).find("    1    domain 0  state"), std::string::npos) << status(2);

  // Two nodes: the answers of both, only the very last final.
  Bytes two = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn2' || NodeNameList == 'pn3'");
  a = c.run({two}, false, 60s);
  ASSERT_TRUE(a) << "no answers from nodes 2 and 3\n" << logs(1);
  const std::vector<Bytes>& r2 = a->by_id.at(word_at(two, tavp::kOffCmdId));
  expect_answered_once(r2);
  EXPECT_GE(r2.size(), 2u) << describe(r2);
  EXPECT_GE(manager_starts(status(3)), 1) << status(3);
  EXPECT_EQ(manager_starts(status(1)), 0) << status(1);

  // A command of several fragments: a select string of 12000 bytes, sent to
  // nodes 2 and 3 as one message each (four fragments each), which node 1's
  // status counts as two messages to peers.
  std::string big = "(NodeNameList == 'pn2' || NodeNameList == 'pn3') && Name != '" + std::string(12000, 'x') + "'";
  Bytes large = enumerate(c.id(), "ZEQ.TestRsrc", big);
  int to_peers = status_counter(status(1), "PRM msgs to peer");
  ASSERT_GE(to_peers, 0) << status(1);
  a = c.run({large}, false, 60s);
  ASSERT_TRUE(a) << "no answers to the large command\n" << logs(1) << logs(2);
  expect_answered_once(a->by_id.at(word_at(large, tavp::kOffCmdId)));
  int sent = status_counter(status(1), "PRM msgs to peer") - to_peers;
  EXPECT_GE(sent, 2) << status(1);
  EXPECT_LE(sent, 4) << "each fragment counted as a message\n" << status(1);
}

// The node table and the domain key where the domain manager keeps them, in
// the configuration directory, and no setting naming them.
class PeersClusterTablesInCfg : public PeersCluster {
 protected:
  void SetUp() override {
    tables_in_cfg = true;
    PeersCluster::SetUp();
  }
};

TEST_F(PeersClusterTablesInCfg, CommandsForOtherNodesGoThroughTheDomainManagersNodeTable) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  Bytes one = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn2'");
  auto a = c.run({one}, false, 60s);
  ASSERT_TRUE(a) << "no answer from node 2\n" << logs(1) << logs(2);
  expect_answered_once(a->by_id.at(word_at(one, tavp::kOffCmdId)));
  EXPECT_GE(manager_starts(status(2)), 1) << status(2);
  for (int n = 1; n <= 2; ++n) EXPECT_EQ(logs(n).find("peer messaging not started"), std::string::npos) << logs(n);
}

// Node 1's node table starts without node 3, as a domain's leader has it
// before the domain manager adds a node and rewrites the table.
class PeersClusterTableGrows : public PeersCluster {
 protected:
  void SetUp() override {
    before_start = [this] { write(tav(1) / "prm.nodes", table({1, 2})); };
    PeersCluster::SetUp();
  }
  std::string table(const std::vector<int>& nodes) {
    std::string t;
    for (int k : nodes) t += std::to_string(k) + " " + h().address(k) + " " + std::to_string(kTavPrmPort) + "\n";
    return t;
  }
};

TEST_F(PeersClusterTableGrows, ANodeAddedToTheNodeTableIsReachedOnceTheTableIsRewritten) {
  if (IsSkipped() || HasFatalFailure()) return;
  write(tav(1) / "prm.nodes", table({1, 2, 3}));
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  Bytes one = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn3'");
  auto a = c.run({one}, false, 60s);
  ASSERT_TRUE(a) << "no answer from node 3\n" << logs(1) << logs(3);
  expect_answered_once(a->by_id.at(word_at(one, tavp::kOffCmdId)));
  EXPECT_GE(manager_starts(status(3)), 1) << "node 3's daemon got the command\n" << status(3) << logs(1);
}

TEST_F(PeersCluster, ANodeCutOffMidCommandIsAnsweredForAndComesBack) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  gc_->topology().cut(3);
  Bytes cmd = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn2' || NodeNameList == 'pn3'");
  auto a = c.run({cmd}, false, 120s);
  ASSERT_TRUE(a) << "the command for nodes 2 and 3 was not answered in full\n" << logs(1);
  const std::vector<Bytes>& r = a->by_id.at(word_at(cmd, tavp::kOffCmdId));
  ASSERT_GE(r.size(), 2u) << describe(r);
  std::map<std::string, std::string> m = by_node(r);
  EXPECT_NE(m["pn3"].find("2610-425"), std::string::npos) << "node 3: " << m["pn3"];
  EXPECT_TRUE(tavdtest::rsp_final(r.back()));
  bool node2_answered = false;
  for (const Bytes& x : r) node2_answered = node2_answered || tavdtest::rsp_error(x) != 0x40007u;
  EXPECT_TRUE(node2_answered) << "node 2's own answer\n" << describe(r);
  EXPECT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);

  // Node 3 comes back (its daemons again, after its group daemon was gone).
  // Its monitoring daemon stopped with the group daemon: the internal-error
  // entry naming dispatch_gs, and no other.
  ASSERT_NO_FATAL_FAILURE(bring_back(3));
  std::string errlog = read(tav(3) / "errlog");
  const std::string dispatch_gs = "64697370617463685f6773";  // "dispatch_gs" in the entry's detail
  int named = 0, others = 0;
  std::istringstream entries(errlog);
  for (std::string l; std::getline(entries, l);) {
    if (l.find("TAVD_2610_101_ER") == std::string::npos) continue;
    ++(l.find(dispatch_gs) != std::string::npos ? named : others);
  }
  EXPECT_GE(named, 1) << errlog;
  EXPECT_EQ(others, 0) << errlog;
  Bytes again = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn3'");
  a = c.run({again}, false, 60s);
  ASSERT_TRUE(a) << logs(1) << logs(3);
  expect_answered_once(a->by_id.at(word_at(again, tavp::kOffCmdId)));
}

TEST_F(PeersClusterWithManager, AnEnumerationOfAllNodesGetsEveryNodesResourcesFromItsManager) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  Bytes all = enumerate(c.id(), "ZEQ.TestScript", "");
  auto a = c.run({all}, false, 60s);
  ASSERT_TRUE(a) << "the enumeration of every node was not answered in full\n" << logs(1) << logs(2);
  const std::vector<Bytes>& r = a->by_id.at(word_at(all, tavp::kOffCmdId));
  EXPECT_EQ(tavcluster::handles_in(r), 6u) << describe(r) << logs(2);
  EXPECT_EQ(tavcluster::finals(r), 1);
  EXPECT_TRUE(tavdtest::rsp_final(r.back()));
}

TEST_F(PeersClusterWithManager, AnEventForAResourceOfAnotherNodeFiresAndIsDrivenAgainWhenTheNodeReturns) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev, sel, later;  // outlive the session, whose dispatch feeds them
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  // The resource's handle, from an enumeration that runs on every node.
  tavcluster::Enumeration en = tavcluster::enumerate_resources(c.s(), "ZEQ.TestScript", "Name == 'r3a'");
  ASSERT_EQ(en.rc, 0);
  std::vector<kz_resource_handle_t> found = en.all();
  ASSERT_EQ(found.size(), 1u) << logs(1);
  Registered reg = register_handle(c.s(), found[0], &ev);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << logs(1) << logs(3);
  std::uint32_t reg_id = reg.id;
  // Node 3's manager watches r3a once its daemon has the registration.
  ASSERT_TRUE(value_arrives(3, "r3a", 7, ev, "pn3", 30s))
      << "no event from node 3\n" << ev.describe() << manager_log(3) << logs(1) << logs(3);
  // A registration by select string: node 3 keeps its match set and reports r3b,
  // whose events then come from there.
  reg = register_select(c.s(), "ZEQ.TestScript", "Name == 'r3b'", &sel);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3b", 5, sel, "pn3", 30s))
      << "no event from node 3 for the selection\n" << sel.describe() << manager_log(3) << logs(1) << logs(3);
  // A selection nothing matches yet: node 3 keeps its match set all the same.
  reg = register_select(c.s(), "ZEQ.TestScript", "Name == 'r3c'", &later);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << logs(1) << logs(3);
  // Nothing of nodes 1 and 2 matches: their managers' values do not reach the client.
  EXPECT_EQ(control(2, "set r2a OpState 9"), "ok");
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(ev.value("pn2", 9, 1ms)) << ev.describe();

  // Node 3 goes away and comes back with a fresh daemon and manager: the
  // registration is sent to it again and its events come again.
  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);
  ASSERT_NO_FATAL_FAILURE(bring_back(3));
  ASSERT_TRUE(value_arrives(3, "r3a", 11, ev, "pn3", 60s))
      << "the registration was not driven again on node 3\n" << ev.describe() << manager_log(3) << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3b", 12, sel, "pn3", 30s))
      << "the selection's resource was not driven again on node 3\n" << sel.describe() << logs(1) << logs(3);
  // The selection's events were of r3b alone.
  EXPECT_FALSE(sel.value("pn3", 7, 1ms)) << sel.describe();
  EXPECT_FALSE(sel.value("pn3", 11, 1ms)) << sel.describe();
  // The new daemon got the match sets again: a resource that matches only now,
  // on the new manager, is reported and its events come.
  ASSERT_EQ(control(3, "define r3c 30"), "ok") << manager_log(3);
  EXPECT_TRUE(value_arrives(3, "r3c", 13, later, "pn3", 30s))
      << "the selection's match set was not sent again to node 3\n" << later.describe() << manager_log(3) << logs(1)
      << logs(3);
  EXPECT_FALSE(sel.value("pn3", 13, 1ms)) << sel.describe();

  // The client ends the registration: node 3's daemon ends its part too.
  ASSERT_EQ(status_counter(status(3), "Events unregstrd"), 0) << status(3);
  mc_reg_rsp_t* u = nullptr;
  ASSERT_EQ(mc_unreg_event_bp(c.s(), &u, reg_id), 0);
  EXPECT_EQ(u->mc_error.mc_errnum, 0u);
  mc_free_response(u);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return status_counter(status(3), "Events unregstrd") == 1; }, 20s))
      << status(3) << logs(1);

  // Node 1's daemon goes: node 2 ends the match set it kept for node 1's selection.
  ASSERT_GE(status_counter(status(2), "SAMI recs creatd"), 1) << status(2);
  EXPECT_GT(status_counter(status(2), "SAMI recs creatd"), status_counter(status(2), "SAMI recs freed")) << status(2);
  opctl(1, {"stop", "kztav", "-c"});
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] {
        std::string s2 = status(2);
        return status_counter(s2, "SAMI recs creatd") == status_counter(s2, "SAMI recs freed");
      },
      60s))
      << status(2) << logs(2);
}

// A query of a registration's event for a resource of another node: that
// node knows the registration by its block here, evaluates it and sends the
// event; a class registration's query is answered by every node it covers.
TEST_F(PeersClusterWithManager, AQueryOfAnEventForAResourceOfAnotherNodeIsEvaluatedThere) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  tavcluster::Enumeration en = tavcluster::enumerate_resources(c.s(), "ZEQ.TestScript", "Name == 'r3a'");
  ASSERT_EQ(en.rc, 0);
  std::vector<kz_resource_handle_t> found = en.all();
  ASSERT_EQ(found.size(), 1u) << logs(1);
  Registered reg = register_handle(c.s(), found[0], &ev);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3a", 7, ev, "pn3", 30s))
      << "no event from node 3\n" << ev.describe() << manager_log(3) << logs(1) << logs(3);

  mc_query_event_rsp_t* rsp = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(mc_query_event_bp(c.s(), &rsp, &count, reg.id), 0);
  ASSERT_EQ(count, 1u) << logs(1) << logs(3);
  EXPECT_EQ(rsp[0].mc_error.mc_errnum, 0u) << (rsp[0].mc_error.mc_error_msg ? rsp[0].mc_error.mc_error_msg : "")
                                           << logs(3);
  EXPECT_EQ(rsp[0].mc_registration_id, reg.id);
  EXPECT_EQ(rsp[0].mc_event_sent, 1u) << "node 3 evaluated the registration";
  mc_free_response(rsp);

  // A class registration is evaluated on each node it covers, each answering.
  EventLog cev;
  mc_reg_rsp_t* r = nullptr;
  ASSERT_EQ(mc_reg_class_event_bp(c.s(), &r, 0, "ZEQ.TestScript", nullptr, 0, "Census >= 0", nullptr, EventLog::cb,
                                  cev.arg()),
            0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->mc_error.mc_errnum, 0u) << logs(1);
  std::uint32_t class_id = r->mc_registration_id;
  mc_free_response(r);
  rsp = nullptr;
  count = 0;
  ASSERT_EQ(mc_query_event_bp(c.s(), &rsp, &count, class_id), 0);
  EXPECT_EQ(count, 3u) << "one answer of each node" << logs(1) << logs(2) << logs(3);
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(rsp[i].mc_error.mc_errnum, 0u) << (rsp[i].mc_error.mc_error_msg ? rsp[i].mc_error.mc_error_msg : "");
    EXPECT_EQ(rsp[i].mc_registration_id, class_id);
  }
  if (count) mc_free_response(rsp);
}

TEST_F(PeersClusterWithManager, AResourceThatLeavesASelectionIsUnregisteredOnItsNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog sel;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  Registered reg = register_select(c.s(), "ZEQ.TestScript", "Name == 'r3b'", &sel);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << logs(1);
  ASSERT_TRUE(value_arrives(3, "r3b", 5, sel, "pn3", 30s))
      << sel.describe() << logs(1) << logs(3);
  // r3b is renamed on node 3: it leaves the selection, node 1's registration
  // drops it and tells node 3, whose part of the registration lets it go.
  int before = status_counter(status(3), "Insts unassigned");
  ASSERT_EQ(control(3, "pset r3b Name r3x"), "ok") << manager_log(3);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return status_counter(status(3), "Insts unassigned") > before; }, 30s))
      << "node 3 kept the resource registered\n" << status(3) << logs(1) << logs(3);
  EXPECT_EQ(control(3, "set r3b OpState 21"), "ok");
  EXPECT_FALSE(sel.value("pn3", 21, 3s)) << "an event of a resource the selection no longer has\n" << sel.describe();
}

// A resource of another node that its manager undefines leaves the handle
// registration that named it: that node tells the registering node, whose
// registration then no longer counts it.
TEST_F(PeersClusterWithManager, AResourceUndefinedOnItsNodeLeavesTheRegistrationThatNamedIt) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  tavcluster::Enumeration en = tavcluster::enumerate_resources(c.s(), "ZEQ.TestScript", "Name == 'r3a'");
  std::vector<kz_resource_handle_t> found = en.all();
  ASSERT_EQ(found.size(), 1u) << logs(1);
  Registered reg = register_handle(c.s(), found[0], &ev);
  ASSERT_EQ(reg.error, 0u) << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3a", 7, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  // How many resources node 1's registration covers, as its dump of the
  // registrations says (the resource records after the last dump's client record).
  auto covered = [&] {
    opctl(1, {"request", "kztav", "256", "regs"});
    std::string t = read(tav(1) / "var/IW/log/mc/trace");
    std::size_t at = t.rfind(" 376 data ");
    if (at == std::string::npos) return -1;
    return static_cast<int>(kz::test::trace_data_records(t.substr(at), 0x179).size());
  };
  ASSERT_EQ(covered(), 1) << logs(1);
  ASSERT_EQ(control(3, "undefine r3a"), "ok") << manager_log(3);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return covered() == 0; }, 30s))
      << "node 1's registration still counts r3a\n" << logs(1) << logs(3);
}

// Node 3's daemon keeps one match set and two registrations for each other node.
class PeersClusterSmallShares : public PeersClusterWithManager {
 protected:
  void SetUp() override {
    extra_env[3] = "KZ_TAV_MAX_PEER_MATCH_SETS=1 KZ_TAV_MAX_PEER_REGISTRATIONS=2";
    PeersClusterWithManager::SetUp();
  }
};

TEST_F(PeersClusterSmallShares, ANodesRegistrationsPastItsShareOnAnotherNodeGetThatNodesRefusal) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog first, second, kept, refused;  // outlive the session, whose dispatch feeds them
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  auto select = [&](const char* which, EventLog* ev) {
    Registered reg = register_select(c.s(), "ZEQ.TestScript", which, ev);
    ASSERT_EQ(reg.rc, 0);
    ASSERT_EQ(reg.error, 0u) << logs(1);
  };
  // The first selection's match set is node 1's one on node 3: its events come.
  select("Name == 'r3b'", &first);
  ASSERT_TRUE(value_arrives(3, "r3b", 5, first, "pn3", 30s))
      << first.describe() << logs(1) << logs(3);
  // The second is refused there, and the client hears it from node 3.
  select("Name == 'r3a'", &second);
  EXPECT_TRUE(second.error("pn3", 0x40014, 30s)) << second.describe() << logs(1) << logs(3);
  EXPECT_EQ(status_counter(status(3), "SAMI recs creatd"), 1) << status(3);

  // Registrations: the selection's part on node 3 is one, a registration of
  // r3a the second; a third is refused by node 3, and named so.
  tavcluster::Enumeration en = tavcluster::enumerate_resources(c.s(), "ZEQ.TestScript", "Name == 'r3a'");
  ASSERT_EQ(en.rc, 0);
  std::vector<kz_resource_handle_t> found = en.all();
  ASSERT_EQ(found.size(), 1u) << logs(1);
  for (EventLog* ev : {&kept, &refused}) {
    Registered reg = register_handle(c.s(), found[0], ev);
    ASSERT_EQ(reg.rc, 0);
    ASSERT_EQ(reg.error, 0u) << logs(1);
  }
  EXPECT_TRUE(refused.error("pn3", 0x40014, 30s)) << refused.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3a", 7, kept, "pn3", 30s))
      << kept.describe() << logs(1) << logs(3);
  EXPECT_FALSE(refused.value("pn3", 7, 1s)) << refused.describe();
  // Node 2 has the default shares: both selections' match sets are kept there.
  EXPECT_EQ(status_counter(status(2), "SAMI recs creatd"), 2) << status(2);
}

// Node 1's daemon runs at function level 9.
class PeersClusterBackLevelNode : public PeersClusterWithManager {
 protected:
  void SetUp() override {
    extra_env[1] = "KZ_TAV_TEST_FUNCTION_LEVEL=9";
    PeersClusterWithManager::SetUp();
  }
};

// The flags of a registration's last event of a resource that left its
// selection: 0xA0 it no longer matches (kind 5), 0x60 it is gone (kind 10).
constexpr std::uint32_t kWhyLeft = 0xE0, kNoLongerMatches = 0xA0, kGone = 0x60;

TEST_F(PeersClusterBackLevelNode, ARemovalOfKind10ReachesANodeBelowLevel10AsKind5) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog low, current;  // outlive the sessions, whose dispatch feeds them
  McSession c1((tav(1) / "var").string(), kSrScope), c2((tav(2) / "var").string(), kSrScope);
  ASSERT_TRUE(c1.ok());
  ASSERT_TRUE(c2.ok());
  for (auto [c, ev] : {std::pair{&c1, &low}, std::pair{&c2, &current}}) {
    Registered reg = register_select(c->s(), "ZEQ.TestScript", "Name == 'r3a' || Name == 'r1a'", ev);
    ASSERT_EQ(reg.rc, 0);
    ASSERT_EQ(reg.error, 0u) << logs(1) << logs(2);
  }
  // Both registrations watch r3a on node 3 before its value changes: a
  // registration that reaches node 3 after the change (node 1's messaging to
  // it may start seconds late) sees no change in the same value set again.
  ASSERT_TRUE(cluster::Harness::wait_until([&] { return status_counter(status(3), "Insts assigned") == 2; }, 30s))
      << status(3) << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3a", 5, low, "pn3", 30s)) << low.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3a", 6, current, "pn3", 30s)) << current.describe() << logs(2) << logs(3);
  ASSERT_TRUE(value_arrives(1, "r1a", 7, low, "pn1", 30s)) << low.describe() << logs(1);
  auto left = [](EventLog& ev, const std::string& node, std::uint32_t why) {
    return ev.wait([&](const auto& e) { return e.node == node && (e.flags & kWhyLeft) == why; }, 30s);
  };
  // Node 3's manager says r3a is gone from both match sets (kind 10): node 2
  // hears kind 10, node 1 (level 9) kind 5, and each registration ends r3a so.
  ASSERT_EQ(control(3, "leave r3a 3"), "ok") << manager_log(3);
  EXPECT_TRUE(left(current, "pn3", kGone)) << current.describe() << logs(2) << logs(3);
  EXPECT_TRUE(left(low, "pn3", kNoLongerMatches)) << low.describe() << logs(1) << logs(3);
  EXPECT_EQ(low.count([](const auto& e) { return (e.flags & kWhyLeft) == kGone; }), 0) << low.describe();
  // Node 1's own manager: the domain runs at level 11, so node 1 keeps kind 10.
  ASSERT_EQ(control(1, "leave r1a 3"), "ok") << manager_log(1);
  EXPECT_TRUE(left(low, "pn1", kGone)) << low.describe() << logs(1);
}

// Node 3's manager fails every start of a match set.
class PeersClusterMatchSetsFailOnNode3 : public PeersClusterWithManager {
 protected:
  void SetUp() override {
    before_start = [this] {
      for (int n = 1; n <= 3; ++n) install_script_manager(n);
      std::ofstream(tav(3) / "rm" / "script", std::ios::app) << "error 4023 1 no match sets here\n";
    };
    PeersCluster::SetUp();
  }
};

// A selection of more than 5000 bytes: node 3's error answer still fits a
// fragment (it carries no text) and the client hears it.
TEST_F(PeersClusterMatchSetsFailOnNode3, AnErrorForALongSelectionReachesTheRegisteringNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  const std::string select = "Name == 'r1a' || Name == 'r3a' || Name == '" + std::string(5000, 'x') + "'";
  Registered reg = register_select(c.s(), "ZEQ.TestScript", select.c_str(), &ev);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << logs(1);
  EXPECT_TRUE(ev.error("pn3", 0x4000E, 30s)) << "node 3's enumeration error did not come\n"
                                             << ev.describe() << logs(1) << logs(3);
  // The other nodes keep theirs.
  EXPECT_TRUE(value_arrives(1, "r1a", 8, ev, "pn1", 30s)) << ev.describe() << logs(1);
}

// A registration sent again to a node that was lost and came back with a
// fresh daemon: its client heard that the node's part failed, so the node
// reports the resource's state at once, marked as a refresh, without waiting
// for a change.
TEST_F(PeersClusterWithManager, ARegistrationSentAgainAfterANodesRestartReportsTheStateAtOnce) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  std::vector<kz_resource_handle_t> found =
      tavcluster::enumerate_resources(c.s(), "ZEQ.TestScript", "Name == 'r3a'").all();
  ASSERT_EQ(found.size(), 1u) << logs(1);
  Registered reg = register_handle(c.s(), found[0], &ev);
  ASSERT_EQ(reg.rc, 0);
  ASSERT_EQ(reg.error, 0u) << logs(1);
  ASSERT_TRUE(value_arrives(3, "r3a", 7, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << status(1);
  ASSERT_TRUE(ev.error("pn3", 0x40011, 60s)) << "the client was not told that node 3 left\n" << ev.describe();
  ASSERT_NO_FATAL_FAILURE(bring_back(3));
  auto refresh = [](const tavcluster::EventRecord& o) {
    return o.node == "pn3" && o.error == 0 && (o.flags & MC_EVENT_REFRESH);
  };
  EXPECT_TRUE(ev.wait(refresh, 60s)) << "node 3 did not report r3a's state afresh\n"
                                     << ev.describe() << manager_log(3) << logs(1) << logs(3);
}

// Handles of every node validated while node 3 is lost: the others' are
// validated by their nodes' managers, and each of node 3's is answered that
// node 3 is not in the cluster.
TEST_F(PeersClusterWithManager, AHandleValidationSpanningALostNodeAnswersEveryHandle) {
  if (IsSkipped() || HasFatalFailure()) return;
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  std::vector<kz_resource_handle_t> all = tavcluster::enumerate_resources(c.s(), "ZEQ.TestScript", "").all();
  ASSERT_EQ(all.size(), 6u) << logs(1);
  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << status(1);
  mc_rsrc_hndl_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_validate_rsrc_hndl_bp(c.s(), &r, &n, all.data(), static_cast<std::uint32_t>(all.size())), 0);
  ASSERT_EQ(n, all.size()) << "every handle is answered\n" << logs(1);
  int lost = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const kz_resource_handle_t& h = r[i].mc_rsrc_hndl;
    std::uint64_t node = (static_cast<std::uint64_t>(h.id2) << 32) | h.id1;
    std::string msg = r[i].mc_error.mc_error_msg ? r[i].mc_error.mc_error_msg : "";
    if (node == node_id(3)) {
      ++lost;
      EXPECT_EQ(r[i].mc_error.mc_errnum, 0x40007u) << msg;
      EXPECT_NE(msg.find("pn3"), std::string::npos) << msg;
    } else {
      EXPECT_EQ(r[i].mc_error.mc_errnum, 0u) << msg << logs(1);
    }
  }
  EXPECT_EQ(lost, 2) << "node 3's handles";
  mc_free_response(r);
}

// A command sent to node 3 just as it is cut off is answered for it once the
// group daemon has taken node 3 out of the peer group, not when the messaging
// library's retry limits for the message end: its selection of 5000 bytes
// makes a message of two fragments, which the library sends one after the
// other, each with a limit of its own.
TEST_F(PeersCluster, ACommandOutstandingAtANodeCutOffIsAnsweredForOnceTheGroupDaemonLosesIt) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  using Clock = std::chrono::steady_clock;
  Bytes cmd = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn3' || Name == '" + std::string(5000, 'x') + "'");
  Clock::time_point answered{};
  std::optional<tavdtest::Answers> a;
  gc_->topology().cut(3);
  std::thread command([&] {
    a = c.run({cmd}, false, 120s);
    answered = Clock::now();
  });
  bool gone = cluster::Harness::wait_until(
      [&] {
        std::string s = status(1);
        std::size_t up = 0;
        for (std::size_t at = s.find("  up\n"); at != std::string::npos; at = s.find("  up\n", at + 1)) ++up;
        return up == 1;
      },
      90s, 100ms);
  Clock::time_point gone_at = Clock::now();
  command.join();
  ASSERT_TRUE(gone) << "node 1 still counts node 3\n" << status(1);
  ASSERT_TRUE(a) << "the command for node 3 was not answered\n" << logs(1);
  std::map<std::string, std::string> m = by_node(a->by_id.at(word_at(cmd, tavp::kOffCmdId)));
  EXPECT_NE(m["pn3"].find("2610-425"), std::string::npos) << "node 3: " << m["pn3"];
  double late = std::chrono::duration<double>(answered - gone_at).count();
  EXPECT_LT(late, 1.5) << "answered " << late << " s after node 1 lost node 3\n" << peer_trace(1);
}

// An online (0x35), offline (0x36) or reset (0x28) of the resource `h`.
Bytes handle_command(std::uint32_t word, std::uint32_t id, const kz_resource_handle_t& h) {
  CmdRecord c(word, id, word == 0x80000035u ? tavp::kOffCmdNodeOffs : 64);
  tavdtest::put_handle(c, tavp::kOffCmdRsrcHndl, h);
  c.u32(tavp::kOffCmdArg56, tavp::kAbsent);
  if (word == 0x80000035u) c.u32(tavp::kOffCmdNodeCount, 0);
  return c.finish();
}

// An answer a command of an ordered group is to get: the resource it names
// and its error.
struct Owed {
  kz_resource_handle_t handle;
  std::uint32_t error;
};

// Sends `cmds` as an ordered group and checks the answers against `owed` (per
// command, in any order): each command answered once for each, its last
// answer final and no other, the commands ending in their order, and no
// answer for a command of an earlier group.
void expect_ordered_answers(tavdtest::CmdClient& c, const std::vector<Bytes>& cmds,
                            const std::vector<std::vector<Owed>>& owed, const std::function<std::string()>& logs) {
  ASSERT_TRUE(c.raw().send_group(cmds, false, true));
  std::vector<std::uint32_t> ids;
  for (const Bytes& x : cmds) ids.push_back(word_at(x, tavp::kOffCmdId));
  std::map<std::uint32_t, std::vector<Bytes>> got;
  std::vector<std::uint32_t> ended;  // the commands whose final answer came, in that order
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (ended.size() < cmds.size() && std::chrono::steady_clock::now() < deadline) {
    auto g = c.raw().read_group(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!g) break;
    for (Bytes& r : *g) {
      std::uint32_t id = word_at(r, tavp::kOffRspId);
      EXPECT_GE(id, ids.front()) << "an answer for a command of an earlier group";
      if (tavdtest::rsp_final(r)) ended.push_back(id);
      got[id].push_back(std::move(r));
    }
  }
  ASSERT_EQ(ended, ids) << "each command ends once, in order; answers so far:\n" << [&] {
    std::string out;
    for (const auto& [id, r] : got) out += "command " + std::to_string(id) + ":\n" + describe(r);
    return out;
  }() << logs();
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    const std::vector<Bytes>& r = got[ids[i]];
    ASSERT_EQ(r.size(), owed[i].size()) << "command " << i << "\n" << describe(r);
    for (std::size_t j = 0; j < r.size(); ++j)
      EXPECT_EQ(tavdtest::rsp_final(r[j]), j + 1 == r.size()) << "command " << i << "\n" << describe(r);
    for (const Owed& o : owed[i]) {
      int n = 0;
      for (const Bytes& x : r)
        n += std::memcmp(x.data() + tavp::kAnsHandle, &o.handle, 20) == 0 && tavdtest::rsp_error(x) == o.error;
      EXPECT_EQ(n, 1) << "command " << i << " answers its resource once, with error 0x" << hex32(o.error) << "\n"
                      << describe(r);
    }
  }
}

// An ordered group of handle commands whose resources are on this node, on
// another, on two others, and here and elsewhere. A command of an ordered
// group acts on its own resource and on those of the commands before it, as
// the managers run such a group: each node is sent the whole group with the
// resources it serves, and answers each command from the first of them on.
// Every command is answered for each of its resources, as when all the
// resources are here; nothing more comes for them.
TEST_F(PeersClusterWithManager, AnOrderedGroupOfHandleCommandsAcrossNodesIsAnsweredForEveryResource) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::map<int, std::vector<kz_resource_handle_t>> on;  // each node's two resources
  {
    McSession s((tav(1) / "var").string(), kSrScope);
    ASSERT_TRUE(s.ok());
    for (const kz_resource_handle_t& h : tavcluster::enumerate_resources(s.s(), "ZEQ.TestScript", "").all())
      for (int n = 1; n <= 3; ++n)
        if (((static_cast<std::uint64_t>(h.id2) << 32) | h.id1) == node_id(n)) on[n].push_back(h);
  }
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(on[n].size(), 2u) << "node " << n << "'s resources\n" << logs(1);
  constexpr std::uint32_t kOnline = 0x80000035u, kOffline = 0x80000036u, kReset = 0x80000028u;
  struct Cmd {
    std::uint32_t word;
    int node, which;
  };
  const struct {
    const char* what;
    std::vector<Cmd> cmds;
  } cases[] = {
      {"both on this node", {{kOnline, 1, 0}, {kOnline, 1, 1}}},
      {"both on node 2", {{kOnline, 2, 0}, {kOnline, 2, 1}}},
      {"on nodes 2 and 3", {{kOnline, 2, 0}, {kOnline, 3, 0}}},
      {"node 3, node 2, node 3", {{kOffline, 3, 1}, {kReset, 2, 1}, {kOnline, 3, 0}}},
      {"this node, then node 2", {{kOnline, 1, 0}, {kOnline, 2, 0}}},
      {"node 3, then this node", {{kOffline, 3, 0}, {kOffline, 1, 1}}},
  };
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<Bytes> cmds;
    std::vector<std::vector<Owed>> owed;
    std::vector<Owed> so_far;
    for (const Cmd& x : k.cmds) {
      so_far.push_back({on[x.node][static_cast<std::size_t>(x.which)], 0});
      cmds.push_back(handle_command(x.word, c.id(), so_far.back().handle));
      owed.push_back(so_far);
    }
    ASSERT_NO_FATAL_FAILURE(expect_ordered_answers(c, cmds, owed, [&] { return logs(1) + logs(2) + logs(3); }));
  }
  Bytes more = enumerate(c.id(), "ZEQ.TestScript", "NodeNameList == 'pn1'");
  auto a = c.run({more}, false, 30s);
  ASSERT_TRUE(a) << "node 1's daemon no longer answers\n" << logs(1);
  EXPECT_EQ(a->by_id.size(), 1u) << "answers for the groups before";
  EXPECT_EQ(read(tav(1) / "errlog").find("TAVD_2610_101_ER"), std::string::npos) << read(tav(1) / "errlog");
}

// Nodes 1 and 2 run the scripted manager of ZEQ.TestScript; node 3 has neither
// the class nor its class id (it cannot fetch the definition either).
class PeersClusterNode3WithoutTheClass : public PeersCluster {
 protected:
  void SetUp() override {
    before_start = [this] {
      for (int n = 1; n <= 2; ++n) install_script_manager(n);
    };
    PeersCluster::SetUp();
  }
  static kz_resource_handle_t script_handle(int node, std::uint32_t serial) {
    kz_resource_handle_t h{};
    h.header = 210 | 0x4000;  // ZEQ.TestScript, naming its node
    h.id1 = static_cast<std::uint32_t>(node_id(node));
    h.id2 = static_cast<std::uint32_t>(node_id(node) >> 32);
    h.id4 = serial;
    return h;
  }
  // Sends an online, an offline and a reset (one group), and an ordered online
  // of two resources, all of node `node`'s resources; every answer is `error`
  // naming the node and the resource it is for, each command's last answer
  // final and no other.
  void expect_answered_for_node(tavdtest::CmdClient& c, int node, std::uint32_t error, const char* message,
                                const std::function<void()>& before_send) {
    kz_resource_handle_t a = script_handle(node, 1), b = script_handle(node, 2);
    struct Sent {
      Bytes cmd;
      std::vector<kz_resource_handle_t> answers;  // the resources its answers name, in order
    };
    std::vector<Sent> unordered = {{handle_command(0x80000035u, c.id(), a), {a}},
                                   {handle_command(0x80000036u, c.id(), b), {b}},
                                   {handle_command(0x80000028u, c.id(), a), {a}}};
    // An ordered group: its second command is for both resources.
    std::vector<Sent> ordered = {{handle_command(0x80000035u, c.id(), a), {a}},
                                 {handle_command(0x80000035u, c.id(), b), {a, b}}};
    for (std::vector<Sent>* group : {&unordered, &ordered}) {
      std::vector<Bytes> cmds;
      for (const Sent& x : *group) cmds.push_back(x.cmd);
      if (before_send) before_send();
      if (!c.raw().send_group(cmds, false, group == &ordered)) {
        ADD_FAILURE() << "node 1 took no more commands";
        return;
      }
      std::map<std::uint32_t, std::vector<Bytes>> got;
      std::size_t open = group->size();
      auto deadline = std::chrono::steady_clock::now() + 150s;
      while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        auto g = c.raw().read_group(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!g) break;
        for (Bytes& r : *g) {
          std::uint32_t id = word_at(r, tavp::kOffRspId);
          if (tavdtest::rsp_final(r)) --open;
          got[id].push_back(std::move(r));
        }
      }
      ASSERT_EQ(open, 0u) << "node 1's daemon did not answer every command for node " << node << "\n" << logs(1);
      for (const Sent& x : *group) {
        const std::vector<Bytes>& r = got[word_at(x.cmd, tavp::kOffCmdId)];
        ASSERT_EQ(r.size(), x.answers.size()) << describe(r);
        for (std::size_t i = 0; i < r.size(); ++i) {
          EXPECT_EQ(tavdtest::rsp_error(r[i]), error) << describe(r);
          std::string m = tavdtest::rsp_message(r[i]);
          EXPECT_NE(m.find(message), std::string::npos) << m;
          EXPECT_NE(m.find(node_name(node)), std::string::npos) << m;
          EXPECT_EQ(std::memcmp(r[i].data() + tavp::kAnsHandle, &x.answers[i], 20), 0) << "answer " << i << " names "
                                                                                         << "its resource";
          EXPECT_EQ(tavdtest::rsp_final(r[i]), i + 1 == r.size()) << describe(r);
        }
      }
    }
  }
};

// Resources of node 3, which does not have their class, and of node 2, cut off
// just before the commands go (node 1 still counts it): node 1's daemon answers each for its
// resources with node 3's refusal (2610-429) or node 2's loss (2610-425), and
// goes on serving.
TEST_F(PeersClusterNode3WithoutTheClass, OnlineOfflineAndResetOfAnotherNodesResourcesAreAnsweredWhenItRefusesOrIsLost) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  ASSERT_NO_FATAL_FAILURE(expect_answered_for_node(c, 3, 0x40017u, "2610-429", nullptr));
  bool cut = false;
  ASSERT_NO_FATAL_FAILURE(expect_answered_for_node(c, 2, 0x40007u, "2610-425", [&] {
    if (!cut) gc_->topology().cut(2);
    cut = true;
  }));
  // The daemon lives: the session takes another command, and no internal
  // error was logged.
  Bytes more = enumerate(c.id(), "ZEQ.TestScript", "NodeNameList == 'pn1'");
  auto a = c.run({more}, false, 30s);
  ASSERT_TRUE(a) << "node 1's daemon no longer answers\n" << logs(1);
  EXPECT_EQ(finals(a->by_id.at(word_at(more, tavp::kOffCmdId))), 1);
  EXPECT_EQ(read(tav(1) / "errlog").find("TAVD_2610_101_ER"), std::string::npos) << read(tav(1) / "errlog");
}

// An ordered group over resources of node 2 and of node 3, which refuses the
// class: node 2 answers each command from its first resource on, node 3's
// refusal stands for its resource from its command on, and the command before
// it waits for nothing from node 3.
TEST_F(PeersClusterNode3WithoutTheClass, AnOrderedGroupAlsoForANodeWithoutTheClassIsAnsweredForEveryResource) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Node 2's two resources, as its manager numbers them, and one of node 3.
  std::vector<kz_resource_handle_t> on2 = {script_handle(2, 1), script_handle(2, 2)};
  kz_resource_handle_t on3 = script_handle(3, 1);
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  std::vector<Bytes> cmds = {handle_command(0x80000035u, c.id(), on2[0]), handle_command(0x80000035u, c.id(), on3),
                             handle_command(0x80000036u, c.id(), on2[1])};
  Owed a{on2[0], 0}, x{on3, 0x40017u}, b{on2[1], 0};
  ASSERT_NO_FATAL_FAILURE(expect_ordered_answers(c, cmds, {{a}, {a, x}, {a, x, b}}, [&] { return logs(1) + logs(2); }));
  EXPECT_EQ(read(tav(1) / "errlog").find("TAVD_2610_101_ER"), std::string::npos) << read(tav(1) / "errlog");
}

TEST_F(PeersCluster, ADatagramWithoutTheKeyActsAsNoOne) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Node 2's daemon stops; from node 2's address and the daemons' port a host
  // sends a command message without the key: node 1's library refuses it.
  opctl(2, {"stop", "kztav", "-c"});
  std::this_thread::sleep_for(3s);
  auto r = h().exec(2, {.argv = {cluster::Harness::program("tav_peer_spoof"), h().address(2),
                                 std::to_string(kTavPrmPort), h().address(1), std::to_string(kTavPrmPort)}},
                    10s);
  ASSERT_TRUE(r.ok()) << r.output;
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] { std::string t = read(tav(1) / "prm.trace");
        return t.find("from node 2 (" + h().address(2) + ":" + std::to_string(kTavPrmPort) + ") dropped") != std::string::npos ||
               t.find("refused") != std::string::npos; }, 10s))
      << read(tav(1) / "prm.trace");
  // Node 1's daemon made no peer connection for it and goes on.
  std::string s1 = status(1);
  EXPECT_EQ(s1.find("    2    domain 0"), std::string::npos) << s1;
  EXPECT_NE(s1.find("Daemon is a member of the peer domain"), std::string::npos) << s1;
}

}  // namespace
