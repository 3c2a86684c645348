// SyncData as an administrator runs it on a managed node's resource, on a
// server alone: a bad input asks nothing, and a question that cannot reach
// the node (the server is no managed node of its own) stores nothing. The
// node's side is a stand-in manager that records what it is sent; the
// cluster test asks a managed node for real.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;
using namespace std::chrono_literals;

// A UDP port of the loopback address that nothing holds now.
int free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

class SyncDataThroughTavd : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/nf_e2e_sync_XXXXXX";
    dir_ = ::mkdtemp(t);
    std::ofstream(dir_ + "/sync") << "36 s reported by the node\n60 s not an attribute\n";
    // The management domain of this one node: the server is its own managed node.
    // Beside the node's own daemon (on the "tav" port) on the same network.
    const int port = free_udp_port();
    std::ofstream(dir_ + "/prm.nodes") << "1 127.0.0.1 " << port << "\n";
    std::ofstream(dir_ + "/prm.key") << "# the management domain's key\n" << std::string(64, 'b') << "\n";
    // The messaging takes no key others may read, and the daemon stops without it.
    std::filesystem::permissions(dir_ + "/prm.key", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    node_ = std::make_unique<ManagerNode>(
        std::vector<std::string>{test_rmdefs("nodefleetd/main"),
                                 testctl::bin_dir() + "/../tests/nodefleetd/support/mgmtsvr/rmdefs-test"},
        "ZEQ.NodeFleet",
        std::vector<std::string>{"KZ_CLOG_DIR=" + dir_, "FAKE_MGMTSVR_LOG=" + dir_ + "/log",
                                 "FAKE_MGMTSVR_SYNC=" + dir_ + "/sync", "KZ_PRM_NODES=" + dir_ + "/prm.nodes",
                                 "KZ_PRM_KEY_FILE=" + dir_ + "/prm.key", "KZ_PRM_LOCAL_NODE=1",
                                 "KZ_TAV_UDP_PORT=" + std::to_string(port)});
    node_->before_start = [](tavdtest::TavdNode& n) { std::filesystem::create_directories(n.var() + "/lck"); };
    node_->start();
  }
  void TearDown() override {
    node_.reset();
    std::filesystem::remove_all(dir_);
  }
  mcclitest::Result run(const std::string& program, const std::vector<std::string>& args) {
    return admin(node_->node(), program, args);
  }
  std::string dir_;
  std::unique_ptr<ManagerNode> node_;
};

TEST_F(SyncDataThroughTavd, ABadInputAsksNothingAndAFailedQuestionStoresNothing) {
  auto r = run("resmake-api", {"ZEQ.ManagedNode::Hostname::localhost::ManagementServer::mgmt1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  r = run("resmake-api", {"ZEQ.ManagementServer::Name::ms1::Hostname::mgmt1::ManagerType::DVX::NodeNameList::"
                          "{\"localhost\"}"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();

  r = run("resaction-api", {"-s", "ZEQ.ManagedNode::Hostname==\"localhost\"::SyncData::OperationFlag::1"});
  EXPECT_NE((r.out + r.err).find("2655-050"), std::string::npos) << r.status << "[" << r.out << "][" << r.err << "]";
  EXPECT_EQ(testctl::read_file(dir_ + "/log"), "") << "a bad input asks no node";

  // This one node is no managed node of its own: the management domain has
  // no node that serves the node side, and nothing is stored.
  r = run("resaction-api", {"-s", "ZEQ.ManagedNode::Hostname==\"localhost\"::SyncData::OperationFlag::0"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("2655-049"), std::string::npos) << r.out << r.err;
  r = run("reslist-api", {"-o", "ZEQ.ManagedNode::::::UserComment"});
  EXPECT_EQ(r.out, "\n") << r.err;
}

}  // namespace
