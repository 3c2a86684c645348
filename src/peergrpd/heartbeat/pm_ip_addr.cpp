#include "peergrpd/heartbeat/pm_ip_addr.h"

#include <arpa/inet.h>

#include <cstring>

#include "peergrpd/runtime/trace_stream.h"

PMIPAddr::PMIPAddr(const std::uint32_t* words, unsigned int count) {
  if (count > 4) count = 4;
  for (unsigned int i = 0; i < count; ++i) myIPAddress[i] = words[i];
  myIPAddressSize = count;
}

bool PMIPAddr::operator==(const PMIPAddr& o) const {
  for (int i = 0; i < 4; ++i)
    if (myIPAddress[i] != o.myIPAddress[i]) return false;
  return true;
}

void PMIPAddr::CopyWords(char* addr, int len) const {
  int n = len < static_cast<int>(SizeInBytes()) ? len : static_cast<int>(SizeInBytes());
  if (n > 0) std::memcpy(addr, myIPAddress, static_cast<std::size_t>(n));
}

TraceStream& operator<<(TraceStream& ts, const PMIPAddr& a) {
  if (a.myIPAddressSize == 1) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = a.myIPAddress[0];
    inet_ntop(AF_INET, &in, text, sizeof text);
    return ts << "(" << text << ")";
  }
  ts << "(";
  for (int i = 0; i < 4; ++i) ts << gsform("%x", a.myIPAddress[i]) << "/";
  return ts << ")";
}
