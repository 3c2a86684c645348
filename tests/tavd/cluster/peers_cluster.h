// The monitoring daemons of a peer domain across hosts, for the cluster tests
// of the daemon and of the resource commands: three nodes on one network run
// pulsard, ipnetmon and peergrpd (the group cluster of the group daemon's
// tests) and, under the same controller, tavd in the peer domain "tdom" with
// the domain tables a test writes and a domain key the three share.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster/harness.h"
#include "src/tavd/dcfg/table_file.h"
#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/tavd/support/tavd_node.h"

namespace peerstest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr int kTavPrmPort = 12399;
inline constexpr const char* kClusterId = "C7";
inline constexpr const char* kDomain = "tdom";
inline constexpr std::uint32_t kSrScope = 2;
inline const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

inline std::string node_name(int n) { return "pn" + std::to_string(n); }
inline std::uint64_t node_id(int n) { return 0x7A00000000000000ull + static_cast<std::uint64_t>(n); }

inline std::string PeersCluster_hex32(std::uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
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
    if (auto it = extra_env.find(n); it != extra_env.end()) env += " " + it->second;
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
  // More settings of a node's daemon ("NAME=value NAME=value").
  std::map<int, std::string> extra_env;
  std::unique_ptr<group_test::GroupCluster> gc_;
};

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

  // One line to node n's scripted manager's control socket and its reply
  // ("" when the manager does not run).
  std::string control(int n, const std::string& line) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (tav(n) / "rm" / "ctl").c_str());
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string l = line + "\n";
      (void)!::write(fd, l.data(), l.size());
      char buf[512];
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) reply.assign(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }
  std::string manager_log(int n) { return read(tav(n) / "rm" / "log"); }
};

}  // namespace peerstest
