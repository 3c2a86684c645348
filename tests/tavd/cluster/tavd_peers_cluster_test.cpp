// The monitoring daemons of a peer domain across hosts: three nodes on one
// network run pulsard, ipnetmon and peergrpd (the group cluster of the group
// daemon's tests) and, under the same controller, tavd in the peer domain
// "tdom" with the domain tables a test writes and a domain key the three share.
// A client on node 1 sends commands for nodes 2 and 3 in the peer-domain scope;
// the daemons there answer (they have no resource manager: the answer is their
// "not available" error, or the access denial for an identity they do not
// take), and the answers come back once each, the last one final. A node cut
// off mid-command is answered for with the unreachable-node error; a class
// definition only node 2 has is fetched by node 1; a datagram to the peer port
// from an address of the domain but without the key acts as no one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "cluster/harness.h"
#include "src/tavd/dcfg/table_file.h"
#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/tavd/support/cmd_client.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tavdtest::Bytes;
using tavdtest::CmdRecord;
using tavdtest::word_at;

constexpr int kTavPrmPort = 12399;
constexpr const char* kClusterId = "C7";
constexpr const char* kDomain = "tdom";
constexpr std::uint32_t kSrScope = 2;
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string node_name(int n) { return "pn" + std::to_string(n); }
std::uint64_t node_id(int n) { return 0x7A00000000000000ull + static_cast<std::uint64_t>(n); }

