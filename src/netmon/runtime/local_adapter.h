// The module's adapter as its send and receive threads see it.
//
// The IP and the serial module each derive their adapter from this; the send thread
// calls send/send_raw, the receive thread the receive operations, the main thread
// opens and closes. The open and closing flags are read by every thread and are
// atomic; the address and open data are written by the main thread only while the
// receive thread is disabled and the send thread idle.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <memory>

#include "proto/hb_module/nim_alloc.h"
#include "proto/hb_module/nim_handlers.h"
#include "proto/hb_module/nim_wire.h"

// Consecutive send failures at which the daemon is told: 50, 200, 450, 800, ...
int send_failure_report_threshold(int reports_sent);

// Sleeps delay unless at least delay has passed since last (also when last is 0);
// then last := now (monotonic). Any thread, each with its own last.
void pacing_delay(timeval& last, timeval delay);

class local_adapter {
 public:
  // Takes over the module's command handlers.
  explicit local_adapter(std::unique_ptr<NIM_message_handlers> handlers);
  virtual ~local_adapter();
  local_adapter(const local_adapter&) = delete;
  local_adapter& operator=(const local_adapter&) = delete;

  // Send thread: one packet with the retries of the open data; the packet stays the
  // caller's. destination is passed by value (the queue element may go away).
  virtual void send(nim_adap_addr_union_t destination, int length, const char* packet) = 0;
  // Send thread: an ICMP echo on the raw socket; adapters without one do nothing.
  virtual void send_raw(nim_adap_addr_union_t destination, int length, const char* packet);
  // Receive thread: waits briefly for one packet; true with a new copy of it.
  virtual bool receive_non_blocking(nim_adap_addr_union_t* source, int* length, nim_block* packet) = 0;
  // Receive thread: the same for the raw socket; false when there is none.
  virtual bool receive_raw_non_blocking(nim_adap_addr_union_t* source, int* length, nim_block* packet);
  // Whether heartbeats and packets may be queued yet (always for IP and serial).
  virtual bool handshake_done_fct() { return true; }
  // Adapter-specific clean-up at termination (nothing for IP and serial).
  virtual void special_terminator() {}

  bool is_opened_fct() const { return is_opened_.load(); }
  void set_closing(bool closing) { is_closing_.store(closing); }
  bool is_closing_fct() const { return is_closing_.load(); }
  const nim_adap_addr_union_t& get_addr() const { return addr_; }
  const nim_open_data_t& get_open_data() const { return open_data_; }
  NIM_message_handlers* get_handlers() const { return handlers_.get(); }
  bool no_netmon() const { return no_netmon_flag_.load(); }

  // Main thread, during an open before the sockets are made.
  void set_addr(const nim_adap_addr_union_t& a) { addr_ = a; }
  void set_open_data(const nim_open_data_t& d) { open_data_ = d; }

 protected:
  // Send thread: counts a failure (errno err) and tells the daemon at the growing
  // thresholds with HA_NIM_ERROR (ERROR, WRITE, count, err); a success resets the count.
  void note_send_failure(int err);
  void note_send_success() { write_error_cnt_ = 0; }
  // Attempts per packet: num_send_retries + 1 (a negative count as 0).
  int send_attempts() const;

  std::atomic<bool> is_opened_{false};
  std::atomic<bool> is_closing_{false};
  std::atomic<bool> no_netmon_flag_{false};
  nim_adap_addr_union_t addr_{};
  nim_open_data_t open_data_{};
  std::unique_ptr<NIM_message_handlers> handlers_;
  int write_error_cnt_ = 0;  // send thread
  int error_notif_cnt_ = 0;  // send thread
};
