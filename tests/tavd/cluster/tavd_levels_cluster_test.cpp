// Daemon function levels across hosts. A peer domain whose active product
// version gives a level below what a registration on persistent attributes
// needs: the resources other nodes serve, and a globalized class's resources
// altogether, are answered that they cannot be monitored at the domain's level
// (2610-435 naming the node, 2610-436 naming the peer domain), while this
// node's own resources are; when the domain migrates to a later version, the
// globalized registration is driven again and its events come. A management
// domain whose managed node reports level 8: the registrations its server sends
// it on persistent attributes are answered for that node (2610-435), the other
// managed nodes monitor theirs. Below level 10 a match set's removals of kind
// 10 are of kind 5.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_events.h"
#include "tests/tavd/cluster/event_log.h"
#include "tests/tavd/cluster/mc_session.h"
#include "tests/tavd/cluster/mgmt_cluster.h"
#include "tests/tavd/cluster/peers_cluster.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace peerstest;
using tavcluster::EventLog;
using tavcluster::McSession;

constexpr const char* kPortChanged = "Port != Port@P";
constexpr std::uint32_t kNodeLevel = 0x4001B, kDomainLevel = 0x4001C;

class LowLevelDomain : public PeersClusterWithManager {
 protected:
  void SetUp() override {
    // 2.3.0.3: function level 3; a registration on persistent attributes needs 9.
    group_env = {{"KPD_ACTIVE_NORQ_VERSION", "2.3.0.3"}};
    before_start = [this] {
      fs::path classes = tavdtest::bin("") + "/../tests/tavd/rmtest/rmdefs";
      for (int n = 1; n <= 3; ++n) {
        install_script_manager(n);
        for (const char* f : {"ZEQ.TestGlobalScript.cdef", "GlobalRM.mdef"})
          fs::copy_file(classes / f, tav(n) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
        std::ofstream(tav(n) / "norq/cfg/kz_class_ids", std::ios::app) << "ZEQ.TestGlobalScript 211\n";
        fs::create_directories(tav(n) / "rm" / "global");
        std::ofstream(tav(n) / "rm" / "global" / "script") << "resource gA " << 10 + n << "\n";
      }
    };
    PeersCluster::SetUp();
  }
  std::string global_control(int n, const std::string& line) {
    return tavcluster::manager_control(tav(n) / "rm" / "global" / "ctl", line);
  }
  tavcluster::Registered register_on(mc_sess_hndl_t s, const char* cls, const char* select, EventLog* ev) {
    mc_reg_rsp_t* r = nullptr;
    int rc = mc_reg_event_select_bp(s, &r, 0, cls, select, nullptr, 0, kPortChanged, nullptr, EventLog::cb, ev->arg());
    return tavcluster::registered(rc, r);
  }
};

TEST_F(LowLevelDomain, RegistrationsAboveTheDomainsLevelWaitForItAndGoOnWhenItRises) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog sub, global;  // outlive the session, whose dispatch feeds them
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());

  // A subdivided class: node 2's resource is not monitored at this level, node 1's is.
  tavcluster::Registered r = register_on(c.s(), "ZEQ.TestScript", "Name == 'r1a' || Name == 'r2a'", &sub);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.error, 0u) << logs(1);
  EXPECT_TRUE(sub.error("pn2", kNodeLevel, 30s)) << "no level error for node 2's resource\n" << sub.describe()
                                                  << logs(1) << logs(2);
  ASSERT_TRUE(cluster::Harness::wait_until(
      [&] { return control(1, "pset r1a Port 55") == "ok" && sub.value("pn1", 55, 1s); }, 30s))
      << "node 1's own resource is monitored\n" << sub.describe() << logs(1);
  EXPECT_EQ(sub.count([](const auto& e) { return e.error == kNodeLevel && e.message.find("2610-435") == 0; }), 1)
      << "once, with its message\n" << sub.describe();

  // A globalized class: the domain as a whole runs below the level.
  r = register_on(c.s(), "ZEQ.TestGlobalScript", "Name == 'gA'", &global);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.error, 0u) << logs(1);
  ASSERT_TRUE(global.error(kDomain, kDomainLevel, 30s))
      << "no domain level error for the globalized resource\n" << global.describe() << logs(1);
  EXPECT_EQ(global_control(1, "pset gA Port 60"), "ok");
  EXPECT_FALSE(global.value("pn1", 60, 3s)) << "not monitored below the level\n" << global.describe();

  // The domain migrates: the level rises and the globalized registration goes on.
  for (int n = 1; n <= 3; ++n) gc_->Request(n, 783, "done 2.4.1.0");
  ASSERT_TRUE(cluster::Harness::wait_until([&] { return peer_trace(1).find("driven again at function level") !=
                                                        std::string::npos; },
                                           60s))
      << "the level rise drove nothing\n" << logs(1);
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] { return global_control(1, "pset gA Port 61") == "ok" && global.value("pn1", 61, 1s); }, 30s))
      << "the globalized registration did not go on\n" << global.describe() << logs(1);
}

