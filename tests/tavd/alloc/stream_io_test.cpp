// Guards the daemon's stream socket I/O and its index tables: a message is
// complete exactly when its length word says, lengths it cannot take end the
// connection, reading ahead takes several messages in one read and hands
// them out one by one with their checks, a blocked write resumes after the last byte sent (inside a
// buffer), a block of more buffers than one gathered write takes goes out in
// as many writes as it needs, the blocks of a list go out together (one
// write for a few small ones; a blocked write across them resumes where it
// stopped, a reusable block is kept and reset); indexes grow in steps of 32
// and start again at 0 once the table is gone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "proto/wire/byte_order.h"
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/stream_io.h"
#include "tavd/core/counters.h"

namespace {

struct Pair {
  int a = -1, b = -1;
  Pair() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    a = sv[0];
    b = sv[1];
    fcntl(a, F_SETFL, O_NONBLOCK);
    fcntl(b, F_SETFL, O_NONBLOCK);
  }
  ~Pair() {
    close(a);
    close(b);
  }
};

std::vector<std::uint8_t> message(std::uint32_t length) {
  std::vector<std::uint8_t> m(length, 0x5A);
  store_u32(m.data(), length, ByteOrder::kLittle);
  m[5] = 2;  // little-endian
  return m;
}

TEST(StreamRead, MessagesCompleteExactlyAtTheirLengthWord) {
  Pair p;
  stream_in in;
  auto m32 = message(32);
  ASSERT_EQ(write(p.b, m32.data(), 32), 32);
  EXPECT_EQ(read_stream_soc(p.a, &in, 32, 4096, nullptr, nullptr, 4, 0), 1) << "a 32-byte message completes at once";
  free_stream_in(&in);

  auto m100 = message(100);
  ASSERT_EQ(write(p.b, m100.data(), 40), 40);
  EXPECT_EQ(read_stream_soc(p.a, &in, 32, 4096, nullptr, nullptr, 4, 0), 0) << "more to come";
  ASSERT_EQ(write(p.b, m100.data() + 40, 60), 60);
  EXPECT_EQ(read_stream_soc(p.a, &in, 32, 4096, nullptr, nullptr, 4, 0), 1);
  EXPECT_EQ(in.count, 100u);
  EXPECT_EQ(std::memcmp(in.buf, m100.data(), 100), 0);
  free_stream_in(&in);
}

TEST(StreamRead, TheBufferGrowsWithWhatArrivesNotWithTheLengthWord) {
  Pair p;
  stream_in in;
  auto m = message(1u << 20);
  ASSERT_EQ(write(p.b, m.data(), 600), 600);
  EXPECT_EQ(read_stream_soc(p.a, &in, 32, 4u << 20, nullptr, nullptr, 4, 0), 0);
  EXPECT_LE(in.size, 2048u) << "a peer that announces a megabyte and sends 600 bytes holds little";
  std::size_t at = 600;
  int r = 0;
  for (int round = 0; round < 100000 && r == 0; ++round) {
    if (at < m.size()) {
      ssize_t w = write(p.b, m.data() + at, std::min<std::size_t>(65536, m.size() - at));
      if (w > 0) at += static_cast<std::size_t>(w);
    }
    r = read_stream_soc(p.a, &in, 32, 4u << 20, nullptr, nullptr, 4, 0);
  }
  EXPECT_EQ(r, 1);
  EXPECT_EQ(in.count, m.size());
  EXPECT_EQ(std::memcmp(in.buf, m.data(), m.size()), 0);
  free_stream_in(&in);
}

TEST(StreamRead, LengthsItCannotTakeEndTheConnection) {
  for (std::uint32_t bad : {0u, 31u, 5000u}) {
    Pair p;
    stream_in in;
    auto m = message(64);
    store_u32(m.data(), bad, ByteOrder::kLittle);
    ASSERT_EQ(write(p.b, m.data(), 64), 64);
    EXPECT_EQ(read_stream_soc(p.a, &in, 32, 4096, nullptr, nullptr, 4, 0), -1) << "length word " << bad;
    free_stream_in(&in);
  }
  Pair p;
  stream_in in;
  close(p.b);
  p.b = -1;
  EXPECT_EQ(read_stream_soc(p.a, &in, 32, 4096, nullptr, nullptr, 4, 0), -1) << "end of file";
  free_stream_in(&in);
}

