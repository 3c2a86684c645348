// Fuzzes what a reliable-messaging instance does with the datagrams that reach
// its socket, through the shipped receive path: a real engine (node 1) on a
// UDP socket of 127.0.0.1 reads, with PrmRecvFrom's own call, the datagrams
// that two table nodes (2 and 3) and a stranger send it from their own
// sockets, under a clock the input moves. Every kind of datagram is reached,
// in the plain form and in the keyed form, where the target holds the domain
// key so that inputs get past the mac: a record may be sent as it is, sealed
// with the key, or be an answer to the latest challenge the engine sent that
// peer; the engine may also send messages of its own, so that acks and
// challenges about them come back.
// Input: byte 0 bit 0 picks the keyed form, bit 1 holds the engine's output
// until a flush after each step (as the group daemon runs it); then records of: op, peer, clock
// step (x 50 ms), and a length-prefixed record (see the ops below). In a
// record of a kind that carries acks (ack, ack bundle, acked data), an acked
// boot of 0 stands for the engine's own, so that acks can settle its messages.
// Checks: in the keyed form nothing is delivered that the target did not seal
// itself; every datagram the engine sends is well formed, in its own form and
// (keyed) with a good mac, and none goes to the stranger; results name the
// engine's own handles; nothing crashes or hangs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/kz_prm/auth/domain_key.h"
#include "platform/kz_prm/engine/engine.h"
#include "platform/kz_prm/wire/datagram_codec.h"
#include "tests/platform/kz_prm/fuzz/fuzz_sockets.h"
#include "tests/support/fuzz_input.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace w = kzprm::wire;

// The key the target seals with (also in the engine's key file).
const std::uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

enum Op : std::uint8_t {
  kRaw = 0,      // the record is the datagram
  kSealed = 1,   // the record, then the key's trailer
  kAnswer = 2,   // a response to the peer's last challenge: boot (8), base (4) from the record
  kSendOwn = 3,  // the engine sends the record's bytes to the peer (or to nodes 2 and 3)
};

using prmfuzz::receive;

struct World {
  std::string dir;
  int engineFd = -1;  // kept across inputs; each engine gets a duplicate
  std::uint16_t enginePort = 0;
  int peerFd[3] = {-1, -1, -1};  // node 2, node 3, a stranger
  std::uint16_t peerPort[3] = {};
  std::optional<kzprm::DomainKey> key;

  World() {
    dir = fuzzin::private_dir("kz_prm_datagram_fuzz");
    engineFd = prmfuzz::udpSocket("127.0.0.1", &enginePort);
    for (int i = 0; i < 3; ++i) peerFd[i] = prmfuzz::udpSocket("127.0.0.1", &peerPort[i]);
    std::ofstream t(dir + "/nodes");
    t << "1 127.0.0.1 " << enginePort << "\n2 127.0.0.1 " << peerPort[0] << "\n3 127.0.0.1 " << peerPort[1] << "\n";
    t.close();
    prmfuzz::writeKeyFile(dir + "/key", kKey);
    key = kzprm::DomainKey::fromBytes(kKey);
  }

  void drainAll() {
    while (!receive(engineFd).empty()) {
    }
    for (int fd : peerFd)
      while (!receive(fd).empty()) {
      }
  }

  void sendFrom(int peer, const Bytes& b) { prmfuzz::sendTo(peerFd[peer], enginePort, b); }
  Bytes seal(Bytes b) { return prmfuzz::seal(*key, std::move(b)); }
};

World& world() {
  static World* w = new World();
  return *w;
}

std::int64_t gNow = 0;
std::vector<PrmResult_t> gResults;
void onResult(PrmResult_t r) { gResults.push_back(r); }

