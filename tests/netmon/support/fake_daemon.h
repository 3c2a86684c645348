// A test playing pulsard towards one interface module over the module socket.
//
// It listens where the module will connect (<dir>/<program base name>.<pid>),
// accepts only that process, sends commands as pulsard packs them and records every
// response the module sends, so tests can wait for one with a deadline. Like
// pulsard it sends each heartbeat the module passes up back as checked
// (HA_NIM_HB_VERIFIED), unless the test says otherwise (verify_heartbeats).
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/hb_module/nim_comm.h"
#include "proto/hb_module/nim_message.h"
#include "proto/hb_module/nim_wire.h"

namespace netmon_test {

struct module_event {
  nim_msg_type_t type{};
  std::chrono::steady_clock::time_point when{};
  nim_open_response_data_t open_response{};
  nim_adap_addr_union_t addr{};  // broadcast, neighbour or packet source
  nim_adapter_status_t status{};
  std::vector<char> packet;
  nim_statistics_t stats{};
  nim_vendor_info_t vendor{};
  nim_error_data_t error{};
};

// sockaddr_in of a dotted address and port.
sockaddr_in ipv4(const std::string& dotted, unsigned short port);

class fake_daemon {
 public:
  // Listens for the module process pid started as program; throws on failure.
  // A module in a PID namespace of its own names its socket after `own_pid`,
  // its pid there (-1: the same as pid).
  fake_daemon(const std::string& socket_dir, const std::string& program, pid_t pid, pid_t own_pid = -1);
  ~fake_daemon();
  fake_daemon(const fake_daemon&) = delete;
  fake_daemon& operator=(const fake_daemon&) = delete;

  // Waits for the module's connection; false at the timeout.
  bool accept(std::chrono::milliseconds timeout);

  // Commands, packed as the daemon packs them; false when the send failed.
  bool open(const sockaddr_in& local, const std::vector<sockaddr_in>& locals, const std::vector<sockaddr_in>& remotes,
            const nim_open_data_t& data);
  bool close(const sockaddr_in& local);
  bool start_hb(const sockaddr_in& dest, const std::vector<char>& packet, std::uint32_t every_ms);
  bool stop_hb(const sockaddr_in& dest);
  bool send_msg(const sockaddr_in& dest, const std::vector<char>& packet);
  bool start_monitor(const sockaddr_in& neighbour, const nim_hb_monitor_info_t& info);
  bool stop_monitor(const sockaddr_in& neighbour);
  bool are_you_alive();
  bool exit();
  // Which heartbeats passed up are sent back as checked: those `pass` accepts (it
  // runs on the reader thread, under no lock); an empty function sends none back.
  void verify_heartbeats(std::function<bool(const module_event&)> pass);
  // Heartbeats sent back as checked so far.
  std::size_t verified_count();
  // Raw bytes on the socket, for malformed commands.
  bool send_bytes(const void* bytes, std::size_t n);
  // Closes the daemon's side: the module sees end of file.
  void hang_up();

  // The first recorded event of that type that matches, waiting up to timeout;
  // removes nothing. match runs under the recorder's lock: it must not call back.
  std::optional<module_event> wait_for(nim_msg_type_t type, std::chrono::milliseconds timeout,
                                       const std::function<bool(const module_event&)>& match = {});
  std::vector<module_event> events();
  std::size_t event_count();
  // True once the module closed its side.
  bool wait_eof(std::chrono::milliseconds timeout);

  // The default open data pulsard sends on an IP network.
  static nim_open_data_t default_open_data(bool broadcast);

 private:
  void reader();
  bool send_packed(NIM_message& m);

  std::unique_ptr<NIM_comm> comm_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<module_event> events_;
  bool eof_ = false;
  bool accepted_ = false;
  std::function<bool(const module_event&)> verify_ = [](const module_event&) { return true; };
  std::size_t verified_ = 0;
  std::mutex send_mutex_;  // the test's commands and the reader's verdicts
};

// Starts a program with argv and extra environment entries; the child waits until
// release() before it runs, so a listener can be made for its pid first. Everything
// the child needs is prepared before fork.
class held_process {
 public:
  held_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
               const std::string& output_file);
  ~held_process();  // kills and reaps the process if it still runs
  pid_t pid() const { return pid_; }
  void release();
  // The raw wait status once it ended within timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int gate_ = -1;
  bool reaped_ = false;
};

// A private temporary directory, removed with its contents.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The built module program (HA_BUILD_BIN/ipnetmon).
std::string ipnetmon_path();
// The whole text of a file, empty when missing.
std::string read_text(const std::string& path);

}  // namespace netmon_test
