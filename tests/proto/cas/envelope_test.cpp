// Frames and envelopes on a real stream socket: exact sizes, refused bodies,
// and a peer that is slow, silent, closes early or announces a huge frame,
// none of which may hold a reader past its time-out or make it allocate.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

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

}  // namespace
