// Guards the daemon's own UDP socket and its heartbeating thread over loopback: the
// stored heartbeats go out at once and again after a rewrite, with their build time
// refreshed unless packets are signed; a main thread that stops making progress stops
// the daemon, one that keeps resetting its count does not; and the select wrapper
// reports readiness.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "pulsard/membership/heartbeat_store.h"
#include "pulsard/membership/select_wrapper.h"
#include "pulsard/membership/udp_socket.h"
#include "pulsard/protocol/packet.h"
#include "hb_common/util/byte_order.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Receiver {
  int sock = -1;
  int port = 0;
  Receiver() {
    sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~Receiver() { ::close(sock); }
  // The next datagram within ms milliseconds; empty when none came.
  Bytes next(int ms) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    Bytes b(2048);
    ssize_t n = ::recv(sock, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return b;
  }
};

Bytes heartbeat(std::uint8_t fill, std::size_t n = PACKET_HEADER_SIZE) {
  Bytes b(n, fill);
  store_u32(b.data() + 8, 10, kHostOrder);
  store_u32(b.data() + 56, 0, kHostOrder);
  return b;
}

TEST(HeartbeatThread, SendsTheStoredHeartbeatsAndTheirRewrites) {
  Receiver rx;
  HeartbeatStore store;
  std::atomic<int> alive{0};
  HeartbeatThreadHooks hooks;
  hooks.stop_daemon = [](const char*, int) {};
  std::atomic<int> steps{0};
  hooks.step = [&](const timeval&, const timeval&) { ++steps; };
  const Bytes first = heartbeat(0x11);
  HeartbeatStore::Key key{};
  ASSERT_EQ(store.fill(5, key, first.data(), first.size(), htonl(INADDR_LOOPBACK), true),
            HeartbeatStore::FillResult::kStored);
  Hb_Rsock rsock(rx.port, store, alive, hooks);
  ASSERT_TRUE(rsock.start()) << "the daemon UDP socket could not be opened: errno " << rsock.Error();
  Bytes got = rx.next(2000);
  ASSERT_EQ(got.size(), first.size()) << "the stored heartbeat was not sent at the thread's first pass";
  EXPECT_EQ(got[20], 0x11);
  const std::uint32_t stamped = load_u32(got.data() + 56, kHostOrder);
  EXPECT_NEAR(static_cast<double>(stamped), static_cast<double>(::time(nullptr)), 5.0)
      << "an unsigned heartbeat did not carry its sending time";

  const Bytes second = heartbeat(0x22);
  key.machinesInst = 2;
  ASSERT_EQ(store.fill(5, key, second.data(), second.size(), htonl(INADDR_LOOPBACK), true),
            HeartbeatStore::FillResult::kStored);
  // A pass held up on a loaded machine may send the old one once more first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  do {
    got = rx.next(500);
  } while ((got.empty() || got[20] != 0x22) && std::chrono::steady_clock::now() < until);
  ASSERT_FALSE(got.empty()) << "no heartbeat in the next pass (about 4 s)";
  EXPECT_EQ(got[20], 0x22) << "the rewritten heartbeat was never sent";
  // The thread counts a send after sendto returns, so the count may trail the packet.
  for (int i = 0; i < 50 && store.entry(5).num_sent.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(store.entry(5).num_sent.load(), 2u);
  EXPECT_GT(store.entry(5).num_passes.load(), 0u);
  EXPECT_GT(steps.load(), 1) << "the thread's steps were not reported (the late-heartbeat report reads them)";
}

TEST(HeartbeatThread, SignedHeartbeatKeepsItsBuildTime) {
  Receiver rx;
  HeartbeatStore store(40);
  std::atomic<int> alive{0};
  HeartbeatThreadHooks hooks;
  hooks.is_encrypting = [] { return true; };
  hooks.stop_daemon = [](const char*, int) {};
  Bytes signed_hb = heartbeat(0x33, PACKET_HEADER_SIZE + 40);
  store_u32(signed_hb.data() + 56, 12345, kHostOrder);
  HeartbeatStore::Key key{};
  ASSERT_EQ(store.fill(0, key, signed_hb.data(), signed_hb.size(), htonl(INADDR_LOOPBACK), true),
            HeartbeatStore::FillResult::kStored);
  Hb_Rsock rsock(rx.port, store, alive, hooks);
  ASSERT_TRUE(rsock.start());
  Bytes got = rx.next(2000);
  ASSERT_EQ(got, signed_hb) << "a signed heartbeat was changed on its way out";
}

