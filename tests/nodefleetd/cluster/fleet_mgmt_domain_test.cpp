// A management server and a managed node that runs its monitoring daemon
// (network namespaces on a bridge, the tests/cluster harness): node 1's daemon
// starts nodefleetd; node 2 knows node 1 as its management server (its
// control-point table) and runs a stand-in for the node side's
// "ZEQ.ManagementServer" manager, which records what it is asked. Defined on
// the server, the node enters the server daemon's managed-node table; its
// Status follows the daemon's heartbeat messages (1 while it is heard, 0 when
// cut off); SyncData asks the node itself and stores what it reports.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cluster/harness.h"
#include "proto/dcfg/table_file.h"
#include "tests/mccli/support/run_command.h"
#include "tests/tavd/cluster/tav_nodes.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kPrmPort = 12433;
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
std::uint64_t node_id(int n) { return 0x4E00000000000000ull + static_cast<std::uint64_t>(n); }

class FleetMgmtDomain : public tavcluster::TavNodes {
 protected:
  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    h_ = std::make_unique<cluster::Harness>(cluster::Options{.nodes = 2});
    // Marked as kept for the other processes' sweeps of stale harness
    // directories while it runs; the harness removes it at its end as ever.
    std::ofstream(h().root() / ".keep") << "in use\n";
    for (int n = 1; n <= 2; ++n) {
      prepare_node(n, {"opctl/state", "opctl/soc", "clog", "lck"});
      write(cfg(n) / "node_identity", "node_id 0x" + hex(node_id(n)) + "\nnode_number 1\n");
      // Where the daemon is told, or where an installed node has them.
      fs::path nodes = tables_in_cfg ? cfg(n) / "kz_prm.nodes" : tav(n) / "prm.nodes";
      fs::path key = tables_in_cfg ? cfg(n) / "kz_prm.key" : tav(n) / "prm.key";
      write(nodes, std::to_string(n) + " " + h().address(n) + " " + std::to_string(kPrmPort) + "\n");
      write(key, "# the management domain's key\n" + key_of(n) + "\n");
    }
    fs::create_directories(tav(1) / "var/lck");
    install(1, testctl::bin_dir() + "/../src/nodefleetd/main/rmdefs-test");
    // The node side's class on both: the server's daemon checks management-domain
    // commands against the classes it knows.
    for (int n : {1, 2}) install(n, testctl::bin_dir() + "/../tests/nodefleetd/support/mgmtsvr/rmdefs-test");
    write(cfg(1) / "kztav.isdd", "");
    // The managed node's control-point table names its server.
    dcfg_file_image img;
    img.type = 3;
    img.seqno = 1;
    dcfg_node_rec r = tavcluster::table_node(node_id(1), 1, h().address(2));
    r.addresses = {::inet_addr(h().address(1).c_str())};
    r.seqno = 1;
    img.nodes.push_back(r);
    write_table(cfg(2) / "kztav.mcptbl", img);
    extra_env[1] = "KZ_CLOG_DIR=" + (tav(1) / "clog").string();
    extra_env[2] = "FAKE_MGMTSVR_LOG=" + (tav(2) / "rm/sync.log").string() +
                   " FAKE_MGMTSVR_SYNC=" + (tav(2) / "rm/sync").string();
    write(tav(2) / "rm/sync", "36 s reported by the node itself\n60 s no attribute\n");
    for (int n = 1; n <= 2; ++n) {
      ASSERT_TRUE(opctl(n, {"master", "start"}).ok());
      define_and_start(n, tav(n) / "no-group-daemon");
    }
  }
  void TearDown() override {
    if (!h_) return;
    if (HasFailure())
      std::cerr << logs(1) << "--- manager trace\n" << read(tav(1) / "var/IW/log/mc/ZEQ.NodeFleet/trace") << logs(2);
    for (int n = 1; n <= 2; ++n) {
      opctl(n, {"stop", "kztav", "-c"});
      opctl(n, {"master", "stop"});
    }
  }
  void install(int n, const fs::path& defs) {
    for (const auto& e : fs::directory_iterator(defs)) {
      std::string f = e.path().filename().string();
      if (f == "kz_class_ids")
        std::ofstream(tav(n) / "norq/cfg/kz_class_ids", std::ios::app) << read(e.path());
      else
        fs::copy_file(e.path(), tav(n) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
    }
  }
  // The domain key node n holds.
  virtual std::string key_of(int) const { return kKey; }
  cluster::Harness& h() override { return *h_; }
  std::vector<std::pair<std::string, std::string>> controller_env(int n) override {
    return {{"OPCTL_STATE_DIR", (tav(n) / "opctl/state").string()},
            {"OPCTL_SOCKET_DIR", (tav(n) / "opctl/soc").string()},
            {"KZ_TAV_VAR_DIR", (tav(n) / "var").string()}};
  }
  mcclitest::Result admin(int n, const std::string& program, const std::vector<std::string>& args) {
    return mcclitest::run(program, args,
                          {{"KZ_TAV_VAR_DIR", (tav(n) / "var").string()}, {"NLSPATH", "/nonexistent/%N"}},
                          {"KZ_CONTACT", "KZ_MANAGEMENT_SCOPE", "KZ_CLI_QUOTE_STRING"});
  }
  // Node 2's managed-node Status on the server ("d::<value>" as reslist-api prints it).
  std::string status() {
    auto r = admin(1, "reslist-api", {"-d", "-s", "ZEQ.ManagedNode::Hostname==\"" + h().address(2) + "\"::Status"});
    std::size_t at = r.out.rfind("::");
    return at == std::string::npos ? r.out : r.out.substr(at + 2);
  }
  // Defines node 2 on the server as a Managed node of its id and address.
  void define_node() {
    std::string a2 = h().address(2);
    auto r = admin(2, "resmake-api",
                   {"ZEQ.ManagementServer::Name::ms::Hostname::ms1::ManagerType::DVX::NodeNameList::{\"" + a2 + "\"}"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << logs(2);
    r = admin(1, "resmake-api", {"ZEQ.ManagedNode::Hostname::" + a2 + "::Mode::Managed::UniversalId::" +
                                     std::to_string(node_id(2)) + "::ConnectivityIPAddrs::{\"" + a2 +
                                     "\"}::ManagementServer::ms1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << logs(1);
  }
  std::unique_ptr<cluster::Harness> h_;
};

// Node 2 holds another domain key than the server; each daemon finds its key
// and node table in the configuration directory, as on an installed node.
class FleetMgmtDomainOtherKey : public FleetMgmtDomain {
 protected:
  FleetMgmtDomainOtherKey() { tables_in_cfg = true; }
  std::string key_of(int n) const override {
    return n == 2 ? "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210" : kKey;
  }
};

TEST_F(FleetMgmtDomain, TheNodesStatusFollowsItsDaemonAndSyncDataStoresWhatTheNodeReports) {
  std::string a2 = h().address(2);
  // Heartbeats every 2 seconds, a node missed for 4 of them is down.
  auto t = admin(1, "reschange-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::2::Sensitivity::4"});
  ASSERT_EQ(t.status, 0) << t.out << t.err << logs(1);
  // The node's side: its resource for this server; then the server's.
  ASSERT_NO_FATAL_FAILURE(define_node());
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return status() == "1\n"; }, 60s, 500ms))
      << "the server's daemon hears the managed node\n"
      << status();

  auto r = admin(1, "resaction-api", {"-s", "ZEQ.ManagedNode::Hostname==\"" + a2 + "\"::SyncData::OperationFlag::0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(a2), std::string::npos) << r.out;
  std::string asked = read(tav(2) / "rm/sync.log");
  EXPECT_EQ(asked.rfind("SyncData 3:1 2:10 8:", 0), 0u) << "the server's identity and names, tagged\n" << asked;
  EXPECT_NE(asked.find(" 2:1000 19:{"), std::string::npos) << asked;
  r = admin(1, "reslist-api", {"-o", "ZEQ.ManagedNode::::::UserComment"});
  EXPECT_EQ(r.out, "reported by the node itself\n") << r.err;

  h().cut(2);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return status() == "0\n"; }, 60s, 500ms)) << status();
  r = admin(1, "resaction-api", {"-s", "ZEQ.ManagedNode::Hostname==\"" + a2 + "\"::SyncData::OperationFlag::0"});
  EXPECT_NE(r.status, 0) << "a node that cannot be asked changes nothing\n" << r.out;
  h().heal(2);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return status() == "1\n"; }, 60s, 500ms)) << status();
}

