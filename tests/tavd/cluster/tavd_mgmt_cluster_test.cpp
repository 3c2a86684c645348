// The monitoring daemons of a management domain across hosts (the fixture of
// mgmt_cluster.h: a management server, four managed nodes, two of them the
// peer domain "pdA", one the peer domain "pdB"). A client of the server in the
// management-domain scope names managed nodes; their daemons run the commands
// on their own managers and the answers come back once each, the last one
// final. A managed node cut off is answered for with the unreachable-node
// error; a command of a Globalized class goes to one node of each managed peer
// domain, to another member when that node is cut off, and is answered that
// the class is not available there once the peer domain has no node left.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"

#include "tests/authsvcd/support/daemon.h"
#include "tests/tavd/cluster/cmd_answers.h"
#include "tests/tavd/cluster/event_log.h"
#include "tests/tavd/cluster/mc_session.h"
#include "tests/tavd/cluster/mgmt_cluster.h"
#include "tests/tavd/support/cmd_client.h"

namespace {

using namespace std::chrono_literals;
using namespace mgmttest;
using tavdtest::Bytes;
using tavdtest::CmdRecord;
using tavdtest::word_at;
using tavcluster::describe;
using tavcluster::enumerate;
using tavcluster::EventLog;
using tavcluster::finals;
using tavcluster::handles_in;
using tavcluster::McSession;

Bytes class_action(std::uint32_t id, const char* cls, const char* action, std::vector<const char*> nodes) {
  CmdRecord c(0x0400003d, id, tavp::kOffCmdNodeOffs);
  c.text(tavp::kOffCmdClassOff, cls);
  c.text(tavp::kOffCmdActionOff, action);
  c.texts(tavp::kOffCmdNodeCount, tavp::kOffCmdNodeOffs, nodes.data(), static_cast<std::uint32_t>(nodes.size()));
  return c.finish();
}

// The answers of one command that name node `name` in their message.
std::vector<std::string> naming(const std::vector<Bytes>& records, const std::string& name) {
  std::vector<std::string> out;
  for (const Bytes& r : records) {
    std::string m = tavdtest::rsp_message(r);
    if (m.find(name) != std::string::npos) out.push_back(m);
  }
  return out;
}

TEST_F(MgmtCluster, QueriesAndActionsReachTheManagedNodesAndAreAnsweredOnceEach) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kDmScope);
  ASSERT_TRUE(c.ok()) << "a management-domain session on the server\n" << logs(1);
  // One managed node: its daemon tries the manager (not installed there) and
  // answers so, once, under its own name.
  Bytes one = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'mn5'");
  auto a = c.run({one}, false, 60s);
  ASSERT_TRUE(a) << "no answer from mn5\n" << logs(1) << logs(5);
  const std::vector<Bytes>& r1 = a->by_id.at(word_at(one, tavp::kOffCmdId));
  ASSERT_FALSE(r1.empty());
  EXPECT_EQ(naming(r1, "mn5").size(), r1.size()) << describe(r1);
  EXPECT_EQ(tavdtest::rsp_error(r1.back()), 0x4000Au) << describe(r1);
  EXPECT_EQ(finals(r1), 1) << describe(r1);
  EXPECT_TRUE(tavdtest::rsp_final(r1.back()));

  // Every managed node: eight resources, one final answer.
  Bytes all = enumerate(c.id(), "ZEQ.TestScript", "");
  a = c.run({all}, false, 60s);
  ASSERT_TRUE(a) << "the enumeration of the management domain was not answered in full\n" << logs(1);
  const std::vector<Bytes>& r2 = a->by_id.at(word_at(all, tavp::kOffCmdId));
  EXPECT_EQ(handles_in(r2), 8u) << describe(r2);
  EXPECT_EQ(finals(r2), 1) << describe(r2);
  EXPECT_TRUE(tavdtest::rsp_final(r2.back()));

  // The same listing as an administrator types it on the server.
  cluster::ExecResult l = h().exec(1, {.argv = {cluster::Harness::program("reslist-api"), "-s", "ZEQ.TestScript::::Name"},
                                       .env = {{"KZ_TAV_VAR_DIR", (tav(1) / "var").string()},
                                               {"KZ_MANAGEMENT_SCOPE", "3"},
                                               {"NLSPATH", "/nonexistent/%N"}}},
                                   60s);
  EXPECT_TRUE(l.ok()) << "exit " << l.exit_code() << ": " << l.output;
  for (int n = 2; n <= kNodes; ++n)
    for (const char* r : {"a", "b"})
      EXPECT_NE(l.output.find("r" + std::to_string(n) + r), std::string::npos) << l.output;

  // A class action on two named nodes: their managers are not installed, and
  // each node answers so, once, under its own name.
  Bytes act = class_action(c.id(), "ZEQ.TestRsrc", "Rescan", {"mn2", "mn4"});
  a = c.run({act}, false, 60s);
  ASSERT_TRUE(a) << "the class action was not answered in full\n" << logs(1) << logs(2);
  const std::vector<Bytes>& r3 = a->by_id.at(word_at(act, tavp::kOffCmdId));
  EXPECT_EQ(r3.size(), 2u) << describe(r3);
  EXPECT_EQ(naming(r3, "mn2").size(), 1u) << describe(r3);
  EXPECT_EQ(naming(r3, "mn4").size(), 1u) << describe(r3);
  EXPECT_EQ(finals(r3), 1) << describe(r3);
}

