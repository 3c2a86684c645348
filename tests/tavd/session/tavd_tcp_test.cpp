// Guards TCP sessions on one node with its authentication daemon: a client
// authenticated by host-based credentials gets a signed session (unsigned when
// it does not ask for protection), local and
// TCP clients are served at once and listed apart in the status report, an
// old client that cannot sign gets an unsigned session under the policy
// Enabled and is disconnected under Required, and credentials made for
// another user are refused.
// Processes: the test (root), authsvcd, the controller's master, tavd,
// tavsession and hbacred clients.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/authsvcd/support/daemon.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/tavd/support/raw_client.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

using namespace tavdtest;

std::string host_name() {
  char b[256] = {};
  ::gethostname(b, sizeof b - 1);
  return b;
}

class TcpSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    cas_ = std::make_unique<castest::Daemon>(dir_.path() + "/cas");
    ASSERT_TRUE(cas_->start()) << cas_->output();
    ::setenv("KZ_CAS_SOCKETDIR", (dir_.path() + "/cas/soc/authsvc").c_str(), 1);
    node_ = std::make_unique<TavdNode>(
        std::vector<std::string>{"KZ_TAV_TCP_ADDRESS=127.0.0.1", "KZ_CAS_SOCKETDIR=" + dir_.path() + "/cas/soc/authsvc"},
        "-r");
    node_->start();
  }
  void TearDown() override {
    node_.reset();
    cas_.reset();
    ::unsetenv("KZ_CAS_SOCKETDIR");
  }
  testctl::CommandResult tcp_session(const std::string& args = "") {
    return testctl::run(bin("tavsession") + " -H 127.0.0.1 -t " + host_name() + " " + args);
  }
  kz::test::TempDir dir_;
  std::unique_ptr<castest::Daemon> cas_;
  std::unique_ptr<TavdNode> node_;
};

TEST_F(TcpSessions, HostCredentialsGiveASignedSessionBesideLocalOnes) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = tcp_session();
  ASSERT_EQ(r.status, 0) << r.out << node_->logs();
  for (const char* want : {"version 0x14", "method host", "signing on", "transport tcp"})
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
  r = tcp_session("-U");
  EXPECT_NE(r.out.find("signing off"), std::string::npos)
      << "a TCP client that does not ask for protection gets an unsigned session under Enabled\n" << r.out;
  // The signed session ended as its client closed it: the trace says so, not
  // that its signatures were bad.
  std::string trace;
  for (int i = 0; i < 100; ++i) {
    trace = testctl::read_file(node_->log_dir() + "/trace");
    std::size_t ended = 0;
    for (std::size_t at = 0; (at = trace.find("connection ended by the client", at)) != std::string::npos; ++at) ++ended;
    if (ended >= 1) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(trace.find("bad or broken signature blocks"), std::string::npos) << trace;
  EXPECT_NE(trace.find("connection ended by the client"), std::string::npos) << trace;

  std::vector<FILE*> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(::popen((bin("tavsession") + " -w 3 2>&1").c_str(), "r"));
    clients.push_back(::popen((bin("tavsession") + " -w 3 -H 127.0.0.1 -t " + host_name() + " 2>&1").c_str(), "r"));
  }
  std::string st;
  for (int i = 0; i < 100; ++i) {
    st = node_->long_status();
    std::size_t remote = st.find("Remote Clients");
    std::size_t n = 0;
    for (std::size_t at = remote; at != std::string::npos && (at = st.find("127.0.0.1", at + 1)) != std::string::npos;)
      ++n;
    if (n >= 4) break;
    std::this_thread::sleep_for(50ms);
  }
  for (FILE* f : clients) {
    char buf[512];
    std::string out;
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    EXPECT_EQ(::pclose(f), 0) << out;
  }
  std::size_t remote = st.find("Logical Connection Information for Remote Clients");
  ASSERT_NE(remote, std::string::npos) << st;
  int tcp_lines = 0;
  for (std::size_t at = remote; (at = st.find("127.0.0.1", at + 1)) != std::string::npos;) ++tcp_lines;
  EXPECT_EQ(tcp_lines, 4) << "each TCP session is listed with its address\n" << st;
}

TEST_F(TcpSessions, AnOldClientIsUnsignedUnderEnabledAndDisconnectedUnderRequired) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = tcp_session("-V 11");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("signing off"), std::string::npos) << "a version 0x11 client cannot sign\n" << r.out;
  ASSERT_EQ(node_->opctl("request kztav 263 Required").status, 0);
  r = tcp_session("-V 11");
  EXPECT_NE(r.status, 0) << "under Required an unsigned TCP session is refused\n" << r.out;
  EXPECT_TRUE(node_->wait_for_log("2610-204 The client connection is closed due to incorrect message (512)"))
      << node_->default_log();
  r = tcp_session();
  EXPECT_EQ(r.status, 0) << "a signing client still gets in\n" << r.out;
  EXPECT_NE(r.out.find("signing on"), std::string::npos);
}

TEST_F(TcpSessions, CredentialsForAnotherUserAreRefused) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string creds = dir_.path() + "/creds";
  castest::Hbacred a = cas_->hbacred({"acquire", "nobody", host_name(), creds});
  ASSERT_EQ(a.exit_code, 0) << a.output;
  Bytes token = {0x82, 1, 0, 0, 0, 2};
  std::string bytes = castest::read_bytes(creds);
  token.insert(token.end(), bytes.begin(), bytes.end());
  int fd = connect_tcp(node_->tcp_port());
  ASSERT_GE(fd, 0);
  RawClient c(fd);
  ASSERT_TRUE(c.setup(3));
  auto ans = c.ask(tavp::encode_authenticate(c.next_id(), token, kHostOrder));
  ASSERT_TRUE(ans);
  EXPECT_EQ(ans->error, tavp::kErrNotAuthenticated) << "credentials for nobody do not pass for the daemon's user";
  EXPECT_TRUE(c.closed_within(5s));
}

}  // namespace
