// The managed node's side driven with the resource commands through its
// monitoring daemon, where no server answers: a definition that cannot reach
// its server leaves no resource behind and says what to do, whether the
// server's name does not resolve, its daemon takes no sessions, or the caller
// is not root on the node (whatever the ACL grants); a server that takes the
// connection and then says nothing is answered within a bound, and the class
// serves listings and other defines meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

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
  mcclitest::Result define(const std::string& server, bool root = true, const std::string& name = "ms") {
    std::vector<std::string> a = {"ZEQ.ManagementServer::Name::" + name + "::Hostname::" + server};
    if (!root) return admin_as_nobody(node_->node(), "resmake-api", a);
    return mcclitest::run("resmake-api", a, {{"KZ_TAV_VAR_DIR", node_->node().var()}, {"NLSPATH", "/nonexistent/%N"}},
                          {"KZ_CONTACT", "KZ_MANAGEMENT_SCOPE", "KZ_CLI_QUOTE_STRING"}, "", 120000);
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

// A server on 127.0.0.2 at the daemons' port whose kernel completes every
// connection (the backlog) while nothing ever reads or answers.
TEST_F(MgmtSvrThroughTavd, ADefinitionAgainstASilentServerAnswersWithinItsBoundAndTheClassServesMeanwhile) {
  if (HasFatalFailure()) return;
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  int one = 1;
  ::setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(node_->node().tcp_port()));
  ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(silent, 16), 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{silent};

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto first = std::async(std::launch::async, [&] { return define("127.0.0.2"); });
  std::this_thread::sleep_for(3s);  // the first define is waiting on the server by now
  {
    const auto t = Clock::now();
    auto r = admin(node_->node(), "reslist-api", {"-s", "ZEQ.ManagementServer::::Name"});
    EXPECT_LT(Clock::now() - t, 5s) << "a listing waited for the define";
    EXPECT_EQ(r.status, 6) << r.out << r.err;
  }
  {
    const auto t = Clock::now();
    auto r = define("127.0.0.2", true, "ms2");
    EXPECT_LT(Clock::now() - t, 5s) << "a second define waited for the first";
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("2664-024 This node is asking the management server 127.0.0.2"), std::string::npos)
        << r.err << node_->logs();
  }
  {
    // Another server is asked meanwhile (its daemon takes no sessions).
    const auto t = Clock::now();
    auto r = define("127.0.0.1", true, "ms3");
    EXPECT_LT(Clock::now() - t, 5s) << "a define for another server waited for the first";
    EXPECT_NE(r.err.find("2664-010"), std::string::npos) << r.err;
  }
  ASSERT_EQ(first.wait_for(90s), std::future_status::ready);
  auto r = first.get();
  const auto took = Clock::now() - started;
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("2664-023 The monitoring daemon of the management server 127.0.0.2 did not answer within 30 "
                       "seconds"),
            std::string::npos)
      << r.err << node_->logs();
  EXPECT_GE(took, 29s);
  EXPECT_LT(took, 45s) << "the define waited past its bound";
  r = admin(node_->node(), "reslist-api", {"-s", "ZEQ.ManagementServer::::Name"});
  EXPECT_EQ(r.status, 6) << "the define that got no answer left a resource: " << r.out << r.err;
}

}  // namespace
