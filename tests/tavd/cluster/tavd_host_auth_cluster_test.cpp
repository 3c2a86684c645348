// Guards host-based authentication of TCP clients across hosts: three nodes
// on one network, each with its authentication daemon; tavd runs on node 1
// under its controller and trusts node 2 only. A client on node 2 gets a
// signed session authenticated as root@node2 (listed with node 2's address);
// a client on node 3, which node 1 does not trust, is refused; node 2's
// credentials carried to node 3 and presented from there are refused too,
// because the identity's host is not where the connection comes from. While
// node 3 keeps node 1's set-up places for outside addresses full from eight
// addresses, trusted node 2 (in no domain of node 1 either) still gets every
// session within 2 seconds. Root on node 2 has the rights of a trusted host's
// root on node 1 until node 1's domain node table names node 2, and then a
// domain node's root's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "cluster/harness.h"
#include "tests/authsvcd/support/daemon.h"
#include "tests/tavd/support/raw_client.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kTavPort = 47311;  // inside the test's own network namespaces

struct Node {
  fs::path cas;  // the authentication daemon's tree
  fs::path tav;  // tavd's root
  fs::path opctl;
};

class HostAuthCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    h_ = std::make_unique<cluster::Harness>(cluster::Options{.nodes = 3});
    for (int n = 1; n <= 3; ++n) {
      Node& d = nodes_[n];
      fs::path base = h_->node_dir(n);
      d.cas = base / "cas";
      d.tav = base / "tav";
      d.opctl = base / "opctl";
      for (const char* s : {"cfg", "soc", "run", "log"}) fs::create_directories(d.cas / s);
      for (const char* s : {"var/IW/lck", "var/IW/soc", "var/IW/log", "var/IW/run", "var/cfg", "tmp"})
        fs::create_directories(d.tav / s);
      fs::create_directories(d.opctl / "state");
      fs::create_directories(d.opctl / "soc");
      std::ofstream(d.cas / "cfg" / "authsvcd.cfg") << "HBA_PRVKEYFILE = " << (d.cas / "cfg/kz_has.qkf").string()
                                                     << "\nHBA_PUBKEYFILE = " << (d.cas / "cfg/kz_has.pkf").string()
                                                     << "\nHBA_THLFILE = " << (d.cas / "cfg/kz_has.thl").string()
                                                     << "\nTRACEFILE = " << (d.cas / "log/trace").string() << "\n";
      h_->spawn(n, {.argv = {cluster::Harness::program("authsvcd"), "-b"}, .env = cas_env(n), .name = "authsvcd"});
    }
    for (int n = 1; n <= 3; ++n)
      ASSERT_TRUE(cluster::Harness::wait_until(
          [&] { return fs::exists(nodes_[n].cas / "soc/authsvc/server/.authsvcsrv") && fs::exists(pub(n)); }, 20s))
          << "authsvcd on node" << n << " made no socket or key";
    std::this_thread::sleep_for(1100ms);  // a list changed in a later second is read again
    // Node 1 trusts node 2 only; nodes 2 and 3 trust node 1.
    castest::trust(thl(1), h_->hostname(2), castest::key_blob(pub(2)));
    castest::trust(thl(2), h_->hostname(1), castest::key_blob(pub(1)));
    castest::trust(thl(3), h_->hostname(1), castest::key_blob(pub(1)));
    start_tavd(1);
  }

  fs::path pub(int n) const { return nodes_.at(n).cas / "cfg/kz_has.pkf"; }
  fs::path thl(int n) const { return nodes_.at(n).cas / "cfg/kz_has.thl"; }

  std::vector<std::pair<std::string, std::string>> cas_env(int n) const {
    const Node& d = nodes_.at(n);
    return {{"KZ_CAS_CONFIG", (d.cas / "cfg/authsvcd.cfg").string()},
            {"KZ_CAS_SOCKETDIR", (d.cas / "soc/authsvc").string()},
            {"KZ_CAS_RUNDIR", (d.cas / "run/authsvc").string()},
            {"KZ_CAS_LOGDIR", (d.cas / "log/authsvcd").string()},
            {"KZ_FFDC_ERRLOG", (d.cas / "log/errlog").string()},
            {"KZ_FFDC_SYSLOG", "0"}};
  }
  std::vector<std::pair<std::string, std::string>> client_env(int n) const {
    auto env = cas_env(n);
    env.push_back({"KZ_TAV_TCP_PORT", std::to_string(kTavPort)});
    env.push_back({"OPCTL_STATE_DIR", (nodes_.at(n).opctl / "state").string()});
    env.push_back({"OPCTL_SOCKET_DIR", (nodes_.at(n).opctl / "soc").string()});
    env.push_back({"KZ_TAV_VAR_DIR", (nodes_.at(n).tav / "var").string()});
    return env;
  }
  cluster::ExecResult run(int n, std::vector<std::string> argv) {
    argv[0] = cluster::Harness::program(argv[0]);
    return h_->exec(n, {.argv = argv, .env = client_env(n)}, 20s);
  }
  std::string default_log(int n) {
    std::ifstream in(nodes_.at(n).tav / "var/IW/log/mc/default");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  void start_tavd(int n) {
    const Node& d = nodes_[n];
    ASSERT_TRUE(run(n, {"opctl", "master", "start"}).ok());
    ASSERT_TRUE(tavdtest::install_test_classes((d.tav / "norq").string())) << "the test classes are not built";
    std::string env = "KZ_TAV_VAR_DIR=" + (d.tav / "var").string() + " KZ_CFG_DIR=" + (d.tav / "var/cfg").string() +
                      " KZ_TAV_TMP_DIR=" + (d.tav / "tmp").string() + " KZ_FFDC_ERRLOG=" + (d.tav / "errlog").string() +
                      " KZ_FFDC_SYSLOG=0 KZ_TAV_TCP_PORT=" + std::to_string(kTavPort) +
                      " KZ_TAV_TCP_ADDRESS=" + h_->address(n) + " KZ_CAS_SOCKETDIR=" + (d.cas / "soc/authsvc").string() +
                      " KZ_TAV_INSTALL_DIR=" + (d.tav / "norq").string();
    auto def = run(n, {"opctl", "define", "kztav", "-p", cluster::Harness::program("tavd"), "-a", "-r", "-e", env});
    ASSERT_TRUE(def.ok()) << def.output;
    auto st = run(n, {"opctl", "start", "kztav"});
    ASSERT_TRUE(st.ok()) << st.output;
    ASSERT_TRUE(cluster::Harness::wait_until([&] { return fs::exists(d.tav / "var/IW/soc/mc/clsrv"); }, 10s));
  }
  void TearDown() override {
    if (h_) run(1, {"opctl", "master", "stop"});
  }

  std::unique_ptr<cluster::Harness> h_;
  std::map<int, Node> nodes_;
};