TEST_F(MgmtCluster, AManagedNodeCutOffIsAnsweredForAndFoundAgain) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kDmScope);
  ASSERT_TRUE(c.ok());
  h().cut(5);
  Bytes cmd = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'mn4' || NodeNameList == 'mn5'");
  auto a = c.run({cmd}, false, 120s);
  ASSERT_TRUE(a) << "the command for mn4 and mn5 was not answered in full\n" << logs(1);
  const std::vector<Bytes>& r = a->by_id.at(word_at(cmd, tavp::kOffCmdId));
  std::vector<std::string> m5 = naming(r, "mn5"), m4 = naming(r, "mn4");
  ASSERT_EQ(m5.size(), 1u) << describe(r);
  EXPECT_NE(m5[0].find("2610-425"), std::string::npos) << describe(r);
  EXPECT_EQ(m4.size(), 1u) << describe(r);
  EXPECT_EQ(m4.empty() ? std::string() : m4[0].substr(0, 9), "2610-422 ") << describe(r);
  EXPECT_EQ(finals(r), 1) << describe(r);
  EXPECT_TRUE(tavdtest::rsp_final(r.back()));

  // Back on the network: once the server hears it again, the next command
  // reaches it.
  int before = notices(5);
  h().heal(5);
  ASSERT_TRUE(wait_notice_after(5, before)) << logs(1) << logs(5);
  Bytes again = enumerate(c.id(), "ZEQ.TestScript", "");
  a = c.run({again}, false, 60s);
  ASSERT_TRUE(a) << logs(1) << logs(5);
  const std::vector<Bytes>& r2 = a->by_id.at(word_at(again, tavp::kOffCmdId));
  EXPECT_EQ(handles_in(r2), 8u) << describe(r2);
  EXPECT_EQ(finals(r2), 1) << describe(r2);
}

