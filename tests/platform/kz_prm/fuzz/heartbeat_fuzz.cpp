// Fuzzes the management-domain side of a reliable-messaging instance through
// the shipped receive path: an engine opened for the management domain on
// 127.0.0.1 knows managed node 5 (127.0.0.2; a signed heartbeat must verify
// with its key), managed node 6 (127.0.0.3; every heartbeat signed and
// verified) and its server 7 (127.0.0.4; heartbeats unchecked); 127.0.0.5 is a
// stranger. All share one port, under a clock the input moves. The input sends
// datagrams from their addresses, as they are or as heartbeats made from the
// record and signed with the sender's key or a wrong one, suspends and resumes
// nodes, takes addresses away and gives them back, has heartbeats sent and
// sends messages of the engine's own.
// Input: byte 0 bit 0 the keyed form (the target holds the domain key and
// seals what it sends); then records of: op, peer, clock step (x 100 ms), and
// a length-prefixed record (see the ops below).
// Checks: node events and deliveries name only the three nodes, and none is
// delivered from a suspended one; nothing goes to a suspended node or to the
// stranger; every datagram the engine sends decodes; results name the
// engine's own handles; nothing crashes or hangs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/kz_mss/signature.h"
#include "platform/kz_mss/typed_key.h"
#include "platform/kz_prm/auth/domain_key.h"
#include "platform/kz_prm/engine/engine.h"
#include "platform/kz_prm/wire/datagram_codec.h"
#include "tests/platform/kz_prm/fuzz/fuzz_sockets.h"
#include "tests/support/fuzz_input.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace w = kzprm::wire;

