/*
 * Gives the serial tests a line without hardware and a module process to put on it. What a module
 * writes to its slave appears at that pair's master, where either drain() collects it for
 * frames_in() to decode or the relay thread carries it to the other pair; feed() goes the opposite
 * way. Both drain() and the relay read the master, so on a joined pair they compete for the same
 * bytes. Commands travel apart from the line: a serial_module method packs one NIM_message and
 * sends it through the fake daemon, and answers are looked up among the events that daemon has
 * recorded.
 */
#include "serial_link_support.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "netmon/serial/serial_frame_reader.h"
#include "proto/hb_module/nim_message.h"
#include "hb_common/util/byte_order.h"

using namespace std::chrono_literals;

namespace serial_test {

pty_pair::pty_pair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
  // The order matters: a slave can be opened only after grantpt() and unlockpt(), and || stops at
  // the first call that fails, so errno belongs to that call.
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0)
    throw std::runtime_error(std::string("pseudo-terminal slave: ") + std::strerror(errno));
  slave_path_ = name;
  termios t{};
  // On Linux, attributes set through the master apply to the slave's line. Raw mode turns off echo
  // and newline translation, which would alter binary frames or send them back.
  if (tcgetattr(master_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
  }
  // drain() and link_relay::run() read until nothing is left, so a blocking master would hang them
  // on a quiet line.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // While this descriptor is open the slave never counts as fully closed, so reads on the master
  // do not start failing with EIO when the module closes its own.
  slave_keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_keeper_ < 0) throw std::runtime_error(std::string("open slave: ") + std::strerror(errno));
}

pty_pair::~pty_pair() {
  if (slave_keeper_ >= 0) ::close(slave_keeper_);
  if (master_ >= 0) ::close(master_);
}

bool pty_pair::feed(const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (at < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t w = ::write(master_, bytes.data() + at, bytes.size() - at);
    if (w > 0) {
      // A write may take only part of the data; the next one goes on from the first byte not yet
      // taken.
      at += static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      // The line is full or the call was interrupted. Waiting 20 ms at most brings the loop back
      // to its 2 s deadline even if nobody reads the slave.
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 20);
    }
  }
  return at == bytes.size();
}

std::vector<std::uint8_t> pty_pair::drain(std::chrono::milliseconds timeout, std::size_t min) {
  std::vector<std::uint8_t> out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint8_t buf[4096];
    ssize_t r = ::read(master_, buf, sizeof buf);
    if (r > 0) {
      out.insert(out.end(), buf, buf + r);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    // Checked only once a read finds nothing, so the result can hold more than min bytes, or fewer
    // after a timeout. With min 1 it returns at the first gap after data; a min that cannot be
    // reached collects for the whole timeout.
    if (out.size() >= min || now >= deadline) return out;
    pollfd p{master_, POLLIN, 0};
    // The cast rounds down: with 0.4 ms left it gives 0, and poll() would return at once and spin.
    // Adding 1 makes that a 1 ms wait.
    poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1);
  }
}

// Only references are kept, so both pairs must outlive the relay; declare them before it.
link_relay::link_relay(pty_pair& a, pty_pair& b) : a_(a), b_(b) {
  thread_ = std::thread([this] { run(); });
}

link_relay::~link_relay() {
  stop_.store(true);
  thread_.join();
}

void link_relay::run() {
  std::vector<std::uint8_t> pending[2];
  const int from[2] = {a_.master(), b_.master()};
  const int to[2] = {b_.master(), a_.master()};
  while (!stop_.load()) {
    pollfd p[2] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}};
    // The 10 ms limit lets the loop notice stop_ and the end of a hold even when neither line has
    // input.
    poll(p, 2, 10);
    for (int d = 0; d < 2; ++d) {
      std::uint8_t buf[4096];
      ssize_t r = ::read(from[d], buf, sizeof buf);
      if (r > 0) {
        // Counted before the cut is looked at, so bytes() also grows for bytes that are thrown
        // away.
        bytes_[d] += static_cast<std::uint64_t>(r);
        // A cut affects only bytes read from now on; those already pending are still delivered.
        if (!cut_[d].load()) pending[d].insert(pending[d].end(), buf, buf + r);
      }
      // A held direction is still read above, so the sending module's line does not fill up during
      // the hold.
      if (hold_[d].load() || pending[d].empty()) continue;
      ssize_t w = ::write(to[d], pending[d].data(), pending[d].size());
      // Whatever the other line had no room for stays in front and goes out first on the next
      // pass, which keeps the byte order.
      if (w > 0) pending[d].erase(pending[d].begin(), pending[d].begin() + w);
    }
  }
}