TEST_F(HostAuthCluster, TrustedNodeGetsASignedSessionOthersAndCarriedCredentialsAreRefused) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto ok = run(2, {"tavsession", "-H", h_->hostname(1), "-w", "2"});
  ASSERT_TRUE(ok.ok()) << "a client on trusted node 2 gets a session\n" << ok.output;
  for (const char* want : {"method host", "signing on", "transport tcp"})
    EXPECT_NE(ok.output.find(want), std::string::npos) << ok.output;

  // While a node 2 client holds its session, node 1 lists it with node 2's address.
  cluster::Proc holder = h_->spawn(2, {.argv = {cluster::Harness::program("tavsession"), "-H", h_->hostname(1), "-w", "5"},
                                       .env = client_env(2), .name = "holder"});
  bool listed = cluster::Harness::wait_until(
      [&] { return run(1, {"opctl", "status", "kztav", "-l"}).output.find(h_->address(2)) != std::string::npos; }, 10s);
  EXPECT_TRUE(listed) << run(1, {"opctl", "status", "kztav", "-l"}).output;
  h_->wait(holder, 10s);

  auto untrusted = run(3, {"tavsession", "-H", h_->hostname(1)});
  EXPECT_EQ(untrusted.exit_code(), 39) << "node 1 does not trust node 3\n" << untrusted.output;
  EXPECT_NE(untrusted.output.find("0x70002"), std::string::npos) << untrusted.output;

  // Credentials node 2 made for root on node 1, carried to node 3 and presented from there.
  std::string creds = (h_->node_dir(2) / "carried").string();
  auto acq = run(2, {"hbacred", "acquire", "root", h_->hostname(1), creds});
  ASSERT_TRUE(acq.ok()) << acq.output;
  std::string bytes = castest::read_bytes(creds);
  tavdtest::Bytes token = {0x82, 1, 0, 0, 0, 2};
  token.insert(token.end(), bytes.begin(), bytes.end());
  int fd = h_->open_socket(3, AF_INET, SOCK_STREAM);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kTavPort);
  inet_pton(AF_INET, h_->address(1).c_str(), &a.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  tavdtest::RawClient c(fd);
  ASSERT_TRUE(c.setup(3));
  auto ans = c.ask(tavp::encode_authenticate(c.next_id(), token, kHostOrder));
  ASSERT_TRUE(ans);
  EXPECT_EQ(ans->error, tavp::kErrNotAuthenticated)
      << "credentials of node 2 presented from node 3's address must not pass";
  EXPECT_TRUE(c.closed_within(5s));
}