// Below level 10 the domain knows no removals of kind 10: a resource that its
// manager says is gone from a match set (kind 10) leaves the registration as
// one that no longer matches (kind 5, last event flags 0xA0, not 0x60), on
// this node and from another.
TEST_F(LowLevelDomain, RemovalsOfKind10AreOfKind5) {
  if (IsSkipped() || HasFatalFailure()) return;
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), kSrScope);
  ASSERT_TRUE(c.ok());
  tavcluster::Registered r = tavcluster::register_select(c.s(), "ZEQ.TestScript", "Name == 'r1a' || Name == 'r2a'", &ev);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.error, 0u) << logs(1);
  ASSERT_TRUE(value_arrives(1, "r1a", 5, ev, "pn1", 30s)) << ev.describe() << logs(1);
  ASSERT_TRUE(value_arrives(2, "r2a", 6, ev, "pn2", 30s)) << ev.describe() << logs(1) << logs(2);
  for (int n : {1, 2}) {
    ASSERT_EQ(control(n, "leave r" + std::to_string(n) + "a 3"), "ok") << manager_log(n);
    const std::string node = "pn" + std::to_string(n);
    EXPECT_TRUE(ev.wait([&](const auto& e) { return e.node == node && (e.flags & 0xE0) == 0xA0; }, 30s))
        << ev.describe() << logs(1) << logs(n);
  }
  EXPECT_EQ(ev.count([](const auto& e) { return (e.flags & 0xE0) == 0x60; }), 0) << ev.describe();
}

// Managed node 5's daemon reports function level 8.
class LowLevelManagedNode : public mgmttest::MgmtCluster {
 protected:
  void SetUp() override {
    extra_env[5] = "KZ_TAV_TEST_FUNCTION_LEVEL=8";
    low_level = {5};
    MgmtCluster::SetUp();
  }
};

TEST_F(LowLevelManagedNode, ItsResourcesAreNotMonitoredOnPersistentAttributesAndTheOthersAre) {
  if (IsSkipped() || HasFatalFailure()) return;
  // The server takes node 5's level from what its daemon reports (its dump of
  // the domain tables says so).
  ASSERT_TRUE(cluster::Harness::wait_until(
      [&] {
        opctl(1, {"request", "kztav", "256", "dcfgs"});
        std::string t = read(tav(1) / "var/IW/log/mc/trace");
        std::size_t at = t.rfind("node 5  id 0x");
        return at != std::string::npos && t.compare(t.find("level ", at), 8, "level 8 ") == 0;
      },
      30s))
      << logs(1);
  EventLog ev;  // outlives the session, whose dispatch feeds it
  McSession c((tav(1) / "var").string(), mgmttest::kDmScope);
  ASSERT_EQ(c.rc(), 0) << logs(1);
  mc_reg_rsp_t* rsp = nullptr;
  int rc = mc_reg_event_select_bp(c.s(), &rsp, 0, "ZEQ.TestScript", "Name == 'r4a' || Name == 'r5a'", nullptr, 0,
                                  kPortChanged, nullptr, EventLog::cb, ev.arg());
  tavcluster::Registered r = tavcluster::registered(rc, rsp);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.error, 0u) << logs(1);
  EXPECT_TRUE(ev.error("mn5", kNodeLevel, 30s)) << "no level error for node 5's resource\n" << ev.describe() << logs(1)
                                                << logs(5);
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] { return control(4, "pset r4a Port 44") == "ok" && ev.value("mn4", 44, 1s); }, 30s))
      << "node 4 monitors its resource\n" << ev.describe() << logs(1) << logs(4);
  EXPECT_EQ(control(5, "pset r5a Port 45"), "ok");
  EXPECT_FALSE(ev.value("mn5", 45, 3s)) << ev.describe();
  EXPECT_EQ(ev.count([](const auto& e) { return e.error == kNodeLevel; }), 1) << ev.describe();
}

}  // namespace