serial_module::serial_module(const std::string& parameter) {
  std::vector<std::string> argv{serialnetmon_path(), "-l", "4"};
  if (!parameter.empty()) argv.push_back(parameter);
  process_ = std::make_unique<netmon_test::held_process>(
      argv,
      std::vector<std::string>{"HB_SOCKETDIR=" + dir_.path(), "HB_LOGDIR=" + dir_.path(),
                               "HA_NIM_LOGFILENAME=nim.serial.log"},
      dir_.path() + "/output");
  // The daemon needs the pid, so the process is created first, but it is released only when the
  // daemon is ready for it.
  daemon_ = std::make_unique<netmon_test::fake_daemon>(dir_.path(), argv[0], process_->pid());
  process_->release();
  if (!daemon_->accept(10s)) throw std::runtime_error("serialnetmon did not connect to the test daemon");
}

serial_module::~serial_module() {
  exit();
  process_->wait(3s);
}

std::string serial_module::log() const { return netmon_test::read_text(dir_.path() + "/nim.serial.log"); }

nim_open_data_t serial_module::default_open_data() {
  nim_open_data_t d{};
  d.min_packet_size = 76;
  d.max_packet_size = 12420;
  d.num_send_retries = 4;
  d.bcast_enabled = 0;
  return d;
}

namespace {

bool send(netmon_test::fake_daemon& d, NIM_message& m) {
  // A message that failed to pack is not sent. True means the bytes were handed over, not that the
  // module accepted the command.
  return m.status() == NIM_MESSAGE_OK && d.send_bytes(m.data(), m.wire_size());
}

}  // namespace

bool serial_module::open(const std::string& device, const nim_open_data_t& data) {
  NIM_message m(nullptr, kNimMessageSize, nullptr);
  m.pack_open_nonIP_cmd(kNimVersion, device.c_str(), &data);
  return send(*daemon_, m);
}

bool serial_module::close(const std::string& device) {
  NIM_message m(nullptr, kNimMessageSize, nullptr);
  m.pack_close_nonIP_cmd(kNimVersion, device.c_str());
  return send(*daemon_, m);
}

bool serial_module::start_hb(const std::vector<char>& packet, std::uint32_t every_ms) {
  NIM_message m(nullptr, kNimMessageSize, nullptr);
  nim_hb_send_info_t info{every_ms};
  m.pack_start_hb_nonIP(kNimVersion, static_cast<int>(packet.size()), packet.data(), &info);
  return send(*daemon_, m);
}

bool serial_module::stop_hb() {
  NIM_message m(nullptr, kNimMessageSize, nullptr);
  m.pack_stop_hb_nonIP(kNimVersion);
  return send(*daemon_, m);
}

bool serial_module::send_msg(const std::vector<char>& packet) {
  NIM_message m(nullptr, kNimMessageSize, nullptr);
  m.pack_msg_nonIP(kNimVersion, static_cast<int>(packet.size()), packet.data());
  return send(*daemon_, m);
}

bool serial_module::start_monitor(const nim_hb_monitor_info_t& info) {
  NIM_message m(nullptr, kNimMessageSize, nullptr);
  m.pack_start_monitor_nonIP(kNimVersion, &info);
  return send(*daemon_, m);
}

bool serial_module::stop_monitor() {
  NIM_message m(nullptr, kNimMessageSize, nullptr);
  m.pack_stop_monitor_nonIP(kNimVersion);
  return send(*daemon_, m);
}

bool serial_module::are_you_alive() { return daemon_->are_you_alive(); }
bool serial_module::exit() { return daemon_->exit(); }

