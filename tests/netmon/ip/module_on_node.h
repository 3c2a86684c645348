// Test helpers: an ipnetmon started on a harness node under a fake daemon, the
// daemon packets the tests send, and a UDP peer playing the neighbour's module.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/harness.h"
#include "fake_daemon.h"
#include "hb_common/util/byte_order.h"

namespace netmon_test {

inline constexpr unsigned short kTestPort = 4890;

// A daemon packet of length bytes: kind at 8, groups at 28 and 44 (address word as
// given, number in host order), machinesInst at 72, the rest filled with fill.
inline std::vector<char> daemon_packet(std::int32_t kind, std::size_t length, std::uint32_t group_addr = 0,
                                       std::uint32_t group_number = 0, std::uint32_t instance = 0, char fill = 'x') {
  std::vector<char> p(length, fill);
  if (length < 76) return p;
  std::memset(p.data(), 0, 76);
  store_u32(p.data() + 8, static_cast<std::uint32_t>(kind), kHostOrder);
  std::memcpy(p.data() + 28, &group_addr, 4);
  store_u32(p.data() + 32, group_number, kHostOrder);
  std::memcpy(p.data() + 44, &group_addr, 4);
  store_u32(p.data() + 48, group_number, kHostOrder);
  store_u32(p.data() + 72, instance, kHostOrder);
  return p;
}

inline std::int32_t packet_kind(const std::vector<char>& p) {
  return p.size() >= 12 ? static_cast<std::int32_t>(load_u32(p.data() + 8, kHostOrder)) : -1;
}

struct module_on_node {
  cluster::Harness& h;
  int node;
  cluster::Proc proc{};
  std::unique_ptr<fake_daemon> daemon;

  module_on_node(cluster::Harness& harness, int n, const std::vector<std::pair<std::string, std::string>>& env = {})
      : h(harness), node(n) {
    std::string program = cluster::Harness::program("ipnetmon");
    std::string sockets = h.dir(n, cluster::Dir::Socket).string();
    std::vector<std::pair<std::string, std::string>> all{{"HB_SOCKETDIR", sockets},
                                                         {"HB_LOGDIR", h.dir(n, cluster::Dir::Log).string()},
                                                         {"HA_NIM_LOGFILENAME", "nim.test.eth0"}};
    all.insert(all.end(), env.begin(), env.end());
    proc = h.spawn(n, {.argv = {program, "-l", "4"}, .env = all, .name = "ipnetmon"});
    daemon = std::make_unique<fake_daemon>(sockets, program, h.pid(proc), h.pid_on_node(proc));
  }

  std::string log() const {
    return read_text((h.dir(node, cluster::Dir::Log) / "nim.test.eth0").string());
  }

  sockaddr_in address(int n) const { return ipv4(h.address(n), kTestPort); }

  // Connects, opens eth0 with the given remote adapters to ping and waits for the
  // open response; the response status, or -1 when none came.
  int open(const std::vector<int>& remote_nodes, bool broadcast = true) {
    if (!daemon->accept(std::chrono::seconds(5))) return -1;
    std::vector<sockaddr_in> remotes;
    for (int r : remote_nodes) remotes.push_back(address(r));
    if (!daemon->open(address(node), {}, remotes, fake_daemon::default_open_data(broadcast))) return -1;
    auto response = daemon->wait_for(HA_NIM_OPEN_RESPONSE, std::chrono::seconds(10));
    return response ? response->open_response.status : -1;
  }

  // The first adapter status with this state after since.
  std::optional<module_event> wait_status(std::int32_t state, std::chrono::milliseconds timeout,
                                          std::chrono::steady_clock::time_point since = {}) {
    return daemon->wait_for(HA_NIM_ADAPTER_STATUS, timeout,
                            [&](const module_event& e) { return e.status.state == state && e.when >= since; });
  }
};

// A UDP socket of the test on a node, bound to the node's address and test port.
class udp_peer {
 public:
  udp_peer(cluster::Harness& h, int node) : fd_(h.open_socket(node, AF_INET, SOCK_DGRAM)) {
    sockaddr_in a = ipv4(h.address(node), kTestPort);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind udp peer");
  }
  ~udp_peer() { ::close(fd_); }
  udp_peer(const udp_peer&) = delete;
  udp_peer& operator=(const udp_peer&) = delete;

  bool send_to(const sockaddr_in& to, const std::vector<char>& packet) {
    return sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(packet.size());
  }
  // One datagram within timeout.
  std::optional<std::vector<char>> receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    std::vector<char> buffer(65536);
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }
  // Every datagram of a kind that arrives within the window.
  int count(std::int32_t kind, std::chrono::milliseconds window) {
    auto end = std::chrono::steady_clock::now() + window;
    int n = 0;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return n;
      auto d = receive(left);
      if (d && packet_kind(*d) == kind) ++n;
    }
  }
  void drain() {
    while (receive(std::chrono::milliseconds(0))) {
    }
  }

 private:
  int fd_;
};

inline std::uint32_t raw_address(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

}  // namespace netmon_test