std::string PeersCluster_hex32(std::uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// An enumeration of the resources a select string names (the nodes it names
// are where it runs).
Bytes enumerate(std::uint32_t id, const char* cls, const std::string& select) {
  CmdRecord c(0x00000009, id, 40);
  c.text(tavp::kOffCmdClassOff, cls);
  c.text(tavp::kOffCmdSelectOff, select.empty() ? nullptr : select.c_str());
  return c.finish();
}

class PeersCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    gc_ = std::make_unique<group_test::GroupCluster>(group_test::GroupOptions{.nodes = 3});
    ASSERT_TRUE(gc_->FormDomain()) << gc_->LastAnswer();
    for (int n = 1; n <= 3; ++n) prepare(n);
    if (before_start) before_start();
    for (int n = 1; n <= 3; ++n) start_tavd(n);
    for (int n = 1; n <= 3; ++n)
      ASSERT_TRUE(wait_members(n, 2, 60s)) << "tavd on node " << n << " does not see the other two\n" << logs(n);
  }
  void TearDown() override {
    if (!gc_) return;
    for (int n = 1; n <= 3; ++n) opctl(n, {"stop", "kztav", "-c"});
    if (HasFailure())
      for (int n = 1; n <= 3; ++n) std::cerr << "---- node " << n << "\n" << logs(n);
  }

  cluster::Harness& h() { return gc_->harness(); }
  fs::path tav(int n) { return h().node_dir(n) / "tav"; }
  fs::path cfg(int n) { return tav(n) / "var/cfg"; }

  void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, perms);
  }

  void prepare(int n) {
    for (const char* d : {"var/IW/lck", "var/IW/soc", "var/IW/log", "var/IW/run", "var/cfg", "tmp"})
      fs::create_directories(tav(n) / d);
    ASSERT_TRUE(tavdtest::install_test_classes((tav(n) / "norq").string())) << "the test classes are not built";
    write(cfg(n) / "current_cluster", std::string(kClusterId) + "\n");
    write(cfg(n) / "clusters", std::string(kClusterId) + " " + kDomain + "\n");
    write(cfg(n) / "node_identity", "node_id 0x" + hex(node_id(n)) + "\nnode_number " + std::to_string(n) + "\n");
    // Every authenticated identity may do everything: what a daemon takes from
    // its peers is the identity, not a permission.
    write(cfg(n) / "kztav.acls", "DEFAULT\n   * * rwax\n");
    fs::create_directories(tav(n) / "rm");
    std::string nodes;
    for (int k = 1; k <= 3; ++k) nodes += std::to_string(k) + " " + h().address(k) + " " + std::to_string(kTavPrmPort) + "\n";
    write(tav(n) / "prm.nodes", nodes);
    write(tav(n) / "prm.key", "# the peer domain's key\n" + kKey + "\n");
    dcfg_file_image img;
    img.type = 4;
    img.seqno = 1;
    for (int k = 1; k <= 3; ++k) {
      dcfg_node_rec r;
      r.node_id = node_id(k);
      r.node_number = static_cast<std::uint16_t>(k);
      r.names = {node_name(k)};
      img.nodes.push_back(r);
    }
    std::vector<std::uint8_t> table = dcfg_build_table(img);
    fs::path tp = tav(n) / "var" / kClusterId / "cfg" / "kztav.srcntbl";
    fs::create_directories(tp.parent_path());
    std::ofstream(tp, std::ios::binary).write(reinterpret_cast<const char*>(table.data()),
                                              static_cast<std::streamsize>(table.size()));
  }

  static std::string hex(std::uint64_t v) {
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
  }

  std::vector<std::pair<std::string, std::string>> controller_env(int n) {
    return {{"OPCTL_STATE_DIR", (h().dir(n, cluster::Dir::Run) / "opctl").string()},
            {"OPCTL_SOCKET_DIR", (h().dir(n, cluster::Dir::Socket) / "opctl").string()},
            {"KZ_TAV_VAR_DIR", (tav(n) / "var").string()}};
  }
  cluster::ExecResult opctl(int n, std::vector<std::string> words) {
    words.insert(words.begin(), cluster::Harness::program("opctl"));
    return h().exec(n, {.argv = words, .env = controller_env(n)}, 20s);
  }

  void start_tavd(int n) {
    std::string env = "KZ_TAV_VAR_DIR=" + (tav(n) / "var").string() + " KZ_CFG_DIR=" + cfg(n).string() +
                      " KZ_TAV_TMP_DIR=" + (tav(n) / "tmp").string() + " KZ_FFDC_ERRLOG=" + (tav(n) / "errlog").string() +
                      " KZ_FFDC_SYSLOG=0 KZ_TAV_INSTALL_DIR=" + (tav(n) / "norq").string() +
                      " KZ_PRM_NODES=" + (tav(n) / "prm.nodes").string() + " KZ_PRM_KEY_FILE=" +
                      (tav(n) / "prm.key").string() + " KZ_PRM_LOCAL_NODE=" + std::to_string(n) +
                      " KZ_PRM_TRACE_FILE=" + (tav(n) / "prm.trace").string() +
                      " COHORTD_SUPP_SOCK=" + (h().dir(n, cluster::Dir::Socket) / "peergrp").string() +
                      " TAV_TEST_RM_DIR=" + (tav(n) / "rm").string();
    opctl(n, {"remove", "kztav"});
    auto def = opctl(n, {"define", "kztav", "-p", cluster::Harness::program("tavd"), "-a", "-d all=1", "-e", env});
    ASSERT_TRUE(def.ok()) << def.output;
    auto st = opctl(n, {"start", "kztav"});
    ASSERT_TRUE(st.ok()) << st.output;
    ASSERT_TRUE(cluster::Harness::wait_until([&] { return fs::exists(socket(n)); }, 20s))
        << "tavd on node " << n << " made no client socket\n" << logs(n);
  }

  std::string socket(int n) { return (tav(n) / "var/IW/soc/mc/clsrv").string(); }
  std::string status(int n) { return opctl(n, {"status", "kztav", "-l"}).output; }

  // The long status says the daemon joined and shows `up` other nodes up.
  bool wait_members(int n, int up, std::chrono::milliseconds limit) {
    return cluster::Harness::wait_until(
        [&] {
          std::string s = status(n);
          int seen = 0;
          for (std::size_t at = s.find("  up\n"); at != std::string::npos; at = s.find("  up\n", at + 1)) ++seen;
          return s.find("Daemon is a member of the peer domain") != std::string::npos && seen == up;
        },
        limit);
  }

  static std::string read(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string logs(int n) {
    return "--- default log\n" + read(tav(n) / "var/IW/log/mc/default") + "--- error log\n" + read(tav(n) / "errlog") +
           "--- messaging trace\n" + read(tav(n) / "prm.trace") + "--- controller\n" +
           read(h().dir(n, cluster::Dir::Run) / "opctl" / "log" / "opctlmd.log") + "--- trace (peer lines)\n" +
           peer_trace(n) + "--- status\n" + status(n);
  }

  // The trace lines of the peer parts (category pci, rcv, gsi, routing).
  std::string peer_trace(int n) {
    std::string out, all = read(tav(n) / "var/IW/log/mc/trace");
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t nl = all.find('\n', at);
      std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? all.size() : nl + 1;
      if (line.find("pci:") != std::string::npos || line.find("rcv:") != std::string::npos ||
          line.find("gsi:") != std::string::npos || line.find("routg:") != std::string::npos)
        out += line + "\n";
    }
    return out.size() > 20000 ? out.substr(out.size() - 20000) : out;
  }

  std::function<void()> before_start;
  std::unique_ptr<group_test::GroupCluster> gc_;
};