// A Globalized class in the management-domain scope, for both managed peer
// domains: one answer from each (its preferred node).
TEST_F(MgmtCluster, AGlobalizedClassIsServedByOneNodeOfEachPeerDomainWhileItsHopsLast) {
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(wait_peer_domains(30s)) << "the server did not learn both peer domains\n" << logs(1);
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kDmScope);
  ASSERT_TRUE(c.ok());
  auto nodes_answering = [](const std::vector<Bytes>& r) {
    std::map<std::string, int> out;
    for (int n = 2; n <= kNodes; ++n) out[node_name(n)] = static_cast<int>(naming(r, node_name(n)).size());
    return out;
  };
  const std::string both = "ActivePeerDomain == 'pdA' || ActivePeerDomain == 'pdB'";
  Bytes cmd = enumerate(c.id(), "ZEQ.TestGlobal", both);
  auto a = c.run({cmd}, false, 60s);
  ASSERT_TRUE(a) << logs(1);
  const std::vector<Bytes>& r = a->by_id.at(word_at(cmd, tavp::kOffCmdId));
  std::map<std::string, int> by = nodes_answering(r);
  EXPECT_EQ(by["mn2"] + by["mn3"], 1) << describe(r);
  EXPECT_EQ(by["mn4"], 1) << describe(r);
  EXPECT_EQ(by["mn5"], 0) << describe(r);
  EXPECT_EQ(finals(r), 1) << describe(r);

  // pdA's node that answered is cut off: its other member answers in its
  // place. pdB's only member is cut off: no hop is left, and the class is
  // not available there.
  int first = by["mn2"] ? 2 : 3, other = first == 2 ? 3 : 2;
  h().cut(first);
  h().cut(4);
  cmd = enumerate(c.id(), "ZEQ.TestGlobal", both);
  a = c.run({cmd}, false, 120s);
  ASSERT_TRUE(a) << logs(1);
  const std::vector<Bytes>& r2 = a->by_id.at(word_at(cmd, tavp::kOffCmdId));
  by = nodes_answering(r2);
  EXPECT_EQ(by[node_name(other)], 1) << describe(r2) << logs(1);
  EXPECT_EQ(by[node_name(first)], 0) << describe(r2);
  std::vector<std::string> m4 = naming(r2, "mn4");
  ASSERT_EQ(m4.size(), 1u) << describe(r2);
  EXPECT_NE(m4[0].find("2610-426"), std::string::npos) << describe(r2);
  EXPECT_EQ(finals(r2), 1) << describe(r2);
  EXPECT_TRUE(tavdtest::rsp_final(r2.back()));
}

// The server's managed nodes follow its table: a node the table drops is no
// longer sent to, and one it names again is.
TEST_F(MgmtCluster, TheManagedNodesFollowTheServersTable) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kDmScope);
  ASSERT_TRUE(c.ok());
  auto resources = [&] {
    Bytes all = enumerate(c.id(), "ZEQ.TestScript", "");
    auto a = c.run({all}, false, 60s);
    if (!a) return std::size_t{9999};
    const std::vector<Bytes>& r = a->by_id.at(word_at(all, tavp::kOffCmdId));
    EXPECT_EQ(finals(r), 1) << describe(r);
    return handles_in(r);
  };
  EXPECT_EQ(resources(), 8u);
  ASSERT_EQ(replace_managed_table("v2", 2, {2, 3, 4}), "");
  EXPECT_EQ(resources(), 6u) << logs(1);
  Bytes named = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'mn5'");
  auto a = c.run({named}, false, 60s);
  ASSERT_TRUE(a);
  EXPECT_TRUE(naming(a->by_id.at(word_at(named, tavp::kOffCmdId)), "mn5").empty())
      << describe(a->by_id.at(word_at(named, tavp::kOffCmdId)));
  int before = notices(5);
  ASSERT_EQ(replace_managed_table("v3", 3, {2, 3, 4, 5}), "");
  ASSERT_TRUE(wait_notice_after(5, before)) << "the node added again is not heard\n" << logs(1) << logs(5);
  EXPECT_EQ(resources(), 8u) << logs(1);
}

// An event registration of the management-domain scope for a resource of a
// managed node is made there, and its events come back named by that node.
TEST_F(MgmtCluster, AnEventForAResourceOfAManagedNodeFiresOnTheServer) {
  if (IsSkipped() || HasFatalFailure()) return;
  {
    EventLog ev;
    McSession c((tav(1) / "var").string(), kDmScope);
    ASSERT_EQ(c.rc(), 0) << logs(1);
    tavcluster::Enumeration en = tavcluster::enumerate_resources(c.s(), "ZEQ.TestScript", "Name == 'r4a'");
    ASSERT_EQ(en.rc, 0);
    std::vector<kz_resource_handle_t> found = en.all();
    ASSERT_EQ(found.size(), 1u) << logs(1);
    tavcluster::Registered reg = tavcluster::register_handle(c.s(), found[0], &ev);
    ASSERT_EQ(reg.rc, 0);
    EXPECT_EQ(reg.error, 0u) << logs(1) << logs(4);
    EXPECT_TRUE(value_arrives(4, "r4a", 7, ev, "mn4", 30s)) << "no event from mn4\n" << ev.describe() << logs(1) << logs(4);
  }
  ::unsetenv("KZ_TAV_VAR_DIR");
}

