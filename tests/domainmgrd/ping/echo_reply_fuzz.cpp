// Any datagram the raw ICMP socket can deliver, read as an echo reply.
#include <cstddef>
#include <cstdint>

#include "domainmgrd/ping/kz_ping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char src[16], dst[16];
  dmg::parse_echo_reply(data, size, dmg::kz_ping_ident(), src, dst);
  return 0;
}
