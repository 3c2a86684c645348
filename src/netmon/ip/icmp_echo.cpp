#include "netmon/ip/icmp_echo.h"

#include <cstring>

#include "netmon/health/netmon_library.h"

std::vector<char> build_nim_echo(std::uint16_t identifier, std::uint16_t sequence, const std::string& target_text) {
  std::vector<char> buffer(kEchoBufferSize, 0);
  int text_len = std::snprintf(buffer.data() + 8, kEchoBufferSize - 8 - 21, "THIS IS A NIM ECHO PACKET TO %s",
                               target_text.c_str());
  if (text_len > kEchoBufferSize - 8 - 22) text_len = kEchoBufferSize - 8 - 22;
  int length = text_len + 29;
  buffer[0] = static_cast<char>(kIcmpEchoRequest);
  buffer[1] = 0;
  std::memcpy(buffer.data() + 4, &identifier, 2);
  std::memcpy(buffer.data() + 6, &sequence, 2);
  std::uint16_t sum = nmInCsum(buffer.data(), length);
  std::memcpy(buffer.data() + 2, &sum, 2);
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

bool read_icmp(const char* datagram, int length, icmp_view& out) {
  if (datagram == nullptr || length < 1) return false;
  int header = (static_cast<unsigned char>(datagram[0]) & 0x0F) * 4;
  if (header < 20 || length < header + 8) return false;
  const char* icmp = datagram + header;
  out.type = static_cast<std::uint8_t>(icmp[0]);
  std::memcpy(&out.identifier, icmp + 4, 2);
  std::memcpy(&out.sequence, icmp + 6, 2);
  return true;
}

const char* icmp_type_name(std::uint8_t type) {
  switch (type) {
    case 3: return "Unreachable";
    case 4: return "Source Quench";
    case 5: return "Redirect";
    case 8: return "Echo";
    case 11: return "Time exceeded";
    default: return "Other";
  }
}
