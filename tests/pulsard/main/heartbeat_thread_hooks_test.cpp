// Guards the daemon's wiring of its heartbeating thread: with signing on, the signed
// heartbeat that the thread sends again from the daemon's own socket still passes the
// receiver's signature check (the thread leaves the signed build time alone).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "pulsard/main/heartbeat_thread_hooks.h"
#include "pulsard/membership/heartbeat_store.h"
#include "pulsard/signing/packet_signing.h"
#include "tests/pulsard/signing/support.h"

using namespace signtest;

namespace {

TEST(HeartbeatThreadHooks, ASignedHeartbeatSentAgainStillVerifies) {
  TempDir dir;
  const std::string keys = dir.file("pulsar.kf");
  ASSERT_EQ(write_key_file(keys, SEC_C_KEYTYPE_DES_MD5, {1}), 0);
  RecordingHooks sender_hooks, receiver_hooks;
  sender_hooks.clock = receiver_hooks.clock = ::time(nullptr);
  PacketSigning sender(&sender_hooks, PacketSigning::Options{CLUSTER, keys});
  PacketSigning receiver(&receiver_hooks, PacketSigning::Options{CLUSTER, keys});
  ASSERT_TRUE(sender.secStatus(false, true));
  ASSERT_TRUE(receiver.secStatus(false, true));
  ASSERT_TRUE(sender.is_encrypting());

  // The receiver's end of the wire.
  int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t l = sizeof a;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &l);

  // A heartbeat built a moment ago, signed as GSsend signs it before storing it.
  Wire hb = make_packet(HEART_BEAT, {}, static_cast<std::uint32_t>(sender_hooks.clock - 2), kHostOrder,
                        sender.sig_overhead());
  hb.n = sender.sign(hb.data(), hb.n, hb.capacity());
  ASSERT_GT(hb.n, PACKET_HEADER_SIZE) << "the heartbeat was not signed";
  HeartbeatStore store(sender.sig_overhead());
  ASSERT_EQ(store.fill(0, HeartbeatStore::Key{}, hb.data(), hb.n, htonl(INADDR_LOOPBACK), true),
            HeartbeatStore::FillResult::kStored);

  std::atomic<int> alive{0};
  Hb_Rsock rsock(ntohs(a.sin_port), store, alive, daemon_heartbeat_thread_hooks(sender));
  ASSERT_TRUE(rsock.start());
  pollfd p{rx, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 3000), 1) << "the heartbeating thread sent nothing";
  std::vector<std::uint8_t> got(2048);
  ssize_t n = ::recv(rx, got.data(), got.size(), 0);
  ::close(rx);
  ASSERT_EQ(n, static_cast<ssize_t>(hb.n));
  std::size_t m = static_cast<std::size_t>(n);
  long late = 0;
  EXPECT_TRUE(receiver.secMesgAuthent(got.data(), m, late))
      << "the receiver refused the signed heartbeat that the daemon's socket sent again";
}

}  // namespace
