// Sends one peer command message as a single plain UDP datagram from a given
// source address and port, as a host on the network could without the
// domain's key: tav_peer_spoof SRC_ADDR SRC_PORT DST_ADDR DST_PORT.
// Exits 0 when the datagram went out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "proto/tav_peer/peer_records.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SRC_ADDR SRC_PORT DST_ADDR DST_PORT\n", argv[0]);
    return 2;
  }
  tpeer::PeerCommandParts c;
  c.class_id = 200;
  c.flags = 0x0400;
  c.kind = 8;
  c.version = 0x14;
  c.commands = 1;
  c.codes = {0x0c};
  c.args.assign(24, 0);
  std::vector<tpeer::Bytes> f = tpeer::make_command_message(tpeer::make_command_record(c), {}, {1, 1, 1}, 0);
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in src{}, dst{};
  src.sin_family = dst.sin_family = AF_INET;
  src.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  dst.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[4])));
  if (::inet_pton(AF_INET, argv[1], &src.sin_addr) != 1 || ::inet_pton(AF_INET, argv[3], &dst.sin_addr) != 1) return 2;
  if (::bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    std::perror("bind");
    return 1;
  }
  ssize_t n = ::sendto(s, f[0].data(), f[0].size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
  ::close(s);
  return n == static_cast<ssize_t>(f[0].size()) ? 0 : 1;
}
