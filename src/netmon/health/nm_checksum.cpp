#include <cstdint>

#include "netmon/health/netmon_library.h"

std::uint16_t nmInCsum(const void* buffer, int length) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t sum = 0;
  int i = 0;
  // 16-bit words as they lie in memory, so the result can be stored back unchanged.
  for (; i + 1 < length; i += 2) {
    std::uint16_t word;
    __builtin_memcpy(&word, p + i, 2);
    sum += word;
  }
  if (i < length) {
    std::uint8_t last[2] = {p[i], 0};
    std::uint16_t word;
    __builtin_memcpy(&word, last, 2);
    sum += word;
  }
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<std::uint16_t>(~sum);
}
