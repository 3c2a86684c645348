// The daemon's stream reader over bytes from outside, as a client or a
// manager sends them: the first input byte picks the pieces the bytes arrive
// in, the rest is the stream. Read ahead and served as the daemon serves a
// connection (a read, then the messages it brought along without reading),
// every message handed out carries the length its word says, within the
// bounds, and the messages are the stream's bytes in order; the buffer never
// holds more than the bounds allow; exact reads hand out the same messages.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proto/tav_client/pmsg_header.h"
#include "proto/wire/byte_order.h"
#include "tavd/alloc/stream_io.h"

namespace {

constexpr std::uint32_t kFirst = 32;
constexpr std::uint32_t kMax = 4096;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The messages one connection hands out, and whether it ended refused.
std::vector<std::vector<std::uint8_t>> serve(const std::uint8_t* data, std::size_t size, std::size_t piece, bool ahead) {
  std::vector<std::vector<std::uint8_t>> out;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return out;
  ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
  stream_in in;
  std::size_t at = 0;
  bool ended = false;
  while (!ended) {
    if (at < size) {
      std::size_t n = std::min(piece, size - at);
      if (::write(sv[1], data + at, n) != static_cast<ssize_t>(n)) break;
      at += n;
    } else {
      ::shutdown(sv[1], SHUT_WR);
    }
    int r = read_stream_soc(sv[0], &in, kFirst, kMax, nullptr, nullptr, 4, 0, ahead);
    while (r == 1) {
      check(in.size <= std::max<std::uint32_t>(kMax, 512) + 4);
      std::uint32_t n = 0;
      std::uint8_t* m = stream_take(&in, &n);
      check(n >= kFirst && n <= kMax && load_u32(m, tavp::group_order(m)) == n);
      out.emplace_back(m, m + n);
      std::free(m);
      r = ahead ? next_stream_message(&in, kFirst, kMax, nullptr, nullptr, 4, 0) : 0;
    }
    check(in.size <= std::max<std::uint32_t>(kMax, 512) + 4);
    if (r < 0) ended = true;
  }
  free_stream_in(&in);
  ::close(sv[0]);
  ::close(sv[1]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const std::size_t piece = 1 + data[0] * 4;
  auto ahead = serve(data + 1, size - 1, piece, true);
  // The messages are the stream's bytes in order, the same as exact reads give.
  std::size_t at = 1;
  for (const auto& m : ahead) {
    check(at + m.size() <= size && std::memcmp(data + at, m.data(), m.size()) == 0);
    at += m.size();
  }
  check(serve(data + 1, size - 1, piece, false) == ahead);
  return 0;
}
