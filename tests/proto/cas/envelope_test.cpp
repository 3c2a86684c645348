// Frames and envelopes on a real stream socket: exact sizes, refused bodies,
// and a peer that is slow, silent, closes early or announces a huge frame,
// none of which may hold a reader past its time-out or make it allocate.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "proto/cas/cas_messages.h"
#include "proto/cas/envelope_codec.h"
#include "tests/proto/cas/support.h"

using namespace castest;

namespace {

struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

TEST(Envelope, EmptyPayloadIsThirtySixBytesAndFortyOnTheWire) {
  cas_xdata x{{cas::kEnvelopeMagic, 1, cas::kServiceHba, cas::kRequestAcquire, 0, 7, 8, 9}, 0, nullptr};
  sec_buffer_desc body{};
  ASSERT_EQ(cas__marshal_xdata(&x, &body), 0);
  ASSERT_EQ(body.length, 36);
  Pair p;
  ASSERT_EQ(cas__send_data(p.a, &body, 1000), 0);
  unsigned char wire[64];
  ASSERT_EQ(recv(p.b, wire, sizeof wire, 0), 40);
  EXPECT_EQ(hex(wire, 12), "00 00 00 24 77 65 6D 70 00 00 00 01");
  cas_xdata back{};
  ASSERT_EQ(cas__unmarshal_xdata(&body, &back), 0);
  EXPECT_EQ(back.xd_words[5], 7u);
  EXPECT_EQ(back.xd_length, 0u);
  EXPECT_EQ(back.xd_payload, nullptr);
  cas__release_buffer(&body);
}

TEST(Envelope, BodiesThatAreNoEnvelope) {
  Bytes short35(35, 0);
  Bytes lies(36, 0);
  lies[35] = 10;  // payload length 10, nothing follows
  for (Bytes *b : {&short35, &lies}) {
    sec_buffer_desc in{static_cast<kz_int32_t>(b->size()), b->data()};
    cas_xdata x{};
    EXPECT_EQ(cas__unmarshal_xdata(&in, &x), 7);
    EXPECT_EQ(last_msgnum(), cas::kMsgBadBuffer);
  }
  sec_buffer_desc empty{0, nullptr};
  cas_xdata x{};
  EXPECT_EQ(cas__unmarshal_xdata(&empty, &x), 4);
}

TEST(Envelope, FramesAcrossTheSocket) {
  Pair p;
  std::string payload(5000, 'x');
  sec_buffer_desc out{static_cast<kz_int32_t>(payload.size()), payload.data()};
  std::thread writer([&] { EXPECT_EQ(cas__send_data(p.a, &out, 2000), 0); });
  sec_buffer_desc in{};
  ASSERT_EQ(cas__receive_data(p.b, &in, 2000), 0);
  writer.join();
  ASSERT_EQ(in.length, 5000);
  EXPECT_EQ(std::memcmp(in.value, payload.data(), 5000), 0);
  cas__release_buffer(&in);

  // A frame of length 0 is an empty body.
  unsigned char zero[4] = {0, 0, 0, 0};
  ASSERT_EQ(send(p.a, zero, 4, 0), 4);
  ASSERT_EQ(cas__receive_data(p.b, &in, 1000), 0);
  EXPECT_EQ(in.length, 0);
  EXPECT_EQ(in.value, nullptr);
}

TEST(Envelope, PeersThatMisbehave) {
  using clock = std::chrono::steady_clock;
  {  // connects and sends nothing
    Pair p;
    auto t0 = clock::now();
    sec_buffer_desc in{};
    EXPECT_EQ(cas__receive_data(p.b, &in, 300), 102);
    EXPECT_EQ(last_msgnum(), cas::kMsgTimedOut);
    EXPECT_LT(clock::now() - t0, std::chrono::seconds(2));
  }
  {  // trickles a byte at a time: the whole frame is bounded, not each read
    Pair p;
    std::thread trickle([&] {
      unsigned char head[4] = {0, 0, 0, 100};
      for (unsigned char c : head) {
        if (send(p.a, &c, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      for (int i = 0; i < 100; i++) {
        unsigned char c = 'x';
        if (send(p.a, &c, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    auto t0 = clock::now();
    sec_buffer_desc in{};
    EXPECT_EQ(cas__receive_data(p.b, &in, 500), 102);
    EXPECT_LT(clock::now() - t0, std::chrono::seconds(2));
    shutdown(p.b, SHUT_RDWR);
    trickle.join();
  }
  {  // closes after two of the four length bytes
    Pair p;
    unsigned char two[2] = {0, 0};
    ASSERT_EQ(send(p.a, two, 2, 0), 2);
    close(p.a);
    p.a = -1;
    sec_buffer_desc in{};
    EXPECT_EQ(cas__receive_data(p.b, &in, 1000), 10);
    EXPECT_EQ(last_msgnum(), cas::kMsgReadInterrupted);
  }
  {  // announces a frame of almost 4 GiB
    Pair p;
    unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0xF0};
    ASSERT_EQ(send(p.a, huge, 4, 0), 4);
    sec_buffer_desc in{};
    EXPECT_EQ(cas__receive_data(p.b, &in, 1000), 10);
    EXPECT_EQ(in.value, nullptr);
  }
  {  // never reads: the sender gives up at its time-out instead of blocking
    Pair p;
    std::string big(4 << 20, 'y');
    sec_buffer_desc out{static_cast<kz_int32_t>(cas::kMaxFrameBody), big.data()};
    int sent_ok = 0;
    auto t0 = clock::now();
    for (int i = 0; i < 64 && sent_ok == 0; i++) sent_ok = cas__send_data(p.a, &out, 300);
    EXPECT_EQ(sent_ok, 102);
    EXPECT_LT(clock::now() - t0, std::chrono::seconds(30));
  }
}

// The answer on a connection that carries one: read ahead with its length,
// whole however the peer cuts it, and under the same bounds as any frame.
TEST(Envelope, TheOneReplyOfAConnection) {
  auto frame = [](std::size_t n) {
    std::string f = {0, 0, static_cast<char>(n >> 8), static_cast<char>(n)};
    for (std::size_t i = 0; i < n; i++) f.push_back(static_cast<char>('a' + i % 26));
    return f;
  };
  struct Case {
    const char *what;
    std::vector<std::string> pieces;  // sent 20 ms apart, then the peer closes
    int rc;
    std::size_t body;
  };
  const std::string small = frame(523), big = frame(5000);
  const std::vector<Case> cases = {
      {"small frame at once", {small}, 0, 523},
      {"length cut in two", {small.substr(0, 2), small.substr(2)}, 0, 523},
      {"length whole, body later", {small.substr(0, 4), small.substr(4, 100), small.substr(104)}, 0, 523},
      {"body beyond the read ahead", {big}, 0, 5000},
      {"bytes beyond the frame dropped", {small + "trailing"}, 0, 523},
      {"empty frame", {std::string(4, '\0')}, 0, 0},
      {"closed within the length", {std::string(2, '\0')}, 10, 0},
      {"closed within the body", {small.substr(0, 300)}, 10, 0},
      {"frame above the bound", {std::string("\xFF\xFF\xFF\xF0", 4)}, 10, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    std::thread writer([&] {
      for (const std::string &piece : c.pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (send(p.a, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) return;
      }
      shutdown(p.a, SHUT_WR);
    });
    sec_buffer_desc in{};
    EXPECT_EQ(cas__receive_reply(p.b, &in, 2000), c.rc);
    writer.join();
    ASSERT_EQ(static_cast<std::size_t>(in.length), c.body);
    if (c.body > 0) {
      const std::string &whole = c.body == 5000 ? big : small;
      EXPECT_EQ(std::string(static_cast<const char *>(in.value), c.body), whole.substr(4));
    } else {
      EXPECT_EQ(in.value, nullptr);
    }
    cas__release_buffer(&in);
  }
  {  // a silent peer: the time-out holds
    Pair p;
    const auto t0 = std::chrono::steady_clock::now();
    sec_buffer_desc in{};
    EXPECT_EQ(cas__receive_reply(p.b, &in, 300), 102);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
}

}  // namespace
