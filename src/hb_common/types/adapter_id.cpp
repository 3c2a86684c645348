#include "hb_common/types/adapter_id.h"

#include <arpa/inet.h>

std::uint32_t SUBNET_OF_ID(const GSid_t& id) {
  unsigned host_bits = id.w[1] >> kInstanceMaskBitsShift;
  std::uint32_t mask = 0xFFFFFFFFu << host_bits;  // host_bits is at most 31
  return id.w[0] & htonl(mask);
}

std::uint32_t build_adapter_instance_number(std::uint32_t seconds, unsigned maskbits) {
  return (static_cast<std::uint32_t>(maskbits & 31u) << kInstanceMaskBitsShift) | (seconds & kInstanceNumberMask);
}

int id_instance_number_compare(std::uint32_t inst1, std::uint32_t inst2) {
  const std::int64_t range = std::int64_t{1} << 27;
  std::int64_t x = inst1 & kInstanceNumberMask, y = inst2 & kInstanceNumberMask;
  if (x == y) return 0;
  if (x > y) {
    std::int64_t d = x - y, w = range - d;
    return static_cast<int>(d < w ? d : -w);
  }
  std::int64_t d = y - x, w = range - d;
  return static_cast<int>(d < w ? -d : w);
}
