/*
 * Narrows the count to the chosen width and copies it with memcpy, so addr needs no alignment; at
 * width 2 a count of 65537 is stored as 1.
 */
#include "peergrpd/values/integer_count.h"

#include <cstdint>
#include <cstring>

void* StoreIntegerCount(int width, int count, void* addr) {
  auto* p = static_cast<unsigned char*>(addr);
  switch (width) {
    case 1: {
      auto v = static_cast<std::uint8_t>(count);
      std::memcpy(p, &v, 1);
      return p + 1;
    }
    case 2: {
      auto v = static_cast<std::uint16_t>(count);
      std::memcpy(p, &v, 2);
      return p + 2;
    }
    case 4: {
      auto v = static_cast<std::uint32_t>(count);
      std::memcpy(p, &v, 4);
      return p + 4;
    }
    default:
      return addr;
  }
}