std::string describe(const std::vector<Bytes>& records) {
  std::string out;
  for (const Bytes& r : records)
    out += "  error 0x" + PeersCluster_hex32(tavdtest::rsp_error(r)) + (tavdtest::rsp_final(r) ? " final " : " ") +
           tavdtest::rsp_message(r) + "\n";
  return out;
}

// The answers of one command, by node name in their message.
std::map<std::string, std::string> by_node(const std::vector<Bytes>& records) {
  std::map<std::string, std::string> out;
  for (const Bytes& r : records) {
    std::string m = tavdtest::rsp_message(r);
    for (int n = 1; n <= 3; ++n)
      if (m.find(node_name(n)) != std::string::npos) out[node_name(n)] = m;
    if (m.find("pn") == std::string::npos) out["?"] = m;
  }
  return out;
}

// How often the node's daemon started the test classes' manager (its program is
// not installed on these nodes: each start fails, and the commands for it are
// answered so).
int manager_starts(const std::string& status) {
  std::size_t at = status.find("TestRM ");
  if (at == std::string::npos) return -1;
  at = status.find("starts ", at);
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 7);
}

// Every answer of a command: the last one final and no other, and each an
// answer of the manager's failure (its start or its enumeration).
void expect_answered_once(const std::vector<Bytes>& r) {
  ASSERT_FALSE(r.empty());
  int finals = 0;
  for (const Bytes& x : r) {
    finals += tavdtest::rsp_final(x) ? 1 : 0;
    std::uint32_t e = tavdtest::rsp_error(x);
    EXPECT_TRUE(e == 0x4000A || e == 0x4000D || e == 0x40009) << describe(r);
  }
  EXPECT_EQ(finals, 1) << describe(r);
  EXPECT_TRUE(tavdtest::rsp_final(r.back())) << describe(r);
}

TEST_F(PeersCluster, CommandsForOtherNodesAreAnsweredThereOnceEachTheLastOneFinal) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok()) << "a peer-domain session on node 1";
  // One node: node 2's daemon does the work (it tries its manager), node 1's does not.
  Bytes one = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn2'");
  auto a = c.run({one}, false, 60s);
  ASSERT_TRUE(a) << "no answer from node 2\n" << logs(1) << logs(2);
  expect_answered_once(a->by_id.at(word_at(one, tavp::kOffCmdId)));
  EXPECT_GE(manager_starts(status(2)), 1) << status(2);
  EXPECT_EQ(manager_starts(status(1)), 0) << status(1);
  EXPECT_EQ(manager_starts(status(3)), 0) << status(3);
  // Node 2's daemon has a peer connection for node 1 now.
  EXPECT_NE(status(2).find("    1    domain 0  state"), std::string::npos) << status(2);

  // Two nodes: the answers of both, only the very last final.
  Bytes two = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn2' || NodeNameList == 'pn3'");
  a = c.run({two}, false, 60s);
  ASSERT_TRUE(a) << "no answers from nodes 2 and 3\n" << logs(1);
  const std::vector<Bytes>& r2 = a->by_id.at(word_at(two, tavp::kOffCmdId));
  expect_answered_once(r2);
  EXPECT_GE(r2.size(), 2u) << describe(r2);
  EXPECT_GE(manager_starts(status(3)), 1) << status(3);
  EXPECT_EQ(manager_starts(status(1)), 0) << status(1);

  // A command larger than a fragment: a select string of 5000 bytes.
  std::string big = "(NodeNameList == 'pn2' || NodeNameList == 'pn3') && Name != '" + std::string(5000, 'x') + "'";
  Bytes large = enumerate(c.id(), "ZEQ.TestRsrc", big);
  a = c.run({large}, false, 60s);
  ASSERT_TRUE(a) << "no answers to the large command\n" << logs(1) << logs(2);
  expect_answered_once(a->by_id.at(word_at(large, tavp::kOffCmdId)));
}

