// How the node fleet manager reads a managed node's peer domain through the
// node's monitoring daemon (NodeTAVIface::getPeerDomainStatus), against a
// daemon whose "ZEQ.PeerDomain" and "ZEQ.PeerNode" are a stand-in manager's
// with the OpStates the test sets: each status of the table, and a query
// that fails (the manager ends while it is asked), for the domain or for one
// of its first two nodes, gives 127 (the node cannot be asked) rather than a
// status that would start a domain or leave a node out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "nodefleetd/taviface/node_tav_iface.h"
#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;

class PeerDomainStatusThroughTavd : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/nf_e2e_pds_XXXXXX";
    dir_ = ::mkdtemp(t);
    states_ = dir_ + "/states";
    std::ofstream(states_).close();
    // This process's cluster-log records (the failures it logs) stay in the test's directory.
    ::setenv("KZ_CLOG_DIR", dir_.c_str(), 1);
    node_ = std::make_unique<ManagerNode>(
        std::vector<std::string>{testctl::bin_dir() + "/../tests/nodefleetd/support/peerdomain/rmdefs-test"},
        "FakeMgmtSvr", std::vector<std::string>{"FAKE_PEER_STATES=" + states_, "KZ_CLOG_DIR=" + dir_});
    node_->start();
  }
  void TearDown() override {
    node_.reset();
    ::unsetenv("KZ_CLOG_DIR");
    std::filesystem::remove_all(dir_);
  }
  void define(const std::string& cls, const std::string& name) {
    auto r = admin(node_->node(), "resmake-api", {cls + "::Name::" + name});
    ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  }
  std::string dir_, states_;
  std::unique_ptr<ManagerNode> node_;
};

TEST_F(PeerDomainStatusThroughTavd, EachStatusAndAFailedQueryGivesTheNodeCannotBeAsked) {
  std::string name = "unset";
  EXPECT_EQ(nodefleet::NodeTAVIface::getPeerDomainStatus(nullptr, &name), 0) << node_->logs();
  EXPECT_EQ(name, "") << "no domain, no name";

  struct Case {
    const char* what;
    const char* states;
    int status;
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::ofstream(states_) << c.states;
      name.clear();
      EXPECT_EQ(nodefleet::NodeTAVIface::getPeerDomainStatus(nullptr, &name), c.status) << c.what;
      EXPECT_EQ(name, "d1") << c.what;
    }
  };
  define("ZEQ.PeerDomain", "d1");
  if (HasFatalFailure()) return;
  check({{"an offline domain", "d1 2\n", 1},
         {"a domain whose state cannot be read", "d1 gone\n", 127},
         {"an online domain without nodes", "d1 1\n", 127}});
  define("ZEQ.PeerNode", "n1");
  if (HasFatalFailure()) return;
  check({{"one node, online", "d1 1\nn1 1\n", 2},
         {"one node, offline", "d1 1\nn1 2\n", 127},
         {"one node whose state cannot be read", "d1 1\nn1 gone\n", 127}});
  define("ZEQ.PeerNode", "n2");
  if (HasFatalFailure()) return;
  check({{"two nodes, both online", "d1 1\nn1 1\nn2 1\n", 4},
         {"two nodes, the first online", "d1 1\nn1 1\nn2 2\n", 3},
         {"two nodes, the second online", "d1 1\nn1 2\nn2 1\n", 3},
         {"two nodes, none online", "d1 1\nn1 2\nn2 2\n", 127},
         {"the first node's state cannot be read", "d1 1\nn1 gone\nn2 1\n", 127},
         {"the second node's state cannot be read", "d1 1\nn1 1\nn2 gone\n", 127}});
}

}  // namespace