// Reading ahead: three messages written at once (the third cut short) come
// in one read and out one at a time without another read, each first part
// checked once, the rest of the third completing it at the next read; a bad
// length word read along ends the connection when its turn comes.
TEST(StreamRead, AheadTakesSeveralMessagesInOneReadAndHandsThemOutOneByOne) {
  struct Seen {
    int firsts = 0, completes = 0;
  } seen;
  static const stream_session_ops kOps = {
      [](void* s, const std::uint8_t*, std::size_t n) { return ++static_cast<Seen*>(s)->firsts, n == 32 ? 0 : -1; },
      [](void* s, std::uint8_t*, std::size_t) { return ++static_cast<Seen*>(s)->completes, 0; }};
  Pair p;
  stream_in in;
  auto a = message(40), b = message(32), c = message(200);
  a[39] = 1;
  b[31] = 2;
  std::vector<std::uint8_t> all(a);
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.begin() + 100);
  ASSERT_EQ(write(p.b, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  std::uint32_t n = 0;
  ASSERT_EQ(read_stream_soc(p.a, &in, 32, 4096, &seen, &kOps, 4, 0, true), 1);
  std::uint8_t probe;
  EXPECT_EQ(recv(p.a, &probe, 1, MSG_PEEK | MSG_DONTWAIT), -1) << "one read took all that was written";
  std::uint8_t* m = stream_take(&in, &n);
  EXPECT_EQ(std::vector<std::uint8_t>(m, m + n), a);
  free(m);
  ASSERT_EQ(next_stream_message(&in, 32, 4096, &seen, &kOps, 4, 0), 1) << "the second is in already";
  m = stream_take(&in, &n);
  EXPECT_EQ(std::vector<std::uint8_t>(m, m + n), b);
  free(m);
  ASSERT_EQ(write(p.b, c.data() + 100, 100), 100);
  EXPECT_EQ(next_stream_message(&in, 32, 4096, &seen, &kOps, 4, 0), 0) << "100 of the third's 200 bytes; no read";
  ASSERT_EQ(read_stream_soc(p.a, &in, 32, 4096, &seen, &kOps, 4, 0, true), 1);
  m = stream_take(&in, &n);
  EXPECT_EQ(std::vector<std::uint8_t>(m, m + n), c);
  free(m);
  EXPECT_EQ(next_stream_message(&in, 32, 4096, &seen, &kOps, 4, 0), 0);
  EXPECT_EQ(seen.firsts, 3);
  EXPECT_EQ(seen.completes, 3);

  auto bad = message(64);
  store_u32(bad.data(), 5000, ByteOrder::kLittle);
  all = message(32);
  all.insert(all.end(), bad.begin(), bad.end());
  ASSERT_EQ(write(p.b, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  ASSERT_EQ(read_stream_soc(p.a, &in, 32, 4096, nullptr, nullptr, 4, 0, true), 1);
  free(stream_take(&in, &n));
  EXPECT_EQ(next_stream_message(&in, 32, 4096, nullptr, nullptr, 4, 0), -1);
  free_stream_in(&in);
}

TEST(StreamWrite, BlockedWriteResumesInsideABuffer) {
  Pair p;
  int small = 4096;
  setsockopt(p.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  xcb_list list;
  xmit_cb* x = alloc_xcb(&list, 3, {100000, 77, 100000});
  x->used = 3;
  for (std::uint32_t i = 0; i < 3; ++i) {
    x->slots[i].length = x->slots[i].size;
    for (std::uint32_t k = 0; k < x->slots[i].size; ++k) x->slots[i].addr[k] = static_cast<std::uint8_t>(i * 7 + k);
    x->total += x->slots[i].length;
  }
  std::vector<std::uint8_t> want;
  for (std::uint32_t i = 0; i < 3; ++i) want.insert(want.end(), x->slots[i].addr, x->slots[i].addr + x->slots[i].length);
  std::vector<std::uint8_t> got;
  int rc = write_stream_soc(p.a, &list, 0);
  EXPECT_EQ(rc, 1) << "a full socket blocks the output";
  for (int round = 0; round < 1000 && rc == 1; ++round) {
    std::uint8_t buf[65536];
    ssize_t n;
    while ((n = read(p.b, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
    rc = write_stream_soc(p.a, &list, 0);
  }
  EXPECT_EQ(rc, 0);
  std::uint8_t buf[65536];
  ssize_t n;
  while ((n = read(p.b, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
  EXPECT_EQ(got, want) << "every byte exactly once, in order";
  EXPECT_EQ(list.head, nullptr);
}

TEST(StreamWrite, ABlockOf2050BuffersTakesThreeWrites) {
  Pair p;
  xcb_list list;
  xmit_cb* x = alloc_xcb(&list, 2050, {8, 0xFFFFFFFFu});
  x->used = 2050;
  for (std::uint32_t i = 0; i < 2050; ++i) {
    x->slots[i].length = 8;
    x->total += 8;
  }
  int before = daemon_cntrs[CNT_WRITEV].load();
  EXPECT_EQ(write_stream_soc(p.a, &list, 0), 0);
  EXPECT_EQ(daemon_cntrs[CNT_WRITEV].load() - before, 3);
}

// Blocks of `sizes` bytes each (one buffer each) on `list`, their bytes in `want`.
std::vector<xmit_cb*> blocks(xcb_list* list, const std::vector<std::uint32_t>& sizes, std::vector<std::uint8_t>* want) {
  std::vector<xmit_cb*> made;
  for (std::uint32_t size : sizes) {
    xmit_cb* x = alloc_xcb(list, 1, {size});
    x->used = 1;
    x->slots[0].length = size;
    x->total = size;
    for (std::uint32_t k = 0; k < size; ++k) x->slots[0].addr[k] = static_cast<std::uint8_t>(made.size() * 31 + k);
    want->insert(want->end(), x->slots[0].addr, x->slots[0].addr + size);
    made.push_back(x);
  }
  return made;
}

std::vector<std::uint8_t> drain(int fd) {
  std::vector<std::uint8_t> got;
  std::uint8_t buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
  return got;
}

TEST(StreamWrite, TheBlocksOfAListGoOutTogether) {
  {
    Pair p;
    xcb_list list;
    std::vector<std::uint8_t> want;
    std::vector<xmit_cb*> made = blocks(&list, {24, 112, 40}, &want);
    made[1]->flags |= XCB_REUSABLE;
    int before = daemon_cntrs[CNT_WRITEV].load();
    EXPECT_EQ(write_stream_soc(p.a, &list, 0), 0);
    EXPECT_EQ(daemon_cntrs[CNT_WRITEV].load() - before, 1) << "a stream header and two messages in one write";
    EXPECT_EQ(drain(p.b), want);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(made[1]->sent, 0u) << "the reusable block is reset for its next sending";
    EXPECT_EQ(made[1]->next, nullptr);
    free_xcb(made[1]);
  }
  // A socket that takes a little at a time: every byte once, in order.
  Pair p;
  int small = 4096;
  setsockopt(p.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  xcb_list list;
  std::vector<std::uint8_t> want;
  blocks(&list, std::vector<std::uint32_t>(40, 3001), &want);
  std::vector<std::uint8_t> got;
  int rc = 1;
  for (int round = 0; round < 10000 && rc == 1; ++round) {
    rc = write_stream_soc(p.a, &list, 0);
    std::vector<std::uint8_t> more = drain(p.b);
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, want);
  EXPECT_EQ(list.head, nullptr);
}

TEST(IndexTable, GrowsBy32AndStartsAgainOnceFreed) {
  idxctrl* t = nullptr;
  int dummy[40];
  std::vector<std::uint16_t> idx;
  for (int i = 0; i < 33; ++i) idx.push_back(save_ptr_get_index(&t, &dummy[i]));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->highest, 63u) << "the 33rd index grows the table by 32";
  EXPECT_EQ(idx[32], 32);
  EXPECT_EQ(get_ptr_for_index(t, 5), &dummy[5]);
  remove_ptr_for_index(&t, 5);
  EXPECT_EQ(get_ptr_for_index(t, 5), nullptr);
  EXPECT_NE(save_ptr_get_index(&t, &dummy[34]), 5) << "a released index is reused only after the others";
  for (std::uint16_t i = 0; i <= 64; ++i) remove_ptr_for_index(&t, i);
  EXPECT_EQ(t, nullptr) << "the table is freed with its last slot";
  EXPECT_EQ(save_ptr_get_index(&t, &dummy[0]), 0);
  remove_ptr_for_index(&t, 0);
  std::uint32_t s = next_unique_seq();
  EXPECT_NE(s, 0u);
}

}  // namespace
