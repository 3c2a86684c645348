// Writes the heartbeat fuzz target's seeds: each node's heartbeats (unsigned,
// signed with its key, with a wrong key), a restart and a node that gave the
// target up, messages both ways once a node is reachable, a suspended node
// heard and resumed, an address taken away and given back, in the plain and
// the keyed form.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_seed_writer.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace w = kzprm::wire;

enum Op : std::uint8_t { kRaw = 0, kHeartbeat = 1, kSuspend = 2, kRedrive = 3, kSendOwn = 4, kAddress = 5, kSealed = 6 };
enum Peer : std::uint8_t { kNode5 = 0, kNode6 = 1, kServer = 2, kStranger = 3 };

void put(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The record of a heartbeat step; signing 0 none, 1 the sender's key, 2 a
// wrong one; the interval the sender says (ms) only when it says one.
Bytes hb(std::uint32_t seq, std::uint32_t token, std::uint16_t view, std::uint8_t signing, std::uint64_t boot,
         std::uint8_t domain, std::uint32_t interval = 0) {
  Bytes b;
  put(b, seq, 4);
  put(b, token, 4);
  put(b, view, 2);
  b.push_back(signing);
  put(b, boot, 8);
  b.push_back(domain);
  if (interval) put(b, interval, 4);
  return b;
}

// A message of the node to the target.
Bytes data(bool keyed, std::uint8_t domain, std::uint64_t boot, std::uint32_t seq, const std::string& text) {
  w::DataHeader h;
  h.common.version = keyed ? w::kVersionKeyed : w::kVersionPlain;
  h.common.domain = domain;
  h.common.boot = boot;
  h.seq = seq;
  h.base = 1;
  h.flags = 0x10;
  h.length = static_cast<std::uint32_t>(text.size());
  Bytes b(w::kDataHeaderSize);
  w::encodeDataHeader(h, b.data());
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

struct Step {
  std::uint8_t op, peer, clock;
  Bytes record;
};

void seed(const std::string& dir, const std::string& name, bool keyed, const std::vector<Step>& steps) {
  Bytes out;
  fuzzseed::put_u8(out, keyed ? 1 : 0);
  for (const Step& s : steps) {
    fuzzseed::put_u8(out, s.op);
    fuzzseed::put_u8(out, s.peer);
    fuzzseed::put_u8(out, s.clock);
    fuzzseed::put_record(out, s.record);
  }
  fuzzseed::write_seed(dir, (keyed ? "keyed_" : "plain_") + name, out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = fuzzseed::seed_dir(argc, argv);
  for (bool keyed : {false, true}) {
    const std::uint8_t v = keyed ? w::kVersionKeyed : w::kVersionPlain;
    const std::uint8_t msg = keyed ? kSealed : kRaw;  // the nodes' messages, sealed in the keyed form
    seed(dir, "each_node_heard", keyed,
         {{kHeartbeat, kNode5, 1, hb(1, 8, 1, 0, 100, 2)},
          {kHeartbeat, kNode6, 1, hb(1, 9, 1, 1, 200, 2)},
          {kHeartbeat, kServer, 1, hb(1, 12, 1, 0, 300, 1)},
          {kRedrive, kNode5, 20, {}},
          {kSendOwn, kNode5, 1, {'h', 'i'}},
          {msg, kNode5, 1, data(keyed, 2, 100, 1, "from 5")},
          {kHeartbeat, kNode5, 20, hb(2, 8, 1, 1, 100, 2)}});
    seed(dir, "bad_signatures", keyed,
         {{kHeartbeat, kNode6, 1, hb(1, 9, 1, 1, 200, 2)},
          {kHeartbeat, kNode6, 10, hb(2, 9, 1, 2, 200, 2)},
          {kHeartbeat, kNode6, 10, hb(3, 9, 1, 0, 200, 2)},
          {kHeartbeat, kNode5, 10, hb(1, 8, 1, 2, 100, 2)},
          {kRedrive, kNode6, 40, {}}});
    seed(dir, "restart_and_given_up", keyed,
         {{kHeartbeat, kNode5, 1, hb(5, 8, 1, 0, 100, 2)},
          {kSendOwn, kNode5, 1, {'x'}},
          {kHeartbeat, kNode5, 5, hb(1, 8, 1, 0, 101, 2)},
          {kHeartbeat, kNode5, 5, hb(2, 8, 2, 0, 101, 2)},
          {kHeartbeat, kNode5, 5, hb(2, 8, 2, 0, 101, 2)},
          {kRedrive, kNode5, 100, {}},
          {kRedrive, kNode5, 100, {}}});
    seed(dir, "suspended_and_resumed", keyed,
         {{kHeartbeat, kServer, 1, hb(1, 12, 1, 0, 300, 1)},
          {kSuspend, kServer, 1, {1}},
          {kSendOwn, kServer, 1, {'w', 'a', 'i', 't'}},
          {kHeartbeat, kServer, 5, hb(2, 12, 1, 0, 300, 1)},
          {msg, kServer, 1, data(keyed, 1, 300, 1, "while suspended")},
          {kRedrive, kServer, 30, {}},
          {kSuspend, kServer, 1, {0}},
          {kHeartbeat, kServer, 5, hb(3, 12, 1, 0, 300, 1)},
          {kRedrive, kServer, 30, {}}});
    seed(dir, "address_away_and_back", keyed,
         {{kHeartbeat, kNode5, 1, hb(1, 8, 1, 0, 100, 2)},
          {kAddress, kNode5, 1, {1}},
          {kHeartbeat, kNode5, 5, hb(2, 8, 1, 0, 100, 2)},
          {kAddress, kNode5, 1, {0}},
          {kHeartbeat, kNode5, 5, hb(3, 8, 1, 0, 100, 2)},
          {kRedrive, kNode5, 60, {}}});
    // A server heartbeating every 12 s, heard between its heartbeats, then silent.
    seed(dir, "slow_server", keyed,
         {{kHeartbeat, kServer, 1, hb(1, 12, 1, 0, 300, 1, 12000)},
          {kRedrive, kServer, 100, {}},
          {kHeartbeat, kServer, 140, hb(2, 12, 1, 0, 300, 1, 12000)},
          {kRedrive, kServer, 200, {}},
          {kRedrive, kServer, 250, {}},
          {kRedrive, kServer, 250, {}}});
    seed(dir, "stranger", keyed,
         {{kHeartbeat, kStranger, 1, hb(1, 8, 1, 0, 100, 2)},
          {msg, kStranger, 1, data(keyed, 2, 100, 1, "who")},
          {kRaw, kNode5, 1, {v, 8, 2, 0}}});
  }
  return 0;
}
