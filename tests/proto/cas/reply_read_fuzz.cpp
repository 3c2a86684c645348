// The client's reader of the daemon's answer over bytes from outside: the
// input is what the connection carries before the daemon closes it. An
// answer handed out has the length its frame announced, within the bound,
// and is the bytes that followed the length; anything refused leaves the
// buffer empty; nothing waits once the peer has closed.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "hostauth/common/byte_order.h"
#include "proto/cas/envelope_codec.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  if (size > 0 && ::write(sv[1], data, size) != static_cast<ssize_t>(size)) {
    ::close(sv[0]);
    ::close(sv[1]);
    return 0;
  }
  ::shutdown(sv[1], SHUT_WR);
  sec_buffer_desc in{};
  const int rc = cas__receive_reply(sv[0], &in, 2000);
  if (rc == 0) {
    check(size >= 4);
    const std::uint32_t n = hostauth::load_be32(data);
    check(n <= cas::kMaxFrameBody && static_cast<std::size_t>(in.length) == n && 4 + std::size_t{n} <= size);
    check(n == 0 ? in.value == nullptr : std::memcmp(in.value, data + 4, n) == 0);
  } else {
    check(rc == 10 || rc == 6);
    check(in.length == 0 && in.value == nullptr);
  }
  cas__release_buffer(&in);
  ::close(sv[0]);
  ::close(sv[1]);
  return 0;
}
