/*
 * Stores, compares, copies and prints an address of up to four words, where unused words stay
 * zero.
 */
#include "peergrpd/group/pm_ip_addr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "peergrpd/runtime/trace_stream.h"

PMIPAddr::PMIPAddr(const std::uint32_t* words, int count) {
  myIPAddressSize = std::clamp(count, 0, 4);
  for (int i = 0; i < myIPAddressSize; ++i) myIPAddress[i] = words[i];
}

// Sizes are not compared, so a one-word address equals a longer one whose further words are zero.
bool PMIPAddr::operator==(const PMIPAddr& o) const {
  return std::memcmp(myIPAddress, o.myIPAddress, sizeof myIPAddress) == 0;
}

void PMIPAddr::CopyWords(char* addr, int len) const {
  // A negative len copies nothing.
  int n = std::min(len, SizeInBytes());
  if (n > 0) std::memcpy(addr, myIPAddress, static_cast<std::size_t>(n));
}

TraceStream& operator<<(TraceStream& ts, const PMIPAddr& a) {
  char buf[64];
  if (a.SizeInWords() <= 1) {
    std::uint32_t w = a.Word(0);
    std::snprintf(buf, sizeof buf, "(%u.%u.%u.%u)", (w >> 24) & 0xFF, (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF);
    return ts << buf;
  }
  ts << "(";
  for (int i = 0; i < 4; ++i) {
    std::snprintf(buf, sizeof buf, "%x/", a.Word(i));
    ts << buf;
  }
  return ts << ")";
}
