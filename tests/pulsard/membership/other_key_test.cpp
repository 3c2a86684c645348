// A configured node whose packets are signed with a key this node does not
// hold is named to the administrator with its address and the domain key file
// to copy, within a minute: once while its packets keep failing, again only
// after they passed in between. A packet proves nothing of its sender: packets
// made with another key that only claim a healthy member's address, whose own
// packets keep passing, name nobody; nor do packets from an address outside the
// configuration.
// Nodes 0 and 1 share a key; node 2 (10.1.0.3) starts with another one.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "sim_cluster.h"

namespace {

constexpr const char* kToldPhrase = "may not share this node's domain key";
constexpr const char* kKeyFile = "/etc/sim/kz_prm.key";

// Signs with a one-byte key id; a packet whose id is not this node's is refused
// as made with another key.
class KeyIdSigner final : public PacketSigner {
 public:
  KeyIdSigner(const std::array<std::uint8_t, 3>& keys, int node) : keys_(keys), node_(node) {}
  std::size_t sig_overhead() const override { return 1; }
  bool is_encrypting() const override { return true; }
  std::size_t sign(std::uint8_t* p, std::size_t n, std::size_t capacity) override {
    if (capacity < n + 1) return 0;
    p[n] = keys_[static_cast<std::size_t>(node_)];
    return n + 1;
  }
  bool authenticate(std::uint8_t* p, std::size_t& n, long& late) override {
    late = 0;
    other_ = false;
    if (n < PACKET_HEADER_SIZE + 1) return false;
    other_ = p[n - 1] != keys_[static_cast<std::size_t>(node_)];
    if (other_) return false;
    n -= 1;
    return true;
  }
  bool refused_for_other_key() const override { return other_; }

 private:
  const std::array<std::uint8_t, 3>& keys_;
  int node_;
  bool other_ = false;
};

class OtherKey : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HB_DOMAIN_KEY_PATH", kKeyFile, 1);
    sim::Options o;
    o.nodes = 3;
    o.make_signer = [this](sim::World&, int node) { return std::make_unique<KeyIdSigner>(keys, node); };
    w = std::make_unique<sim::World>(o);
    w->watch_log(kToldPhrase);
    w->watch_log(kKeyFile);
    w->start_all();
  }
  void TearDown() override { ::unsetenv("HB_DOMAIN_KEY_PATH"); }

  bool pair_without_node2() {
    const server_state& a = w->state(0);
    const server_state& b = w->state(1);
    return a.my_gid == b.my_gid && a.my_gstatus == Hb_Group_Stable && a.my_group.last_id == 1 &&
           b.my_group.last_id == 1;
  }

  std::array<std::uint8_t, 3> keys{7, 7, 9};
  std::unique_ptr<sim::World> w;
};

TEST_F(OtherKey, ANodeWithAnotherKeyIsNamedOncePerEpisode) {
  ASSERT_TRUE(w->run_until([&] { return pair_without_node2(); }, 120)) << w->log_tail(0);
  w->run_for(60);
  // Node 2 proclaims all along; each of the others says so once, naming its
  // address and the key file. Node 2 names the pair's leader, which proclaims to
  // it all along (the other member sends it nothing for long).
  for (int i = 0; i < 3; ++i) {
    if (i == 2) {
      EXPECT_GE(w->log_hits(i, kToldPhrase), 1u) << w->log_tail(i);
      EXPECT_LE(w->log_hits(i, kToldPhrase), 2u) << w->log_tail(i);
    } else {
      EXPECT_EQ(w->log_hits(i, kToldPhrase), 1u) << w->log_tail(i);
    }
    EXPECT_EQ(w->log_hits(i, kKeyFile), w->log_hits(i, kToldPhrase)) << w->log_tail(i);
  }
  EXPECT_NE(w->log_tail(0, 400).find("(10.1.0.3)"), std::string::npos) << w->log_tail(0);

  // The key copied: node 2 joins, and nobody is told again meanwhile.
  keys[2] = 7;
  w->kill_node(2);
  w->start_node(2);
  ASSERT_TRUE(w->run_until([&] { return w->converged(); }, 180)) << w->log_tail(2);
  EXPECT_EQ(w->log_hits(0, kToldPhrase), 1u);

  // Another key again: a new episode, told once more.
  keys[2] = 11;
  w->kill_node(2);
  w->start_node(2);
  w->run_for(60);
  EXPECT_EQ(w->log_hits(0, kToldPhrase), 2u) << w->log_tail(0);
  EXPECT_EQ(w->log_hits(1, kToldPhrase), 2u) << w->log_tail(1);
}

// Another host sends packets made with another key in node 1's name, two a second
// for a minute, while node 1's own packets keep passing.
TEST_F(OtherKey, PacketsForgedInAHealthyMembersNameNameNobody) {
  ASSERT_TRUE(w->run_until([&] { return pair_without_node2(); }, 120)) << w->log_tail(0);
  w->kill_node(2);
  w->run_for(30);
  const unsigned long before = w->log_hits(0, kToldPhrase);
  auto p = std::make_unique<packet_str>();
  std::memset(p.get(), 0, sizeof(packet_str));
  p->kind = HEART_BEAT;
  p->vers = kDaemonVersion;
  p->from_id = w->state(1).my_id;
  p->from_group = w->state(1).my_gid;
  p->to_id = w->state(0).my_id;
  p->to_group = w->state(0).my_gid;
  p->status = Hb_Group_Stable;
  std::vector<std::uint8_t> bytes(PACKET_MAX_SIZE);
  bytes.resize(encode_packet(*p, kHostOrder, bytes.data(), bytes.size()));
  bytes.push_back(9);  // another key's id
  for (int i = 0; i < 120; ++i) {
    w->inject(0, bytes, w->address(1));
    w->run_for(0.5);
  }
  EXPECT_EQ(w->log_hits(0, kToldPhrase), before) << "a healthy node was named for packets forged in its name:\n"
                                                   << w->log_tail(0);
  EXPECT_TRUE(pair_without_node2()) << "the forged packets broke the group";
}

TEST_F(OtherKey, AnAddressOutsideTheConfigurationNamesNoNode) {
  ASSERT_TRUE(w->run_until([&] { return pair_without_node2(); }, 120)) << w->log_tail(0);
  w->kill_node(2);
  w->run_for(30);
  const unsigned long before = w->log_hits(0, kToldPhrase);
  std::vector<std::uint8_t> bytes(PACKET_HEADER_SIZE + 40, 0);
  auto p = std::make_unique<packet_str>();
  std::memset(p.get(), 0, sizeof(packet_str));
  p->kind = HEART_BEAT;
  p->vers = kDaemonVersion;
  p->from_id = w->adapter_id(1);
  p->to_id = w->adapter_id(0);
  bytes.resize(PACKET_MAX_SIZE);
  bytes.resize(encode_packet(*p, kHostOrder, bytes.data(), bytes.size()));
  bytes.push_back(9);
  for (int i = 0; i < 100; ++i) w->inject(0, bytes, inet_addr("10.1.0.99"));
  w->run_for(2);
  EXPECT_EQ(w->log_hits(0, kToldPhrase), before) << w->log_tail(0);
}

}  // namespace