TEST_F(PeersCluster, ANodeCutOffMidCommandIsAnsweredForAndComesBack) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  gc_->topology().cut(3);
  Bytes cmd = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn2' || NodeNameList == 'pn3'");
  auto a = c.run({cmd}, false, 120s);
  ASSERT_TRUE(a) << "the command for nodes 2 and 3 was not answered in full\n" << logs(1);
  const std::vector<Bytes>& r = a->by_id.at(word_at(cmd, tavp::kOffCmdId));
  ASSERT_GE(r.size(), 2u) << describe(r);
  std::map<std::string, std::string> m = by_node(r);
  EXPECT_NE(m["pn3"].find("2610-425"), std::string::npos) << "node 3: " << m["pn3"];
  EXPECT_TRUE(tavdtest::rsp_final(r.back()));
  bool node2_answered = false;
  for (const Bytes& x : r) node2_answered = node2_answered || tavdtest::rsp_error(x) != 0x40007u;
  EXPECT_TRUE(node2_answered) << "node 2's own answer\n" << describe(r);
  EXPECT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);

  // Node 3 comes back (its daemons again, after its group daemon was gone).
  gc_->FailNode(3);
  gc_->RestoreNode(3, 2);
  ASSERT_TRUE(gc_->WaitState(3, "kCertain", 1, 90s)) << gc_->LastAnswer();
  opctl(3, {"stop", "kztav", "-c"});
  std::this_thread::sleep_for(1s);
  start_tavd(3);
  ASSERT_TRUE(wait_members(1, 2, 90s)) << "the peer group does not show node 3 again\n" << status(1);
  Bytes again = enumerate(c.id(), "ZEQ.TestRsrc", "NodeNameList == 'pn3'");
  a = c.run({again}, false, 60s);
  ASSERT_TRUE(a) << logs(1) << logs(3);
  expect_answered_once(a->by_id.at(word_at(again, tavp::kOffCmdId)));
}

