#include "partitionopd/gopher/node_status_word.h"

namespace partop {

std::optional<std::int32_t> decode_status_word(const std::uint8_t* d, std::size_t size) {
  if (!d || size != 4) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
                                   static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24);
}

void encode_status_word(std::int32_t word, std::uint8_t out[4]) {
  std::uint32_t w = static_cast<std::uint32_t>(word);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(w >> (8 * i));
}

std::string status_line(const std::string& address, std::int32_t word) {
  switch (word) {
    case kNodeAlive: return " Node ->" + address + " is ALIVE!!!\n\n";
    case kNodeFree: return " Node->" + address + " is FREE!!!\n\n";
    case kNodeMember: return " Node->" + address + " is a Group MEMBER!!!!\n\n";
    case kNodeLost: return " Node->" + address + " is LOST!!!!\n\n";
    default: return "Unkown Node Status " + std::to_string(word) + " ....\n\n";
  }
}

}  // namespace partop
