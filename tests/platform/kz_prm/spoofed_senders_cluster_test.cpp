// Guards the group daemons' messaging against forged senders: with the domain
// key in place, a flood of datagrams to the messaging port (12347) that claim
// to come from a member's address as a newer instance of that member (the
// plain form the daemons used to believe, and keyed ones with a made-up mac)
// must not stall group broadcast: provider messages sent during the attack
// reach every provider in order and in time, and the refusals are in the
// messaging trace.
// Hosts: node1..node3 on one bridge, each running pulsard, ipnetmon and
// peergrpd under its own controller, every peergrpd with a copy of one key
// file; a grpclient provider of group "flow" on each node. The forged
// datagrams leave a raw socket in node3's namespace with node2's and node3's
// addresses (to node1) and node1's (to node2) as their source.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "platform/kz_prm/auth/domain_key.h"
#include "platform/kz_prm/wire/datagram_codec.h"
#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/pulsard/cluster/packet_tap.h"
#include "tests/support/tool_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace w = kzprm::wire;

constexpr std::uint16_t kPrmPort = 12347;

// A directory of the test's own for the key file and the messaging trace,
// made before the cluster (whose daemons are told where they are).
struct KeyDir {
  std::string path;
  KeyDir() {
    char tmpl[] = "/tmp/kz_prm_spoof.XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
    std::ofstream(path + "/kz_prm.key") << "# test domain key\n"
                                        << "5f1e0c9a7b3d2e4f6a8b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b\n";
    chmod((path + "/kz_prm.key").c_str(), 0600);
  }
  ~KeyDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string key() const { return path + "/kz_prm.key"; }
  std::string trace() const { return path + "/prm.trace"; }
};

// A forged data datagram for node `to`: a sender instance newer than any real
// one, in the plain form or keyed with a mac nobody made.
// The key id is no secret (every keyed datagram carries it): the forger copies it.
std::vector<std::uint8_t> forged(std::uint16_t to, std::uint16_t claimed, std::uint64_t boot, bool keyed,
                                 std::uint64_t keyId, std::mt19937_64& rng) {
  w::DataHeader h;
  h.common.version = keyed ? w::kVersionKeyed : w::kVersionPlain;
  h.common.dstNode = to;
  h.common.srcNode = keyed ? claimed : 0;
  h.common.boot = boot;
  h.seq = h.base = 1;
  h.length = 32;
  std::vector<std::uint8_t> d(w::kDataHeaderSize);
  w::encodeDataHeader(h, d.data());
  for (int i = 0; i < 32; ++i) d.push_back(static_cast<std::uint8_t>(rng()));
  if (keyed) {
    d.resize(d.size() + w::kKeyIdSize);
    w::encodeKeyId(keyId, d.data() + d.size() - w::kKeyIdSize);
    for (std::size_t i = 0; i < w::kMacSize; ++i) d.push_back(static_cast<std::uint8_t>(rng()));
  }
  return d;
}

TEST(SpoofedSenders, ForgedNewerSendersDoNotStallGroupBroadcast) {
  HA_CLUSTER_REQUIRE();
  KeyDir keys;
  group_test::GroupCluster gc(group_test::GroupOptions{
      .nodes = 3, .extra_env = {{"KZ_PRM_KEY_FILE", keys.key()}, {"KZ_PRM_TRACE_FILE", keys.trace()}}});
  ASSERT_TRUE(gc.FormDomain()) << gc.LastAnswer();
  for (int n : gc.all())
    EXPECT_NE(gc.Status(n).find("Security is employed"), std::string::npos)
        << gc.node_name(n) << " does not say it uses the domain key:\n" << gc.Status(n);

  auto socket = [&](int n) { return (gc.harness().dir(n, cluster::Dir::Socket) / "peergrp").string(); };
  std::vector<std::unique_ptr<ToolProcess>> providers;
  std::string members;
  for (int n : gc.all()) {
    ASSERT_TRUE(topo_test::TopologyCluster::wait_until([&] { return fs::exists(socket(n)); }, 20s));
    providers.push_back(std::make_unique<ToolProcess>(
        "grpclient", std::vector<std::string>{"-s", socket(n), "-i", std::to_string(n), "join", "flow"}));
    members += (members.empty() ? "" : ",") + std::to_string(n) + ":" + std::to_string(n);
    for (auto& p : providers) {
      std::string line;
      ASSERT_TRUE(p->line_with_all({"approved", "PEER_GRP_JOIN", "current=[" + members + "]"}, line, 60000))
          << p->seen() << p->errors();
    }
  }

  // The attack: about 3000 forged datagrams a second for 25 s.
  std::string why;
  const auto key = kzprm::DomainKey::load(keys.key(), &why);
  ASSERT_TRUE(key) << why;
  const std::uint64_t keyId = key->id();
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  topo_test::RawSender attacker(gc.harness(), 3);
  const std::string a1 = gc.harness().address(1), a2 = gc.harness().address(2), a3 = gc.harness().address(3);
  std::thread flood([&] {
    std::mt19937_64 rng(7);
    std::uint64_t boot = 1ull << 62;
    const auto end = std::chrono::steady_clock::now() + 25s;
    while (!stop && std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 30; ++i) {
        ++boot;
        const bool keyed = i & 1;
        attacker.send_udp(a2, kPrmPort, a1, kPrmPort, forged(1, 2, boot, keyed, keyId, rng));
        attacker.send_udp(a3, kPrmPort, a1, kPrmPort, forged(1, 3, boot, keyed, keyId, rng));
        attacker.send_udp(a1, kPrmPort, a2, kPrmPort, forged(2, 1, boot, keyed, keyId, rng));
        sent += 3;
      }
      std::this_thread::sleep_for(30ms);
    }
  });

  // Provider messages from nodes 2 and 1 in turn while it lasts: each reaches
  // every provider within 5 s of being sent, in order.
  const auto attack_end = std::chrono::steady_clock::now() + 20s;
  int count = 0;
  for (; std::chrono::steady_clock::now() < attack_end; ++count) {
    const std::string text = "m" + std::to_string(count);
    const auto t0 = std::chrono::steady_clock::now();
    providers[count % 2 == 0 ? 1 : 0]->say("message " + text);
    for (auto& p : providers) {
      std::string line;
      EXPECT_TRUE(p->line_with_all({"approved", "PEER_GRP_PROVIDER_MESSAGE", "message=\"" + text + "\""}, line, 5000))
          << "provider message " << text << " did not reach a provider within 5 s of being sent during the attack ("
          << sent << " forged datagrams so far):\n"
          << p->seen();
    }
    if (HasFailure()) break;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 5.0) << text;
    std::this_thread::sleep_for(200ms);
  }
  stop = true;
  flood.join();
  EXPECT_GE(count, 20) << "too few provider messages went through the attack";
  EXPECT_GT(sent.load(), 20000) << "the attack did not reach its rate";

  std::ifstream t(keys.trace());
  const std::string trace((std::istreambuf_iterator<char>(t)), {});
  for (const char* why : {"it is plain", "authentication code does not match"})
    EXPECT_NE(trace.find(why), std::string::npos) << "no refusal \"" << why << "\" in the messaging trace";
  EXPECT_EQ(trace.find("is instance 46116"), std::string::npos) << "a forged instance was taken:\n" << trace;
  for (int n : gc.all())
    EXPECT_TRUE(gc.WaitState(n, n == 1 ? "kBecomeNS" : "kCertain", 1, 10s))
        << gc.node_name(n) << " is no longer in the domain: " << gc.LastAnswer();
}

}  // namespace
