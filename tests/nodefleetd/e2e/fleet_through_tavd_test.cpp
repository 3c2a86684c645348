// The node fleet manager as an administrator uses it through the monitoring
// daemon, which starts nodefleetd when a command needs it: the control
// settings' one resource with its defaults, changes that are checked and
// kept across a restart of the manager.
#include <gtest/gtest.h>

#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;
using namespace std::chrono_literals;

class FleetThroughTavd : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = std::make_unique<ManagerNode>(std::vector<std::string>{test_rmdefs("nodefleetd/main")}, "ZEQ.NodeFleet");
    node_->start();
    if (HasFatalFailure() || IsSkipped()) return;
  }
  void TearDown() override { node_.reset(); }
  mcclitest::Result run(const std::string& program, const std::vector<std::string>& args) {
    return admin(node_->node(), program, args);
  }
  std::unique_ptr<ManagerNode> node_;
};

TEST_F(FleetThroughTavd, TheControlSettingsAreOneResourceWhoseChangesAreCheckedAndKept) {
  auto r = run("reslist-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::Sensitivity::RemoteShell::RegSyncDelay"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  EXPECT_EQ(r.out, "12::8::/usr/bin/ssh::1\n") << r.err;

  r = run("reschange-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  r = run("reschange-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::900"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("2655-066"), std::string::npos) << r.out << r.err;
  r = run("reschange-api", {"-o", "ZEQ.FleetCtrl::::::RemoteShell::\"\""});
  EXPECT_NE((r.out + r.err).find("2655-058"), std::string::npos) << r.out << r.err;

  ASSERT_TRUE(node_->kill_manager());
  r = run("reslist-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::RemoteShell"});
  EXPECT_EQ(r.out, "2::/usr/bin/ssh\n") << r.err << node_->logs();
}

}  // namespace
