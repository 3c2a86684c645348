/*
 * Lets several protocol engines run in one process and talk over real UDP sockets, each host bound
 * to its own loopback address and all to one port number. UdpModule sits between an engine and its
 * socket: wait() sleeps until a packet, a timer or posted work is due, and serve() runs the posted
 * work and passes packets to the engine. Heartbeats are sent and watched by timers that run inside
 * wait(), not on a thread of their own. Only the posted tasks are guarded by the mutex, so the
 * timer and heartbeat state belongs to the thread that drives the module.
 */
#include "loopback_hosts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "hb_common/util/byte_order.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet.h"

namespace loophosts {

std::uint32_t loop_addr(int i) { return htonl(0x7F000002u + static_cast<std::uint32_t>(i)); }

// Takes the address in network order but the port in host order; port 0 lets the kernel choose
// one. The caller owns the returned socket.
int bind_udp(std::uint32_t address, int port) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

int port_of(int s) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

// Best effort, as UDP is: a failed send is not reported.
void send_udp(int sock, const std::uint8_t* p, std::size_t n, std::uint32_t to, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = to;
  ::sendto(sock, p, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// The first socket gets a port from the kernel and the others must bind the same number at their
// own addresses. Another process may hold it there, so the whole set is retried with a new port,
// up to 20 times.
bool bind_same_port(int count, std::vector<int>& socks, int& port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Drops the partial set of the attempt before, and also any sockets the caller passed in.
    for (int s : socks) ::close(s);
    socks.clear();
    const int first = bind_udp(loop_addr(0), 0);
    if (first < 0) return false;
    port = port_of(first);
    socks.push_back(first);
    for (int i = 1; i < count; ++i) {
      const int s = bind_udp(loop_addr(i), port);
      if (s < 0) break;
      socks.push_back(s);
    }
    if (static_cast<int>(socks.size()) == count) return true;
  }
  return false;
}

bool LoopbackInterfaces::find(std::uint32_t address, local_interface& out) {
  if (address != a_) return false;
  std::memset(&out, 0, sizeof out);
  std::strcpy(out.name, "lo");
  out.alias_address = a_;
  out.subnet_mask = htonl(0xFFFFFF00u);
  out.mtu_size = 1500;
  out.broadcast_capable = false;
  return true;
}

// May be called from another thread; the work itself runs later, inside serve().
void UdpModule::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(fn));
}

bool UdpModule::send_msg(std::uint32_t, const std::uint8_t* p, std::size_t n, std::uint32_t to) {
  // A packet too short to hold the kind field at offset 8 counts as kind 0 and is sent on
  // unchanged.
  const int kind = n >= 12 ? static_cast<int>(load_u32(p + 8, kHostOrder)) : 0;
  if (kind == PING_ACK) return true;  // no echo service here
  if (kind == DAEMON_ROUTING_PRM_MESSAGE) {
    // Only the body goes, to the port in the low bits of to_group.
    const int port = static_cast<int>(load_raw32(p + 44) & 0xFFFF);
    const std::uint32_t len = load_u32(p + 12, kHostOrder);
    // A body length that runs past the packet is not sent, yet the call still returns true;
    // send_msg_to_loopback returns false in that case.
    if (PACKET_HEADER_SIZE + len <= n) send_udp(sock_, p + PACKET_HEADER_SIZE, len, to, port);
    return true;
  }
  send_udp(sock_, p, n, to, port_);
  return true;
}

bool UdpModule::send_msg_to_loopback(const std::uint8_t* p, std::size_t n) {
  const int port = static_cast<int>(load_raw32(p + 44) & 0xFFFF);
  const std::uint32_t len = load_u32(p + 12, kHostOrder);
  if (PACKET_HEADER_SIZE + len > n) return false;
  send_udp(sock_, p + PACKET_HEADER_SIZE, len, htonl(INADDR_LOOPBACK), port);
  return true;
}

void UdpModule::start_hb(std::uint32_t, const std::uint8_t* p, std::size_t n, std::uint32_t to, timeval iv) {
  // Copied because the same packet is sent again at every interval, long after this call has
  // returned.
  hb_.assign(p, p + n);
  hb_to_ = to;
  hb_every_ = std::chrono::microseconds(iv.tv_sec * 1000000 + iv.tv_usec);
  // Due at once, so the first heartbeat leaves the next time the timers run.
  next_hb_ = Clock::now();
  heartbeating_ = true;
}

void UdpModule::start_monitor(std::uint32_t, std::uint32_t, const GSgid_t& group, timeval check, int sensitivity,
                              std::uint32_t inst) {
  group_ = group;
  inst_ = inst;
  check_every_ = std::chrono::microseconds(check.tv_sec * 1000000 + check.tv_usec);
  sensitivity_ = sensitivity;
  missed_ = 0;
  got_hb_ = false;
  // The first check comes a full period after the start. With a period of 1 s and a sensitivity of
  // 4, a silent neighbour is reported after about 4 s.
  next_check_ = Clock::now() + check_every_;
  monitoring_ = true;
}

