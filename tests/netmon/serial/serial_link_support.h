// Test support for serialnetmon: pseudo-terminals standing in for serial ports, a
// relay that joins two of them into a null-modem link the test can cut, hold back
// and feed, serialnetmon processes under a test playing pulsard, and daemon packets.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_daemon.h"
#include "proto/hb_module/nim_wire.h"

namespace serial_test {

// One pseudo-terminal pair: the module opens the slave by its path; the test keeps
// the master (raw, non-blocking) and a descriptor of the slave, so the pair stays
// usable while the module closes and reopens it and so the test can read the
// slave's line settings.
class pty_pair {
 public:
  pty_pair();  // throws when no pseudo-terminal can be made
  ~pty_pair();
  pty_pair(const pty_pair&) = delete;
  pty_pair& operator=(const pty_pair&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_; }
  int slave_keeper() const { return slave_keeper_; }

  // Bytes into the module's input (written to the master); false when they did
  // not all fit.
  bool feed(const std::vector<std::uint8_t>& bytes);
  // What the module wrote so far, waiting up to timeout for at least min bytes.
  std::vector<std::uint8_t> drain(std::chrono::milliseconds timeout, std::size_t min = 1);

 private:
  int master_ = -1;
  int slave_keeper_ = -1;
  std::string slave_path_;
};

// Joins two pty pairs both ways, like a null-modem cable between two serial ports.
// Each direction can be cut (bytes are thrown away) or held (bytes are kept and
// delivered when the hold ends). Bytes are counted per direction.
class link_relay {
 public:
  link_relay(pty_pair& a, pty_pair& b);
  ~link_relay();  // stops the relay thread

  enum class dir { a_to_b = 0, b_to_a = 1 };
  void cut(dir d, bool on) { cut_[static_cast<int>(d)].store(on); }
  void cut_both(bool on) {
    cut(dir::a_to_b, on);
    cut(dir::b_to_a, on);
  }
  void hold(dir d, bool on) { hold_[static_cast<int>(d)].store(on); }
  std::uint64_t bytes(dir d) const { return bytes_[static_cast<int>(d)].load(); }

 private:
  void run();

  pty_pair& a_;
  pty_pair& b_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_[2]{};
  std::atomic<bool> hold_[2]{};
  std::atomic<std::uint64_t> bytes_[2]{};
  std::thread thread_;
};

// A serialnetmon process on one tty, with the test playing its daemon. The
// commands are packed as pulsard packs them for a non-IP network.
class serial_module {
 public:
  // parameter: the module parameter (link speed), none when empty.
  explicit serial_module(const std::string& parameter = "");
  ~serial_module();

  netmon_test::fake_daemon& daemon() { return *daemon_; }
  netmon_test::held_process& process() { return *process_; }
  std::string log() const;
  const std::string& dir() const { return dir_.path(); }

  bool open(const std::string& device, const nim_open_data_t& data = default_open_data());
  bool close(const std::string& device);
  bool start_hb(const std::vector<char>& packet, std::uint32_t every_ms);
  bool stop_hb();
  bool send_msg(const std::vector<char>& packet);
  bool start_monitor(const nim_hb_monitor_info_t& info);
  bool stop_monitor();
  bool are_you_alive();
  bool exit();

  // Sends ARE_YOU_ALIVE and returns the statistics of the answer.
  std::optional<nim_statistics_t> statistics(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // The open response, waiting for it.
  std::optional<nim_open_response_data_t> open_response(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Opens and waits for an OK response; false otherwise.
  bool open_ok(const std::string& device);

  static nim_open_data_t default_open_data();

 private:
  netmon_test::temp_dir dir_;
  std::unique_ptr<netmon_test::held_process> process_;
  std::unique_ptr<netmon_test::fake_daemon> daemon_;
};

// The n-th (from 1) recorded event of that type that matches, waiting up to timeout.
std::optional<netmon_test::module_event> wait_for_nth(
    netmon_test::fake_daemon& d, nim_msg_type_t type, std::size_t n, std::chrono::milliseconds timeout,
    const std::function<bool(const netmon_test::module_event&)>& match = {});
// How many recorded events of that type match.
std::size_t count_of(netmon_test::fake_daemon& d, nim_msg_type_t type,
                     const std::function<bool(const netmon_test::module_event&)>& match = {});

// The built program (HA_BUILD_BIN/serialnetmon).
std::string serialnetmon_path();

// A daemon packet of length bytes (at least 76) with the header fields a module
// reads: kind at 8, from_group at 28, to_group at 44, machinesInst at 72 (host order
// except the group addresses); the rest is filled with a pattern from seed that
// holds start bytes 0xA5, also doubled.
std::vector<char> daemon_packet(std::int32_t kind, const std::uint32_t group[2], std::uint32_t machines_inst,
                                int length = 76, unsigned seed = 1);
inline constexpr std::int32_t kHeartbeatKind = 10;
inline constexpr std::int32_t kPingKind = 21;

// The monitor data for group and instance.
nim_hb_monitor_info_t monitor_info(const std::uint32_t group[2], std::uint32_t machines_inst, std::uint32_t check_ms,
                                   std::uint32_t sensitivity);

// The kind word of a received packet (host order), -1 when too short.
std::int32_t packet_kind(const std::vector<char>& packet);

// Splits what a module wrote into the daemon packets of its frames.
std::vector<std::vector<char>> frames_in(const std::vector<std::uint8_t>& line_bytes);

}  // namespace serial_test
