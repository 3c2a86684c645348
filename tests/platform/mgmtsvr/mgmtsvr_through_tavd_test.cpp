// The managed node's side driven with the resource commands through its
// monitoring daemon, where no server answers: a definition that cannot reach
// its server leaves no resource behind and says what to do, whether the
// server's name does not resolve, its daemon takes no sessions, or the caller
// is not root on the node (whatever the ACL grants).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostauth/keyfile/host_key_gen.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/token/host_token.h"
#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;

class MgmtSvrThroughTavd : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/mgmtsvr_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir_ = t;
    // The node's host keys, where the security library looks for them.
    sec_buffer_t pvt = nullptr, pub = nullptr;
    ASSERT_EQ(sec_generate_rsa_localhost_token(8194, &pvt, &pub), 0);
    ASSERT_EQ(sec__replace_keyfile((dir_ + "/kz_has.qkf").c_str(), 1, pvt), 0);
    ASSERT_EQ(sec__replace_keyfile((dir_ + "/kz_has.pkf").c_str(), 2, pub), 0);
    sec_release_host_token(&pvt);
    sec_release_host_token(&pub);
    node_ = std::make_unique<ManagerNode>(
        std::vector<std::string>{test_rmdefs("platform/mgmtsvr")}, "ZEQ.MgmtSvr",
        std::vector<std::string>{"DIZUR_TESTING_PVTK_FILE=" + dir_ + "/kz_has.qkf",
                                 "DIZUR_TESTING_PUBK_FILE=" + dir_ + "/kz_has.pkf"},
        "DEFAULT\n  root@LOCALHOST * rwax\n  nobody@LOCALHOST * rwax\n");
    node_->start();
  }
  void TearDown() override {
    node_.reset();
    std::filesystem::remove_all(dir_);
  }
  mcclitest::Result define(const std::string& server, bool root = true) {
    std::vector<std::string> a = {"ZEQ.ManagementServer::Name::ms::Hostname::" + server};
    return root ? admin(node_->node(), "resmake-api", a) : admin_as_nobody(node_->node(), "resmake-api", a);
  }
  std::string dir_;
  std::unique_ptr<ManagerNode> node_;
};

TEST_F(MgmtSvrThroughTavd, ADefinitionThatReachesNoServerLeavesNothingAndSaysWhatToDo) {
  if (HasFatalFailure()) return;
  struct Case {
    const char* server;
    bool root;
    const char* message;
  } cases[] = {
      {"no-such-server.invalid", true, "2664-008 The management server no-such-server.invalid does not resolve"},
      // This node's own daemon, which takes no TCP sessions.
      {"127.0.0.1", true, "2664-010 The monitoring daemon of the management server 127.0.0.1 cannot be reached"},
      {"127.0.0.1", false, "2664-006 Only root on this node may make it managed"},
      {"-x", true, "2664-005"},
  };
  for (const Case& c : cases) {
    auto r = define(c.server, c.root);
    EXPECT_NE(r.status, 0) << c.server << ": " << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.server << ": " << r.err << node_->logs();
  }
  auto r = admin(node_->node(), "reslist-api", {"-s", "ZEQ.ManagementServer::::Name::Hostname"});
  EXPECT_EQ(r.status, 6) << "a refused definition left a resource: " << r.out << r.err;
  EXPECT_FALSE(std::filesystem::exists(node_->node().var() + "/cfg/kztav.mcptbl"))
      << "a refused definition changed the table of this node's servers";
}

}  // namespace
