// Guards who a datagram is from: the sender is the node whose table line holds
// the source address and port, never what the datagram says; datagrams from
// other addresses, and malformed ones, are dropped without harm to the node.
// Hosts: prmpeer nodes 1 and 2; this test plays node 9 (listed in the table)
// and a stranger (not listed), each from its own UDP socket on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "peer_harness.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace kzprm::test {
namespace {

class TestSocket {
 public:
  TestSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~TestSocket() { close(fd_); }
  int port() const { return port_; }
  void sendTo(int port, const std::vector<uint8_t>& bytes) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  // One datagram within timeoutMs, or empty.
  std::vector<uint8_t> receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    std::vector<uint8_t> buf(65536);
    ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A prmpeer message body (see the tool): tag, length, pattern.
std::vector<uint8_t> peerMessage(uint32_t tag, int length) {
  std::vector<uint8_t> m(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) m[i] = static_cast<uint8_t>((tag * 7 + static_cast<uint32_t>(i) * 31) & 0xFF);
  for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(tag >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (24 - 8 * i));
  return m;
}

std::vector<uint8_t> dataDatagram(uint16_t dstNode, uint64_t boot, uint32_t seq,
                                  const std::vector<uint8_t>& payload) {
  wire::DataHeader h;
  h.common.dstNode = dstNode;
  h.common.boot = boot;
  h.seq = seq;
  h.base = seq;
  h.length = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> d(wire::kDataHeaderSize);
  wire::encodeDataHeader(h, d.data());
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

TEST(SenderIdentity, OnlyTableAddressesAreHeardAndBadDatagramsAreDropped) {
  TestSocket node9, stranger;
  Cluster c({1, 2});
  c.writeTable("9 127.0.0.1 " + std::to_string(node9.port()) + "\n");
  ASSERT_TRUE(c.start()) << "the peers did not start";
  // start() picked new ports and rewrote the table; keep node 9 in it.
  c.writeTable("9 127.0.0.1 " + std::to_string(node9.port()) + "\n");
  c.peer(2).command("retry");  // rereads the changed table
  ASSERT_TRUE(c.peer(2).waitForPrefix("retried", 2000));
  Peer& b = c.peer(2);
  const int bPort = c.port(2);

  // A well-formed datagram from an address not in the table is refused.
  stranger.sendTo(bPort, dataDatagram(2, 1000, 1, peerMessage(77, 64)));
  auto refused = b.waitForPrefix("recvrc", 3000);
  ASSERT_TRUE(refused) << "nothing reported for a stranger's datagram:\n" << b.transcript();
  EXPECT_EQ(field(*refused, "rc"), -3) << *refused;
  EXPECT_EQ(field(*refused, "node"), -1) << "a stranger was given a node number: " << *refused;
  EXPECT_TRUE(stranger.receive(300).empty()) << "a stranger's datagram was acknowledged";

  // Malformed datagrams from a known address: each reported as a bad message.
  std::vector<uint8_t> good = dataDatagram(2, 1000, 1, peerMessage(78, 64));
  std::vector<std::vector<uint8_t>> bad;
  bad.push_back({1, 2, 3, 4, 5});                                    // too short
  bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 30));  // header cut short
  auto wrongMagic = good;
  wrongMagic[0] ^= 0xFF;
  bad.push_back(wrongMagic);
  auto longerThanSaid = good;
  longerThanSaid.push_back(0);
  bad.push_back(longerThanSaid);
  auto hugeLength = good;
  hugeLength[32] = 0x7F;  // length field far beyond the datagram
  bad.push_back(hugeLength);
  auto seqZero = dataDatagram(2, 1000, 1, peerMessage(78, 64));
  std::memset(seqZero.data() + 20, 0, 8);
  bad.push_back(seqZero);
  bad.push_back(dataDatagram(5, 1000, 1, peerMessage(78, 64)));  // addressed to another node
  for (size_t i = 0; i < bad.size(); ++i) {
    node9.sendTo(bPort, bad[i]);
    auto r = b.waitForPrefix("recvrc", 3000);
    ASSERT_TRUE(r) << "bad datagram " << i << " not reported:\n" << b.transcript();
    EXPECT_EQ(field(*r, "rc"), -1) << "bad datagram " << i << ": " << *r;
    EXPECT_EQ(field(*r, "errno"), 1005) << "bad datagram " << i << ": " << *r;
    EXPECT_EQ(field(*r, "node"), 9) << "bad datagram " << i << ": " << *r;
  }
  EXPECT_TRUE(b.lines("recv ").empty()) << "a bad datagram was delivered:\n" << b.transcript();

  // A good one from node 9 is delivered as node 9's and acknowledged to it.
  node9.sendTo(bPort, good);
  auto got = b.waitForPrefix("recv ", 3000);
  ASSERT_TRUE(got) << b.transcript();
  EXPECT_EQ(field(*got, "node"), 9);
  EXPECT_EQ(field(*got, "tag"), 78);
  EXPECT_EQ(field(*got, "intact"), 1);
  auto ackBytes = node9.receive(2000);
  wire::Decoded ack = wire::decode(ackBytes);
  ASSERT_EQ(ack.error, wire::DecodeError::kNone) << "no well-formed ack came back";
  EXPECT_EQ(ack.kind, wire::Kind::kAck);
  EXPECT_EQ(ack.ack.common.dstNode, 9);
  EXPECT_EQ(ack.ack.ackedBoot, 1000u);
  EXPECT_EQ(ack.ack.seq, 1u);
  // The same datagram again is a repeat: acknowledged, not delivered twice.
  node9.sendTo(bPort, good);
  EXPECT_FALSE(node9.receive(2000).empty()) << "a repeated datagram was not acknowledged again";
  b.drain(300);
  EXPECT_EQ(b.lines("recv ").size(), 1u) << "a repeated datagram was delivered twice";

  // Node 2 is still in service for its real peer.
  c.peer(1).command("send 2 1 100 3");
  ASSERT_TRUE(b.waitFor([](const std::string& l) { return l.rfind("recv ", 0) == 0 && field(l, "node") == 1; },
                        3000))
      << b.transcript();
  b.command("stats");
  auto s = b.waitForPrefix("stats", 2000);
  ASSERT_TRUE(s);
  EXPECT_EQ(field(*s, "unknown"), 1) << *s;
  EXPECT_EQ(field(*s, "malformed"), static_cast<long>(bad.size())) << *s;
}

}  // namespace
}  // namespace kzprm::test
