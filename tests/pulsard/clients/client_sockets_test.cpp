// Guards the daemon's client sockets as the main thread uses them: no connection
// before Listen, connections handed over with the kernel's credentials, records
// framed whole in both directions, a request sent just before a client leaves still
// handed over, what was queued written before a connection closes, bad lengths and
// clients that stop reading ending their connection without ever blocking the
// daemon, and the bound on the number of clients.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "proto/hb_client/client_framing.h"
#include "pulsard/clients/client_listener.h"
#include "support/log_capture.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace {

using namespace clients_test;
using Clock = std::chrono::steady_clock;

class ClientSockets : public ::testing::Test {
 protected:
  void SetUp() override { capture_client_log(); }

  std::unique_ptr<Hb_Lsock> make(ListenerOptions o = {}) {
    o.path = dir.file("server_socket");
    o.wake = &wake;
    ListenerError err;
    auto l = Hb_Lsock::create(o, err);
    EXPECT_TRUE(l) << "listener failed at step " << static_cast<int>(err.step) << " errno " << err.error;
    return l;
  }

  // One wait of the main loop: it takes the wake it was given, whoever gave it.
  void take_wake() {
    if (wake.waitForCount(timeval{0, 20000}) > 0) wake.decrementCount();
  }

  // Waits (bounded) until the listener has a connection queued and takes it.
  std::unique_ptr<Hb_Csock> accept(Hb_Lsock& l, int wait_ms = 3000) {
    auto end = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (Clock::now() < end) {
      take_wake();
      if (l.elementsReceived() > 0) return l.Accept();
    }
    return nullptr;
  }

  // The next element of a connection (bounded wait).
  bool next(Hb_Csock& c, std::vector<std::uint8_t>& record, Hb_Rc& rc, int wait_ms = 3000) {
    auto end = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (Clock::now() < end) {
      take_wake();
      if (c.elementsReceived() > 0) {
        rc = c.receive(record);
        return true;
      }
    }
    return false;
  }

  static std::vector<std::uint8_t> reply_record(std::size_t body, std::uint8_t fill) {
    return std::vector<std::uint8_t>(kClientPacketHeaderSize + body, fill);
  }

  TempDir dir;
  CountingSemaphore wake;
};

