/*
 * Holds an address as a fixed array of four words plus the count of words in use. Comparison works
 * on the whole array, while copying and printing go by the count.
 */
#include "peergrpd/heartbeat/pm_ip_addr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "peergrpd/runtime/trace_stream.h"

PMIPAddr::PMIPAddr(const std::uint32_t* words, int count) {
  myIPAddressSize = std::clamp(count, 0, 4);
  for (int i = 0; i < myIPAddressSize; ++i) myIPAddress[i] = words[i];
}

bool PMIPAddr::operator==(const PMIPAddr& o) const {
  return std::memcmp(myIPAddress, o.myIPAddress, sizeof myIPAddress) == 0;
}

void PMIPAddr::CopyWords(char* addr, int len) const {
  // A short buffer truncates the address, and a zero or negative len copies nothing.
  int n = std::min(len, SizeInBytes());
  if (n > 0) std::memcpy(addr, myIPAddress, static_cast<std::size_t>(n));
}

TraceStream& operator<<(TraceStream& ts, const PMIPAddr& a) {
  if (a.SizeInWords() == 1) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    // No byte swap is needed, as in_addr also holds network order.
    in.s_addr = a.Word(0);
    inet_ntop(AF_INET, &in, text, sizeof text);
    return ts << "(" << text << ")";
  }
  ts << "(";
  for (int i = 0; i < 4; ++i) ts << gsform("%x", a.Word(i)) << "/";
  return ts << ")";
}
