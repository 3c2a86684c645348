// A peer domain whose nodes are upgraded one after the other, as an
// administrator does it on three namespace nodes running the installed
// daemons: each upgraded node reports its new product version to the domain
// by itself, the domain says it runs mixed versions, and once every node
// runs the new version the migration commits it as the domain's active
// version on every node. The installed version of a node is the "version"
// entry of its node identity file, read when its domain manager starts.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

namespace {

using namespace pdtest;

constexpr const char* kName = "vdom";
constexpr const char* kOld = "2.4.1.0";  // what a node without the entry runs
constexpr const char* kNew = "2.4.2.0";

class VersionMigration : public PeerDomainCluster {
 protected:
  std::string domain_sel() { return std::string("ZEQ.PeerDomain::Name=='") + kName + "'"; }
  std::string node_sel(int n) { return "ZEQ.PeerNode::Name=='" + node_name(n) + "'"; }

  // The value of `attr` in node n's listing ("" when not listed).
  std::string value(int n, const std::string& what, const std::string& attr, bool classAttr = false) {
    std::string out =
        classAttr ? cmd(n, "reslist-api", {"-n", "-c", what + "::" + attr}, 60s).output : list(n, what + "::" + attr);
    for (const std::string& l : lines_of(out))
      if (l.rfind(attr + "::", 0) == 0) return l.substr(attr.size() + 2);
    return "";
  }
  std::string node_version(int from, int n) { return value(from, node_sel(n), "NORQVersion"); }
  std::string active_version(int n) { return value(n, domain_sel(), "NORQActiveVersion"); }
  std::string mixed(int n) { return value(n, domain_sel(), "MixedVersions"); }

  // The node's installed version becomes `version` (the file is replaced
  // whole: the node's daemons read it at any time).
  void install(int n, const std::string& version) {
    fs::path f = cfg(n) / "node_identity", tmp = f.string() + ".new";
    write(tmp, "node_id 0x" + hex(node_id(n)) + "\nversion " + version + "\n");
    fs::rename(tmp, f);
  }
  std::string listings() {
    std::string out;
    for (int n = 1; n <= 3; ++n)
      out += "node " + std::to_string(n) + ": " + cmd(n, "reslist-api", {"-n", "-s", domain_sel() + "::OpState::NORQActiveVersion::MixedVersions"}, 60s).output + "\n";
    return out;
  }
  cluster::ExecResult complete_migration(int n) {
    return cmd(n, "resaction-api", {"-c", "ZEQ.PeerDomain::::CompleteMigration"});
  }
  std::string changing(int n) { return value(n, "ZEQ.PeerNode", "ActiveVersionChanging", true); }
  std::string committed(int n) { return value(n, "ZEQ.PeerNode", "CommittedNORQVersion", true); }
  // The domain made over the three nodes and online on each.
  void bring_online() {
    auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" +
                                    node_name(1) + "," + node_name(2) + "," + node_name(3) + "}"});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    start_domain();
  }
  void start_domain() {
    auto r = cmd(1, "resstart-api", {"-s", domain_sel()});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 1, 360s)) << logs(1) << logs(2) << logs(3);
    ASSERT_TRUE(wait_until([&] { return count_online(1, "ZEQ.PeerNode") == 3; }, 120s))
        << list(1, "ZEQ.PeerNode::::Name::OpState");
  }
  void stop_domain() {
    auto r = cmd(1, "resstop-api", {"-s", domain_sel()});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 2, 240s)) << listings() << logs(1) << logs(2) << logs(3);
  }
  // Node n's stored row of the node class, changed as `pairs`
  // ("Attr::value::..."), while the domain is offline there.
  void set_node_class_row(int n, const std::string& pairs) {
    fs::path tree = var(n) / domain_id(n, kName) / "registry/local_tree";
    auto r = h().exec(n,
                      {.argv = {cluster::Harness::program("regfieldset-api"), "-k",
                                "ZEQ/PeerNode/Class::Variety::1::::" + pairs},
                       .env = {{"KZ_SR_FS_HOME", tree.string()}}},
                      30s);
    ASSERT_TRUE(r.ok()) << "node " << n << ": " << r.output;
  }
};