// Handles of a Globalized class in the management-domain scope are validated
// by a member of the peer domain that serves them, not by the server: each is
// answered from there (no member runs the class's manager), naming that member.
TEST_F(MgmtCluster, HandlesOfAGlobalizedClassAreValidatedInTheirPeerDomain) {
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(wait_peer_domains(30s)) << "the server did not learn both peer domains\n" << logs(1);
  {
    McSession c((tav(1) / "var").string(), kDmScope);
    ASSERT_EQ(c.rc(), 0) << logs(1);
    auto handle_on = [](int n, std::uint32_t serial) {
      kz_resource_handle_t h{};
      h.header = 201 | 0x4000;  // ZEQ.TestGlobal, a handle naming its node
      h.id1 = static_cast<std::uint32_t>(node_id(n));
      h.id2 = static_cast<std::uint32_t>(node_id(n) >> 32);
      h.id4 = serial;
      return h;
    };
    kz_resource_handle_t list[] = {handle_on(2, 1), handle_on(4, 2)};
    mc_rsrc_hndl_rsp_t* v = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(mc_validate_rsrc_hndl_bp(c.s(), &v, &n, list, 2), 0) << logs(1);
    ASSERT_EQ(n, 2u) << logs(1);
    std::map<std::uint32_t, std::string> by_serial;
    for (std::uint32_t i = 0; i < n; ++i)
      by_serial[v[i].mc_rsrc_hndl.id4] = v[i].mc_error.mc_error_msg ? v[i].mc_error.mc_error_msg : "";
    mc_free_response(v);
    const std::string& a = by_serial[1];
    EXPECT_TRUE(a.find("mn2") != std::string::npos || a.find("mn3") != std::string::npos)
        << "pdA's handle is answered by a member of pdA: " << a << logs(1);
    EXPECT_NE(by_serial[2].find("mn4"), std::string::npos) << "pdB's handle by mn4: " << by_serial[2] << logs(1);
    for (const auto& [serial, m] : by_serial) EXPECT_EQ(m.find("ms1"), std::string::npos) << m;
  }
  ::unsetenv("KZ_TAV_VAR_DIR");
}

// A registration by select string on the server: the managed nodes keep its
// match set and the resources that match there report their events to it.
struct SelectSession {
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession session;
  tavcluster::Registered reg;
  SelectSession(const fs::path& var, const std::string& select) : session(var.string(), kDmScope) {
    reg.rc = session.rc();
    if (session.ok()) reg = tavcluster::register_select(session.s(), "ZEQ.TestScript", select.c_str(), &ev);
  }
};

TEST_F(MgmtCluster, ASelectRegistrationOnTheServerGetsEventsOfManagedNodes) {
  if (IsSkipped() || HasFatalFailure()) return;
  {
    SelectSession sel(tav(1) / "var", "Name == 'r3a' || Name == 'r4a'");
    ASSERT_EQ(sel.reg.rc, 0) << logs(1);
    EXPECT_EQ(sel.reg.error, 0u) << logs(1);
    // A peer-domain member and the only node of another peer domain.
    for (int n : {3, 4})
      EXPECT_TRUE(value_arrives(n, "r" + std::to_string(n) + "a", 7, sel.ev, node_name(n), 45s))
          << "no event from " << node_name(n) << "\n" << sel.ev.describe() << logs(1) << logs(n);
    // A resource the selection does not name sends nothing.
    ASSERT_EQ(control(2, "set r2a OpState 9"), "ok");
    EXPECT_FALSE(sel.ev.value("mn2", 9, 3s)) << sel.ev.describe();
  }
  ::unsetenv("KZ_TAV_VAR_DIR");
}

