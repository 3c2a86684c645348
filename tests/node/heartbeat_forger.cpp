// What a host on a node's network does to keep a cut-off member looking alive,
// for the start-command node tests; run inside a namespace of the test's
// (the bridge's or a node's):
//   node_heartbeat_forger capture <interface> <source> <destination> <port> <seconds> <file>
//       waits up to <seconds> for a signed topology heartbeat that <source>
//       sends <destination> on UDP <port>, seen on <interface>, and writes its
//       UDP payload to <file>; exit 1 when none came
//   node_heartbeat_forger send <file> <destination> <port> <interval ms> <seconds> <source>...
//       every <interval ms>, until SIGTERM or <seconds>, sends <destination>
//       the captured heartbeat unsigned (key version and signature length 0,
//       no signature) and with a wrong signature, each from every <source>
//       (a raw socket, source port <port>); ends with "sent <n>" on stdout
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// The topology daemon's packet header; the kind is at 8 in either byte order,
// the signature follows the header.
constexpr std::size_t kHeader = 76;
constexpr std::uint32_t kHeartBeat = 10;

volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

bool parse(const char* text, in_addr& a) { return inet_pton(AF_INET, text, &a) == 1; }

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
std::uint32_t sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += get16(p + i);
  if (n & 1) sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
  return sum;
}
std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

bool is_signed_heartbeat(const std::uint8_t* p, std::size_t n) {
  if (n <= kHeader) return false;
  std::uint32_t le = 0, be = 0;
  for (int i = 0; i < 4; ++i) {
    le |= static_cast<std::uint32_t>(p[8 + i]) << (8 * i);
    be = be << 8 | p[8 + i];
  }
  return le == kHeartBeat || be == kHeartBeat;
}

int capture(char** argv) {
  in_addr from{}, to{};
  if (!parse(argv[3], from) || !parse(argv[4], to)) return 2;
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[5]));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[6]));
  // ETH_P_ALL: a tap of one protocol sees only what the interface receives,
  // not what a bridge forwards out of it.
  int fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
  if (fd < 0) return perror("capture socket"), 2;
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(ETH_P_ALL);
  ll.sll_ifindex = static_cast<int>(if_nametoindex(argv[2]));
  if (ll.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0)
    return perror(argv[2]), 2;
  std::vector<std::uint8_t> buf(65536);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    sockaddr_ll got{};
    socklen_t got_len = sizeof got;
    const ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&got), &got_len);
    if (n < 20 || got.sll_protocol != htons(ETH_P_IP)) continue;
    const std::uint8_t* ip = buf.data();
    const std::size_t ihl = (ip[0] & 0x0F) * 4u;
    if ((ip[0] >> 4) != 4 || ip[9] != IPPROTO_UDP || static_cast<std::size_t>(n) < ihl + 8) continue;
    if (std::memcmp(ip + 12, &from, 4) != 0 || std::memcmp(ip + 16, &to, 4) != 0) continue;
    if (get16(ip + ihl + 2) != port) continue;
    const std::size_t udp_len = get16(ip + ihl + 4);
    if (udp_len < 8 || ihl + udp_len > static_cast<std::size_t>(n)) continue;
    const std::uint8_t* payload = ip + ihl + 8;
    if (!is_signed_heartbeat(payload, udp_len - 8)) continue;
    std::ofstream out(argv[7], std::ios::binary);
    out.write(reinterpret_cast<const char*>(payload), static_cast<std::streamsize>(udp_len - 8));
    return out ? 0 : 2;
  }
  std::fprintf(stderr, "no signed heartbeat from %s to %s:%s on %s\n", argv[3], argv[4], argv[5], argv[2]);
  return 1;
}

bool send_udp(int fd, const in_addr& from, const in_addr& to, std::uint16_t port, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> pkt(28 + payload.size());
  std::uint8_t* ip = pkt.data();
  std::uint8_t* udp = ip + 20;
  ip[0] = 0x45;
  put16(ip + 2, static_cast<std::uint16_t>(pkt.size()));
  ip[8] = 64;
  ip[9] = IPPROTO_UDP;
  std::memcpy(ip + 12, &from, 4);
  std::memcpy(ip + 16, &to, 4);
  put16(udp, port);
  put16(udp + 2, port);
  put16(udp + 4, static_cast<std::uint16_t>(8 + payload.size()));
  std::memcpy(udp + 8, payload.data(), payload.size());
  // The UDP checksum over the pseudo header; the kernel fills in the IP one.
  std::uint32_t sum = sum16(ip + 12, 8) + IPPROTO_UDP + 8 + static_cast<std::uint32_t>(payload.size());
  std::uint16_t c = fold(sum16(udp, 8 + payload.size(), sum));
  put16(udp + 6, c == 0 ? 0xFFFF : c);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_addr = to;
  return sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) ==
         static_cast<ssize_t>(pkt.size());
}

int send(int argc, char** argv) {
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> captured{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (captured.size() <= kHeader) return std::fprintf(stderr, "%s holds no signed heartbeat\n", argv[2]), 2;
  in_addr to{};
  if (!parse(argv[3], to)) return 2;
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[4]));
  const std::chrono::milliseconds interval(std::atoi(argv[5]));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[6]));
  std::vector<in_addr> sources;
  for (int i = 7; i < argc; ++i) {
    in_addr a{};
    if (!parse(argv[i], a)) return 2;
    sources.push_back(a);
  }
  std::vector<std::uint8_t> unsigned_hb(captured.begin(), captured.begin() + kHeader);
  std::fill(unsigned_hb.begin(), unsigned_hb.begin() + 8, 0);
  std::fill(unsigned_hb.begin() + 12, unsigned_hb.begin() + 16, 0);
  std::vector<std::uint8_t> wrong_mac = captured;
  for (std::size_t i = kHeader; i < wrong_mac.size(); ++i) wrong_mac[i] ^= 0x5A;

  int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
  if (fd < 0) return perror("raw socket"), 2;
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  long sent = 0;
  while (!stop && std::chrono::steady_clock::now() < until) {
    for (const in_addr& from : sources)
      for (const auto* bytes : {&unsigned_hb, &wrong_mac}) {
        if (!send_udp(fd, from, to, port, *bytes)) return perror("sendto"), 2;
        ++sent;
      }
    std::this_thread::sleep_for(interval);
  }
  std::printf("sent %ld\n", sent);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::strcmp(argv[1], "capture") == 0) return capture(argv);
  if (argc >= 8 && std::strcmp(argv[1], "send") == 0) return send(argc, argv);
  std::fprintf(stderr,
               "usage: %s capture <interface> <source> <destination> <port> <seconds> <file>\n"
               "       %s send <file> <destination> <port> <interval ms> <seconds> <source>...\n",
               argv[0], argv[0]);
  return 2;
}
