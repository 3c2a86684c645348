// Guards the engine's result rules with a clock the test moves: held failures
// answered by retry or give-up (monitoring-daemon calls), a purge from inside a
// callback, redelivery to a restarted receiver of what it never acknowledged,
// removal of a management-domain node, and one shared socket for both inits.
// Hosts: engines in this process on 127.0.0.1, each on its own ephemeral port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_prm/engine/engine.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace kzprm {
namespace {

std::vector<PrmResult_t> gResultsA;
std::vector<PrmResult_t> gResultsB;
Engine* gPurgeFrom = nullptr;
int32_t gPurgeHandle = 0;

void resultA(PrmResult_t r) {
  gResultsA.push_back(r);
  if (gPurgeFrom) gPurgeFrom->purge(gPurgeHandle);
}
Engine* gReplyFrom = nullptr;  // when set, each result of B sends node 1 a message
void resultB(PrmResult_t r) {
  gResultsB.push_back(r);
  if (gReplyFrom) {
    const int32_t to = 1;
    const uint8_t msg[1] = {30};
    gReplyFrom->send(std::span<const int32_t>(&to, 1), msg, 300 + static_cast<int32_t>(gResultsB.size()), 0);
  }
}

int boundSocket(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

int bindTo(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gResultsA.clear();
    gResultsB.clear();
    gPurgeFrom = nullptr;
    gReplyFrom = nullptr;
    char templ[] = "/tmp/kz_prm_engine.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    for (int node : {1, 2, 3}) fds_[node] = boundSocket(&ports_[node]);
    close(fds_[3]);  // node 3 is listed but never answers
    fds_[3] = -1;
    std::ofstream f(dir_ + "/nodes");
    for (int node : {1, 2, 3}) f << node << " 127.0.0.1 " << ports_[node] << "\n";
  }
  void TearDown() override {
    engines_.clear();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    std::filesystem::remove_all(dir_);
  }

  // Opens an engine as node on its reserved socket.
  Engine& open(int node, InitKind kind, PrmCallback_t cb, bool realClock = false) {
    auto e = realClock ? std::make_unique<Engine>() : std::make_unique<Engine>([this] { return now_; });
    OpenRequest req;
    req.kind = kind;
    req.portArg = "port=" + std::to_string(ports_[node]);
    req.adoptFd = fds_[node];
    fds_[node] = -1;  // the engine owns it now
    req.callback = cb;
    req.env.nodeTablePath = dir_ + "/nodes";
    req.env.localNode = node;
    int fd = -1;
    EXPECT_EQ(e->open(req, &fd), 0) << "node " << node << " did not open: error " << e->lastError();
    EXPECT_GE(fd, 0);
    lastFd_ = fd;
    engines_.push_back(std::move(e));
    return *engines_.back();
  }

  // Reads until nothing is left; returns the messages' first bytes.
  std::vector<int> drain(Engine& e) {
    std::vector<int> got;
    for (int i = 0; i < 100; ++i) {
      uint8_t buf[kPrmMaxMessage];
      int len = sizeof buf;
      int32_t node = -1;
      uint32_t flags = 0;
      int rc = e.recvFrom(&node, buf, &len, &flags);
      if (rc == PRM_RECV_NODATA) break;
      EXPECT_EQ(rc, 0) << "unexpected receive result, error " << e.lastError();
      if (rc == 0) got.push_back(len > 0 ? buf[0] : -1);
    }
    return got;
  }

  int send(Engine& e, int32_t node, uint8_t tag, int32_t handle) {
    uint8_t msg[32] = {tag};
    return e.send(std::span<const int32_t>(&node, 1), msg, handle, 0);
  }

  int64_t now_ = 1000000;
  int lastFd_ = -1;
  std::string dir_;
  int fds_[4] = {-1, -1, -1, -1};
  int ports_[4] = {};
  std::vector<std::unique_ptr<Engine>> engines_;
};

TEST_F(EngineTest, HeldFailureWaitsForTryAgainOrGiveUp) {
  Engine& a = open(1, InitKind::kSrc, resultA);
  ASSERT_EQ(a.setRetry(2, 3, 0, 1), 0);
  ASSERT_EQ(send(a, 2, 42, 7), 0);
  ASSERT_EQ(send(a, 3, 43, 8), 0);
  timeval tv{};
  a.nextTime(&tv);
  EXPECT_EQ(tv.tv_sec, 2) << "the first retransmission is one interval away";

  now_ += 6000;  // three intervals of 2 s
  a.retry();
  ASSERT_EQ(gResultsA.size(), 2u) << "both unanswered messages should report a failure";
  for (auto& r : gResultsA) {
    EXPECT_EQ(r.RC, PRM_RC_FAILED);
    EXPECT_EQ(r.Errno, ETIMEDOUT);
    EXPECT_EQ(r.UseCnt, 1) << "a held failure still counts its message outstanding";
  }
  EXPECT_EQ(a.waiting(), 2);
  now_ += 60000;
  a.retry();
  EXPECT_EQ(gResultsA.size(), 2u) << "a held message must not be retried or reported on its own";
  a.nextTime(&tv);
  EXPECT_EQ(tv.tv_sec, -1) << "nothing is due while every message waits for a decision";

  // Node 3: give up; no further result, nothing left.
  ASSERT_EQ(a.giveUp(gResultsA[1]), 0);
  EXPECT_NE(a.giveUp(gResultsA[1]), 0) << "a second give-up for the same result must fail";
  EXPECT_EQ(a.lastError(), PRM_ENORESULT);
  // Node 2: try again, and this time node 2 is there.
  ASSERT_EQ(a.tryAgain(gResultsA[0]), 0);
  Engine& b = open(2, InitKind::kSrc, resultB);
  EXPECT_EQ(drain(b), std::vector<int>{42}) << "node 2 must get the message exactly once";
  gResultsA.clear();
  drain(a);
  ASSERT_EQ(gResultsA.size(), 1u);
  EXPECT_EQ(gResultsA[0].Node, 2);
  EXPECT_EQ(gResultsA[0].ApplHandle, 7);
  EXPECT_EQ(gResultsA[0].RC, 0);
  EXPECT_EQ(gResultsA[0].UseCnt, 0);
  EXPECT_EQ(a.waiting(), 0);
}

TEST_F(EngineTest, PurgeInsideCallbackDropsResultsAlreadyQueued) {
  Engine& a = open(1, InitKind::kSimple, resultA);
  Engine& b = open(2, InitKind::kSimple, resultB);
  ASSERT_EQ(a.setRetry(1, 5, 0, 2), 0);
  ASSERT_EQ(send(a, 2, 1, 101), 0);
  ASSERT_EQ(send(a, 2, 2, 102), 0);
  EXPECT_EQ(drain(b), (std::vector<int>{1, 2}));
  // Both acks wait on a's socket; the first result's callback purges the second.
  gPurgeFrom = &a;
  gPurgeHandle = 102;
  drain(a);
  gPurgeFrom = nullptr;
  ASSERT_EQ(gResultsA.size(), 1u) << "a result came for a handle purged before it was handed over";
  EXPECT_EQ(gResultsA[0].ApplHandle, 101);
  now_ += 10000;
  a.retry();
  drain(a);
  EXPECT_EQ(gResultsA.size(), 1u);
}

TEST_F(EngineTest, RestartedReceiverGetsWhatItNeverAcknowledged) {
  Engine& a = open(1, InitKind::kSimple, resultA);
  ASSERT_EQ(a.setRetry(1, 1000, 0, 4), 0);
  {
    Engine& b1 = open(2, InitKind::kSimple, resultB);
    for (uint8_t tag = 1; tag <= 3; ++tag) ASSERT_EQ(send(a, 2, tag, tag), 0);
    uint8_t buf[64];
    int len = sizeof buf;
    int32_t node = -1;
    ASSERT_EQ(b1.recvFrom(&node, buf, &len, nullptr), 0);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(node, 1);
  }
  engines_.pop_back();  // node 2 stops with messages 2 and 3 unread
  drain(a);
  ASSERT_EQ(gResultsA.size(), 1u) << "only the message node 2 took may be acknowledged";
  EXPECT_EQ(gResultsA[0].ApplHandle, 1);

  fds_[2] = bindTo(ports_[2]);
  ASSERT_GE(fds_[2], 0);
  Engine& b2 = open(2, InitKind::kSimple, resultB);
  now_ += 1000;
  a.retry();
  EXPECT_EQ(drain(b2), (std::vector<int>{2, 3})) << "the restarted node lost or repeated messages";
  drain(a);
  ASSERT_EQ(gResultsA.size(), 3u);
  EXPECT_EQ(gResultsA[2].UseCnt, 0);
  EXPECT_EQ(a.waiting(), 0);
}

// With one datagram in flight per destination, what is sent meanwhile waits
// and then goes out as one datagram (and comes back as one ack): every
// message delivered once and in order, every result reported; a lost bundle
// is resent whole.
TEST_F(EngineTest, MessagesThatWaitedGoOutTogetherAndAreSettledOneByOne) {
  Engine& a = open(1, InitKind::kSimple, resultA);
  ASSERT_EQ(a.setRetry(1, 1000, 0, 1), 0);
  Engine& b = open(2, InitKind::kSimple, resultB);
  for (uint8_t tag = 1; tag <= 40; ++tag) ASSERT_EQ(send(a, 2, tag, tag), 0);
  const uint64_t sentBefore = a.stats().datagramsSent;
  EXPECT_EQ(drain(b), std::vector<int>{1});
  drain(a);  // the ack of the first lets the 39 waiting ones go: 32 at most in one
  std::vector<int> rest = drain(b);
  drain(a);
  std::vector<int> last = drain(b);
  rest.insert(rest.end(), last.begin(), last.end());
  std::vector<int> expected;
  for (int tag = 2; tag <= 40; ++tag) expected.push_back(tag);
  EXPECT_EQ(rest, expected);
  drain(a);
  ASSERT_EQ(gResultsA.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(gResultsA[static_cast<std::size_t>(i)].ApplHandle, i + 1);
  EXPECT_EQ(a.waiting(), 0);
  EXPECT_EQ(a.stats().datagramsSent - sentBefore, 2u) << "the waiting messages went out one by one";
  EXPECT_EQ(b.stats().acksSent, 3u);

  // A bundle not acknowledged in time is resent whole; the receiver, which
  // then reads both copies, takes each message once.
  for (uint8_t tag = 41; tag <= 45; ++tag) ASSERT_EQ(send(a, 2, tag, tag), 0);
  EXPECT_EQ(drain(b), std::vector<int>{41});
  drain(a);  // 42..45 go out together
  const uint64_t resentBefore = a.stats().retransmissions;
  now_ += 1500;
  a.retry();
  EXPECT_EQ(a.stats().retransmissions - resentBefore, 1u) << "the bundle was not resent as one datagram";
  EXPECT_EQ(drain(b), (std::vector<int>{42, 43, 44, 45}));
  drain(a);
  EXPECT_EQ(gResultsA.size(), 45u);
  EXPECT_EQ(a.waiting(), 0);
}

// A daemon that calls in only when its descriptor is readable must still get
// its resends on time: the descriptor wakes it when a resend is due.
TEST_F(EngineTest, DescriptorWakesTheCallerWhenAResendIsDue) {
  Engine& a = open(1, InitKind::kSimple, resultA, /*realClock=*/true);
  const int fd = lastFd_;
  ASSERT_EQ(a.setRetryMs(150, 1000, 0, 4), 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 200), 0) << "an idle instance must not wake its caller";

  ASSERT_EQ(send(a, 3, 7, 7), 0);  // node 3 never answers
  for (int round = 1; round <= 3; ++round) {
    p.revents = 0;
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "no wake-up for resend " << round;
    const unsigned long before = a.stats().retransmissions;
    drain(a);
    EXPECT_GT(a.stats().retransmissions, before) << "woken, but nothing was resent";
  }
  ASSERT_EQ(a.purge(7), 0);
  drain(a);
  // The wake-up armed for the purged message may still come, once.
  p.revents = 0;
  if (poll(&p, 1, 400) == 1) drain(a);
  p.revents = 0;
  EXPECT_EQ(poll(&p, 1, 400), 0) << "a purged message still wakes the caller";
}

TEST_F(EngineTest, RemovedManagementNodeFailsItsMessagesForGood) {
  Engine& a = open(1, InitKind::kDrc, resultA);
  const int32_t managed = 5 | kPrmTokenManagedNode;
  const uint32_t addr = inet_addr("127.0.0.2");
  ASSERT_EQ(a.addDrcNode(managed, std::span<const uint32_t>(&addr, 1)), 0);
  ASSERT_EQ(send(a, managed, 9, 55), 0);
  ASSERT_EQ(send(a, managed, 10, 56), 0);
  EXPECT_EQ(a.waiting(), 2);
  ASSERT_EQ(a.removeDrcNode(managed), 0);
  ASSERT_EQ(gResultsA.size(), 3u) << "the removal must report each pending message during the call, then the node";
  for (std::size_t i = 0; i < 2; ++i) {
    const PrmResult_t& r = gResultsA[i];
    EXPECT_EQ(r.Node, managed);
    EXPECT_EQ(r.RC, PRM_RC_FAILED);
    EXPECT_EQ(r.Errno, PRM_ERRNO_GONE);
    EXPECT_EQ(r.UseCnt, 0);
  }
  EXPECT_EQ(gResultsA[2].RC, PRM_RC_NODE_EVENT);
  EXPECT_EQ(gResultsA[2].Errno, PRM_EVENT_REMOVED);
  EXPECT_EQ(a.waiting(), 0);
  EXPECT_NE(send(a, managed, 11, 57), 0);
  EXPECT_EQ(a.lastError(), PRM_EBADNODE);
  EXPECT_NE(send(a, 2, 11, 58), 0) << "peer-domain sends need the peer-domain init";
  EXPECT_EQ(a.lastError(), PRM_ENOTINIT);
}

TEST_F(EngineTest, BothInitsShareOneSocketInEitherOrder) {
  Engine& sender = open(2, InitKind::kSimple, resultB);
  for (bool srcFirst : {true, false}) {
    SCOPED_TRACE(srcFirst ? "SRC init first" : "DRC init first");
    if (!srcFirst) {
      engines_.erase(engines_.begin() + 1);  // node 1 from the first round
      fds_[1] = bindTo(ports_[1]);
      ASSERT_GE(fds_[1], 0);
    }
    const InitKind firstKind = srcFirst ? InitKind::kSrc : InitKind::kDrc;
    const InitKind secondKind = srcFirst ? InitKind::kDrc : InitKind::kSrc;
    Engine& e = open(1, firstKind, resultA);
    const int firstInitFd = lastFd_;
    int againFd = -1, secondFd = -1, firstFd = -1;
    OpenRequest req;
    req.env.nodeTablePath = dir_ + "/nodes";
    req.env.localNode = 1;
    req.kind = firstKind;
    req.callback = resultA;
    EXPECT_NE(e.open(req, &againFd), 0) << "the same init twice must be refused";
    EXPECT_EQ(e.lastError(), PRM_EALREADY);
    req.kind = secondKind;
    ASSERT_EQ(e.open(req, &secondFd), 0) << "error " << e.lastError();
    EXPECT_EQ(secondFd, firstInitFd) << "the second init must hand out the first one's descriptor";
    req.kind = firstKind;
    e.open(req, &firstFd);
    EXPECT_EQ(firstFd, -1) << "a refused init handed out a descriptor";
    // The second init hands out the first one's descriptor, and messages arrive on it.
    EXPECT_EQ(e.localNode(), 1);
    ASSERT_EQ(send(sender, 1, 77, 1), 0);
    pollfd p{secondFd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 2000), 1) << "the shared descriptor did not become readable";
    EXPECT_EQ(drain(e), std::vector<int>{77});
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the descriptor stayed readable with nothing to read";
    drain(sender);  // the ack frees the sender's window for the next round
  }
}

