/*
 * Carries packets between the daemon side and one tty. Outbound, send() repeats writePacket(),
 * which encodes into output_, applies a pending speed change and writes paced pieces. Inbound,
 * receive_non_blocking() waits for the tty, lets the line's frame reader pull bytes through
 * line_source and lowLevelRead(), and hands out a private copy of a good packet. open() publishes
 * a line object that both paths fetch with current_line(), while speeds and the open and closing
 * flags cross between threads as atomics.
 */
#include "netmon/serial/serial_local_adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "netmon/runtime/daemon_link.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "hb_common/util/timer_time.h"

// Held by shared_ptr. After open() publishes a line, its destructor is what closes the descriptor,
// so that can happen on the send or receive thread. A reopened tty gets a new reader and buffer,
// so no half-read frame survives from the earlier open.
struct serial_local_adapter::line {
  line(int descriptor, std::string name, int capacity)
      : fd(descriptor), device(std::move(name)), receive_buffer(static_cast<std::size_t>(capacity)) {}
  ~line() {
    if (fd >= 0) ::close(fd);
  }
  line(const line&) = delete;
  line& operator=(const line&) = delete;

  const int fd;
  const std::string device;
  serial_frame_reader reader;                // receive thread
  std::vector<std::uint8_t> receive_buffer;  // receive thread
};

// Lets the frame reader pull its bytes through lowLevelRead(). It borrows the descriptor, so the
// caller must hold the line for as long as the source is in use.
class serial_local_adapter::line_source : public serial_byte_source {
 public:
  line_source(serial_local_adapter& adapter, int fd) : adapter_(adapter), fd_(fd) {}
  int low_level_read(std::uint8_t* buffer, int n) override { return adapter_.lowLevelRead(fd_, buffer, n); }

 private:
  serial_local_adapter& adapter_;
  int fd_;
};

namespace {

void set_fct(nim_open_response_data_t* r, const char* name) {
  std::snprintf(r->fct_name, sizeof r->fct_name, "%s", name);
}

void fail_open(nim_open_response_data_t* r, int err, const char* call) {
  r->status = HA_NIM_SYSCALL_ERROR;
  r->errno_val = err;
  set_fct(r, call);
}

// Waits up to usec for fd to become readable; EINTR restarts within the same deadline.
bool wait_readable(int fd, long usec) {
  timeval deadline = Timer_add_time(nim_now(), timeval{usec / 1000000, usec % 1000000});
  for (;;) {
    timeval left = Timer_subtract_time(deadline, nim_now());
    // Rounded up, so a remainder of 400 us polls for 1 ms instead of returning at once.
    int ms = static_cast<int>(left.tv_sec * 1000 + (left.tv_usec + 999) / 1000);
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, ms);
    if (rc < 0 && errno == EINTR) continue;
    // A hangup or error on the descriptor also makes rc positive, which leaves it to the following
    // read to report it. A timeout gives false.
    return rc > 0;
  }
}

}  // namespace

serial_local_adapter::serial_local_adapter(std::unique_ptr<NIM_message_handlers> handlers)
    : local_adapter(std::move(handlers)), output_(static_cast<std::size_t>(kSerialOutputBufferSize)) {}

serial_local_adapter::~serial_local_adapter() = default;

bool serial_local_adapter::packet_fits(int length) { return length > 0 && length <= kSerialMaxFrameData; }

// The copy is made under the mutex because the main thread may replace line_ at the same moment.
// The result is null before the first open and after a close.
std::shared_ptr<serial_local_adapter::line> serial_local_adapter::current_line() {
  std::lock_guard<std::mutex> lock(line_mutex_);
  return line_;
}

void serial_local_adapter::open(nim_open_response_data_t* response, int connected_rate) {
  no_data_counter_.store(0);
  const char* device = addr_.addr.device;
  // Opening a tty without O_NONBLOCK may wait for a carrier. The flag is cleared again below, so
  // that later reads and writes follow the line settings.
  int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since logging may change errno.
    int err = errno;
    nim_logf(1, "Error in open(). Device %s. errno = %d.\n", device, err);
    fail_open(response, err, "open()");
    return;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    // errno is taken before the descriptor is closed, because close may overwrite it.
    fail_open(response, errno, "fcntl(F_GETFL)");
    ::close(fd);
    return;
  }
  if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    fail_open(response, errno, "fcntl(F_SETFL)");
    ::close(fd);
    return;
  }
  // The current and the wanted speed start equal, so the first write changes nothing. The
  // configured rate is only remembered here, with the default in its place if it is not supported.
  baudRate_.store(DEFAULT_BAUD_RATE);
  changed_baudRate_.store(DEFAULT_BAUD_RATE);
  connected_baudRate_.store(is_supported_baud_rate(connected_rate) ? connected_rate : DEFAULT_BAUD_RATE);
  if (!apply_link_settings(fd, device, DEFAULT_BAUD_RATE)) {
    fail_open(response, errno, "tcgetattr()");
    ::close(fd);
    return;
  }
  // The trailer must fit behind the largest packet the daemon said it sends.
  int data = static_cast<int>(std::min<std::uint32_t>(open_data_.max_packet_size, kSerialMaxFrameData));
  auto opened = std::make_shared<line>(fd, device, data + static_cast<int>(kSerialTrailerSize));
  {
    std::lock_guard<std::mutex> lock(line_mutex_);
    line_ = std::move(opened);
  }
  is_closing_.store(false);
  // Set last, once the line is published and the closing flag is cleared.
  is_opened_.store(true);
}