// A managed node cut off whose daemon starts again knows none of the server's
// registrations: once it is heard again it gets the selection's match set,
// and its resources' events come back.
TEST_F(MgmtCluster, AManagedNodeCutOffAndHealedGetsTheSelectionAgain) {
  if (IsSkipped() || HasFatalFailure()) return;
  {
    SelectSession sel(tav(1) / "var", "Name == 'r5a'");
    ASSERT_EQ(sel.reg.rc, 0) << logs(1);
    EXPECT_EQ(sel.reg.error, 0u) << logs(1);
    ASSERT_TRUE(value_arrives(5, "r5a", 7, sel.ev, "mn5", 45s))
        << "no event from mn5\n" << sel.ev.describe() << logs(1) << logs(5);
    h().cut(5);
    opctl(5, {"stop", "kztav", "-c"});
    std::this_thread::sleep_for(1s);
    auto st = opctl(5, {"start", "kztav"});
    ASSERT_TRUE(st.ok()) << st.output;
    h().heal(5);
    EXPECT_TRUE(value_arrives(5, "r5a", 8, sel.ev, "mn5", 60s))
        << "no event from mn5 after it was healed\n" << sel.ev.describe() << logs(1) << logs(5);
  }
  ::unsetenv("KZ_TAV_VAR_DIR");
}

// The domain manager's heartbeat tuning (frequency and sensitivity) decides
// how long the server hears nothing of a managed node before it takes it as
// unreachable: with 3 s and 4 beats, a node cut off is given up after some 12 s,
// not after the library's own 4 s.
TEST_F(MgmtCluster, AHeartbeatTuningRequestSetsHowLongASilentNodeIsWaitedFor) {
  if (IsSkipped() || HasFatalFailure()) return;
  cluster::ExecResult r = h().exec(
      1, {.argv = {cluster::Harness::program("tav_dcfg_request"), "8", "3:0x4"}, .env = controller_env(1)}, 20s);
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  auto given_up = [&] {
    return read(tav(1) / "var/IW/log/mc/trace").find("pci: node event 0x406 for node 5 of domain 1") != std::string::npos;
  };
  ASSERT_FALSE(given_up());
  h().cut(5);
  const auto cut = std::chrono::steady_clock::now();
  ASSERT_TRUE(cluster::Harness::wait_until(given_up, 60s, 100ms)) << "node 5 was never given up\n" << logs(1);
  const auto waited = std::chrono::steady_clock::now() - cut;
  EXPECT_GE(waited, 8s) << "given up as soon as without the tuning";
  EXPECT_LE(waited, 30s);
  int before = notices(5);
  h().heal(5);
  EXPECT_TRUE(wait_notice_after(5, before, 60s)) << logs(1) << logs(5);
}

// The server and managed node 5 hold host keys and trust each other's: their
// heartbeats are signed and checked.
class MgmtClusterHostKeys : public MgmtCluster {
 protected:
  void SetUp() override {
    before_start = [this] {
      for (int n : {1, 5}) {
        fs::create_directories(keys(n));
        ASSERT_TRUE(make_keys(n)) << "no host keys for node " << n;
        extra_env[n] = "DIZUR_TESTING_THL_FILE=" + (keys(n) / "kz_has.thl").string() +
                       " DIZUR_TESTING_PVTK_FILE=" + (keys(n) / "kz_has.qkf").string() +
                       " DIZUR_TESTING_PUBK_FILE=" + (keys(n) / "kz_has.pkf").string();
      }
      // Each names the other by the name its table gives: node 5 is "mn5" to its
      // server, whose key node 5 finds under "ms1" (its control-point table's key
      // name). Node 5 lists its own identity too, as an installed node does:
      // the server's heartbeats are not checked with that key.
      castest::trust(keys(1) / "kz_has.thl", "mn5", castest::key_blob(keys(5) / "kz_has.pkf"));
      castest::trust(keys(5) / "kz_has.thl", "ms1", castest::key_blob(keys(1) / "kz_has.pkf"));
      castest::trust(keys(5) / "kz_has.thl", "mn5", castest::key_blob(keys(5) / "kz_has.pkf"));
    };
    MgmtCluster::SetUp();
  }
  fs::path keys(int n) { return tav(n) / "k"; }
  bool make_keys(int n) {
    cluster::ExecResult r = h().exec(n, {.argv = {cluster::Harness::program("hostkeymake"), "-n", "-f", "-p",
                                                  (keys(n) / "kz_has.pkf").string(), "-q",
                                                  (keys(n) / "kz_has.qkf").string()}},
                                     60s);
    return r.ok();
  }
  // The answer to an enumeration of one of mn5's resources, as node names and messages.
  std::string mn5_answer(tavdtest::CmdClient& c) {
    Bytes cmd = enumerate(c.id(), "ZEQ.TestScript", "Name == 'r5a'");
    auto a = c.run({cmd}, false, 60s);
    if (!a) return "no answer";
    const std::vector<Bytes>& r = a->by_id.at(word_at(cmd, tavp::kOffCmdId));
    return std::to_string(handles_in(r)) + " handles\n" + describe(r);
  }
};