// Node 2's datagrams fail the server's domain key: the server does not hear
// it, its Status says so (0, not the 1 of a node heard), and the server's log
// names the node and the key it must hold.
TEST_F(FleetMgmtDomainOtherKey, ANodeWhoseDatagramsFailTheKeyIsShownUnheardAndTheLogSaysWhy) {
  auto t = admin(1, "reschange-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::2::Sensitivity::4"});
  ASSERT_EQ(t.status, 0) << t.out << t.err << logs(1);
  ASSERT_NO_FATAL_FAILURE(define_node());
  const std::string said = "is not heard: its datagrams fail the domain key's check";
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] { return read(tav(1) / "var/IW/log/mc/default").find(said) != std::string::npos; }, 60s, 500ms))
      << logs(1);
  // The line that says it.
  std::string line = read(tav(1) / "var/IW/log/mc/default");
  if (std::size_t at = line.find(said); at != std::string::npos) {
    std::size_t begin = line.rfind('\n', at);
    line = line.substr(begin == std::string::npos ? 0 : begin + 1);
    line = line.substr(0, line.find('\n'));
  }
  EXPECT_NE(line.find(h().address(2)), std::string::npos) << "the node is named\n" << line;
  EXPECT_NE(line.find("another domain key"), std::string::npos) << line;
  EXPECT_NE(line.find((cfg(1) / "kz_prm.key").string()), std::string::npos) << "the key file is named\n" << line;
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return status() == "0\n"; }, 30s, 500ms))
      << "the server shows the node unheard\n" << status();
}

}  // namespace
