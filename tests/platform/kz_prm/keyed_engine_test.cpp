// Guards the keyed form of the messaging between two engines: data is taken
// only from the sending instance its node names when challenged, so datagrams
// captured on the wire and played back later (of an earlier instance, or to a
// receiver that restarted since) deliver nothing and displace nothing; forged
// datagrams claiming a newer instance from a node's address are refused
// however many come, and real messages pass between them; a node that
// restarts with an earlier clock is taken once it answers; plain and keyed
// nodes, and nodes with different keys, refuse each other and say why.
// Hosts: engines in this process on 127.0.0.1 with a clock the test moves.
// Node 1 reaches node 2 through a tap (two test sockets) that copies every
// datagram and can hold or play them back; "node 1" is also played by the test
// itself with the key, to answer challenges as an instance of its choosing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_prm/auth/domain_key.h"
#include "platform/kz_prm/engine/engine.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace kzprm {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<PrmResult_t> gResults;
void onResult(PrmResult_t r) { gResults.push_back(r); }

int boundSocket(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

int rebind(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendTo(int fd, int port, const Bytes& b) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

Bytes receive(int fd) {
  Bytes b(70000);
  ssize_t n = recv(fd, b.data(), b.size(), MSG_DONTWAIT);
  b.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return b;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class KeyedEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    gResults.clear();
    char templ[] = "/tmp/kz_prm_keyed.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    keyA_ = writeKey("a", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    keyB_ = writeKey("b", "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");
    fd1_ = boundSocket(&port1_);
    fd2_ = boundSocket(&port2_);
    tapTo2_ = boundSocket(&portTapTo2_);  // node 2 as node 1 sees it
    tapTo1_ = boundSocket(&portTapTo1_);  // node 1 as node 2 sees it
    writeTable("1", {{1, port1_}, {2, portTapTo2_}});
    writeTable("2", {{1, portTapTo1_}, {2, port2_}});
  }
  void TearDown() override {
    e1_.reset();
    e2_.reset();
    for (int fd : {fd1_, fd2_, tapTo2_, tapTo1_})
      if (fd >= 0) close(fd);
    std::filesystem::remove_all(dir_);
  }

  std::string writeKey(const std::string& name, const std::string& hexKey) {
    std::string path = dir_ + "/" + name + ".key";
    std::ofstream(path) << hexKey << "\n";
    chmod(path.c_str(), 0600);
    return path;
  }
  void writeTable(const std::string& name, std::vector<std::pair<int, int>> lines) {
    std::ofstream f(dir_ + "/nodes" + name);
    for (auto [node, port] : lines) f << node << " 127.0.0.1 " << port << "\n";
  }

  // Opens node 1 or 2 on its socket (again, after close()), keyed with keyFile
  // unless it is empty.
  Engine& open(int node, const std::string& keyFile) {
    auto& e = node == 1 ? e1_ : e2_;
    int& fd = node == 1 ? fd1_ : fd2_;
    const int port = node == 1 ? port1_ : port2_;
    e.reset();
    if (fd < 0) fd = rebind(port);
    e = std::make_unique<Engine>([this] { return now_; });
    OpenRequest req;
    req.kind = InitKind::kSimple;
    req.portArg = "port=" + std::to_string(port);
    req.adoptFd = fd;
    fd = -1;
    req.callback = onResult;
    req.env.nodeTablePath = dir_ + "/nodes" + std::to_string(node);
    req.env.localNode = node;
    req.env.keyFilePath = keyFile;
    req.env.traceFile = dir_ + "/trace" + std::to_string(node);
    int selectFd = -1;
    EXPECT_EQ(e->open(req, &selectFd), 0) << "node " << node << " did not open: " << e->lastError() << "\n"
                                          << readFile(req.env.traceFile);
    e->setRetryMs(1000, 1000000, 0, 1);
    return *e;
  }
  void close(int node) { (node == 1 ? e1_ : e2_).reset(); }

  // Carries what waits at the tap: node 1's datagrams to node 2 and back, each
  // offered to `onward` first (false: held back); every datagram to node 2 is
  // kept in `toNode2`.
  void carry() {
    for (int round = 0; round < 8; ++round) {
      bool moved = false;
      for (Bytes b = receive(tapTo2_); !b.empty(); b = receive(tapTo2_)) {
        moved = true;
        toNode2.push_back(b);
        if (!onward || onward(b)) sendTo(tapTo1_, port2_, b);
      }
      for (Bytes b = receive(tapTo1_); !b.empty(); b = receive(tapTo1_)) {
        moved = true;
        if (playNode1) {
          playNode1(b);
        } else {
          sendTo(tapTo2_, port1_, b);
        }
      }
      std::vector<Engine*> engines = {e1_.get(), e2_.get()};
      for (Engine* e : engines) {
        if (!e) continue;
        for (int i = 0; i < 50; ++i) {
          uint8_t buf[kPrmMaxMessage];
          int len = sizeof buf;
          int32_t from = -1;
          int rc = e->recvFrom(&from, buf, &len, nullptr);
          if (rc == PRM_RECV_NODATA) break;
          moved = true;
          if (rc == 0) (e == e1_.get() ? got1 : got2).push_back(len ? buf[0] : 0);
          if (rc == PRM_RECV_REFUSED) {
            ++(e == e1_.get() ? refused1 : refused2);
            (e == e1_.get() ? refusedFrom1 : refusedFrom2) = {from, e->lastError()};
          }
        }
      }
      if (!moved) {
        poll(nullptr, 0, 5);
        if (round > 2) break;
      }
    }
  }
  void send(Engine& e, int32_t to, uint8_t tag, int32_t handle) {
    Bytes m(40, tag);
    ASSERT_EQ(e.send(std::span<const int32_t>(&to, 1), m, handle, 0), 0) << e.lastError();
  }
  // Plays a datagram back to node 2 as if node 1 sent it now.
  void replayToNode2(const Bytes& b) { sendTo(tapTo1_, port2_, b); }
  std::string trace(int node) { return readFile(dir_ + "/trace" + std::to_string(node)); }

  // A keyed datagram of node 1 made by the test (the encoder and the key).
  Bytes keyed(const std::string& keyHex, std::function<size_t(uint8_t*)> fixed, const Bytes& payload = {}) {
    std::vector<uint8_t> raw;
    for (size_t i = 0; i + 1 < keyHex.size(); i += 2) raw.push_back(static_cast<uint8_t>(std::stoi(keyHex.substr(i, 2), nullptr, 16)));
    auto key = DomainKey::fromBytes(raw);
    uint8_t head[wire::kDataHeaderSize];
    size_t n = fixed(head);
    Bytes out(head, head + n);
    out.insert(out.end(), payload.begin(), payload.end());
    uint8_t trailer[wire::kTrailerSize];
    wire::encodeKeyId(key->id(), trailer);
    key->mac({out, std::span<const uint8_t>(trailer, wire::kKeyIdSize)}, trailer + wire::kKeyIdSize);
    out.insert(out.end(), trailer, trailer + wire::kTrailerSize);
    return out;
  }
  Bytes node1Data(uint64_t boot, uint32_t seq, uint32_t base, uint8_t tag) {
    return keyed(kKeyA, [&](uint8_t* out) {
      wire::DataHeader h;
      h.common.version = wire::kVersionKeyed;
      h.common.dstNode = 2;
      h.common.srcNode = 1;
      h.common.boot = boot;
      h.seq = seq;
      h.base = base;
      h.length = 40;
      wire::encodeDataHeader(h, out);
      return wire::kDataHeaderSize;
    }, Bytes(40, tag));
  }

  static constexpr const char* kKeyA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string dir_, keyA_, keyB_;
  int64_t now_ = 1000000;
  int fd1_ = -1, fd2_ = -1, tapTo2_ = -1, tapTo1_ = -1;
  int port1_ = 0, port2_ = 0, portTapTo2_ = 0, portTapTo1_ = 0;
  std::unique_ptr<Engine> e1_, e2_;
  std::vector<Bytes> toNode2;
  std::function<bool(const Bytes&)> onward;
  std::function<void(const Bytes&)> playNode1;
  std::vector<int> got1, got2;
  int refused1 = 0, refused2 = 0;
  // The node and error of the last refusal each engine reported.
  std::pair<int32_t, int> refusedFrom1{-1, 0}, refusedFrom2{-1, 0};
};

TEST_F(KeyedEngines, TheFirstMessageWaitsForOneChallengeOnly) {
  Engine& a = open(1, keyA_);
  Engine& b = open(2, keyA_);
  send(a, 2, 7, 1);
  carry();
  EXPECT_EQ(got2, std::vector<int>{7}) << trace(2);
  ASSERT_EQ(gResults.size(), 1u) << "the sender got no result";
  EXPECT_EQ(gResults[0].RC, 0);
  EXPECT_EQ(b.stats().challengesSent, 1u);
  EXPECT_EQ(b.stats().instancesVerified, 1u);
  // The clock has not moved: the held message went on with the answer, not a resend.
  for (uint8_t t = 8; t < 12; ++t) send(a, 2, t, t);
  carry();
  EXPECT_EQ(got2, (std::vector<int>{7, 8, 9, 10, 11}));
  EXPECT_EQ(b.stats().challengesSent, 1u) << "a verified instance was challenged again";
  // Every datagram on the wire is keyed and names its sender.
  for (const Bytes& d : toNode2) {
    wire::Decoded w = wire::decode(d);
    ASSERT_EQ(w.error, wire::DecodeError::kNone);
    EXPECT_EQ(w.version, wire::kVersionKeyed);
    EXPECT_EQ(w.common().srcNode, 1);
  }
}

// A data datagram of node 1's earlier instance, captured and played back after
// the new instance has been quiet for longer than the plain form's takeover
// time: it must neither be delivered nor make node 2 drop the live instance.
TEST_F(KeyedEngines, AnEarlierInstancePlayedBackNeverReplacesTheLiveOne) {
  open(1, keyA_);
  open(2, keyA_);
  send(*e1_, 2, 1, 1);
  carry();
  ASSERT_EQ(got2, std::vector<int>{1});
  Bytes old;
  for (const Bytes& d : toNode2)
    if (wire::decode(d).kind == wire::Kind::kData) old = d;
  ASSERT_FALSE(old.empty());

  close(1);
  Engine& a2 = open(1, keyA_);  // a new instance of node 1
  send(a2, 2, 2, 2);
  carry();
  ASSERT_EQ(got2, (std::vector<int>{1, 2})) << trace(2);

  now_ += 25000;
  for (int i = 0; i < 3; ++i) replayToNode2(old);
  carry();
  EXPECT_EQ(got2, (std::vector<int>{1, 2})) << "a played-back message was delivered:\n" << trace(2);
  send(a2, 2, 3, 3);
  carry();
  EXPECT_EQ(got2, (std::vector<int>{1, 2, 3})) << "the live instance lost its place to a played-back one:\n"
                                                << trace(2);
  EXPECT_NE(trace(2).find("not its current one"), std::string::npos) << trace(2);
}

// Node 2 restarts; a datagram it took before is played back to the new
// instance before node 1 sends again: the new instance must not take it.
TEST_F(KeyedEngines, ARestartedReceiverIsNotFedWhatItsPredecessorTook) {
  open(1, keyA_);
  open(2, keyA_);
  for (uint8_t t = 1; t <= 3; ++t) send(*e1_, 2, t, t);
  carry();
  ASSERT_EQ(got2, (std::vector<int>{1, 2, 3}));
  Bytes second;
  for (const Bytes& d : toNode2) {
    // Seqs 2 and 3 waited behind the first and went out in one bundle.
    wire::Decoded w = wire::decode(d);
    if (w.kind == wire::Kind::kData && w.data.seq == 2) second = d;
    if (w.kind == wire::Kind::kDataBundle && w.records.front().header.seq == 2) second = d;
  }
  ASSERT_FALSE(second.empty());
  close(2);
  got2.clear();
  open(2, keyA_);
  replayToNode2(second);
  carry();
  EXPECT_TRUE(got2.empty()) << "the new instance took a message its predecessor had:\n" << trace(2);
  send(*e1_, 2, 4, 4);
  carry();
  EXPECT_EQ(got2, std::vector<int>{4}) << trace(2);
}

// Node 1 is played by the test: its instance 9000 is verified, then an
// instance 5000 (a restart with the clock set back) takes over once it
// answers the challenge itself; data of 9000 is then dropped.
TEST_F(KeyedEngines, ARestartWithAnEarlierClockIsTakenOnceItAnswers) {
  open(2, keyA_);
  uint64_t liveBoot = 9000;
  uint32_t liveBase = 1;
  playNode1 = [&](const Bytes& b) {
    wire::Decoded d = wire::decode(b);
    if (d.error != wire::DecodeError::kNone || d.kind != wire::Kind::kChallenge) return;
    replayToNode2(keyed(kKeyA, [&](uint8_t* out) {
      wire::Response r;
      r.common.version = wire::kVersionKeyed;
      r.common.dstNode = 2;
      r.common.srcNode = 1;
      r.common.boot = liveBoot;
      r.nonce = d.challenge.nonce;
      r.base = liveBase;
      wire::encodeResponse(r, out);
      return wire::kResponseSize;
    }));
  };
  replayToNode2(node1Data(9000, 1, 1, 1));
  carry();
  ASSERT_EQ(got2, std::vector<int>{1}) << trace(2);
  liveBoot = 5000;
  replayToNode2(node1Data(5000, 1, 1, 2));
  carry();
  EXPECT_EQ(got2, (std::vector<int>{1, 2})) << "a restart with an earlier clock was not taken:\n" << trace(2);
  replayToNode2(node1Data(9000, 2, 2, 3));
  carry();
  EXPECT_EQ(got2, (std::vector<int>{1, 2})) << "the replaced instance was heard again:\n" << trace(2);
  // A response nobody asked for changes nothing.
  liveBoot = 7777;
  playNode1(keyed(kKeyA, [&](uint8_t* out) {
    wire::Challenge c;
    c.common.version = wire::kVersionKeyed;
    c.nonce = 42;
    wire::encodeChallenge(c, out);
    return wire::kChallengeSize;
  }));
  replayToNode2(node1Data(5000, 2, 2, 4));
  carry();
  EXPECT_EQ(got2, (std::vector<int>{1, 2, 4})) << trace(2);
}

// Forged datagrams from node 1's address claiming ever newer instances: plain
// ones, keyed ones with a made-up mac, and keyed ones naming another sender.
// None is taken, none costs node 1 its place, and node 1's real messages keep
// coming through between them.
TEST_F(KeyedEngines, ForgedNewerInstancesAreRefusedAndRealMessagesPass) {
  Engine& a = open(1, keyA_);
  Engine& b = open(2, keyA_);
  send(a, 2, 1, 1);
  carry();
  ASSERT_EQ(got2, std::vector<int>{1});
  auto plain = [](uint64_t boot) {
    wire::DataHeader h;
    h.common.dstNode = 2;
    h.common.boot = boot;
    h.seq = h.base = 1;
    h.length = 40;
    Bytes d(wire::kDataHeaderSize);
    wire::encodeDataHeader(h, d.data());
    d.insert(d.end(), 40, 0xEE);
    return d;
  };
  uint64_t boot = 1ull << 62;
  for (uint8_t t = 2; t <= 6; ++t) {
    for (int i = 0; i < 200; ++i) {
      replayToNode2(plain(++boot));
      Bytes forged = node1Data(++boot, 1, 1, 0xEE);
      forged[forged.size() - 1] ^= 0x55;
      replayToNode2(forged);
      Bytes otherSender = keyed(kKeyA, [&](uint8_t* out) {
        wire::DataHeader h;
        h.common.version = wire::kVersionKeyed;
        h.common.dstNode = 2;
        h.common.srcNode = 3;
        h.common.boot = ++boot;
        h.seq = h.base = 1;
        wire::encodeDataHeader(h, out);
        return wire::kDataHeaderSize;
      });
      replayToNode2(otherSender);
    }
    send(a, 2, t, t);
    carry();
  }
  EXPECT_EQ(got2, (std::vector<int>{1, 2, 3, 4, 5, 6})) << trace(2);
  EXPECT_EQ(b.stats().unauthenticatedDropped, 3u * 200 * 5);
  EXPECT_EQ(b.stats().instancesVerified, 1u) << "a forged instance was verified";
  EXPECT_GT(refused2, 0) << "refusals were never reported to the caller";
  const std::string t = trace(2);
  for (const char* why : {"takes keyed datagrams only", "authentication code does not match", "names node 3"})
    EXPECT_NE(t.find(why), std::string::npos) << "no trace of \"" << why << "\":\n" << t;
  EXPECT_LT(std::count(t.begin(), t.end(), '\n'), 100) << "the refusals were traced one line each";
}

TEST_F(KeyedEngines, PlainAndKeyedNodesAndTwoKeysRefuseEachOther) {
  struct Case {
    const char* name;
    bool key1, key2;  // key A on node 1, and on node 2 (else key B, or none)
    bool node2Keyed;
    const char* trace2;
  };
  const Case cases[] = {
      {"plain to keyed", false, true, true, "it is plain"},
      {"keyed to plain", true, false, false, "this node has no domain key"},
      {"two keys", true, false, true, "another domain key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ + "/trace2");
    got2.clear();
    Engine& a = open(1, c.key1 ? keyA_ : "");
    Engine& b = open(2, c.key2 ? keyA_ : (c.node2Keyed ? keyB_ : ""));
    EXPECT_EQ(b.keyed(), c.node2Keyed);
    send(a, 2, 1, 1);
    carry();
    EXPECT_TRUE(got2.empty()) << "a message crossed";
    EXPECT_GT(b.stats().unauthenticatedDropped, 0u);
    EXPECT_NE(trace(2).find(c.trace2), std::string::npos) << trace(2);
    close(1);
    close(2);
  }
}

// Node 2 kept a key of its own: its refusals name node 1 and say that the key
// refused them, and go on until the administrator copies node 1's key over
// node 2's file; the engine takes it within seconds (one that cannot be used
// is not taken), forgets what the old key refused, and the message passes.
TEST_F(KeyedEngines, ARefusalByTheKeyNamesTheNodeAndAKeyCopiedInPlaceIsTaken) {
  Engine& a = open(1, keyA_);
  Engine& b = open(2, keyB_);
  EXPECT_EQ(b.keyFile(), keyB_);
  send(a, 2, 5, 1);
  carry();
  EXPECT_EQ(refusedFrom2, (std::pair<int32_t, int>{1, PRM_EKEYCHECK})) << "the refusal does not name node 1";
  now_ += 5000;
  PrmKeyCheck k = b.keyCheck(1);
  EXPECT_EQ(k.failing, 1);
  EXPECT_EQ(k.reason, PRM_KEY_OTHER_KEY);
  EXPECT_GE(k.failingForMs, 5000);
  EXPECT_EQ(k.passedAgoMs, -1);
  EXPECT_EQ(b.keyCheck(3).failing, 0) << "a node never heard from";

  // A replacement nobody else may read is not taken.
  const uint64_t oldId = b.keyId();
  writeKey("b", kKeyA);
  chmod(keyB_.c_str(), 0644);
  now_ += 3100;
  carry();
  EXPECT_EQ(b.keyId(), oldId);
  EXPECT_NE(trace(2).find("is not taken"), std::string::npos) << trace(2);

  chmod(keyB_.c_str(), 0600);
  writeKey("b", kKeyA);  // a new modification time
  now_ += 3100;
  carry();
  EXPECT_EQ(b.keyId(), a.keyId()) << trace(2);
  EXPECT_NE(trace(2).find("replaces"), std::string::npos) << trace(2);
  EXPECT_EQ(b.keyCheck(1).failing, 0) << "what the old key refused is still held against node 1";
  now_ += 1100;  // node 1's resend
  for (int i = 0; i < 3 && got2.empty(); ++i) {
    carry();
    now_ += 1100;
  }
  EXPECT_EQ(got2, std::vector<int>{5}) << trace(2);
  EXPECT_GE(b.keyCheck(1).passedAgoMs, 0);
  EXPECT_EQ(b.keyCheck(1).failing, 0);
}

TEST_F(KeyedEngines, AKeyFileThatCannotBeUsedFailsTheInit) {
  auto e = std::make_unique<Engine>();
  OpenRequest req;
  req.portArg = "port=" + std::to_string(port1_);
  req.adoptFd = fd1_;  // refused before the socket is taken over
  req.env.nodeTablePath = dir_ + "/nodes1";
  req.env.localNode = 1;
  req.env.keyFilePath = dir_ + "/no-such.key";
  req.env.traceFile = dir_ + "/trace1";
  int selectFd = -1;
  EXPECT_NE(e->open(req, &selectFd), 0) << "a missing key file let the node speak plain";
  EXPECT_EQ(e->lastError(), PRM_ECONFIG);
  EXPECT_NE(trace(1).find("no-such.key cannot be read"), std::string::npos) << trace(1);
}

}  // namespace
}  // namespace kzprm