// Node 5 starts again with a new host key the server does not know: its
// heartbeats no longer verify, and the server suspends the messaging with it
// (2610-224) instead of taking the node for another. Once the server's trusted
// host list has the new key and the server is refreshed, node 5 is reached
// again.
TEST_F(MgmtClusterHostKeys, AManagedNodeWithAnUnknownKeyIsSuspendedUntilTrustedAndRefreshed) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kDmScope);
  ASSERT_TRUE(c.ok());
  ASSERT_NE(mn5_answer(c).find("1 handles"), std::string::npos) << mn5_answer(c) << logs(1);

  ASSERT_TRUE(make_keys(5));
  opctl(5, {"stop", "kztav", "-c"});
  ASSERT_NO_FATAL_FAILURE(define_and_start(5, tav(5) / "no-group-daemon"));
  std::string addr = h().address(5);
  ASSERT_TRUE(cluster::Harness::wait_until(
      [&] {
        std::string l = read(tav(1) / "var/IW/log/mc/default");
        return l.find("2610-224") != std::string::npos && l.find(addr) != std::string::npos;
      },
      60s))
      << "the server did not suspend node 5\n" << logs(1) << logs(5);
  EXPECT_NE(mn5_answer(c).find("2610-425"), std::string::npos) << "node 5 is out of reach while suspended\n"
                                                             << mn5_answer(c);

  int before = notices(5);
  castest::trust(keys(1) / "kz_has.thl", "mn5", castest::key_blob(keys(5) / "kz_has.pkf"));
  ASSERT_TRUE(opctl(1, {"refresh", "kztav"}).ok());
  ASSERT_TRUE(wait_notice_after(5, before, 60s)) << "node 5 was not reached again\n" << logs(1) << logs(5);
  EXPECT_NE(mn5_answer(c).find("1 handles"), std::string::npos) << mn5_answer(c) << logs(1);
}

// ZEQ.TestPlain is defined on node 5 only (every node's class-id file lists
// it): the managed node's class list, sent when it finds its server up, has
// the server fetch the definition.
class MgmtClusterOneClass : public MgmtCluster {
 protected:
  void SetUp() override {
    before_start = [this] {
      for (int n = 1; n <= 4; ++n) fs::remove(tav(n) / "norq/cfg/rmdefs/ZEQ.TestPlain.cdef");
    };
    MgmtCluster::SetUp();
  }
};

TEST_F(MgmtClusterOneClass, AClassDefinedOnAManagedNodeIsFetchedByItsServer) {
  if (IsSkipped() || HasFatalFailure()) return;
  fs::path fetched = tav(1) / "var/IW/cfg/rmdefs.rem/ZEQ.TestPlain.cdef";
  ASSERT_TRUE(cluster::Harness::wait_until([&] { return fs::exists(fetched); }, 30s))
      << "the server did not fetch ZEQ.TestPlain from node 5\n" << logs(1) << logs(5);
  EXPECT_EQ(read(fetched), read(tav(5) / "norq/cfg/rmdefs/ZEQ.TestPlain.cdef"));
  // A client of the server now finds the class: a definition query of it is
  // answered for the class (not with 2610-301, class not defined; its
  // descriptions' catalog is not installed there, which the answer may say).
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kDmScope);
  ASSERT_TRUE(c.ok());
  Bytes qdef = tavdtest::qdef_cmd(tavp::MC_PMSG_CMD_QDEF_CLASS, c.id(), "ZEQ.TestPlain");
  auto a = c.run({qdef}, false, 20s);
  ASSERT_TRUE(a);
  const Bytes& r = a->first(word_at(qdef, tavp::kOffCmdId));
  EXPECT_NE(tavdtest::rsp_error(r), 0x30002u) << tavdtest::rsp_message(r);
  EXPECT_TRUE(tavdtest::rsp_error(r) == 0 || tavdtest::rsp_error(r) == 0x4000Fu) << tavdtest::rsp_message(r);
}

}  // namespace
