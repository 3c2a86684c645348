// The monitoring daemons of a peer domain across hosts, for the cluster tests
// of the daemon and of the resource commands: three nodes on one network run
// pulsard, ipnetmon and peergrpd (the group cluster of the group daemon's
// tests) and, under the same controller, tavd in the peer domain "tdom" with
// the domain tables a test writes and a domain key the three share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster/harness.h"
#include "proto/dcfg/table_file.h"
#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/tavd/cluster/tav_nodes.h"
#include "tests/tavd/support/tavd_node.h"

namespace peerstest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tavcluster::hex32;

// The "tav" service's port: each host is its own network namespace, and a
// daemon that finds the service defined (an installed node) takes that port.
inline constexpr int kTavPrmPort = 657;
inline constexpr const char* kClusterId = "C7";
inline constexpr const char* kDomain = "tdom";
inline constexpr std::uint32_t kSrScope = 2;
inline const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

inline std::string node_name(int n) { return "pn" + std::to_string(n); }
inline std::uint64_t node_id(int n) { return 0x7A00000000000000ull + static_cast<std::uint64_t>(n); }

// The peer-domain table of `nodes` (each numbered as its node), named by `name`.
inline dcfg_file_image domain_table(std::uint32_t seqno, const std::vector<int>& nodes,
                                    const std::function<std::string(int)>& name = node_name) {
  dcfg_file_image img;
  img.type = 4;
  img.seqno = seqno;
  for (int k : nodes) img.nodes.push_back(tavcluster::table_node(node_id(k), k, name(k)));
  return img;
}

class PeersCluster : public tavcluster::TavNodes {
 protected:
  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    gc_ = std::make_unique<group_test::GroupCluster>(group_test::GroupOptions{.nodes = 3, .extra_env = group_env});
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

  cluster::Harness& h() override { return gc_->harness(); }

  void prepare(int n) {
    prepare_node(n);
    write(cfg(n) / "current_cluster", std::string(kClusterId) + "\n");
    write(cfg(n) / "clusters", std::string(kClusterId) + " " + kDomain + "\n");
    write(cfg(n) / "node_identity", "node_id 0x" + hex(node_id(n)) + "\nnode_number " + std::to_string(n) + "\n");
    std::string nodes;
    for (int k = 1; k <= 3; ++k) nodes += std::to_string(k) + " " + h().address(k) + " " + std::to_string(kTavPrmPort) + "\n";
    write(tables_in_cfg ? cfg(n) / "kz_prm.nodes" : tav(n) / "prm.nodes", nodes);
    write(tables_in_cfg ? cfg(n) / "kz_prm.key" : tav(n) / "prm.key", "# the peer domain's key\n" + kKey + "\n");
    write_table(table_path(n, ""), domain_table(1, {1, 2, 3}));
  }
  // Node n's peer-domain table, or a new one offered with `suffix`.
  fs::path table_path(int n, const std::string& suffix) {
    return tav(n) / "var" / kClusterId / "cfg" / (suffix.empty() ? "kztav.srcntbl" : "kztav.srcntbl." + suffix);
  }

  std::vector<std::pair<std::string, std::string>> controller_env(int n) override {
    return {{"OPCTL_STATE_DIR", (h().dir(n, cluster::Dir::Run) / "opctl").string()},
            {"OPCTL_SOCKET_DIR", (h().dir(n, cluster::Dir::Socket) / "opctl").string()},
            {"KZ_TAV_VAR_DIR", (tav(n) / "var").string()}};
  }
  fs::path controller_log(int n) override { return h().dir(n, cluster::Dir::Run) / "opctl" / "log" / "opctlmd.log"; }

  void start_tavd(int n) { define_and_start(n, h().dir(n, cluster::Dir::Socket) / "peergrp"); }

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

  // Node n, cut off, comes back: its group daemon again (a new incarnation,
  // after the old one was gone), then a fresh monitoring daemon, until node 1
  // counts it again.
  void bring_back(int n) {
    gc_->FailNode(n);
    gc_->RestoreNode(n, 2);
    ASSERT_TRUE(gc_->WaitState(n, "kCertain", 1, 90s)) << gc_->LastAnswer();
    opctl(n, {"stop", "kztav", "-c"});
    std::this_thread::sleep_for(1s);
    start_tavd(n);
    ASSERT_TRUE(wait_members(1, 2, 90s)) << "the peer group does not show node " << n << " again\n" << status(1);
  }

  std::unique_ptr<group_test::GroupCluster> gc_;
  // More settings of the group daemons (set before SetUp).
  std::vector<std::pair<std::string, std::string>> group_env;
};

// Every node runs the scripted test manager for ZEQ.TestScript with two
// resources of its own.
class PeersClusterWithManager : public PeersCluster {
 protected:
  void SetUp() override {
    before_start = [this] {
      for (int n = 1; n <= 3; ++n) install_script_manager(n, script_classes);
    };
    PeersCluster::SetUp();
  }

  // The folder of the build's rmtest classes the managers' class comes from.
  std::string script_classes = "rmdefs";
};

}  // namespace peerstest
