/*
 * Finds loopback UDP ports by binding sockets with the port left at zero, which makes the kernel
 * choose one, and reading the choice back with getsockname.
 */
#include "support/udp_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace hatest {

std::vector<int> FreeUdpPorts(int count) {
  std::vector<int> ports, held;
  auto release = [&held] {
    for (int fd : held) ::close(fd);
  };
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      // This socket is not yet in held, so release() would not close it.
      if (fd >= 0) ::close(fd);
      release();
      throw std::runtime_error("no free UDP port on loopback");
    }
    held.push_back(fd);
    ports.push_back(ntohs(a.sin_port));
  }
  release();
  return ports;
}

}  // namespace hatest
