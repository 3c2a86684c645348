// The node probe: announces itself with the status word 0 (alive) by UDP
// broadcast, prints the status words other probes send it by UDP or TCP, and
// answers an alive announcement with the word 1 (free) over TCP to the
// sender. It authenticates nothing, so the daemon never constructs one; it is
// kept built and tested on loopback.
//
// The constructor prints its lines, starts the probe thread, which makes and
// binds the sockets and sends the announcement, and returns once that is
// done (or, when the thread cannot be made, with the probe not ready). One
// probe thread serves both sockets and handles each word at once, every
// step bounded in time (a TCP peer has 2 seconds to send its word, an answer
// 2 seconds to connect), so no sender can hold it; the destructor stops it.
// Lines go to the stream given (standard output by default).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace partop {

struct NetComConfig {
  std::string bindAddress = "0.0.0.0";   // of both sockets
  std::uint16_t udpPort = 21575;          // the probe's own datagram port
  std::string aliveAddress = "255.255.255.255";
  std::uint16_t alivePort = 21475;        // where the announcement goes
  std::uint16_t answerPort = 43860;       // the sender's TCP port for answers
  std::uint16_t tcpPort = 0;              // the listening port (0: the system's choice)
  FILE* out = stdout;
};

class NetCom {
 public:
  explicit NetCom(const NetComConfig& config = NetComConfig{});
  ~NetCom();
  NetCom(const NetCom&) = delete;
  NetCom& operator=(const NetCom&) = delete;

  int ping_addr(unsigned long) { return 0; }
  std::uint16_t udpPort() const { return udp_port_; }
  std::uint16_t tcpPort() const { return tcp_port_; }
  bool ready() const { return udp_ >= 0 && tcp_ >= 0; }
  // What the probe does with one datagram from `address`:`port` (the probe
  // thread's own path; tests and the fuzz target call it directly).
  void handleDatagram(const std::uint8_t* data, std::size_t size, const std::string& address, std::uint16_t port);

 private:
  void _net_init();
  void _net_loop();
  void _process_tcp();
  void _process_udp();
  void _send_msg(const std::string& address, std::int32_t status);
  void print(const std::string& s);
  void perror_line(const std::string& s);

  NetComConfig cfg_;
  int udp_ = -1, tcp_ = -1, stop_[2] = {-1, -1};
  std::uint16_t udp_port_ = 0, tcp_port_ = 0;
  std::mutex out_mu_;
  std::thread thread_;
};

int _get_host_packet(int);

}  // namespace partop