std::optional<nim_statistics_t> serial_module::statistics(std::chrono::milliseconds timeout) {
  auto answers = [this] {
    std::vector<nim_statistics_t> out;
    for (const auto& e : daemon_->events())
      if (e.type == HA_NIM_I_AM_ALIVE) out.push_back(e.stats);
    return out;
  };
  // Recorded answers are not removed, so a new one shows only as a higher count: with two on
  // record, the third is awaited. Counting has to come before the request, or a quick answer would
  // pass for an old one.
  const std::size_t before = answers().size();
  if (!are_you_alive()) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto now = answers();
    if (now.size() > before) return now.back();
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

std::optional<nim_open_response_data_t> serial_module::open_response(std::chrono::milliseconds timeout) {
  auto e = daemon_->wait_for(HA_NIM_OPEN_RESPONSE, timeout);
  if (!e) return std::nullopt;
  return e->open_response;
}

bool serial_module::open_ok(const std::string& device) {
  if (!open(device)) return false;
  auto r = open_response();
  return r && r->status == HA_NIM_OPEN_OK;
}

std::size_t count_of(netmon_test::fake_daemon& d, nim_msg_type_t type,
                     const std::function<bool(const netmon_test::module_event&)>& match) {
  std::size_t n = 0;
  for (const auto& e : d.events())
    if (e.type == type && (!match || match(e))) ++n;
  return n;
}

std::optional<netmon_test::module_event> wait_for_nth(
    netmon_test::fake_daemon& d, nim_msg_type_t type, std::size_t n, std::chrono::milliseconds timeout,
    const std::function<bool(const netmon_test::module_event&)>& match) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t seen = 0;
    // Each pass counts again from the start of the record, and an empty match accepts any event of
    // the type. The scan precedes the deadline test, so a zero timeout still looks once.
    for (const auto& e : d.events())
      if (e.type == type && (!match || match(e)) && ++seen == n) return e;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::string serialnetmon_path() {
  const char* bin = std::getenv("HA_BUILD_BIN");
  return std::string(bin != nullptr ? bin : ".") + "/serialnetmon";
}

std::vector<char> daemon_packet(std::int32_t kind, const std::uint32_t group[2], std::uint32_t machines_inst,
                                int length, unsigned seed) {
  // A shorter length is raised to 76, so the header stores below stay inside the buffer.
  std::vector<char> p(static_cast<std::size_t>(std::max(length, 76)), 0);
  auto* b = reinterpret_cast<std::uint8_t*>(p.data());
  // Start bytes in the header too: single, doubled and at the very front.
  b[0] = 0xA5;
  b[20] = 0xA5;
  b[21] = 0xA5;
  store_u32(b + 8, static_cast<std::uint32_t>(kind), kHostOrder);
  store_raw32(b + 28, group[0]);
  store_u32(b + 32, group[1], kHostOrder);
  store_raw32(b + 44, group[0]);
  store_u32(b + 48, group[1], kHostOrder);
  store_u32(b + 72, machines_inst, kHostOrder);
  unsigned x = seed * 2654435761u + 12345u;
  // The fill starts behind the header, so a 76-byte packet is the same for any seed. Multiples of
  // 7 and 13 become start bytes: 77 and 78 give a doubled one.
  for (std::size_t i = 76; i < p.size(); ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = (i % 7 == 0 || i % 13 == 0) ? 0xA5 : static_cast<std::uint8_t>(x >> 16);
  }
  return p;
}

nim_hb_monitor_info_t monitor_info(const std::uint32_t group[2], std::uint32_t machines_inst, std::uint32_t check_ms,
                                   std::uint32_t sensitivity) {
  nim_hb_monitor_info_t m{};
  m.group[0] = group[0];
  m.group[1] = group[1];
  m.how_often_msec = check_ms;
  m.sensitivity = sensitivity;
  m.machinesInst = machines_inst;
  return m;
}

std::int32_t packet_kind(const std::vector<char>& packet) {
  // The kind takes up bytes 8 to 11, so 12 bytes are the least that can be read.
  if (packet.size() < 12) return -1;
  return static_cast<std::int32_t>(load_u32(packet.data() + 8, kHostOrder));
}

namespace {

class memory_source : public serial_byte_source {
 public:
  explicit memory_source(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  int low_level_read(std::uint8_t* buffer, int n) override {
    // Hands out at most what is left, then 0 once the vector is used up.
    int k = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), bytes_.size() - at_));
    std::memcpy(buffer, bytes_.data() + at_, static_cast<std::size_t>(k));
    at_ += static_cast<std::size_t>(k);
    return k;
  }
  bool done() const { return at_ >= bytes_.size(); }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::vector<char>> frames_in(const std::vector<std::uint8_t>& line_bytes) {
  std::vector<std::vector<char>> out;
  memory_source src(line_bytes);
  serial_frame_reader reader;
  std::vector<std::uint8_t> buf(kSerialMaxPacketLength);
  // The source can run dry while the reader still holds bytes, so both are asked.
  while (!src.done() || reader.has_pending()) {
    serial_read_result r = reader.read_frame(src, buf.data(), static_cast<int>(buf.size()));
    if (r.status == serial_read_status::frame)
      out.emplace_back(reinterpret_cast<char*>(buf.data()), reinterpret_cast<char*>(buf.data()) + r.data_length);
    // An incomplete frame at the end yields no packet. A caller still collecting has to keep its
    // bytes and decode them again with the next ones.
    if (r.status == serial_read_status::short_read) break;
  }
  return out;
}

}  // namespace serial_test