// The flag falls first, so the receive thread starts no new read. The pointer is moved out under
// the lock but released at return, which keeps a slow close of the descriptor outside the mutex. A
// second call finds no line and does nothing more.
void serial_local_adapter::close() {
  is_opened_.store(false);
  std::shared_ptr<line> old;
  {
    std::lock_guard<std::mutex> lock(line_mutex_);
    old = std::move(line_);
  }
  if (old != nullptr) nim_logf(4, "Closing tty: fd = %d.\n", old->fd);
}

int serial_local_adapter::lowLevelRead(int fd, std::uint8_t* buffer, int n) {
  int got = 0;
  int empty = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buffer + got, static_cast<std::size_t>(n - got));
    nim_logf(20, "read(%d bytes) buff offset %d returned %d.\n", n - got, got, static_cast<int>(r));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      nim_logf(1, "lowLevelRead(): read() failed -- errno %d.\n", errno);
      return -1;
    }
    if (r > 0) {
      got += static_cast<int>(r);
      empty = 0;
      no_data_counter_.store(0);
      continue;
    }
    usleep(HB_SERIAL_READ_SLEEP_TIME);
    // Any byte resets the count, so only silence ends the read: the 21st empty read in a row gives
    // up, after 21 sleeps of 100 ms, or about 2.1 s.
    if (++empty > kSerialEmptyReadLimit) {
      int ends = ++no_data_counter_;
      // Logs the first five silent endings, then the 10th, 20th and so on, until a byte arrives or
      // the tty is reopened.
      if (ends <= 5 || ends % 10 == 0) nim_logf(1, "lowLevelRead() read zero bytes.\n");
      return got;
    }
    // Looked at only after an empty read, so bytes that keep coming are still collected up to n.
    if (is_closing_.load()) {
      nim_logf(2, "Connection is closing: aborting read.\n");
      return got;
    }
  }
  return got;
}

void serial_local_adapter::note_checksum_error() {
  int count = ++cksum_error_cnt_;
  // Reports at 5, 10, 15 errors and so on; open() does not restart the count.
  if (count % kSerialChecksumReportEvery == 0)
    send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_READ, count, 0,
                            "checksum error    value1: count");
}

bool serial_local_adapter::receive_non_blocking(nim_adap_addr_union_t* source, int* length, nim_block* packet) {
  // Held for the whole call, so the descriptor, reader and buffer outlive a close on the main
  // thread.
  std::shared_ptr<line> l = current_line();
  if (!is_opened_.load() || l == nullptr) {
    usleep(HB_SERIAL_READ_SLEEP_TIME);
    return false;
  }
  // Bytes the reader already holds do not make the descriptor readable again. Waiting for them
  // could leave a frame that has already arrived lying there until more traffic came.
  if (!l->reader.has_pending() && !wait_readable(l->fd, kSerialReadableWaitUsec)) return false;

  line_source src(*this, l->fd);
  const int capacity = static_cast<int>(l->receive_buffer.size());
  serial_read_result r = l->reader.read_frame(src, l->receive_buffer.data(), capacity);
  switch (r.status) {
    case serial_read_status::frame:
      break;
    case serial_read_status::read_error: {
      int err = errno;
      nim_logf(1, "readPacket() error: %s. fd = %d\n", std::strerror(err), l->fd);
      // A line that keeps failing (a hung-up tty) must not spin the thread.
      usleep(HB_SERIAL_READ_SLEEP_TIME);
      return false;
    }
    // Logged only; the dropped statistic is left as it is, unlike in the cases below.
    case serial_read_status::broken_escape:
      nim_logf(1, "readPacket() error: %s. fd = %d\n", "broken frame", l->fd);
      return false;
    case serial_read_status::short_read:
    case serial_read_status::too_long:
    case serial_read_status::too_many_rounds:
      ++nim_statistics.dropped;
      nim_logf(1, "readPacket() error: %s. fd = %d\n", "frame dropped", l->fd);
      return false;
    case serial_read_status::bad_frame:
      nim_logf(1, "Checksum incorrect in incoming packet.\n");
      dump_serial_bytes(l->receive_buffer.data(), std::max(r.packet_length, 0), 2);
      ++nim_statistics.dropped;
      note_checksum_error();
      nim_logf(1, "readPacket() error: %s. fd = %d\n", "checksum incorrect", l->fd);
      return false;
  }
  if (r.data_length == 0) {
    nim_logf(1, "EOF on socket ?! fd = %d\n", l->fd);
    return false;
  }
  if (r.data_length < static_cast<int>(open_data_.min_packet_size)) {
    nim_logf(4, "Small incoming packet with len %d.\n", r.data_length);
    ++nim_statistics.dropped;
    return false;
  }
  *source = nim_device_address(kSerialRemoteName);
  *length = r.data_length;
  // The receive buffer is reused for the next frame, so the caller gets its own block and owns it
  // from here on.
  nim_block copy(static_cast<char*>(nim_comm_malloc(static_cast<std::size_t>(r.data_length))));
  std::memcpy(copy.get(), l->receive_buffer.data(), static_cast<std::size_t>(r.data_length));
  *packet = std::move(copy);
  ++nim_statistics.packets_rcvd;
  nim_logf(4, "Got packet len: %d from %s.\n", r.data_length, kSerialRemoteName);
  return true;
}