bool UdpModule::wait(timeval timeout) {
  // Fires what is already due, so that the deadlines used below are fresh ones.
  run_timers();
  auto limit = Clock::now() + std::chrono::microseconds(timeout.tv_sec * 1000000 + timeout.tv_usec);
  limit = std::min(limit, Clock::now() + std::chrono::milliseconds(20));  // posted work waits at most this
  if (heartbeating_) limit = std::min(limit, next_hb_);
  if (monitoring_) limit = std::min(limit, next_check_);
  const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count());
  pollfd pfd{sock_, POLLIN, 0};
  // A deadline that has just passed gives a negative number, which poll would take as waiting
  // forever.
  const int r = ::poll(&pfd, 1, std::max(ms, 0));
  run_timers();
  std::lock_guard<std::mutex> lock(mutex_);
  return r > 0 || !tasks_.empty();
}

std::unique_ptr<packet_str> UdpModule::serve(ProtocolEngine& e) {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes the list under the lock but runs it after release, so a task may itself call post()
    // without deadlock; what it adds runs in the next serve().
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t();
  std::uint8_t buf[PACKET_MAX_SIZE + 256];
  // At most 64 datagrams per call, so a steady stream cannot keep the timers in wait() from
  // running.
  for (int k = 0; k < 64; ++k) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = ::recvfrom(sock_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) break;
    // Heartbeats from the watched group end here; while nothing is monitored, they go to the
    // engine like other packets.
    if (monitoring_ && watched_heartbeat(buf, static_cast<std::size_t>(n))) {
      got_hb_ = true;
      continue;
    }
    e.deliver_packet(buf, static_cast<std::size_t>(n), from.sin_addr.s_addr);
  }
  // Packets have already been handed over through deliver_packet, so there is none to return.
  return nullptr;
}

bool UdpModule::watched_heartbeat(const std::uint8_t* b, std::size_t n) const {
  if (n < PACKET_HEADER_SIZE || static_cast<int>(load_u32(b + 8, kHostOrder)) != HEART_BEAT) return false;
  const GSgid_t from{{load_raw32(b + 28), load_u32(b + 32, kHostOrder)}};
  const GSgid_t to{{load_raw32(b + 44), load_u32(b + 48, kHostOrder)}};
  // The instance must match too, so a late heartbeat from an earlier instance of the group does
  // not count as a sign of life.
  return from == group_ && to == group_ && load_u32(b + 72, kHostOrder) == inst_;
}

void UdpModule::run_timers() {
  const auto now = Clock::now();
  if (report_up_) {
    report_up_ = false;
    engine_->adapter_reported_up(0);
  }
  if (heartbeating_ && now >= next_hb_) {
    send_udp(sock_, hb_.data(), hb_.size(), hb_to_, port_);
    // Counted from now and not from the missed deadline, so a late wake-up does not cause a burst
    // of heartbeats.
    next_hb_ = now + hb_every_;
  }
  if (monitoring_ && now >= next_check_) {
    next_check_ = now + check_every_;
    // One heartbeat in the period is enough and clears the misses, so only consecutive silent
    // periods add up to the sensitivity.
    if (got_hb_) {
      got_hb_ = false;
      missed_ = 0;
    } else if (++missed_ >= sensitivity_) {
      // Cleared before the engine is told: if it starts new heartbeats or monitoring from within
      // the call, they stay on.
      monitoring_ = heartbeating_ = false;
      engine_->neighbour_reported_dead(0);
    }
  }
}

// Both objects are captured by reference and must outlive the thread, so join it before destroying
// either.
std::thread run_engine(ProtocolEngine& engine, UdpModule& module) {
  return std::thread([&engine, &module] {
    engine.start_main_loop();
    engine.dispatch_loop_3p(module);
  });
}

// The flag has to be set before the join, which waits for the dispatch loop to return. A second
// call is harmless, as the thread is no longer joinable.
void stop_engine(UdpModule& module, std::thread& thread) {
  module.stop = true;
  if (thread.joinable()) thread.join();
}

EngineSettings loopback_settings(int i) {
  EngineSettings settings;
  // Numbered from 1, matching the node numbers that loopback_network gives out.
  settings.my_node_number = static_cast<std::int16_t>(i + 1);
  settings.machinesId = 3;
  settings.machinesInst = 1;
  return settings;
}

NetworkConfig loopback_network(int i, int count, timeval t, int f) {
  NetworkConfig cfg;
  cfg.netname = "loop";
  cfg.subnet_mask = htonl(0xFFFFFF00u);
  cfg.broadcast_enabled = false;
  for (int j = 0; j < count; ++j) {
    ccst_node n{};
    n.number = j + 1;
    std::strcpy(n.type, "lo");
    n.defined = n.address = loop_addr(j);
    if (j == i)
      cfg.myself = n;
    else
      cfg.others.push_back(n);
  }
  cfg.tunables.per_offset_frequency = t;
  cfg.tunables.per_offset_sensitivity = f;
  return cfg;
}

}  // namespace loophosts
