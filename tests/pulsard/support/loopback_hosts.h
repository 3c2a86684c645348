// What the tests that run protocol engines over real UDP sockets and the
// system clock share, one host per thread on 127.0.0.2, 127.0.0.3, ... (one
// port): the sockets, the hosts' loopback interface, the interface module over
// a socket, each host's network configuration and its thread. Only loopback
// addresses are used.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pulsard/membership/protocol_engine.h"

namespace loophosts {

using Clock = std::chrono::steady_clock;

// Host i's address, 127.0.0.(i+2) (network order).
std::uint32_t loop_addr(int i);

// A UDP socket bound to address:port (port 0: any), or -1.
int bind_udp(std::uint32_t address, int port);
int port_of(int sock);
void send_udp(int sock, const std::uint8_t* p, std::size_t n, std::uint32_t to, int port);
// Binds one socket for each of `count` hosts, all on one port; false when no
// free port was found.
bool bind_same_port(int count, std::vector<int>& socks, int& port);

// The one interface of a host: its loopback address, /24, not broadcast capable
// (proclaims go one by one).
class LoopbackInterfaces final : public LocalInterfaces {
 public:
  explicit LoopbackInterfaces(std::uint32_t a) : a_(a) {}
  bool find(std::uint32_t address, local_interface& out) override;

 private:
  std::uint32_t a_;
};

// The interface module of one engine over its UDP socket, run on the engine's
// thread: heartbeats and the upstream neighbour's watch as the real module
// keeps them, daemon-routed bodies to their port, loopback routes to
// 127.0.0.1; work for the engine's thread is posted to it (it waits at most
// 20 ms).
class UdpModule final : public ModulePort, public InputSource {
 public:
  UdpModule(int sock, std::uint32_t local, int port) : sock_(sock), local_(local), port_(port) {}
  void set_engine(ProtocolEngine* e) { engine_ = e; }
  void post(std::function<void()> fn);
  std::atomic<bool> stop{false};

  bool send_msg(std::uint32_t, const std::uint8_t* p, std::size_t n, std::uint32_t to) override;
  bool send_msg_to_loopback(const std::uint8_t* p, std::size_t n) override;
  void start_hb(std::uint32_t, const std::uint8_t* p, std::size_t n, std::uint32_t to, timeval iv) override;
  void stop_hb(std::uint32_t) override { heartbeating_ = false; }
  void start_monitor(std::uint32_t, std::uint32_t, const GSgid_t& group, timeval check, int sensitivity,
                     std::uint32_t inst) override;
  void stop_monitor(std::uint32_t) override { monitoring_ = false; }
  bool is_open(std::uint32_t a) override { return a == local_; }
  void start_module(int) override { report_up_ = true; }

  bool wait(timeval timeout) override;
  std::unique_ptr<packet_str> serve(ProtocolEngine& e) override;
  bool stop_requested() override { return stop.load(); }

 private:
  bool watched_heartbeat(const std::uint8_t* b, std::size_t n) const;
  void run_timers();

  int sock_;
  std::uint32_t local_;
  int port_;
  ProtocolEngine* engine_ = nullptr;
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  bool report_up_ = false;
  std::vector<std::uint8_t> hb_;
  std::uint32_t hb_to_ = 0;
  bool heartbeating_ = false;
  std::chrono::microseconds hb_every_{0};
  Clock::time_point next_hb_;
  bool monitoring_ = false;
  GSgid_t group_{};
  std::uint32_t inst_ = 0;
  std::chrono::microseconds check_every_{0};
  int sensitivity_ = 0;
  int missed_ = 0;
  bool got_hb_ = false;
  Clock::time_point next_check_;
};

// Runs the engine's main loop over the module on a thread of its own.
std::thread run_engine(ProtocolEngine& engine, UdpModule& module);
// Asks that engine to stop and waits for its thread (when it runs).
void stop_engine(UdpModule& module, std::thread& thread);

// Host i's engine settings (node number i+1) and its one network "loop" of
// `count` hosts, heartbeat interval t and sensitivity f.
EngineSettings loopback_settings(int i);
NetworkConfig loopback_network(int i, int count, timeval t, int f);

}  // namespace loophosts
