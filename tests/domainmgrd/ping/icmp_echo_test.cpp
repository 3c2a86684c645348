// ICMP echo as the domain manager sends and recognises it: the Internet
// checksum, the request's bytes, which received datagrams count as replies
// for this process (and, in the debug trace, why the others are not), and a
// collection that finds a live address at once and gives up on a silent one
// after three requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "domainmgrd/ping/kz_ping.h"
#include "domainmgrd/ping/ping_collection.h"
#include "tests/domainmgrd/support/dmg_trace_capture.h"

namespace {

using namespace dmg;

// Works up from bytes to whole collections. The checksum and the request builder come first, then
// parse_echo_reply on datagrams made by datagram(), then the send and receive calls on QueuedPort,
// which replays datagrams from memory. The last two tests run PingCollection on the system's raw
// sockets, so they are skipped without root and take real time.
TEST(InternetChecksum, MatchesKnownSumsAndPadsAnOddByte) {
  struct Case {
    // Words are summed in memory order, with an odd last byte as the low half of its word. For 01
    // 02 03 that is 0x0201 + 0x0003 = 0x0204, whose complement is 0xfdfb.
    std::vector<unsigned char> bytes;
    unsigned short sum;  // as stored in memory order on a little-endian host
  } cases[] = {
      {{0x00, 0x00}, 0xffff},
      {{0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00,
        0xc7},
       0x61b8},
      {{0x01}, 0xfffe},
      {{0x01, 0x02, 0x03}, 0xfdfb},
  };
  for (const Case& c : cases)
    EXPECT_EQ(in_cksum(reinterpret_cast<const unsigned short*>(c.bytes.data()), static_cast<int>(c.bytes.size())), c.sum);
  unsigned char req[64];
  build_echo_request(req, 0x1234);
  // Type 8 is an echo request in ICMP; the answer to it carries type 0.
  EXPECT_EQ(req[0], 8);
  EXPECT_EQ(in_cksum(reinterpret_cast<const unsigned short*>(req), 64), 0) << "a request with its checksum sums to 0";
}

// Builds an IPv4 header of ihl_words * 4 bytes followed by icmp_bytes of ICMP, so datagram(5, 56,
// ...) is 76 bytes long with its message at offset 20. The two addresses end at byte 20, so the
// total must be at least that.
std::vector<unsigned char> datagram(int ihl_words, std::size_t icmp_bytes, std::uint16_t ident, std::uint8_t type) {
  std::vector<unsigned char> d(static_cast<std::size_t>(ihl_words) * 4 + icmp_bytes, 0);
  // The high half is IP version 4 and the low half the header length in 32-bit words: 5 gives
  // 0x45, a 20-byte header.
  d[0] = static_cast<unsigned char>(0x40 | ihl_words);
  const unsigned char src[4] = {10, 1, 2, 3}, dst[4] = {10, 1, 2, 9};
  std::memcpy(d.data() + 12, src, 4);
  std::memcpy(d.data() + 16, dst, 4);
  // A message shorter than the 8-byte ICMP header stays all zero, since its type and identifier
  // might not fit in the buffer.
  if (icmp_bytes >= 8) {
    d[ihl_words * 4] = type;
    std::memcpy(d.data() + ihl_words * 4 + 4, &ident, 2);
  }
  return d;
}

// The limit is the IPv4 header plus 8 bytes: with a 20-byte header 28 bytes count and 27 do not. A
// header that claims less than 20 bytes is refused, and so is 0x4f, which claims 60 bytes in a
// datagram of 4. The ICMP type plays no part, as the case with type 3 shows.
TEST(EchoReplyMatching, OnlyWholeMessagesWithOurIdentifierCount) {
  std::uint16_t me = kz_ping_ident();
  struct Case {
    const char* what;
    std::vector<unsigned char> d;
    bool ours;
  } cases[] = {
      {"reply", datagram(5, 56, me, 0), true},
      {"any type with our identifier", datagram(5, 8, me, 3), true},
      {"options in the IPv4 header", datagram(7, 8, me, 0), true},
      {"another identifier", datagram(5, 56, static_cast<std::uint16_t>(me ^ 1), 0), false},
      {"27 bytes with a 20-byte header", datagram(5, 7, me, 0), false},
      {"header length below 20", datagram(4, 12, me, 0), false},
      {"a header longer than the datagram", std::vector<unsigned char>{0x4f, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    // 16 bytes hold the longest dotted address, 15 characters, and its end mark.
    char src[16] = {}, dst[16] = {};
    EXPECT_EQ(parse_echo_reply(c.d.data(), c.d.size(), me, src, dst), c.ours) << c.what;
    if (c.ours) {
      EXPECT_STREQ(src, "10.1.2.3") << c.what;
      EXPECT_STREQ(dst, "10.1.2.9") << c.what;
    }
  }
  // An empty datagram is refused without being read, and both address outputs may be null.
  EXPECT_FALSE(parse_echo_reply(nullptr, 0, me, nullptr, nullptr));

  // A collection's replies carry its sequence number as well.
  unsigned char req[64];
  build_echo_request(req, me, 0x2a01);
  EXPECT_EQ(in_cksum(reinterpret_cast<const unsigned short*>(req), 64), 0);
  std::vector<unsigned char> d = datagram(5, 56, me, 0);
  // Offset 26 is the 20-byte header plus 6, where ICMP keeps the sequence number. Copying it out
  // of the request keeps its byte order whatever the host's is.
  std::memcpy(d.data() + 26, req + 6, 2);
  EXPECT_TRUE(parse_echo_reply(d.data(), d.size(), me, 0x2a01, nullptr, nullptr));
  EXPECT_FALSE(parse_echo_reply(d.data(), d.size(), me, 0x2a02, nullptr, nullptr)) << "another collection's reply";
  EXPECT_TRUE(parse_echo_reply(d.data(), d.size(), me, nullptr, nullptr)) << "the process's identifier alone";
}

// One queued datagram per receive, and the names it resolves (each with the
// official name "<name>.example.org").
class QueuedPort : public IcmpPort {
 public:
  std::deque<std::vector<unsigned char>> queue;
  std::map<std::string, std::string> names;
  int open() override { return 3; }
  void close(int) override {}
  long sendTo(int, const unsigned char*, std::size_t size, const in_addr&) override { return static_cast<long>(size); }
  // Never lets time pass: it reports ready while something is queued and a time-out otherwise, so
  // the tests on this port do not block.
  int wait(int, timeval*) override { return queue.empty() ? 0 : 1; }
  long receiveFrom(int, unsigned char* b, std::size_t n, in_addr* from) override {
    if (queue.empty()) return -1;
    std::vector<unsigned char> d = queue.front();
    queue.pop_front();
    // Copies no more than the caller's buffer holds and drops the rest, as a datagram socket does.
    std::memcpy(b, d.data(), std::min(n, d.size()));
    inet_pton(AF_INET, "10.1.2.3", from);
    return static_cast<long>(std::min(n, d.size()));
  }
  bool resolve(const char* name, in_addr* out, std::string* official) override {
    if (official) official->clear();
    if (inet_pton(AF_INET, name, out) == 1) return true;
    auto it = names.find(name);
    if (it == names.end()) return false;
    if (official) *official = std::string(name) + ".example.org";
    return inet_pton(AF_INET, it->second.c_str(), out) == 1;
  }
};

// What the debug trace says of each datagram that is not a reply, and the
// name a request to a host name is shown under.
TEST(EchoDebugLines, SayWhyADatagramIsNoReplyAndShowTheOfficialName) {
  std::uint16_t me = kz_ping_ident();
  // Flipping bits gives an identifier that differs from this process's own, whatever that is.
  std::uint16_t other = static_cast<std::uint16_t>(me ^ 0x11);
  dmgtest::TraceCapture trace;
  QueuedPort port;
  port.queue.push_back(datagram(5, 7, me, 0));
  port.queue.push_back(datagram(5, 56, other, 0));
  port.queue.push_back(datagram(5, 56, me, 0));
  timeval none{0, 0};
  kz_ping_response r{};
  // Each call takes one datagram off the queue and returns 0 for one that is not ours instead of
  // going on to the next, so three datagrams need three calls.
  EXPECT_EQ(kz_receive_ping(port, 3, &none, &r), 0);
  EXPECT_EQ(kz_receive_ping(port, 3, &none, &r), 0);
  EXPECT_EQ(kz_receive_ping(port, 3, &none, &r), 1);
  port.names["node7"] = "10.0.0.7";
  EXPECT_EQ(kz_send_ping(port, 3, "node7"), 1);
  EXPECT_EQ(kz_send_ping(port, 3, "10.0.0.8"), 1);
  EXPECT_EQ(kz_send_ping(port, 3, "nowhere"), -1);
  EXPECT_TRUE(trace.inOrder({"kz_receive_ping - nbytes=27 is les that hdrlen=28",
                             "kz_receive_ping - ident=" + std::to_string(other) + " id=" + std::to_string(me) +
                                 " are different",
                             "kz_receive_ping RespAddr=10.1.2.3", "PING node7.example.org ( 10.0.0.7 )",
                             "PING 10.0.0.8 ( 10.0.0.8 )", "PING UNKNOWN - nowhere: unknown host nowhere"}))
      << trace.text();
}

// The microseconds must end up between 0 and 999999. 10.2 s less 1.5 s leaves -1300000 us, so two
// seconds are borrowed: 8 s and 700000 us. Adding 0.9 s gives 1100000 us, so one is carried: 11 s
// and 100000 us.
TEST(TimeAdd, CarriesAndBorrowsMicroseconds) {
  timeval t{10, 200000};
  TIME_ADD(&t, -1500000);
  EXPECT_EQ(t.tv_sec, 8);
  EXPECT_EQ(t.tv_usec, 700000);
  t = {10, 200000};
  TIME_ADD(&t, 900000);
  EXPECT_EQ(t.tv_sec, 11);
  EXPECT_EQ(t.tv_usec, 100000);
}

TEST(PingCollection, LiveAddressAnswersSilentOneIsGivenUpAfterThreeTries) {
  if (::geteuid() != 0) GTEST_SKIP() << "raw ICMP sockets need root";
  PingCollection c;
  c.addTarget("127.0.0.1", nullptr, 1);
  c.addTarget("192.0.2.77", nullptr, 2);  // TEST-NET-1: never answers
  c.addTarget("127.0.0.1", nullptr, 3);
  // Target 2 has the same live address as target 0, so being disabled is what keeps it from ending
  // as reachable. It is disabled on both sides of initPing.
  c.disableTarget(c.getTarget(2));
  ASSERT_GE(c.initPing(0, 0, 0), 0);
  c.disableTarget(c.getTarget(2));
  auto start = std::chrono::steady_clock::now();
  while (!c.IsPingComplete() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) c.doPingReceive(nullptr);
  EXPECT_TRUE(c.IsPingComplete());
  EXPECT_EQ(c.getTarget(0)->state, PING_REACHABLE);
  EXPECT_STREQ(c.getTarget(0)->response.RespAddr, "127.0.0.1");
  EXPECT_EQ(c.getTarget(1)->state, PING_UNREACHABLE);
  EXPECT_EQ(c.getTarget(2)->state, PING_DISABLED);
  auto took = std::chrono::steady_clock::now() - start;
  // Requests go out at about 0, 0.8 and 1.6 s and the address is given up 0.5 s later, so about
  // 2.1 s is expected. The wide upper limit leaves room for a slow machine.
  EXPECT_GT(took, std::chrono::milliseconds(2000)) << "three requests 0.8 s apart and 0.5 s more";
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  // Adding after completion makes the collection incomplete again.
  c.addTarget("127.0.0.1", nullptr, 4);
  EXPECT_FALSE(c.IsPingComplete());
}

// A raw ICMP socket receives the replies to other sockets' requests as well, and both collections
// share the process's identifier. The sequence number is what lets each one pick out its own.
TEST(PingCollection, CollectionsOnTwoThreadsEachHearTheirOwnReplies) {
  if (::geteuid() != 0) GTEST_SKIP() << "raw ICMP sockets need root";
  // A thread that cannot start its collection leaves -1 here. Each thread writes its own element,
  // and both are read after the joins.
  int state[2] = {-1, -1};
  auto run = [&](int k) {
    PingCollection c;
    c.addTarget("localhost", nullptr, 0);
    if (c.initPing(0, 0, 0) < 0) return;
    auto start = std::chrono::steady_clock::now();
    while (!c.IsPingComplete() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) c.doPingReceive(nullptr);
    state[k] = c.getTarget(0)->state;
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(state[0], PING_REACHABLE);
  EXPECT_EQ(state[1], PING_REACHABLE);
}

}  // namespace
