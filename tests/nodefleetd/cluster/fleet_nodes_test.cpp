// Managed nodes that are other hosts (network namespaces on a bridge, the
// tests/cluster harness): node 1 is the management server, whose monitoring
// daemon starts nodefleetd; nodes 2 and 3 are managed nodes known by their
// addresses. Their interfaces appear as ZEQ.MNNetworkInterface resources, the
// reachability poll finds both up, and node 3 cut off from the network goes to
// Status 0 while node 2 stays at 1 (and comes back when healed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cluster/harness.h"
#include "tests/mccli/support/run_command.h"
#include "tests/proberd/support/manager_node.h"
#include "tests/tavd/cluster/tav_nodes.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FleetNodes : public tavcluster::TavNodes {
 protected:
  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    h_ = std::make_unique<cluster::Harness>(cluster::Options{.nodes = 3});
    prepare_node(1, {"opctl/state", "opctl/soc", "clog"});
    fs::path defs = testctl::bin_dir() + "/../src/nodefleetd/main/rmdefs-test";
    for (const auto& e : fs::directory_iterator(defs)) {
      std::string f = e.path().filename().string();
      if (f == "kz_class_ids")
        std::ofstream(tav(1) / "norq/cfg/kz_class_ids", std::ios::app) << read(e.path());
      else
        fs::copy_file(e.path(), tav(1) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
    }
    write(tav(1) / "prm.nodes", "1 " + h().address(1) + " 12431\n");
    write(tav(1) / "prm.key", "# the management domain's key\n" + std::string(64, 'a') + "\n");
    extra_env[1] = "KZ_CLOG_DIR=" + (tav(1) / "clog").string();
    ASSERT_TRUE(opctl(1, {"master", "start"}).ok());
    define_and_start(1, tav(1) / "no-group-daemon");
  }
  void TearDown() override {
    if (!h_) return;
    if (HasFailure())
      std::cerr << logs(1) << "--- manager trace\n" << read(tav(1) / "var/IW/log/mc/ZEQ.NodeFleet/trace");
    opctl(1, {"stop", "kztav", "-c"});
    opctl(1, {"master", "stop"});
  }
  cluster::Harness& h() override { return *h_; }
  std::vector<std::pair<std::string, std::string>> controller_env(int n) override {
    return {{"OPCTL_STATE_DIR", (tav(n) / "opctl/state").string()},
            {"OPCTL_SOCKET_DIR", (tav(n) / "opctl/soc").string()},
            {"KZ_TAV_VAR_DIR", (tav(n) / "var").string()}};
  }
  // A resource command against the server's daemon (its socket is a path,
  // reachable from this process's network namespace).
  mcclitest::Result admin(const std::string& program, const std::vector<std::string>& args) {
    return mcclitest::run(program, args,
                          {{"KZ_TAV_VAR_DIR", (tav(1) / "var").string()}, {"NLSPATH", "/nonexistent/%N"}},
                          {"KZ_CONTACT", "KZ_MANAGEMENT_SCOPE", "KZ_CLI_QUOTE_STRING"});
  }
  // The node's Status as reslist-api prints a dynamic attribute ("d::<value>").
  std::string status(int n) {
    auto r = admin("reslist-api", {"-d", "-s", "ZEQ.ManagedNode::Hostname==\"" + h().address(n) + "\"::Status"});
    std::size_t at = r.out.rfind("::");
    return at == std::string::npos ? r.out : r.out.substr(at + 2);
  }
  std::unique_ptr<cluster::Harness> h_;
};

TEST_F(FleetNodes, InterfacesAppearAndANodeCutOffGoesDown) {
  auto r = admin("reschange-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << logs(1);
  for (int n : {2, 3}) {
    std::string a = h().address(n);
    r = admin("resmake-api", {"ZEQ.ManagedNode::Hostname::" + a + "::Mode::MinManaged::UniversalId::" +
                              std::to_string(0x4600 + n) + "::ConnectivityIPAddrs::{\"" + a + "\"}"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << logs(1);
  }
  r = admin("reslist-api", {"-o", "ZEQ.MNNetworkInterface::::::IPAddress::UniversalId"});
  EXPECT_EQ(r.out, h().address(2) + "::" + std::to_string(0x4602) + "\n" + h().address(3) +
                       "::" + std::to_string(0x4603) + "\n")
      << r.err;
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return status(2) == "1\n" && status(3) == "1\n"; }, 40s, 500ms))
      << status(2) << status(3) << logs(1);
  h().cut(3);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return status(3) == "0\n"; }, 30s, 500ms)) << "node 3 was cut off\n"
                                                                                            << status(3);
  EXPECT_EQ(status(2), "1\n");
  h().heal(3);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return status(3) == "1\n"; }, 30s, 500ms)) << status(3);
}

}  // namespace
