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
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cluster/harness.h"
#include "proto/dcfg/table_file.h"
#include "tests/tavd/cluster/tav_nodes.h"

namespace mgmttest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr int kNodes = 5;
// The "tav" service's port: each host is its own network namespace, and a
// daemon that finds the service defined (an installed node) takes that port.
inline constexpr int kTavPrmPort = 657;
inline constexpr std::uint32_t kDmScope = 4;
inline const std::string kKey = "8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677";

inline std::string node_name(int n) { return n == 1 ? "ms1" : "mn" + std::to_string(n); }
inline std::uint64_t node_id(int n) { return 0x6D00000000000000ull + static_cast<std::uint64_t>(n); }
// The peer domain of a managed node ("" none) and its members.
inline std::string peer_domain(int n) { return n == 2 || n == 3 ? "pdA" : n == 4 ? "pdB" : ""; }
inline std::vector<int> members(const std::string& pd) {
  return pd == "pdA" ? std::vector<int>{2, 3} : pd == "pdB" ? std::vector<int>{4} : std::vector<int>{};
}

class MgmtCluster : public tavcluster::TavNodes {
 protected:
  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    h_ = std::make_unique<cluster::Harness>(cluster::Options{.nodes = kNodes});
    for (int n = 1; n <= kNodes; ++n) prepare(n);
    if (before_start) before_start();
    for (int n = 1; n <= kNodes; ++n) start_tavd(n);
    // The nodes are up for each other once their heartbeats were heard (and a
    // managed node's notice of its peer domain reached the server).
    ASSERT_TRUE(wait_trace(1, [](int n) { return "rcv: peer-domain notice of node " + std::to_string(n); }, 30s))
        << "the server does not see its managed nodes\n" << logs(1);
  }

  // How many peer-domain notices of managed node n the server took, and a wait
  // until it took more than `before` (the node is up for it again).
  int notices(int n) {
    std::string t = read(tav(1) / "var/IW/log/mc/trace"), line = "rcv: peer-domain notice of node " + std::to_string(n);
    int count = 0;
    for (std::size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++count;
    return count;
  }
  bool wait_notice_after(int n, int before, std::chrono::milliseconds limit = 30s) {
    return cluster::Harness::wait_until([&] { return notices(n) > before; }, limit, 100ms);
  }

  // Node 1's trace holds line(n) for every managed node n, and each managed
  // node's that it found its server reachable.
  bool wait_trace(int, const std::function<std::string(int)>& line, std::chrono::milliseconds limit) {
    return cluster::Harness::wait_until(
        [&] {
          std::string t = read(tav(1) / "var/IW/log/mc/trace");
          for (int n = 2; n <= kNodes; ++n) {
            // A node of level 8 or less reports no peer domain: it is up when heard.
            std::string want = low_level.count(n) ? "pci: node event 0x405 for node " + std::to_string(n) + " of domain 1"
                                                  : line(n);
            if (t.find(want) == std::string::npos) return false;
            if (read(tav(n) / "var/IW/log/mc/trace").find("pci: node event 0x405 for node 1 of domain 2") ==
                std::string::npos)
              return false;
          }
          return true;
        },
        limit, 100ms);
  }

  cluster::Harness& h() override { return *h_; }
  std::uint32_t ip(int n) { return ::inet_addr(h().address(n).c_str()); }

  void prepare(int n) {
    prepare_node(n, {"opctl/state", "opctl/soc"});
    install_script_manager(n);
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
      for (std::size_t i = 0; i < m.size(); ++i)
        img.nodes.push_back(tavcluster::table_node(node_id(m[i]), static_cast<int>(i) + 1, node_name(m[i])));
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
      // A control point's entry gives the name this node has there, and the
      // name the server's key is stored under.
      dcfg_node_rec r = tavcluster::table_node(node_id(1), 1, node_name(n));
      r.key_token = node_name(1);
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
      dcfg_node_rec r = tavcluster::table_node(node_id(k), k, node_name(k));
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

  std::vector<std::pair<std::string, std::string>> controller_env(int n) override {
    return {{"OPCTL_STATE_DIR", (tav(n) / "opctl/state").string()},
            {"OPCTL_SOCKET_DIR", (tav(n) / "opctl/soc").string()},
            {"KZ_TAV_VAR_DIR", (tav(n) / "var").string()}};
  }

  // Each node has a controller of its own; no group daemon runs.
  void start_tavd(int n) {
    ASSERT_TRUE(opctl(n, {"master", "start"}).ok());
    define_and_start(n, tav(n) / "no-group-daemon");
  }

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

  std::unique_ptr<cluster::Harness> h_;
  // Managed nodes whose daemons report a function level of 8 or less (set
  // before SetUp with their setting in extra_env).
  std::set<int> low_level;
};

}  // namespace mgmttest