int serial_local_adapter::writePacket(const char* buffer, int length) {
  std::size_t frame_size = 0;
  // The length is tested first, so the encoder sees only lengths from 1 to kSerialMaxFrameData.
  if (!packet_fits(length) ||
      encode_serial_frame(buffer, length, output_.data(), output_.size(), frame_size) != serial_encode_status::ok) {
    nim_logf(1, "Packet is too big to be sent, size %d bytes.\n", length);
    // Set after the log call, because send() reads errno to classify the failure.
    errno = EMSGSIZE;
    return -1;
  }
  std::shared_ptr<line> l = current_line();
  if (l == nullptr) {
    errno = EBADF;
    return -1;
  }
  // Read once, so the speed stored is the one that was set even if the main thread changes its
  // request meanwhile. The switch falls between frames. If it fails, baudRate_ keeps its value,
  // this frame leaves at the old speed and the next write tries again.
  const int wanted = changed_baudRate_.load();
  if (baudRate_.load() != wanted && set_line_speed(l->fd, l->device.c_str(), wanted)) baudRate_.store(wanted);

  std::size_t at = 0;
  // A short write advances by what was taken: a 700-byte frame goes out as 300, 300 and 100 if
  // each write is complete.
  while (at < frame_size) {
    std::size_t piece = std::min<std::size_t>(HB_SERIAL_WRITE_SIZE, frame_size - at);
    ssize_t w = ::write(l->fd, output_.data() + at, piece);
    if (w < 0 && errno == EINTR) continue;
    nim_logf(4, "writePacket(): write(%d bytes) returned %d.\n", static_cast<int>(piece), static_cast<int>(w));
    if (w < 0) {
      int err = errno;
      nim_logf(1, "writePacket(): write() returned error %d\n", err);
      errno = err;
      return -1;
    }
    at += static_cast<std::size_t>(w);
    // Do not outrun the line: the time the bytes take at the current speed.
    const int rate = baudRate_.load();
    long per_byte = rate != 0 ? 1000000L / rate : 104;
    // At 38400 a full piece gives 26 * 300 * 12 = 93600 us. Longer results are capped at 100000,
    // and a zero result, as after a write that took no bytes, also becomes 100000, so the loop
    // does not spin.
    long pause = per_byte * static_cast<long>(w) * HB_SERIAL_BITS_PER_BYTE;
    if (pause > HB_SERIAL_WRITE_SLEEP_TIME || pause < 1) pause = HB_SERIAL_WRITE_SLEEP_TIME;
    nim_logf(20, "writePacket(): sleeping for %ld usec\n", pause);
    usleep(static_cast<useconds_t>(pause));
  }
  return length;
}

void serial_local_adapter::send(nim_adap_addr_union_t destination, int length, const char* packet) {
  if (packet == nullptr) return;
  const bool named = destination.addrtype == NIM_ADDR_DEVICE && destination.addr.device[0] != '\0';
  for (int attempt = 0, n = send_attempts(); attempt < n; ++attempt) {
    if (named)
      nim_logf(4, "Sending packet to %s.\n", destination.addr.device);
    else
      nim_logf(4, "Sending packet.\n");
    int queued = send_queue_size_ ? send_queue_size_() : 0;
    if (queued > 0) {
      nim_logf(4, "Queue size is now %d.\n", queued);
      // The threshold rises with each report: the first comes at 41 queued packets, the next at
      // 81, then 121. A queue that stays long therefore does not repeat the notification for each
      // packet.
      if (queued > HB_SERIAL_MAX_ENTRIES_IN_LOW_PRIO_Q * (send_q_error_notif_cnt_ + 1)) {
        send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_OUTPUT_TRAFFIC, queued, 0,
                                "value1: queue size");
        ++send_q_error_notif_cnt_;
      }
    }
    int rc = writePacket(packet, length);
    int err = errno;
    if (rc < 0) {
      nim_logf(1, "Error sending packet: errno = %d.\n", err);
      // Counted per attempt, so a packet that fails three times adds 3, while packets_sent grows
      // at most once per packet.
      ++nim_statistics.send_errors;
      note_send_failure(err);
    } else {
      note_send_success();
    }
    if (rc == length) ++nim_statistics.packets_sent;
    usleep(kSerialSendPauseUsec);
    if (rc == length) break;
  }
}
