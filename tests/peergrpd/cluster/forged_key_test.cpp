// A datagram that fails the domain key's check proves nothing of the node
// whose address it carries: another host on the subnet can send it. Datagrams
// with a made-up authentication code, sent to node1's messaging port (12347)
// with node2's address as their source, must not make node1's group daemon
// name node2 as lacking the domain key, neither while node2 is healthy nor
// while it is stopped for shorter spells with its real datagrams passing in
// between; they are refused all the same.
// Hosts: node1..node3 on one bridge, each running pulsard, ipnetmon and
// peergrpd under its own controller, every peergrpd with a copy of one key
// file. The forged datagrams leave a raw socket in node3's namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/kz_prm/auth/domain_key.h"
#include "platform/kz_prm/wire/datagram_codec.h"
#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/pulsard/cluster/packet_tap.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace w = kzprm::wire;

constexpr std::uint16_t kPrmPort = 12347;

// The key file and the messaging trace, in a directory of the test's own made
// before the cluster.
struct KeyDir {
  std::string path;
  KeyDir() {
    char tmpl[] = "/tmp/pg_forged_key.XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
    std::ofstream(path + "/kz_prm.key") << "# test domain key\n"
                                        << "9a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b\n";
    chmod((path + "/kz_prm.key").c_str(), 0600);
  }
  ~KeyDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string key() const { return path + "/kz_prm.key"; }
  std::string trace() const { return path + "/prm.trace"; }
};

// A keyed data datagram for node `to` in the name of node `claimed`: the key
// id is right (every keyed datagram carries it), the mac is made up.
std::vector<std::uint8_t> badMac(std::uint16_t to, std::uint16_t claimed, std::uint64_t keyId, std::mt19937_64& rng) {
  w::DataHeader h;
  h.common.version = w::kVersionKeyed;
  h.common.dstNode = to;
  h.common.srcNode = claimed;
  h.common.boot = rng();
  h.seq = h.base = 1;
  h.length = 16;
  std::vector<std::uint8_t> d(w::kDataHeaderSize);
  w::encodeDataHeader(h, d.data());
  for (int i = 0; i < 16; ++i) d.push_back(static_cast<std::uint8_t>(rng()));
  d.resize(d.size() + w::kKeyIdSize);
  w::encodeKeyId(keyId, d.data() + d.size() - w::kKeyIdSize);
  for (std::size_t i = 0; i < w::kMacSize; ++i) d.push_back(static_cast<std::uint8_t>(rng()));
  return d;
}

std::string fileText(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Forged datagrams in node2's name to node1, about 50 a second, for a while.
void forge(topo_test::RawSender& attacker, const std::string& from, const std::string& to, std::uint64_t keyId,
           std::chrono::seconds length, long& sent) {
  std::mt19937_64 rng(sent + 11);
  const auto end = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < end) {
    if (attacker.send_udp(from, kPrmPort, to, kPrmPort, badMac(1, 2, keyId, rng))) ++sent;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(ForgedKeyFailures, DatagramsInAMembersNameDoNotNameIt) {
  HA_CLUSTER_REQUIRE();
  KeyDir keys;
  group_test::GroupCluster gc(group_test::GroupOptions{
      .nodes = 3, .extra_env = {{"KZ_PRM_KEY_FILE", keys.key()}, {"KZ_PRM_TRACE_FILE", keys.trace()}}});
  ASSERT_TRUE(gc.FormDomain()) << gc.LastAnswer();

  std::string why;
  const auto key = kzprm::DomainKey::load(keys.key(), &why);
  ASSERT_TRUE(key) << why;
  topo_test::RawSender attacker(gc.harness(), 3);
  const std::string a1 = gc.harness().address(1), a2 = gc.harness().address(2);
  const fs::path errlog = gc.harness().dir(1, cluster::Dir::Log) / "peergrpd.errlog";
  const fs::path log = gc.harness().dir(1, cluster::Dir::Log) / "peergrpd.log";
  auto noEntry = [&](const char* when) {
    const std::string entries = fileText(errlog);
    EXPECT_EQ(entries.find("domain key"), std::string::npos) << "node1 has a key entry " << when << ":\n" << entries;
    const std::string text = fileText(log);
    EXPECT_EQ(text.find("Datagrams from node 2 fail the domain key"), std::string::npos)
        << "node1's group daemon names node2 as failing the key " << when;
  };
  long sent = 0;

  // Node2 healthy: its own datagrams pass between the forged ones, for longer
  // than a node must fail before it is named.
  forge(attacker, a2, a1, key->id(), 40s, sent);
  EXPECT_TRUE(gc.WaitState(2, "kCertain", 1, 5s)) << "node2 left the domain: " << gc.LastAnswer();
  noEntry("while node2 was healthy");

  // Node2 stopped (traffic and daemons) twice for 20 s, forged datagrams in
  // its name meanwhile, then back: over 30 s of refusals in all, never 30 s
  // without one of its datagrams passing.
  for (int incarnation = 2; incarnation <= 3; ++incarnation) {
    gc.FailNode(2);
    forge(attacker, a2, a1, key->id(), 20s, sent);
    gc.RestoreNode(2, incarnation);
    ASSERT_TRUE(gc.WaitState(2, "kCertain", 1, 90s)) << "node2 did not come back: " << gc.LastAnswer();
  }
  // Longer than the 30 s a stopped node's datagrams must fail before it is
  // named, counted from the first forged one of the last spell.
  std::this_thread::sleep_for(15s);
  noEntry("after node2 was stopped twice");

  EXPECT_GT(sent, 3000) << "too few forged datagrams went out";
  const std::string trace = fileText(keys.trace());
  EXPECT_NE(trace.find("authentication code does not match"), std::string::npos)
      << "the forged datagrams were not refused as bad-mac ones";
  EXPECT_TRUE(gc.WaitState(1, "kBecomeNS", 1, 5s)) << gc.LastAnswer();
  EXPECT_TRUE(gc.WaitState(3, "kCertain", 1, 5s)) << gc.LastAnswer();
}

}  // namespace
