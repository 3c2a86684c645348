// The serial module's adapter: one tty of a null-modem link, carrying daemon
// packets as framed, checksummed, byte-stuffed frames (serial_frame.h).
//
// The main thread opens and closes the tty; the send thread writes frames (paced
// to the line speed, switching the speed first when a change is pending); the
// receive thread reads them. Everything that belongs to one open of the tty (the
// descriptor, the frame reader and the receive buffer) lives in a line object that
// each thread holds while it uses it, so a close never takes a descriptor away from
// under a thread that did not quiesce in time: it is closed when the last user lets
// go.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netmon/runtime/local_adapter.h"
#include "netmon/serial/serial_frame.h"
#include "netmon/serial/serial_frame_reader.h"
#include "netmon/serial/serial_line_settings.h"

inline constexpr int HB_SERIAL_WRITE_SIZE = 300;
inline constexpr long HB_SERIAL_WRITE_SLEEP_TIME = 100000;  // us
inline constexpr long HB_SERIAL_READ_SLEEP_TIME = 100000;   // us
inline constexpr int HB_SERIAL_BITS_PER_BYTE = 12;
inline constexpr int HB_SERIAL_MAX_ENTRIES_IN_LOW_PRIO_Q = 40;
inline constexpr int kSerialEmptyReadLimit = 20;
inline constexpr int kSerialChecksumReportEvery = 5;
inline constexpr long kSerialReadableWaitUsec = 100000;
inline constexpr long kSerialSendPauseUsec = 5000;
// The source of every packet received on a serial link.
inline constexpr const char* kSerialRemoteName = "<remote>";

class serial_local_adapter : public local_adapter {
 public:
  // Takes over the module's command handlers.
  explicit serial_local_adapter(std::unique_ptr<NIM_message_handlers> handlers);
  ~serial_local_adapter() override;

  // Main thread, with the receive thread disabled and the send thread idle: opens
  // the tty named by get_addr() read-write, without making it the controlling
  // terminal, in blocking mode, with the link settings at DEFAULT_BAUD_RATE. A
  // failure sets status HA_NIM_SYSCALL_ERROR, errno_val and fct_name of the
  // response and leaves nothing open. connected_rate is the configured link speed.
  void open(nim_open_response_data_t* response, int connected_rate);
  // Main thread: marks the adapter closed and lets go of the line.
  void close();

  // Send thread: one packet with the retries of the open data.
  void send(nim_adap_addr_union_t destination, int length, const char* packet) override;
  // Receive thread: waits up to 100 ms for the tty, then reads one frame; true with
  // a new copy of a daemon packet of at least min_packet_size bytes.
  bool receive_non_blocking(nim_adap_addr_union_t* source, int* length, nim_block* packet) override;

  // Send thread: frames and writes one packet; length on success, -1 with errno
  // (EMSGSIZE when the packet cannot be framed).
  int writePacket(const char* buffer, int length);

  // Main thread: the speed the next write switches to (changed_baudRate).
  void set_changed_baud_rate(int rate) { changed_baudRate_.store(rate); }
  int baud_rate() const { return baudRate_.load(); }
  int changed_baud_rate() const { return changed_baudRate_.load(); }
  int connected_baud_rate() const { return connected_baudRate_.load(); }

  // The length of the send thread's queue, for the output traffic reports; set
  // once at start-up before the send thread runs.
  void set_send_queue_size_probe(std::function<int()> probe) { send_queue_size_ = std::move(probe); }

  int checksum_errors() const { return cksum_error_cnt_.load(); }
  // Whether a packet of length bytes can be framed for this link.
  static bool packet_fits(int length);

 private:
  struct line;
  class line_source;

  std::shared_ptr<line> current_line();
  // Reads until n bytes arrived; fewer after more than 20 empty reads in a row or
  // when the adapter is closing; -1 on a read error. Receive thread.
  int lowLevelRead(int fd, std::uint8_t* buffer, int n);
  void note_checksum_error();

  std::mutex line_mutex_;
  std::shared_ptr<line> line_;
  std::atomic<int> baudRate_{DEFAULT_BAUD_RATE};
  std::atomic<int> changed_baudRate_{DEFAULT_BAUD_RATE};
  std::atomic<int> connected_baudRate_{DEFAULT_BAUD_RATE};
  std::atomic<int> no_data_counter_{0};    // receive thread
  std::atomic<int> cksum_error_cnt_{0};    // receive thread
  int send_q_error_notif_cnt_ = 0;         // send thread
  std::vector<std::uint8_t> output_;       // send thread
  std::function<int()> send_queue_size_;
};