TEST_F(VersionMigration, UpgradedNodesReportTheirVersionAndTheDomainMigratesOnceAllRunIt) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + node_name(1) +
                                  "," + node_name(2) + "," + node_name(3) + "}"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  r = cmd(1, "resstart-api", {"-s", domain_sel()});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 1, 360s)) << logs(1) << logs(2) << logs(3);
  ASSERT_TRUE(wait_until([&] { return count_online(1, "ZEQ.PeerNode") == 3; }, 120s))
      << list(1, "ZEQ.PeerNode::::Name::OpState");
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(active_version(n), kOld) << "node " << n;
    EXPECT_EQ(mixed(n), "0") << "node " << n;
  }
  // Nothing to migrate while every node runs the active version.
  r = complete_migration(1);
  EXPECT_NE(r.output.find("2632-083"), std::string::npos) << r.output << logs(1);

  // Node 2 is upgraded while stopped and started again; it tells the domain
  // its new version without being asked.
  install(2, kNew);
  r = cmd(1, "resstop-api", {"-s", node_sel(2)});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return value(1, node_sel(2), "OpState") == "2"; }, 180s))
      << list(1, "ZEQ.PeerNode::::Name::OpState") << logs(2);
  ASSERT_TRUE(wait_until([&] { return domain_state(2, kName) == 2; }, 120s)) << logs(2);
  r = cmd(1, "resstart-api", {"-s", node_sel(2)});
  ASSERT_TRUE(r.ok()) << r.output << logs(1) << logs(2);
  ASSERT_TRUE(wait_until([&] { return count_online(1, "ZEQ.PeerNode") == 3; }, 300s, 2s))
      << list(1, "ZEQ.PeerNode::::Name::OpState") << logs(2);
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(wait_until([&] { return node_version(n, 2) == kNew; }, 120s, 2s))
        << "node " << n << " sees node 2 at " << node_version(n, 2) << "\n" << logs(2) << logs(1);
  EXPECT_EQ(node_version(1, 1), kOld);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return mixed(n) == "1"; }, 30s)) << "node " << n;
    EXPECT_EQ(active_version(n), kOld) << "node " << n;
  }
  // The lowest version is still the active one.
  r = complete_migration(3);
  EXPECT_NE(r.output.find("2632-083"), std::string::npos) << r.output << logs(1);

  // Nodes 1 and 3 follow, with the whole domain stopped and started again.
  install(1, kNew);
  install(3, kNew);
  r = cmd(1, "resstop-api", {"-s", domain_sel()});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 2, 240s)) << listings() << logs(1) << logs(2) << logs(3);
  r = cmd(1, "resstart-api", {"-s", domain_sel()});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 1, 360s)) << logs(1) << logs(2) << logs(3);
  ASSERT_TRUE(wait_until([&] { return count_online(1, "ZEQ.PeerNode") == 3; }, 120s))
      << list(1, "ZEQ.PeerNode::::Name::OpState");
  for (int n : {1, 3})
    EXPECT_TRUE(wait_until([&] { return node_version(2, n) == kNew; }, 120s, 2s))
        << "node " << n << " is at " << node_version(2, n) << "\n" << logs(n);
  // Every node runs the new version, which is not active yet.
  EXPECT_EQ(active_version(2), kOld);
  EXPECT_EQ(mixed(2), "1");

  // The migration, asked on any node, ends on every node with the new
  // version active and no longer mixed. The daemon group's leader, which
  // serves it, answers once the end is committed there.
  // The leader is the node that serves a change: a tie-breaker's definition.
  r = cmd(1, "resmake-api", {"ZEQ.TieBreaker::Name::probe::Type::Operator"}, 300s, "2");
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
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
  r = complete_migration(3);
  EXPECT_TRUE(r.ok()) << r.output << logs(1) << logs(3);
  EXPECT_EQ(changing(leader), "0") << "the migration was answered before its end (node " << leader << ")";
  EXPECT_EQ(active_version(leader), kNew) << "node " << leader;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return active_version(n) == kNew; }, 120s, 2s))
        << "node " << n << " has " << active_version(n) << " active\n" << logs(n);
    EXPECT_EQ(mixed(n), "0") << "node " << n;
    EXPECT_EQ(value(n, "ZEQ.PeerNode", "CommittedNORQVersion", true), kNew) << "node " << n;
    EXPECT_TRUE(wait_until([&] { return value(n, "ZEQ.PeerNode", "ActiveVersionChanging", true) == "0"; }, 60s))
        << "node " << n << " is still changing its version";
  }
  // A migration already done is not done again.
  r = complete_migration(2);
  EXPECT_NE(r.output.find("2632-083"), std::string::npos) << r.output;
}

// A node stopped while a migration ends takes the new version as the
// domain's active one when it is started again, in its listing of the
// domain as on the others. A whole domain stopped in the middle of a
// migration (every node's stored configuration with ActiveVersionChanging
// set, as a stop between the two steps leaves it) ends it once started
// again: the daemon group's new leader takes the migration over.
TEST_F(VersionMigration, ANodeAwayAtTheEndAndADomainStoppedMidwayEachEndWithTheNewVersion) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  for (int n = 1; n <= 3; ++n) install(n, kNew);
  stop_domain();
  if (HasFatalFailure()) return;
  start_domain();
  if (HasFatalFailure()) return;
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(wait_until([&] { return node_version(1, n) == kNew; }, 120s, 2s)) << "node " << n << "\n" << logs(n);

  // Node 3 is away while the migration ends.
  auto r = cmd(1, "resstop-api", {"-s", node_sel(3)});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return domain_state(3, kName) == 2 && value(1, node_sel(3), "OpState") == "2"; },
                         240s, 2s))
      << logs(3);
  r = complete_migration(1);
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  for (int n : {1, 2})
    ASSERT_TRUE(wait_until([&] { return active_version(n) == kNew && changing(n) == "0"; }, 120s, 2s))
        << "node " << n << ": " << active_version(n) << " " << changing(n) << "\n" << logs(n);
  EXPECT_EQ(active_version(3), kOld) << "the node away took the version before it came back";
  r = cmd(1, "resstart-api", {"-s", node_sel(3)});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return domain_state(3, kName) == 1 && count_online(3, "ZEQ.PeerNode") == 3; }, 300s, 2s))
      << logs(3);
  EXPECT_EQ(active_version(3), kNew) << logs(3);
  EXPECT_EQ(mixed(3), "0");
  EXPECT_EQ(committed(3), kNew);

  // The domain stopped between the migration's two steps.
  constexpr const char* kNext = "2.4.3.0";
  for (int n = 1; n <= 3; ++n) install(n, kNext);
  stop_domain();
  if (HasFatalFailure()) return;
  for (int n = 1; n <= 3; ++n)
    set_node_class_row(n, std::string("ActiveVersionChanging::1::CommittedNORQVersion::") + kNext);
  start_domain();
  if (HasFatalFailure()) return;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return changing(n) == "0" && active_version(n) == kNext; }, 120s, 2s))
        << "node " << n << ": changing " << changing(n) << ", active " << active_version(n) << "\n"
        << complete_migration(n).output << "\n" << logs(n);
    // (Once each node has recorded the version it runs.)
    EXPECT_TRUE(wait_until([&] { return mixed(n) == "0"; }, 60s, 2s)) << "node " << n;
  }
}

}  // namespace
