// Fuzzes the daemon's reading of a client's byte stream: input byte 0 sets
// the size of the pieces the stream arrives in, the rest is the stream. Every
// request handed on must be one whose header the stream carried (a valid
// type, the length it announced, no more than the bound), together they can
// not hold more bytes than arrived, and once the client has closed its end
// the connection must fail within a read per byte.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "peergrpd/client/supp_limits.h"
#include "peergrpd/client/supp_socket.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "runtime_test_support.h"

namespace {
class Owner : public SuppSocketOwner {
 public:
  bool HandleSocketFailure(int) override { return failures++ > 0; }
  void RequestArrived(const cohort_msg_hdr& hdr, std::vector<std::uint8_t> body) override {
    if (!cohort_msg_type_valid(hdr.type) || hdr.length == 0 || hdr.length > supp_limits::kMaxRequestBody ||
        body.size() != hdr.length)
      std::abort();
    bytes += kSmallMsgHdrSize + body.size();
  }
  TraceStream& WriteId(TraceStream& ts) const override { return ts; }
  int failures = 0;
  std::size_t bytes = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  rt_test::EnsureDispatcher();
  const std::size_t piece = 1 + data[0] % 64;
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;
  int fd[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) != 0) return 0;
  Owner owner;
  {
    SSuppSocket s(fd[0], &owner);
    for (std::size_t at = 0; at < length && !s.Stopped(); at += piece) {
      std::size_t n = length - at < piece ? length - at : piece;
      if (::write(fd[1], stream + at, n) != static_cast<ssize_t>(n)) std::abort();
      s.HandleInput();
    }
    ::close(fd[1]);
    for (std::size_t i = 0; i < length + 8 && !s.Stopped(); ++i) s.HandleInput();
    if (!s.Stopped() || owner.failures < 1) std::abort();
    if (owner.bytes > length) std::abort();
  }
  return 0;
}