// Node 1 is played by a bare socket here, so that what node 2 puts on the
// wire can be read whole.
class RawPeer {
 public:
  RawPeer(int fd, int toPort) : fd_(fd), toPort_(toPort) {}
  void sendData(uint32_t seq, uint32_t base, uint8_t tag) {
    wire::DataHeader h;
    h.common.dstNode = 2;
    h.common.boot = kBoot;
    h.seq = seq;
    h.base = base;
    h.length = 1;
    std::vector<uint8_t> b(wire::kDataHeaderSize);
    wire::encodeDataHeader(h, b.data());
    b.push_back(tag);
    sendBytes(b);
  }
  // The next datagram from node 2 (error kTooShort when none came).
  wire::Decoded next(std::vector<uint8_t>& keep, int timeoutMs = 1000) {
    pollfd p{fd_, POLLIN, 0};
    keep.assign(70000, 0);
    if (poll(&p, 1, timeoutMs) != 1) keep.clear();
    else keep.resize(static_cast<size_t>(std::max<ssize_t>(0, recv(fd_, keep.data(), keep.size(), 0))));
    return wire::decode(keep);
  }
  // A plain ack of node 2's message seq from the instance ackedBoot.
  void sendAck(uint32_t seq, uint64_t ackedBoot) {
    wire::Ack a;
    a.common.dstNode = 2;
    a.common.boot = kBoot;
    a.ackedBoot = ackedBoot;
    a.seq = seq;
    std::vector<uint8_t> d(wire::kAckSize);
    wire::encodeAck(a, d.data());
    sendBytes(d);
  }
  void sendBytes(const std::vector<uint8_t>& b) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(toPort_));
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  static constexpr uint64_t kBoot = 0x1234;

 private:
  int fd_;
  int toPort_;
};

