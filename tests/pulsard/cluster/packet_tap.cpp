#include "tests/pulsard/cluster/packet_tap.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace topo_test {
namespace {

std::string dotted(const std::uint8_t* p) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, p, buf, sizeof buf);
  return buf;
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += get16(p + i);
  if (n & 1) sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
  return sum;
}

std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

in_addr parse(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) throw std::invalid_argument("not an address: " + address);
  return a;
}

}  // namespace

std::span<const std::uint8_t> CapturedDatagram::payload() const {
  if (packet.size() < 20) return {};
  const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
  if (packet.size() < ihl + 8) return {};
  return std::span<const std::uint8_t>(packet).subspan(ihl + 8);
}

UdpTap::UdpTap(cluster::Harness& h, int node, const std::string& interface, std::uint16_t port,
               std::function<bool(std::span<const std::uint8_t>)> keep)
    : port_(port), keep_(std::move(keep)) {
  // Cooked packets: the IP packet without its link header.
  fd_ = h.open_socket(node, AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
  // The interface index is the namespace's: ask through the socket itself.
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, interface.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd_, SIOCGIFINDEX, &ifr) != 0) {
    ::close(fd_);
    throw std::runtime_error("no interface " + interface + " on " + h.hostname(node));
  }
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_IP);
  sll.sll_ifindex = ifr.ifr_ifindex;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    const int err = errno;
    ::close(fd_);
    throw std::runtime_error("cannot bind the capture on " + h.hostname(node) + ": " + std::strerror(err));
  }
}

UdpTap::~UdpTap() {
  if (fd_ >= 0) ::close(fd_);
}

void UdpTap::poll(std::chrono::milliseconds wait) {
  for (int round = 0; round < 10000; ++round) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, round == 0 ? static_cast<int>(wait.count()) : 0) <= 0) return;
    std::vector<std::uint8_t> buf(70000);
    sockaddr_ll from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    if (from.sll_pkttype == PACKET_OUTGOING) continue;  // only what the node receives
    buf.resize(static_cast<std::size_t>(n));
    if (buf.size() < 28 || (buf[0] >> 4) != 4 || buf[9] != IPPROTO_UDP) continue;
    const std::size_t ihl = static_cast<std::size_t>(buf[0] & 0x0F) * 4;
    if (buf.size() < ihl + 8 || (get16(buf.data() + 6) & 0x3FFF) != 0) continue;  // no fragments
    CapturedDatagram d;
    d.at = std::chrono::steady_clock::now();
    d.source = dotted(buf.data() + 12);
    d.destination = dotted(buf.data() + 16);
    d.source_port = get16(buf.data() + ihl);
    d.destination_port = get16(buf.data() + ihl + 2);
    if (d.destination_port != port_) continue;
    d.packet = std::move(buf);
    if (keep_ && !keep_(d.payload())) continue;
    taken_.push_back(std::move(d));
  }
}

RawSender::RawSender(cluster::Harness& h, int node) { fd_ = h.open_socket(node, AF_INET, SOCK_RAW, IPPROTO_RAW); }

RawSender::~RawSender() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawSender::send_udp(const std::string& source, std::uint16_t source_port, const std::string& destination,
                         std::uint16_t destination_port, std::span<const std::uint8_t> payload) {
  const in_addr src = parse(source), dst = parse(destination);
  std::vector<std::uint8_t> p(28 + payload.size());
  const std::size_t total = p.size();
  p[0] = 0x45;
  p[2] = static_cast<std::uint8_t>(total >> 8);
  p[3] = static_cast<std::uint8_t>(total);
  p[6] = 0x40;  // don't fragment
  p[8] = 64;
  p[9] = IPPROTO_UDP;
  std::memcpy(p.data() + 12, &src, 4);
  std::memcpy(p.data() + 16, &dst, 4);
  const std::size_t udp_len = 8 + payload.size();
  p[20] = static_cast<std::uint8_t>(source_port >> 8);
  p[21] = static_cast<std::uint8_t>(source_port);
  p[22] = static_cast<std::uint8_t>(destination_port >> 8);
  p[23] = static_cast<std::uint8_t>(destination_port);
  p[24] = static_cast<std::uint8_t>(udp_len >> 8);
  p[25] = static_cast<std::uint8_t>(udp_len);
  std::memcpy(p.data() + 28, payload.data(), payload.size());
  // Pseudo header: addresses, protocol, UDP length.
  std::uint32_t sum = sum16(p.data() + 12, 8);
  sum += IPPROTO_UDP + static_cast<std::uint32_t>(udp_len);
  std::uint16_t c = fold(sum16(p.data() + 20, udp_len, sum));
  if (c == 0) c = 0xFFFF;
  p[26] = static_cast<std::uint8_t>(c >> 8);
  p[27] = static_cast<std::uint8_t>(c);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = dst;
  return sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(p.size());
}

bool RawSender::send_packet(const CapturedDatagram& d) {
  // A capture on a veth device may hold the checksum the sender left for the
  // device to finish: it is made again, as it was on the wire.
  std::vector<std::uint8_t> p = d.packet;
  const std::size_t ihl = p.size() >= 20 ? static_cast<std::size_t>(p[0] & 0x0F) * 4 : 0;
  if (ihl < 20 || p.size() < ihl + 8) return false;
  const std::size_t udp_len = p.size() - ihl;
  p[ihl + 6] = p[ihl + 7] = 0;
  std::uint32_t sum = sum16(p.data() + 12, 8);
  sum += IPPROTO_UDP + static_cast<std::uint32_t>(udp_len);
  std::uint16_t c = fold(sum16(p.data() + ihl, udp_len, sum));
  if (c == 0) c = 0xFFFF;
  p[ihl + 6] = static_cast<std::uint8_t>(c >> 8);
  p[ihl + 7] = static_cast<std::uint8_t>(c);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = parse(d.destination);
  return sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(p.size());
}

}  // namespace topo_test
