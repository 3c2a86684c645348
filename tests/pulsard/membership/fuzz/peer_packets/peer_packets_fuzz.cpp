// Fuzz target: daemon packets from the network into a formed group. Each input builds
// a fresh in-process cluster of three nodes, waits until they form their group and
// hands the bytes to one member as its module would, then lets the protocol run a
// moment: nothing a peer sends may crash or hang a daemon.
// With signing on, every node runs the daemon's real packet signing with one shared
// key file, and the target signs the packet with that key (stamped with the nodes'
// time, so it is inside the replay window) before handing it over, so that inputs get
// past the check to the protocol; a packet may also go as it is, to reach the check.
// Input: byte 0 picks the member (bits 0..4, mod 3) that receives the packet and the
// mode: bit 7 signing on, bit 6 the packet as it is (not signed by the target), bit 5
// the packet's own build time kept; byte 1 the address it comes from (a member's, or a
// configured node that does not run); the rest is the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_mss/mss.h"
#include "pulsard/protocol/packet.h"
#include "pulsard/protocol/packet_codec.h"
#include "pulsard/signing/packet_signing.h"
#include "hb_common/util/byte_cursor.h"
#include "sim_cluster.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

constexpr std::uint8_t kSigned = 0x80;
constexpr std::uint8_t kAsItIs = 0x40;
constexpr std::uint8_t kKeepTime = 0x20;

// The nodes' time of day for the signing's replay window.
class WorldClockHooks final : public SigningHooks {
 public:
  explicit WorldClockHooks(const sim::World& w) : w_(w) {}
  std::int64_t now_seconds() override { return w_.wall_seconds(); }

 private:
  const sim::World& w_;
};

// One node's signing with the shared key file, and the hooks it reports to.
class NodeSigning final : public PacketSigner {
 public:
  NodeSigning(const sim::World& w, const std::string& key_file)
      : hooks_(w), signing_(&hooks_, PacketSigning::Options{CLUSTER, key_file}) {
    if (!signing_.secStatus(false, true)) std::abort();  // the key file itself failed
  }
  std::size_t sig_overhead() const override { return signing_.sig_overhead(); }
  bool is_encrypting() const override { return signing_.is_encrypting(); }
  std::size_t sign(std::uint8_t* p, std::size_t n, std::size_t c) override { return signing_.sign(p, n, c); }
  bool authenticate(std::uint8_t* p, std::size_t& n, long& late) override {
    return signing_.secMesgAuthent(p, n, late);
  }

 private:
  WorldClockHooks hooks_;
  PacketSigning signing_;
};

const std::string& key_file() {
  static const std::string path = [] {
    std::string p = fuzzin::private_dir("pulsard_peer_packets_fuzz") + "/keys.kf";
    sec_key_s k{}, pub{};
    if (sec_generate_typed_key(SEC_C_KEYTYPE_DES_MD5, &k, &pub) != 0) std::abort();
    k.version = 3;
    if (sec_write_typed_key(p.c_str(), &k) != 0) std::abort();
    sec_release_typed_key(&k);
    sec_release_typed_key(&pub);
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const bool signing = mode & kSigned;
  sim::Options o;
  o.nodes = 4;  // node 3 is configured but never started
  if (signing) {
    const std::string kf = key_file();
    o.make_signer = [kf](sim::World& w, int) { return std::make_unique<NodeSigning>(w, kf); };
  }
  sim::World w(o);
  for (int i = 0; i < 3; ++i) w.start_node(i);
  if (!w.run_until([&] { return w.converged(); }, 60)) std::abort();  // the cluster itself failed
  const int target = (mode & 0x1F) % 3;
  const std::uint32_t source = w.address(data[1] % 4);
  std::vector<std::uint8_t> packet(data + 2, data + size);
  auto header = std::make_unique<packet_str>();
  ByteOrder order = kHostOrder;
  if (signing && !(mode & kAsItIs) &&
      decode_packet_header(packet.data(), packet.size(), *header, order) == PacketError::kNone &&
      header->len >= 0 && PACKET_HEADER_SIZE + static_cast<std::size_t>(header->len) <= packet.size()) {
    // Signed as the daemon signs what it sends: the packet as encoded, nothing behind it.
    const std::size_t n = PACKET_HEADER_SIZE + static_cast<std::size_t>(header->len);
    if (!(mode & kKeepTime)) store_u32(packet.data() + 56, static_cast<std::uint32_t>(w.wall_seconds()), order);
    NodeSigning sender(w, key_file());
    packet.resize(n + sender.sig_overhead());
    const std::size_t signed_n = sender.sign(packet.data(), n, packet.size());
    if (signed_n == 0) return 0;  // not a packet the daemon would sign either
    packet.resize(signed_n);
  }
  w.inject(target, packet, source);
  w.run_for(0.5);
  return 0;
}