TEST_F(ClientSockets, NoConnectionBeforeListenThenConnectionsWithTheirCredentials) {
  auto l = make();
  ASSERT_TRUE(l);
  RawClient early(l->path());
  EXPECT_FALSE(early.ok()) << "a client connected before the daemon could serve it";
  EXPECT_EQ(early.connect_errno(), ECONNREFUSED);

  ASSERT_EQ(l->Listen(), Hb_Success);
  RawClient client(l->path());
  ASSERT_TRUE(client.ok());
  // The hand-over gives one wake, and taking the connection leaves it to the main
  // loop: a take here would eat the wake of another source (a signal's).
  auto end = Clock::now() + std::chrono::seconds(3);
  while (l->elementsReceived() == 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(wake.count(), 1) << "the queued connection was not announced by one wake";
  auto c = l->Accept();
  ASSERT_TRUE(c) << "the accepted connection never reached the main thread";
  EXPECT_EQ(wake.count(), 1) << "taking the connection took a wake that is the main loop's";
  EXPECT_EQ(c->peer().pid, ::getpid()) << "the client's pid does not come from the kernel";
  EXPECT_EQ(c->peer().uid, ::getuid());

  // So do a request and the end of the connection.
  ASSERT_TRUE(client.send_record(std::vector<std::uint8_t>(kClientPacketHeaderSize, 1)));
  client.close();
  end = Clock::now() + std::chrono::seconds(3);
  while (c->elementsReceived() < 2 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(c->elementsReceived(), 2);
  EXPECT_EQ(wake.count(), 3);
  std::vector<std::uint8_t> record;
  EXPECT_EQ(c->receive(record), Hb_Success);
  EXPECT_EQ(c->receive(record), Hb_Failure);
  EXPECT_EQ(wake.count(), 3) << "taking the client's elements took wakes that are the main loop's";
}

TEST_F(ClientSockets, RecordsOfTheLargestSizeArriveWholeAndTooLongOnesEndTheConnection) {
  auto l = make();
  ASSERT_TRUE(l && l->Listen() == Hb_Success);
  RawClient client(l->path());
  auto c = accept(*l);
  ASSERT_TRUE(c);

  std::vector<std::uint8_t> big(kMaxRequestRecord);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(client.send_record(big));
  std::vector<std::uint8_t> got;
  Hb_Rc rc;
  ASSERT_TRUE(next(*c, got, rc));
  ASSERT_EQ(rc, Hb_Success);
  EXPECT_EQ(got, big) << "a 12420-byte request was not handed over whole";

  std::uint8_t bad[4];
  encode_frame_length(static_cast<std::int32_t>(kMaxRequestRecord + 1), kHostOrder, bad);
  ASSERT_TRUE(client.send_bytes({bad, bad + 4}));
  ASSERT_TRUE(next(*c, got, rc));
  EXPECT_EQ(rc, Hb_Failure);
  EXPECT_TRUE(c->eof()) << "a length beyond the largest request did not end the connection";
  EXPECT_EQ(c->Error(), kCsockBadLength);
  EXPECT_TRUE(client.closed_by_daemon()) << "the client was not told its connection ended";
}

TEST_F(ClientSockets, ZeroAndNegativeLengthsEndTheConnection) {
  auto l = make();
  ASSERT_TRUE(l && l->Listen() == Hb_Success);
  for (std::int32_t len : {0, -1, -100000}) {
    RawClient client(l->path());
    auto c = accept(*l);
    ASSERT_TRUE(c);
    std::uint8_t w[4];
    encode_frame_length(len, kHostOrder, w);
    ASSERT_TRUE(client.send_bytes({w, w + 4}));
    std::vector<std::uint8_t> got;
    Hb_Rc rc;
    ASSERT_TRUE(next(*c, got, rc)) << "length " << len;
    EXPECT_EQ(rc, Hb_Failure) << "length " << len;
    EXPECT_TRUE(c->eof()) << "length " << len;
  }
}

TEST_F(ClientSockets, ARequestSentBeforeLeavingComesBeforeTheEnd) {
  auto l = make();
  ASSERT_TRUE(l && l->Listen() == Hb_Success);
  auto client = std::make_unique<RawClient>(l->path());
  auto c = accept(*l);
  ASSERT_TRUE(c);
  ASSERT_TRUE(client->send_record(std::vector<std::uint8_t>(80, 1)));
  client.reset();
  std::vector<std::uint8_t> got;
  Hb_Rc rc;
  ASSERT_TRUE(next(*c, got, rc));
  EXPECT_EQ(rc, Hb_Success) << "the last request of a client that left was lost";
  EXPECT_EQ(got.size(), 80u);
  ASSERT_TRUE(next(*c, got, rc));
  EXPECT_EQ(rc, Hb_Failure);
  EXPECT_TRUE(c->eof());
}

TEST_F(ClientSockets, DestroyingAConnectionWritesWhatWasQueued) {
  auto l = make();
  ASSERT_TRUE(l && l->Listen() == Hb_Success);
  RawClient client(l->path());
  auto c = accept(*l);
  ASSERT_TRUE(c);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(c->send(reply_record(1000, static_cast<std::uint8_t>(i))), Hb_Success);
  c.reset();
  for (int i = 0; i < 20; ++i) {
    Reply r;
    ASSERT_TRUE(client.read(r)) << "record " << i << " queued before the close never arrived";
    ASSERT_EQ(r.body.size(), 1000u);
    EXPECT_EQ(r.body[0], i);
  }
  EXPECT_TRUE(client.closed_by_daemon());
  EXPECT_TRUE(Hb_Csock::wait_for_send_threads(3000)) << "a send thread outlived its connection";
}

// A client that leaves with a reply unread resets its connection: the daemon's read
// reports the reset (2523-038) and ends the connection, and a reply written after it
// is reported as not sent (2523-037), naming the error.
TEST_F(ClientSockets, AClientThatResetsItsConnectionIsReportedOnBothSides) {
  auto l = make();
  ASSERT_TRUE(l && l->Listen() == Hb_Success);
  RawClient client(l->path());
  auto c = accept(*l);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->send(reply_record(100, 1)), Hb_Success);
  // The reply reached the client's socket before it leaves without reading it.
  for (int i = 0; i < 100; ++i) {
    int queued = 0;
    if (::ioctl(client.fd(), FIONREAD, &queued) == 0 && queued > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  client.close();
  std::vector<std::uint8_t> got;
  Hb_Rc rc;
  ASSERT_TRUE(next(*c, got, rc)) << "the reset connection did not end on the daemon's side";
  EXPECT_TRUE(c->eof());
  EXPECT_TRUE(client_log_has("2523-038 Error receiving data from pid=", 2000)) << "the reset was not reported";
  (void)c->send(reply_record(100, 2));
  EXPECT_TRUE(client_log_has("2523-037 Error sending data to pid=", 2000))
      << "the reply the client could not take was not reported";
}

TEST_F(ClientSockets, AClientThatStopsReadingIsDroppedWithoutBlockingTheDaemon) {
  ListenerOptions o;
  o.connection_limits.max_send_bytes = 256 * 1024;
  o.connection_limits.send_timeout_ms = 500;
  auto l = make(o);
  ASSERT_TRUE(l && l->Listen() == Hb_Success);
  RawClient client(l->path());
  int small = 4096;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto c = accept(*l);
  ASSERT_TRUE(c);

  auto t0 = Clock::now();
  int refused_at = -1;
  for (int i = 0; i < 2000; ++i) {
    if (c->send(reply_record(8192, 0x55)) != Hb_Success) {
      refused_at = i;
      break;
    }
  }
  auto spent = Clock::now() - t0;
  EXPECT_LT(spent, std::chrono::seconds(1)) << "queuing notifications for a stuck client held up the daemon";
  EXPECT_GE(refused_at, 0) << "the output queue of a client that reads nothing grew without bound";
  std::vector<std::uint8_t> got;
  Hb_Rc rc;
  ASSERT_TRUE(next(*c, got, rc)) << "the dropped connection did not end on the daemon's side";
  EXPECT_TRUE(c->eof());
  EXPECT_TRUE(client_log_has("does not read what the daemon sends"));
}

TEST_F(ClientSockets, AWriteBlockedBeyondTheTimeOutEndsTheConnection) {
  ListenerOptions o;
  o.connection_limits.send_timeout_ms = 300;
  auto l = make(o);
  ASSERT_TRUE(l && l->Listen() == Hb_Success);
  RawClient client(l->path());
  auto c = accept(*l);
  ASSERT_TRUE(c);
  // Well within the queue bound, far beyond what the socket buffers hold.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(c->send(reply_record(64 * 1024, 1)), Hb_Success);
  std::vector<std::uint8_t> got;
  Hb_Rc rc;
  ASSERT_TRUE(next(*c, got, rc, 5000)) << "a client that never reads kept its connection";
  EXPECT_TRUE(c->eof());
  EXPECT_TRUE(client_log_has("2523-111", 2000)) << "the blocked send was not logged";
}

TEST_F(ClientSockets, ConnectionsBeyondTheBoundAreClosedAtOnce) {
  ListenerOptions o;
  o.max_connections = 2;
  auto l = make(o);
  ASSERT_TRUE(l && l->Listen() == Hb_Success);
  RawClient a(l->path()), b(l->path());
  auto ca = accept(*l), cb = accept(*l);
  ASSERT_TRUE(ca && cb);
  RawClient third(l->path());
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third.closed_by_daemon()) << "a connection beyond the bound was kept";
  EXPECT_TRUE(client_log_has("the most allowed"));
  ca.reset();
  RawClient fourth(l->path());
  EXPECT_TRUE(accept(*l)) << "a freed place was not given to the next client";
}

}  // namespace
