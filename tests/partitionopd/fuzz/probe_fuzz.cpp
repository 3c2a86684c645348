// Fuzz target: a datagram to the node probe, through the probe's own handling
// (an alive word is answered over TCP to a closed loopback port).
#include <cstddef>
#include <cstdint>

#include "partitionopd/gopher/net_com.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static partop::NetCom* probe = [] {
    partop::NetComConfig c;
    c.bindAddress = "127.0.0.1";
    c.udpPort = 0;
    c.aliveAddress = "127.0.0.1";
    c.alivePort = 9;
    c.answerPort = 9;
    c.out = nullptr;
    return new partop::NetCom(c);
  }();
  probe->handleDatagram(data, size, "127.0.0.1", 21575);
  return 0;
}