// Root on trusted node 2, over TCP to node 1 under the installed ACLs: while
// node 1's domain node table does not name node 2 it is "any_root" there and
// may not list a class outside ZEQ.PeerDomain; once node 2 is a node of node
// 1's peer domain it is that domain's root ("none:root") and may.
TEST_F(HostAuthCluster, RootOfAnotherNodeOfThePeerDomainIsRootThereOverTcp) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::ofstream(nodes_[1].tav / "var/cfg/kztav.acls")
      << "DEFAULT\n    root@LOCALHOST * rw\n    LOCALHOST * r\n    none:root * rw\n\nZEQ.PeerDomain\n"
         "    none:root * rw\n    none:any_root C rw\n";
  ASSERT_TRUE(run(1, {"opctl", "refresh", "kztav"}).ok());
  auto list = [&] {
    std::vector<std::string> argv = {"reslist-api", "-s", "ZEQ.TestRsrc::::Name"};
    argv[0] = cluster::Harness::program(argv[0]);
    auto env = client_env(2);
    env.push_back({"KZ_CONTACT", h_->hostname(1)});
    return h_->exec(2, {.argv = argv, .env = env}, 30s);
  };
  auto before = list();
  EXPECT_NE(before.output.find("2610-418"), std::string::npos)
      << "root of a trusted host outside node 1's domain has only any_root's rights\n" << before.output;
  // Node 1's peer domain takes node 2 (the node table the domain manager writes).
  std::ofstream(nodes_[1].tav / "var/cfg/kz_prm.nodes") << "1 " << h_->address(1) << " 12347\n2 " << h_->address(2)
                                                         << " 12347\n";
  auto after = list();
  EXPECT_EQ(after.output.find("2610-418"), std::string::npos)
      << "root of another node of node 1's domain is root there\n" << after.output;
}

TEST_F(HostAuthCluster, ATrustedHostOutsideTheDomainsIsServedWhileEightAddressesKeepTheSetUpPlacesFull) {
  if (IsSkipped() || HasFatalFailure()) return;
  constexpr int kAddresses = 8, kPerAddress = 40, kFloodSeconds = 30;
  std::string a3 = h_->address(3);
  std::vector<std::string> sources = {a3};
  std::string prefix = a3.substr(0, a3.rfind('.') + 1);
  for (int i = 1; i < kAddresses; ++i) {
    sources.push_back(prefix + std::to_string(200 + i));
    auto add = h_->exec(3, {.argv = {"ip", "addr", "add", sources.back() + "/24", "dev", "eth0"}}, 10s);
    ASSERT_TRUE(add.ok()) << add.output;
  }
  // Every connection node 3 loses is opened again at once.
  std::vector<std::string> argv = {cluster::Harness::program("tav_silent_connector"), h_->address(1),
                                   std::to_string(kTavPort), std::to_string(kPerAddress),
                                   std::to_string(kFloodSeconds), "1"};
  argv.insert(argv.end(), sources.begin(), sources.end());
  cluster::Proc flood = h_->spawn(3, {.argv = argv, .name = "silent"});
  std::this_thread::sleep_for(3s);  // the flood has filled the places

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFloodSeconds - 8);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    auto t0 = std::chrono::steady_clock::now();
    auto got = run(2, {"tavsession", "-H", h_->hostname(1)});
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_TRUE(got.ok()) << "trusted node 2 gets no session while node 3 holds the set-up places (round " << rounds
                          << ")\n" << got.output;
    EXPECT_LT(took.count(), 2000) << "node 2 waited " << took.count() << " ms for its session (round " << rounds << ")";
    ++rounds;
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_GE(rounds, 10);

  ASSERT_TRUE(h_->wait(flood, std::chrono::seconds(kFloodSeconds + 30)).has_value()) << "the flood did not end";
  std::ifstream in(h_->log_path(flood));
  std::string report((std::istreambuf_iterator<char>(in)), {});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("most-held (\\d+)"))) << report;
  // (What node 3 counts as held includes what waits in node 1's listen queue.)
  EXPECT_GE(std::stol(m[1]), 24) << "the flood kept the places full\n" << report;
  std::string log = default_log(1);
  EXPECT_NE(log.find("takes its place"), std::string::npos) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

}  // namespace