TEST(HeartbeatThread, StopsTheDaemonWhenTheMainThreadMakesNoProgress) {
  HeartbeatStore store;
  std::atomic<int> alive{Hb_Rsock::main_thread_limit(0, false) - 2};
  std::atomic<bool> stopped{false};
  std::string why;
  std::atomic<int> seconds{-1};
  HeartbeatThreadHooks hooks;
  hooks.stop_daemon = [&](const char* w, int s) {
    why = w;
    seconds = s;
    stopped = true;
  };
  Hb_Rsock rsock(0, store, alive, hooks);
  ASSERT_TRUE(rsock.start());
  for (int i = 0; i < 40 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(stopped) << "a main thread stuck past the limit did not stop the daemon";
  EXPECT_EQ(why, "main thread");
  EXPECT_EQ(seconds.load(), Hb_Rsock::main_thread_limit(0, false) / 2) << "the stop names the time without progress";
}

TEST(HeartbeatThread, MainThreadThatKeepsCheckingIsLeftRunning) {
  HeartbeatStore store;
  const int limit = Hb_Rsock::main_thread_limit(0, false);
  std::atomic<int> alive{limit - 2};
  std::atomic<bool> stopped{false};
  HeartbeatThreadHooks hooks;
  hooks.stop_daemon = [&](const char*, int) { stopped = true; };
  Hb_Rsock rsock(0, store, alive, hooks);
  ASSERT_TRUE(rsock.start());
  for (int i = 0; i < 15; ++i) {
    alive.store(limit - 2);  // the state checks ran
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_FALSE(stopped) << "the daemon was stopped although its main thread kept running";
}

TEST(HeartbeatThread, LimitFollowsTheSlowestDetectionTime) {
  struct Row {
    unsigned slowest;
    bool debug;
    int limit;
  };
  for (Row r : {Row{0, false, 720}, Row{30, false, 720}, Row{4, false, 120}, Row{16, false, 480}, Row{16, true, 10}})
    EXPECT_EQ(Hb_Rsock::main_thread_limit(r.slowest, r.debug), r.limit) << "slowest " << r.slowest << " s";
}

TEST(SelectWrapper, ReportsAReadableDescriptorAndATimeOut) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
  Hb_Select sel;
  sel.rd_set(fds[0]);
  sel.timeout(timeval{0, 50000});
  Hb_Boolean ready = Hb_True;
  ASSERT_EQ(sel.wait(ready), Hb_Success);
  EXPECT_EQ(ready, Hb_False) << "nothing was written, yet the descriptor was ready";
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  sel.rd_set(fds[0]);
  ASSERT_EQ(sel.wait(ready), Hb_Success);
  EXPECT_EQ(ready, Hb_True);
  EXPECT_EQ(sel.rd_isset(fds[0]), 1);
  sel.rd_clr(fds[0]);
  EXPECT_EQ(sel.rd_isset(fds[0]), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  static int reported = 0;
  static std::string failed_call;
  static long failed_errno = 0;
  Hb_Select::set_reporter([](int catalog, const char*) { reported = catalog; });
  Hb_Select::set_call_reporter([](const char*, long, const char* call, long, long error) {
    failed_call = call;
    failed_errno = error;
  });
  Hb_Select bad;
  bad.rd_set(fds[0]);  // closed
  EXPECT_EQ(bad.wait(), Hb_Failure);
  EXPECT_EQ(failed_call, "Hb_Select::wait(): select()") << "the failed call was not written (message 739)";
  EXPECT_EQ(failed_errno, EBADF);
  EXPECT_EQ(bad.Error(), kSelectBadDescriptor);
  EXPECT_EQ(reported, 46) << "the bad descriptor was not reported as \"2523-045 Bad Socket Descriptor.\"";
  Hb_Select::set_reporter(nullptr);
  Hb_Select::set_call_reporter(nullptr);
}

}  // namespace
