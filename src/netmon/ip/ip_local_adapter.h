// The IP module's adapter: a UDP socket on the adapter's address and the daemon
// port, a second one on the subnet broadcast address while the adapter is up, and a
// raw ICMP socket while echoes are needed.
//
// Every socket is bound to the adapter's address and to its interface, so packets
// leave and arrive only through the adapter the daemon named. The main thread opens
// and closes; the send thread sends; the receive thread reads. The broadcast and
// raw sockets may be closed while the other threads run: a lock and a generation
// count keep them from reading or writing a descriptor that was closed under them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "netmon/runtime/local_adapter.h"
#include "hb_common/util/timer.h"

inline constexpr int kBcastBindRetrySeconds = 30;
// The bound on the daemon's maximum packet size: a datagram never exceeds what
// UDP carries, and the receive buffer is made of this size.
inline constexpr std::uint32_t kMaxPacketSizeLimit = 65535;

class ip_local_adapter : public local_adapter {
 public:
  explicit ip_local_adapter(std::unique_ptr<NIM_message_handlers> handlers);
  ~ip_local_adapter() override;

  // Main thread, with the response still OK: opens the sockets; a failure sets
  // status, errno_val and fct_name of the response and leaves nothing open.
  void open(nim_open_response_data_t* response);
  // Main thread: the broadcast socket (when the adapter has a broadcast address; a
  // failure is retried every 30 s), the raw ICMP socket, everything.
  void open_bcast();
  void close_bcast();
  void open_raw();
  void close_raw();
  void close();

  void send(nim_adap_addr_union_t destination, int length, const char* packet) override;
  void send_raw(nim_adap_addr_union_t destination, int length, const char* packet) override;
  bool receive_non_blocking(nim_adap_addr_union_t* source, int* length, nim_block* packet) override;
  bool receive_raw_non_blocking(nim_adap_addr_union_t* source, int* length, nim_block* packet) override;

  bool is_bcast() const { return is_bcast_; }
  const nim_adap_addr_union_t& get_bcast_addr() const { return bcast_addr_; }
  bool is_raw_open() const { return fd_raw_.load() >= 0; }
  bool is_bcast_open() const { return fd_bcast_.load() >= 0; }
  const std::string& interface_name() const { return interface_name_; }

 private:
  static void bcast_bind_retry_fct(void* self);
  int make_udp_socket(bool for_bcast);
  bool bind_to_interface(int fd);
  void schedule_bcast_retry();

  std::atomic<int> fd_adap_{-1};
  std::atomic<int> fd_bcast_{-1};
  std::atomic<int> fd_raw_{-1};
  std::mutex sockets_mutex_;  // closing bcast/raw against their use by other threads
  std::atomic<unsigned> bcast_generation_{0};
  std::atomic<unsigned> raw_generation_{0};
  bool is_bcast_ = false;
  nim_adap_addr_union_t bcast_addr_{};
  std::vector<char> temp_packet_;  // receive thread, sized at open
  timer_id_t bcast_bind_timer_id_ = 0;
  std::string interface_name_;
  int wake_fd_;  // wakes the receive thread when the raw socket opens
  int send_count_ = 0;  // send thread
  timeval send_pacing_{0, 0};
  timeval raw_pacing_{0, 0};
};
