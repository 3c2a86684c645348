// What the reliable-messaging fuzz targets share: loopback UDP sockets that
// stand for the engine and its peers, reading one datagram, the domain key's
// file and sealing with the key.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/kz_prm/auth/domain_key.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace prmfuzz {

using Bytes = std::vector<std::uint8_t>;

// A non-blocking socket bound to address:port (port 0: any, given back), with
// room for what a step sends.
inline int udpSocket(const char* address, std::uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = inet_addr(address);
  sa.sin_port = htons(*port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  int size = 4 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

// The next datagram waiting on fd, or nothing.
inline Bytes receive(int fd) {
  Bytes b(70000);
  ssize_t n = ::recv(fd, b.data(), b.size(), MSG_DONTWAIT);
  b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return b;
}

inline void sendTo(int fd, std::uint16_t port, const Bytes& b) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

// The key as the engine reads it from its key file (hex, mode 0600).
inline void writeKeyFile(const std::string& path, const std::uint8_t (&key)[32]) {
  std::ofstream k(path);
  for (std::uint8_t b : key) {
    static const char* digits = "0123456789abcdef";
    k << digits[b >> 4] << digits[b & 15];
  }
  k.close();
  ::chmod(path.c_str(), 0600);
}

// The datagram with the key's trailer (key id and mac) after it.
inline Bytes seal(const kzprm::DomainKey& key, Bytes b) {
  namespace w = kzprm::wire;
  std::uint8_t trailer[w::kTrailerSize];
  w::encodeKeyId(key.id(), trailer);
  key.mac({b, std::span<const std::uint8_t>(trailer, w::kKeyIdSize)}, trailer + w::kKeyIdSize);
  b.insert(b.end(), trailer, trailer + w::kTrailerSize);
  return b;
}

}  // namespace prmfuzz