const std::uint8_t kKey[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const char* const kAddresses[4] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
const std::int32_t kToken[3] = {5 | kPrmTokenManagedNode, 6 | kPrmTokenManagedNode, 7 | kPrmTokenServer};
const int kPolicy[3] = {2, 4, 1};

enum Op : std::uint8_t {
  kRaw = 0,        // the record is the datagram
  kHeartbeat = 1,  // a heartbeat: seq (4), token (4), view (2), signing (1: 0 none, 1 the peer's key,
                   // 2 a wrong one), boot (8), domain (1), interval in ms (4, 0 when missing)
                   // from the record
  kSuspend = 2,    // record byte 0 bit 0: suspend the peer's node, else resume it
  kRedrive = 3,    // the heartbeats that are due go out
  kSendOwn = 4,    // the engine sends the record's bytes to the peer's node
  kAddress = 5,    // record byte 0 bit 0: the peer's address leaves its node, else it is given (again)
  kSealed = 6,     // the record, then the key's trailer
};

using prmfuzz::receive;

struct Keys {
  sec_key_s pvt{}, pub{};
  Keys() {
    if (sec_generate_typed_key(SEC_C_KEYTYPE_RSA512_SHA, &pvt, &pub) != 0) std::abort();
  }
};

struct World {
  std::string dir;
  std::uint16_t port = 0;
  int engineFd = -1;  // kept across inputs; each engine gets a duplicate
  int peerFd[4] = {-1, -1, -1, -1};
  Keys local, node[2], wrong;  // the engine's, nodes 5 and 6, a key nobody trusts
  std::optional<kzprm::DomainKey> key;

  World() {
    dir = fuzzin::private_dir("kz_prm_heartbeat_fuzz");
    engineFd = prmfuzz::udpSocket("127.0.0.1", &port);
    for (int i = 0; i < 4; ++i) peerFd[i] = prmfuzz::udpSocket(kAddresses[i], &port);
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

  void sendFrom(int peer, const Bytes& b) { prmfuzz::sendTo(peerFd[peer], port, b); }
  Bytes seal(Bytes b) { return prmfuzz::seal(*key, std::move(b)); }
};

World& world() {
  static World* w = new World();
  return *w;
}

std::int64_t gNow = 0;
std::vector<PrmResult_t> gResults;
void onResult(PrmResult_t r) { gResults.push_back(r); }
void onIp(int token, std::uint32_t, int state) {
  bool known = false;
  for (std::int32_t t : kToken) known = known || t == token;
  if (!known || (state != PRM_IP_UP && state != PRM_IP_DN)) std::abort();
}
int onRefresh(int, int* status) {
  *status = 0;
  return 0;
}

std::uint64_t get(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | (at + i < b.size() ? b[at + i] : 0);
  return v;
}

Bytes heartbeat(World& wd, bool keyed, int peer, std::span<const std::uint8_t> rec) {
  w::Heartbeat hb;
  hb.common.version = keyed ? w::kVersionKeyed : w::kVersionPlain;
  hb.seq = static_cast<std::uint32_t>(get(rec, 0, 4));
  hb.token = static_cast<std::uint32_t>(get(rec, 4, 4));
  hb.view = static_cast<std::uint16_t>(get(rec, 8, 2));
  const std::uint8_t signing = static_cast<std::uint8_t>(get(rec, 10, 1) % 3);
  hb.common.boot = get(rec, 11, 8);
  hb.common.domain = static_cast<std::uint8_t>(get(rec, 19, 1));
  hb.intervalMs = static_cast<std::uint32_t>(get(rec, 20, 4));
  const sec_key_s* k = signing == 0 ? nullptr : signing == 2 || peer > 1 ? &wd.wrong.pvt : &wd.node[peer].pvt;
  Bytes sig;
  Bytes fixed(w::kHeartbeatSize);
  if (k) {
    kz_int32_t len = 0;
    if (sec_sign_message2(const_cast<sec_key_s*>(k), nullptr, 0, &len) != 0 || len <= 0) std::abort();
    w::encodeHeartbeat(hb, static_cast<std::uint16_t>(len), fixed.data());
    sec_buffer_desc data{static_cast<kz_int32_t>(fixed.size()), fixed.data()};
    sec_buffer_desc out{0, nullptr};
    if (sec_sign_message(const_cast<sec_key_s*>(k), &data, &out) != 0 || !out.value) std::abort();
    const auto* p = static_cast<const std::uint8_t*>(out.value);
    sig.assign(p, p + out.length);
    std::free(out.value);
  } else {
    w::encodeHeartbeat(hb, 0, fixed.data());
  }
  fixed.insert(fixed.end(), sig.begin(), sig.end());
  return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& wd = world();
  fuzzin::Input in(data, size);
  const bool keyed = in.u8() & 1;
  wd.drainAll();
  gResults.clear();
  gNow = 5000000;

  kzprm::Engine engine([] { return gNow; });
  kzprm::OpenRequest req;
  req.kind = kzprm::InitKind::kDrc;
  req.portArg = "port=" + std::to_string(wd.port);
  req.adoptFd = ::dup(wd.engineFd);
  req.callback = onResult;
  if (keyed) req.env.keyFilePath = wd.dir + "/key";
  int selectFd = -1;
  if (req.adoptFd < 0 || engine.open(req, &selectFd) != 0) std::abort();
  kzprm::Engine::DrcOptions o;
  o.userToken = 11;
  o.ipStat = onIp;
  o.refreshKeys = onRefresh;
  o.localPrivateKey = &wd.local.pvt;
  engine.setDrcOptions(o);
  engine.setRetryMs(200, 5, 0, 4);
  bool suspended[3] = {false, false, false};
  for (int n = 0; n < 3; ++n) {
    std::uint32_t a = inet_addr(kAddresses[n]);
    if (engine.addDrcNode(kToken[n], std::span<const std::uint32_t>(&a, 1), kPolicy[n],
                          n < 2 ? &wd.node[n].pub : nullptr) != 0)
      std::abort();
  }
  std::vector<std::int32_t> handles;
  std::int32_t nextHandle = 1;

  // What the engine sent: well formed, never to the stranger or a suspended node.
  auto check_output = [&] {
    for (int p = 0; p < 4; ++p)
      for (Bytes b = receive(wd.peerFd[p]); !b.empty(); b = receive(wd.peerFd[p])) {
        w::Decoded d = w::decode(b);
        if (d.error != w::DecodeError::kNone) std::abort();
        if (p == 3 || suspended[p]) std::abort();
        if (keyed != (d.version == w::kVersionKeyed)) std::abort();
        if (keyed && !wd.key->verify(d.covered, d.mac)) std::abort();
      }
  };

  for (int step = 0; step < 48 && !in.empty(); ++step) {
    const std::uint8_t op = in.u8() % 7;
    const int peer = in.u8() % 4;
    gNow += in.u8() * 100;
    auto rec = in.record();
    switch (op) {
      case kRaw: {
        wd.sendFrom(peer, Bytes(rec.begin(), rec.end()));
        break;
      }
      case kSealed:
        wd.sendFrom(peer, wd.seal(Bytes(rec.begin(), rec.end())));
        break;
      case kHeartbeat: {
        Bytes b = heartbeat(wd, keyed, peer, rec);
        wd.sendFrom(peer, keyed ? wd.seal(b) : b);
        break;
      }
      case kSuspend:
        if (peer < 3) {
          check_output();  // what went before
          const bool on = !rec.empty() && (rec[0] & 1);
          if (engine.suspendDrcNode(kToken[peer], on) != 0) std::abort();
          suspended[peer] = on;
        }
        break;
      case kRedrive:
        engine.redriveHeartbeat();
        break;
      case kSendOwn:
        if (peer < 3) {
          const std::int32_t handle = nextHandle++;
          if (engine.send(std::span<const std::int32_t>(&kToken[peer], 1), rec, handle, 0) == 0)
            handles.push_back(handle);
        }
        break;
      case kAddress:
        if (peer < 3) {
          std::uint32_t a = inet_addr(kAddresses[peer]);
          if (!rec.empty() && (rec[0] & 1)) engine.removeDrcAddress(kToken[peer], a);
          else engine.addDrcAddress(kToken[peer], a);
        }
        break;
    }
    // The engine reads what came, as its caller would while the descriptor is readable.
    for (int i = 0; i < 16; ++i) {
      std::uint8_t buf[kPrmMaxMessage];
      int len = static_cast<int>(sizeof buf);
      std::int32_t from = -1;
      std::uint32_t flags = 0;
      const int rc = engine.recvFrom(&from, buf, &len, &flags);
      if (rc == PRM_RECV_NODATA) break;
      if (rc != 0) continue;
      int n = 0;
      while (n < 3 && kToken[n] != from) ++n;
      if (n == 3) std::abort();      // only the nodes deliver
      if (suspended[n]) std::abort();  // a suspended node is not heard
    }
    engine.retry();
    check_output();
  }
  for (const PrmResult_t& r : gResults) {
    if (r.RC == PRM_RC_NODE_EVENT) {
      bool known = false;
      for (std::int32_t t : kToken) known = known || t == r.Node;
      if (!known) std::abort();  // an event of a node it does not have
      continue;
    }
    bool ours = false;
    for (std::int32_t h : handles) ours = ours || h == r.ApplHandle;
    if (!ours) std::abort();  // a result for a handle never sent
  }
  return 0;
}