// Acks ride on data sent to the same node during the call that owes them, else
// go alone at its end; a node that resends data (its ack lost, or an older
// build that does not take acks on data) gets them alone until it sends acks
// on data itself.
TEST_F(EngineTest, AcksRideOnDataSentInTheSameCallOrGoAloneAtItsEnd) {
  Engine& b = open(2, InitKind::kSimple, resultB);
  const int fd = lastFd_;
  RawPeer one(fds_[1], ports_[2]);
  std::vector<uint8_t> keep;
  uint8_t buf[64];
  int32_t node = -1;
  // Node 2 answers each result with a message to node 1, from the callback.
  gReplyFrom = &b;
  auto receive = [&] {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 1000), 1);
    int len = sizeof buf;
    return b.recvFrom(&node, buf, &len, nullptr);
  };
  auto ackFromOne = [&](const std::vector<uint32_t>& seqs, uint32_t seq, uint8_t tag) {
    // Node 1's acks for node 2's messages, riding on a message of its own.
    std::vector<uint8_t> d(wire::kAckedDataHeaderSize + 4 * seqs.size() + wire::kRecordHeaderSize);
    wire::Common c;
    c.dstNode = 2;
    c.boot = RawPeer::kBoot;
    wire::encodeAckedDataHeader(c, b.boot(), seqs, 1, d.data());
    wire::DataHeader r;
    r.seq = seq;
    r.base = 1;
    r.length = 1;
    wire::encodeRecordHeader(r, d.data() + wire::kAckedDataHeaderSize + 4 * seqs.size());
    d.push_back(tag);
    one.sendBytes(d);
  };
  auto plainAck = [&](uint32_t seq) { one.sendAck(seq, b.boot()); };

  ASSERT_EQ(send(b, 1, 21, 201), 0);
  wire::Decoded d = one.next(keep);
  ASSERT_EQ(d.kind, wire::Kind::kData);
  // A plain ack and data in one read: the reply to the result carries the ack.
  plainAck(1);
  one.sendData(1, 1, 11);
  usleep(20000);
  ASSERT_EQ(receive(), 0);
  EXPECT_EQ(buf[0], 11);
  ASSERT_EQ(gResultsB.size(), 1u);
  d = one.next(keep);
  ASSERT_EQ(d.error, wire::DecodeError::kNone) << wire::decodeErrorText(d.error);
  ASSERT_EQ(d.kind, wire::Kind::kDataAcked) << "the ack did not ride on the data";
  EXPECT_EQ(d.ack.ackedBoot, RawPeer::kBoot);
  EXPECT_EQ(d.ackSeqs, std::vector<uint32_t>{1});
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.records[0].header.seq, 2u);
  EXPECT_EQ(one.next(keep, 100).error, wire::DecodeError::kTooShort) << "the ack went a second time";

  // Acks on data from node 1: they settle, and the reply carries node 2's.
  ackFromOne({2}, 2, 12);
  ASSERT_EQ(receive(), 0);
  EXPECT_EQ(buf[0], 12);
  ASSERT_EQ(gResultsB.size(), 2u) << "the ack that rode on node 1's data did not settle";
  d = one.next(keep);
  ASSERT_EQ(d.kind, wire::Kind::kDataAcked);
  EXPECT_EQ(d.ackSeqs, std::vector<uint32_t>{2});
  EXPECT_EQ(d.records[0].header.seq, 3u);

  // Nothing goes back: the ack goes alone by the end of the call.
  gReplyFrom = nullptr;
  one.sendData(3, 1, 13);
  ASSERT_EQ(receive(), 0);
  d = one.next(keep, 200);
  ASSERT_EQ(d.kind, wire::Kind::kAck);
  EXPECT_EQ(d.ack.seq, 3u);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the descriptor stayed readable with nothing to read";

  // Node 1 resends 3, as a node that took no ack on data would: the ack goes
  // alone at once, and so do the next ones.
  one.sendData(3, 1, 13);
  EXPECT_EQ(receive(), PRM_RECV_NODATA);
  d = one.next(keep);
  ASSERT_EQ(d.kind, wire::Kind::kAck);
  EXPECT_EQ(d.ack.seq, 3u);
  gReplyFrom = &b;
  plainAck(3);
  one.sendData(4, 1, 14);
  usleep(20000);
  ASSERT_EQ(receive(), 0);
  d = one.next(keep);
  EXPECT_EQ(d.kind, wire::Kind::kData) << "acks rode on data to a node that resends";
  d = one.next(keep);
  ASSERT_EQ(d.kind, wire::Kind::kAck);
  EXPECT_EQ(d.ack.seq, 4u);

  // Once node 1 sends acks on data itself, they ride again.
  ackFromOne({4}, 5, 15);
  ASSERT_EQ(receive(), 0);
  d = one.next(keep);
  ASSERT_EQ(d.kind, wire::Kind::kDataAcked);
  EXPECT_EQ(d.ackSeqs, std::vector<uint32_t>{5});
  gReplyFrom = nullptr;
}

}  // namespace
}  // namespace kzprm