// Every node runs the scripted test manager for ZEQ.TestScript with two
// resources of its own.
class PeersClusterWithManager : public PeersCluster {
 protected:
  void SetUp() override {
    before_start = [this] {
      fs::path classes = tavdtest::bin("") + "/../tests/tavd/rmtest/rmdefs";
      for (int n = 1; n <= 3; ++n) {
        for (const char* f : {"ZEQ.TestScript.cdef", "ScriptRM.mdef"})
          fs::copy_file(classes / f, tav(n) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
        std::ofstream(tav(n) / "norq/cfg/kz_class_ids", std::ios::app) << read(classes / "kz_class_ids");
        std::ofstream(tav(n) / "rm" / "script") << "resource r" << n << "a 10\nresource r" << n << "b 20\n";
      }
    };
    PeersCluster::SetUp();
  }
};

// Handles in an enumeration's answers (count at 80, handles from 84).
std::size_t handles_in(const std::vector<Bytes>& records) {
  std::size_t n = 0;
  for (const Bytes& r : records)
    if (tavdtest::rsp_error(r) == 0 && r.size() >= 84) n += word_at(r, 80);
  return n;
}

TEST_F(PeersClusterWithManager, AnEnumerationOfAllNodesGetsEveryNodesResourcesFromItsManager) {
  if (IsSkipped() || HasFatalFailure()) return;
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  CmdRecord e(0x00000009, c.id(), 40);
  e.text(tavp::kOffCmdClassOff, "ZEQ.TestScript");
  e.text(tavp::kOffCmdSelectOff, nullptr);
  Bytes all = e.finish();
  auto a = c.run({all}, false, 60s);
  ASSERT_TRUE(a) << "the enumeration of every node was not answered in full\n" << logs(1) << logs(2);
  const std::vector<Bytes>& r = a->by_id.at(word_at(all, tavp::kOffCmdId));
  EXPECT_EQ(handles_in(r), 6u) << describe(r) << logs(2);
  int finals = 0;
  for (const Bytes& x : r) finals += tavdtest::rsp_final(x) ? 1 : 0;
  EXPECT_EQ(finals, 1);
  EXPECT_TRUE(tavdtest::rsp_final(r.back()));
}

class PeersClusterOneClass : public PeersCluster {
 protected:
  void SetUp() override {
    // ZEQ.TestPlain is defined on node 2 only (every node's class-id file lists it).
    before_start = [this] {
      fs::remove(tav(1) / "norq/cfg/rmdefs/ZEQ.TestPlain.cdef");
      fs::remove(tav(3) / "norq/cfg/rmdefs/ZEQ.TestPlain.cdef");
    };
    PeersCluster::SetUp();
  }
};

TEST_F(PeersClusterOneClass, AClassDefinedOnOneNodeIsFetchedByTheOthers) {
  if (IsSkipped() || HasFatalFailure()) return;
  fs::path fetched = tav(1) / "var/IW/cfg/rmdefs.rem/ZEQ.TestPlain.cdef";
  ASSERT_TRUE(cluster::Harness::wait_until([&] { return fs::exists(fetched); }, 30s))
      << "node 1 did not fetch ZEQ.TestPlain from node 2\n" << logs(1) << logs(2);
  EXPECT_EQ(read(fetched), read(tav(2) / "norq/cfg/rmdefs/ZEQ.TestPlain.cdef"));
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] { return fs::exists(tav(3) / "var/IW/cfg/rmdefs.rem/ZEQ.TestPlain.cdef"); }, 30s));
  // A client of node 1 now finds the class: a definition query of it is answered
  // for the class (not with 2610-301, class not defined; its descriptions'
  // catalog is not installed on node 1, which the answer may say).
  tavdtest::CmdClient c(socket(1), tavdtest::c_locale(), kSrScope);
  ASSERT_TRUE(c.ok());
  Bytes qdef = tavdtest::qdef_cmd(tavp::MC_PMSG_CMD_QDEF_CLASS, c.id(), "ZEQ.TestPlain");
  auto a = c.run({qdef}, false, 20s);
  ASSERT_TRUE(a);
  const Bytes& r = a->first(word_at(qdef, tavp::kOffCmdId));
  EXPECT_NE(tavdtest::rsp_error(r), 0x30002u) << tavdtest::rsp_message(r);
  EXPECT_TRUE(tavdtest::rsp_error(r) == 0 || tavdtest::rsp_error(r) == 0x4000Fu) << tavdtest::rsp_message(r);
}

TEST_F(PeersCluster, ADatagramWithoutTheKeyActsAsNoOne) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Node 2's daemon stops; from node 2's address and the daemons' port a host
  // sends a command message without the key: node 1's library refuses it.
  opctl(2, {"stop", "kztav", "-c"});
  std::this_thread::sleep_for(3s);
  auto r = h().exec(2, {.argv = {cluster::Harness::program("tav_peer_spoof"), h().address(2),
                                 std::to_string(kTavPrmPort), h().address(1), std::to_string(kTavPrmPort)}},
                    10s);
  ASSERT_TRUE(r.ok()) << r.output;
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] { std::string t = read(tav(1) / "prm.trace");
        return t.find("from node 2 (" + h().address(2) + ":" + std::to_string(kTavPrmPort) + ") dropped") != std::string::npos ||
               t.find("refused") != std::string::npos; }, 10s))
      << read(tav(1) / "prm.trace");
  // Node 1's daemon made no peer connection for it and goes on.
  std::string s1 = status(1);
  EXPECT_EQ(s1.find("    2    domain 0"), std::string::npos) << s1;
  EXPECT_NE(s1.find("Daemon is a member of the peer domain"), std::string::npos) << s1;
}

}  // namespace