std::uint64_t get64(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = v << 8 | (at + i < b.size() ? b[at + i] : 0);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& wd = world();
  fuzzin::Input in(data, size);
  const std::uint8_t mode = in.u8();
  const bool keyed = mode & 1;
  const bool held = mode & 2;
  wd.drainAll();
  gResults.clear();
  gNow = 1000000;

  kzprm::Engine engine([] { return gNow; });
  kzprm::OpenRequest req;
  req.portArg = "port=" + std::to_string(wd.enginePort);
  req.adoptFd = ::dup(wd.engineFd);
  req.callback = onResult;
  req.env.nodeTablePath = wd.dir + "/nodes";
  req.env.localNode = 1;
  if (keyed) req.env.keyFilePath = wd.dir + "/key";
  int selectFd = -1;
  if (req.adoptFd < 0 || engine.open(req, &selectFd) != 0) std::abort();
  engine.setRetryMs(200, 5, 0, 4);
  if (held) engine.holdOutput(true);

  // Message payloads the target sealed.
  std::set<Bytes> sealed;
  std::map<int, std::uint64_t> lastNonce;  // per peer
  std::vector<std::int32_t> handles;
  std::int32_t nextHandle = 1;

  for (int step = 0; step < 48 && !in.empty(); ++step) {
    const std::uint8_t op = in.u8() % 4;
    const int peer = in.u8() % 3;
    gNow += in.u8() * 50;
    auto rec = in.record();
    Bytes bytes(rec.begin(), rec.end());
    if ((op == kRaw || op == kSealed) && bytes.size() >= 28 &&
        (bytes[5] == static_cast<std::uint8_t>(w::Kind::kAck) || bytes[5] == static_cast<std::uint8_t>(w::Kind::kAckBundle) ||
         bytes[5] == static_cast<std::uint8_t>(w::Kind::kDataAcked)) &&
        get64(bytes, 20) == 0)
      for (int i = 0; i < 8; ++i) bytes[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(engine.boot() >> (56 - 8 * i));
    switch (op) {
      case kRaw:
        wd.sendFrom(peer, bytes);
        break;
      case kSealed: {
        const Bytes datagram = wd.seal(bytes);
        w::Decoded d = w::decode(datagram);
        if (d.error == w::DecodeError::kNone && d.kind == w::Kind::kData)
          sealed.insert(Bytes(d.payload.begin(), d.payload.end()));
        if (d.error == w::DecodeError::kNone && (d.kind == w::Kind::kDataBundle || d.kind == w::Kind::kDataAcked))
          for (const w::Record& r : d.records) sealed.insert(Bytes(r.bytes, r.bytes + r.header.length));
        wd.sendFrom(peer, datagram);
        break;
      }
      case kAnswer: {
        Bytes r(w::kResponseSize);
        w::Response resp;
        resp.common.version = w::kVersionKeyed;
        resp.common.dstNode = 1;
        resp.common.srcNode = static_cast<std::uint16_t>(peer + 2);
        resp.common.boot = get64(rec, 0);
        resp.nonce = lastNonce[peer];
        resp.base = static_cast<std::uint32_t>(get64(rec, 8) >> 32) | 1;
        w::encodeResponse(resp, r.data());
        wd.sendFrom(peer, wd.seal(r));
        break;
      }
      case kSendOwn: {
        std::int32_t to[2] = {peer == 1 ? 3 : 2, 3};
        const std::int32_t handle = nextHandle++;
        if (engine.send(std::span<const std::int32_t>(to, peer == 2 ? 2 : 1), bytes, handle, 0) == 0)
          handles.push_back(handle);
        break;
      }
    }
    // The engine reads what came, as its caller would while the descriptor is readable.
    for (int i = 0; i < 16; ++i) {
      std::uint8_t buf[kPrmMaxMessage];
      int len = static_cast<int>(sizeof buf);
      std::int32_t from = -1;
      std::uint32_t flags = 0;
      const int rc = engine.recvFrom(&from, buf, &len, &flags);
      if (rc == PRM_RECV_NODATA) break;
      if (rc != 0 && rc != PRM_RECV_REFUSED && !(rc == PRM_RECV_ERROR && engine.lastError() == PRM_BADMSG))
        std::abort();  // no other outcome is possible for received bytes
      if (rc != 0) continue;
      if (from != 2 && from != 3) std::abort();  // only table nodes deliver
      if (keyed && !sealed.count(Bytes(buf, buf + len))) std::abort();  // delivered without the key
    }
    engine.retry();
    if (held) {
      engine.flush();
      if (engine.outputHeld()) std::abort();  // the flush left something behind
    }
    // What the engine sent back: remember challenges so that an answer can follow.
    for (int p = 0; p < 3; ++p)
      for (Bytes b = receive(wd.peerFd[p]); !b.empty(); b = receive(wd.peerFd[p])) {
        w::Decoded d = w::decode(b);
        if (d.error != w::DecodeError::kNone) std::abort();  // the engine sent garbage
        if (p == 2) std::abort();                           // the stranger is never answered
        if (keyed != (d.version == w::kVersionKeyed)) std::abort();
        if (keyed && !wd.key->verify(d.covered, d.mac)) std::abort();
        if (d.kind == w::Kind::kChallenge) lastNonce[p] = d.challenge.nonce;
      }
  }
  for (const PrmResult_t& r : gResults) {
    bool ours = false;
    for (std::int32_t h : handles) ours = ours || h == r.ApplHandle;
    if (!ours) std::abort();  // a result for a handle never sent
  }
  return 0;
}