namespace kzprm {
namespace {

// While output is held, messages of several calls wait for the flush and go
// in one datagram per node, with the acks the node is owed riding on them;
// the descriptor says messages wait only once the caller is about to wait.
TEST_F(EngineTest, HeldOutputGoesAtTheFlushInOneDatagramWithTheAcks) {
  Engine& a = open(1, InitKind::kSimple, resultA);
  ASSERT_EQ(a.setRetry(1, 1000, 0, 1), 0);
  Engine& b = open(2, InitKind::kSimple, resultB);
  const int fdB = lastFd_;
  ASSERT_EQ(b.holdOutput(true), 0);

  // Node 1 sends three messages, unheld: the first alone, the rest bundled
  // once its ack comes.
  for (uint8_t tag = 1; tag <= 3; ++tag) ASSERT_EQ(send(a, 2, tag, tag), 0);
  usleep(20000);
  uint8_t buf[64];
  int len = sizeof buf;
  int32_t node = -1;
  ASSERT_EQ(b.recvFrom(&node, buf, &len, nullptr), 0);
  EXPECT_EQ(buf[0], 1);
  const uint64_t acksBefore = b.stats().acksSent, sentBefore = b.stats().datagramsSent;
  for (uint8_t tag = 51; tag <= 54; ++tag) ASSERT_EQ(send(b, 1, tag, 500 + tag), 0);
  EXPECT_TRUE(b.outputHeld());
  EXPECT_EQ(b.stats().datagramsSent, sentBefore) << "held output went before the flush";
  ASSERT_EQ(b.flush(), 0);
  EXPECT_FALSE(b.outputHeld());
  EXPECT_EQ(b.stats().acksSent - acksBefore, 1u);
  EXPECT_EQ(b.stats().datagramsSent - sentBefore, 1u) << "four messages and an ack took more than one datagram";
  usleep(20000);
  EXPECT_EQ(drain(a), (std::vector<int>{51, 52, 53, 54}));
  ASSERT_EQ(gResultsA.size(), 1u) << "the ack on node 2's data did not settle node 1's first message";

  // Node 1's next bundle reaches node 2 as two messages in one datagram: the
  // first read leaves the second waiting, which the caller is told without a
  // system call; the descriptor is set only at the flush.
  usleep(20000);
  len = sizeof buf;
  ASSERT_EQ(b.recvFrom(&node, buf, &len, nullptr), 0);
  EXPECT_EQ(buf[0], 2);
  EXPECT_TRUE(b.messagesWaiting());
  len = sizeof buf;
  ASSERT_EQ(b.recvFrom(&node, buf, &len, nullptr), 0);
  EXPECT_EQ(buf[0], 3);
  EXPECT_FALSE(b.messagesWaiting());
  pollfd p{fdB, POLLIN, 0};
  ASSERT_EQ(b.flush(), 0);
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the descriptor is readable with nothing to read";

  // Releasing the hold sends what waits; later calls send at their end.
  ASSERT_EQ(send(b, 1, 60, 560), 0);
  ASSERT_EQ(b.holdOutput(false), 0);
  EXPECT_FALSE(b.outputHeld());
  usleep(20000);
  EXPECT_EQ(drain(a), std::vector<int>{60}) << "the release did not flush";
  usleep(20000);
  drain(b);
  ASSERT_EQ(send(b, 1, 61, 561), 0);
  EXPECT_FALSE(b.outputHeld());
  usleep(20000);
  EXPECT_EQ(drain(a), std::vector<int>{61});
}


// A bundle whose middle message was acknowledged alone is resent as what
// still follows on: a bundle with a gap in its sequence numbers is refused by
// every receiver, so the rest would never arrive.
TEST_F(EngineTest, ABundleWithAMessageSettledInTheMiddleIsResentWithoutTheGap) {
  Engine& b = open(2, InitKind::kSimple, resultB);
  ASSERT_EQ(b.setRetry(1, 1000, 0, 1), 0);
  const int fd = lastFd_;
  RawPeer one(fds_[1], ports_[2]);
  std::vector<uint8_t> keep;
  auto ack = [&](uint32_t seq) {
    one.sendAck(seq, b.boot());
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    drain(b);
  };
  for (uint8_t tag = 1; tag <= 4; ++tag) ASSERT_EQ(send(b, 1, tag, tag), 0);
  ASSERT_EQ(one.next(keep).kind, wire::Kind::kData);
  ack(1);  // 2, 3 and 4 go out as one bundle
  wire::Decoded d = one.next(keep);
  ASSERT_EQ(d.kind, wire::Kind::kDataBundle);
  ASSERT_EQ(d.records.size(), 3u);
  ack(3);
  ASSERT_EQ(gResultsB.size(), 2u);

  now_ += 1500;
  b.retry();
  std::vector<uint32_t> resent;
  for (int i = 0; i < 4; ++i) {
    d = one.next(keep, 200);
    if (d.error == wire::DecodeError::kTooShort && keep.empty()) break;
    ASSERT_EQ(d.error, wire::DecodeError::kNone) << "resend refused: " << wire::decodeErrorText(d.error);
    if (d.kind == wire::Kind::kData) resent.push_back(d.data.seq);
    for (const wire::Record& r : d.records) resent.push_back(r.header.seq);
  }
  EXPECT_EQ(resent, (std::vector<uint32_t>{2, 4}));
}

}  // namespace
}  // namespace kzprm
