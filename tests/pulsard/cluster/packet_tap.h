// UDP datagrams as an attacker on a test cluster's network sees and makes them:
// a tap that copies the datagrams a node's interface receives for one UDP
// port (as captured on the wire, IP header and all), and a sender of IPv4/UDP
// datagrams with any source address and port, from inside a node's namespace
// (a raw socket: the kernel adds nothing but the IP checksum). Used by tests
// that capture real packets and play them back, or forge a peer's address.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cluster/harness.h"

namespace topo_test {

struct CapturedDatagram {
  std::chrono::steady_clock::time_point at{};
  std::vector<std::uint8_t> packet{};  // the IPv4 packet as it arrived
  std::string source{}, destination{};  // dotted addresses
  std::uint16_t source_port = 0, destination_port = 0;
  // The UDP payload, inside packet.
  std::span<const std::uint8_t> payload() const;
};

class UdpTap {
 public:
  // Copies what `node`'s interface `interface` receives for UDP port `port` and
  // `keep` says yes to (given the UDP payload). Throws when the capture socket
  // cannot be made.
  UdpTap(cluster::Harness& h, int node, const std::string& interface, std::uint16_t port,
         std::function<bool(std::span<const std::uint8_t>)> keep);
  ~UdpTap();
  UdpTap(const UdpTap&) = delete;
  UdpTap& operator=(const UdpTap&) = delete;

  // Reads what has arrived, waiting up to `wait` for the first datagram.
  void poll(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  const std::vector<CapturedDatagram>& taken() const { return taken_; }

 private:
  int fd_ = -1;
  std::uint16_t port_;
  std::function<bool(std::span<const std::uint8_t>)> keep_;
  std::vector<CapturedDatagram> taken_;
};

// Raw IPv4 sending from inside one node's namespace.
class RawSender {
 public:
  RawSender(cluster::Harness& h, int node);
  ~RawSender();
  RawSender(const RawSender&) = delete;
  RawSender& operator=(const RawSender&) = delete;

  // Sends payload as a UDP datagram from source:source_port to
  // destination:destination_port, with the UDP checksum computed; false when
  // the kernel refused it.
  bool send_udp(const std::string& source, std::uint16_t source_port, const std::string& destination,
                std::uint16_t destination_port, std::span<const std::uint8_t> payload);
  // Sends a captured IPv4 packet again, as it was.
  bool send_packet(const CapturedDatagram& d);

 private:
  int fd_ = -1;
};

}  // namespace topo_test
