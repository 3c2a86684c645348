// A management domain across hosts, for the cluster tests of the monitoring
// daemon: node 1 is the management server ("ms1", its managed-node table names
// nodes 2 to 5 as "mn2" to "mn5"), and nodes 2 to 5 are managed by it (their
// control-point table names node 1). Nodes 2 and 3 form the peer domain "pdA",
// node 4 the peer domain "pdB" (their peer-domain tables; no group daemon runs,
// so the daemons tell their server about the domains without joining their
// groups), node 5 is in none. Every daemon runs under its own controller with
// the domain key the five share; the managed nodes run the scripted test
// manager for ZEQ.TestScript with two resources of their own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster/harness.h"
#include "src/tavd/dcfg/table_file.h"
#include "tests/tavd/support/tavd_node.h"

namespace mgmttest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr int kNodes = 5;
inline constexpr int kTavPrmPort = 12411;
inline constexpr std::uint32_t kDmScope = 4;
inline const std::string kKey = "8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677";

inline std::string node_name(int n) { return n == 1 ? "ms1" : "mn" + std::to_string(n); }
inline std::uint64_t node_id(int n) { return 0x6D00000000000000ull + static_cast<std::uint64_t>(n); }
// The peer domain of a managed node ("" none) and its members.
inline std::string peer_domain(int n) { return n == 2 || n == 3 ? "pdA" : n == 4 ? "pdB" : ""; }
inline std::vector<int> members(const std::string& pd) {
  return pd == "pdA" ? std::vector<int>{2, 3} : pd == "pdB" ? std::vector<int>{4} : std::vector<int>{};
}

class MgmtCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    h_ = std::make_unique<cluster::Harness>(cluster::Options{.nodes = kNodes});
    for (int n = 1; n <= kNodes; ++n) prepare(n);
    if (before_start) before_start();
    for (int n = 1; n <= kNodes; ++n) start_tavd(n);
  }
  void TearDown() override {
    if (!h_) return;
    if (HasFailure())
      for (int n = 1; n <= kNodes; ++n) std::cerr << "---- node " << n << "\n" << logs(n);
    for (int n = 1; n <= kNodes; ++n) {
      opctl(n, {"stop", "kztav", "-c"});
      opctl(n, {"master", "stop"});
    }
  }

  cluster::Harness& h() { return *h_; }
  fs::path tav(int n) { return h().node_dir(n) / "tav"; }
  fs::path cfg(int n) { return tav(n) / "var/cfg"; }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  }
  static void write_table(const fs::path& p, const dcfg_file_image& img) {
    std::vector<std::uint8_t> t = dcfg_build_table(img);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(t.data()), static_cast<std::streamsize>(t.size()));
  }
  std::uint32_t ip(int n) { return ::inet_addr(h().address(n).c_str()); }

  static std::string hex(std::uint64_t v) {
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
  }

  void prepare(int n) {
    for (const char* d : {"var/IW/lck", "var/IW/soc", "var/IW/log", "var/IW/run", "var/cfg", "tmp", "rm", "opctl/state",
                          "opctl/soc"})
      fs::create_directories(tav(n) / d);
    ASSERT_TRUE(tavdtest::install_test_classes((tav(n) / "norq").string())) << "the test classes are not built";
    fs::path classes = tavdtest::bin("") + "/../tests/tavd/rmtest/rmdefs";
    for (const char* f : {"ZEQ.TestScript.cdef", "ScriptRM.mdef"})
      fs::copy_file(classes / f, tav(n) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
    std::ofstream(tav(n) / "norq/cfg/kz_class_ids", std::ios::app) << read(classes / "kz_class_ids");
    std::ofstream(tav(n) / "rm" / "script") << "resource r" << n << "a 10\nresource r" << n << "b 20\n";
    // Every authenticated identity may do everything: what a daemon takes from
    // its server is the identity, not a permission.
    write(cfg(n) / "kztav.acls", "DEFAULT\n   * * rwax\n");
    int number = 1;
    std::string pd = peer_domain(n);
    if (!pd.empty()) {
      std::vector<int> m = members(pd);
      for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i] == n) number = static_cast<int>(i) + 1;
      std::string id = pd == "pdA" ? "CA" : "CB";
      write(cfg(n) / "current_cluster", id + "\n");
      write(cfg(n) / "clusters", id + " " + pd + "\n");
      dcfg_file_image img;
      img.type = 4;
      img.seqno = 1;
      for (std::size_t i = 0; i < m.size(); ++i) {
        dcfg_node_rec r;
        r.node_id = node_id(m[i]);
        r.node_number = static_cast<std::uint16_t>(i + 1);
        r.names = {node_name(m[i])};
        img.nodes.push_back(r);
      }
      write_table(tav(n) / "var" / id / "cfg" / "kztav.srcntbl", img);
    }
    write(cfg(n) / "node_identity", "node_id 0x" + hex(node_id(n)) + "\nnode_number " + std::to_string(number) + "\n");
    write(tav(n) / "prm.nodes", std::to_string(n) + " " + h().address(n) + " " + std::to_string(kTavPrmPort) + "\n");
    write(tav(n) / "prm.key", "# the management domain's key\n" + kKey + "\n");
    if (n == 1) {
      write(cfg(n) / "kztav.isdd", "");
      write_table(cfg(n) / "kztav.mntbl", managed_table(1, {2, 3, 4, 5}));
    } else {
      dcfg_file_image img;
      img.type = 3;
      img.seqno = 1;
      dcfg_node_rec r;
      r.node_id = node_id(1);
      r.node_number = 1;
      // A control point's entry gives the name this node has there.
      r.names = {node_name(n)};
      r.addresses = {ip(1)};
      r.seqno = 1;
      img.nodes.push_back(r);
      write_table(cfg(n) / "kztav.mcptbl", img);
    }
  }

  // The server's managed-node table of `nodes` (each numbered as its node).
  dcfg_file_image managed_table(std::uint32_t seqno, const std::vector<int>& nodes) {
    dcfg_file_image img;
    img.type = 1;
    img.seqno = seqno;
    for (int k : nodes) {
      dcfg_node_rec r;
      r.node_id = node_id(k);
      r.node_number = static_cast<std::uint16_t>(k);
      r.names = {node_name(k)};
      r.addresses = {ip(k)};
      r.seqno = 1;
      img.nodes.push_back(r);
    }
    return img;
  }
  // A new managed-node table for the server, announced with the controller's
  // request; the request's output ("" when it was taken).
  std::string replace_managed_table(const std::string& suffix, std::uint32_t seqno, const std::vector<int>& nodes) {
    write_table(cfg(1) / ("kztav.mntbl." + suffix), managed_table(seqno, nodes));
    cluster::ExecResult r = opctl(1, {"request", "kztav", "261", suffix});
    return r.ok() ? "" : "failed: " + r.output;
  }

  std::vector<std::pair<std::string, std::string>> controller_env(int n) {
    return {{"OPCTL_STATE_DIR", (tav(n) / "opctl/state").string()},
            {"OPCTL_SOCKET_DIR", (tav(n) / "opctl/soc").string()},
            {"KZ_TAV_VAR_DIR", (tav(n) / "var").string()}};
  }
  cluster::ExecResult opctl(int n, std::vector<std::string> words) {
    words.insert(words.begin(), cluster::Harness::program("opctl"));
    return h().exec(n, {.argv = words, .env = controller_env(n)}, 20s);
  }

  void start_tavd(int n) {
    ASSERT_TRUE(opctl(n, {"master", "start"}).ok());
    std::string env = "KZ_TAV_VAR_DIR=" + (tav(n) / "var").string() + " KZ_CFG_DIR=" + cfg(n).string() +
                      " KZ_TAV_TMP_DIR=" + (tav(n) / "tmp").string() + " KZ_FFDC_ERRLOG=" + (tav(n) / "errlog").string() +
                      " KZ_FFDC_SYSLOG=0 KZ_TAV_INSTALL_DIR=" + (tav(n) / "norq").string() +
                      " KZ_PRM_NODES=" + (tav(n) / "prm.nodes").string() + " KZ_PRM_KEY_FILE=" +
                      (tav(n) / "prm.key").string() + " KZ_PRM_LOCAL_NODE=" + std::to_string(n) +
                      " KZ_PRM_TRACE_FILE=" + (tav(n) / "prm.trace").string() +
                      " COHORTD_SUPP_SOCK=" + (tav(n) / "no-group-daemon").string() +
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

  // The server has heard from every managed node of both peer domains.
  bool wait_peer_domains(std::chrono::milliseconds limit) {
    return cluster::Harness::wait_until(
        [&] {
          std::string t = read(tav(1) / "var/IW/log/mc/trace");
          for (int n : {2, 3, 4})
            if (t.find("rcv: peer-domain notice of node " + std::to_string(n) + " changed") == std::string::npos)
              return false;
          return true;
        },
        limit, 200ms);
  }

  static std::string read(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string logs(int n) {
    std::string out, all = read(tav(n) / "var/IW/log/mc/trace");
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t nl = all.find('\n', at);
      std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? all.size() : nl + 1;
      if (line.find("pci:") != std::string::npos || line.find("rcv:") != std::string::npos ||
          line.find("routg:") != std::string::npos)
        out += line + "\n";
    }
    if (out.size() > 20000) out = out.substr(out.size() - 20000);
    return "--- default log\n" + read(tav(n) / "var/IW/log/mc/default") + "--- error log\n" + read(tav(n) / "errlog") +
           "--- messaging trace\n" + read(tav(n) / "prm.trace") + "--- trace (peer lines)\n" + out + "--- status\n" +
           status(n);
  }

  std::function<void()> before_start;
  std::map<int, std::string> extra_env;
  std::unique_ptr<cluster::Harness> h_;
};

}  // namespace mgmttest
