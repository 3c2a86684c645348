#include "fake_daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "proto/hb_module/nim_handlers.h"
#include "proto/hb_module/nim_heartbeat_view.h"
#include "proto/hb_module/nim_message.h"

extern char** environ;

namespace netmon_test {

sockaddr_in ipv4(const std::string& dotted, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, dotted.c_str(), &a.sin_addr);
  return a;
}

namespace {

class recorder : public NIM_message_handlers {
 public:
  explicit recorder(module_event& e) : e_(e) {}
  void open_response(nim_msg_version_t, const nim_open_response_data_t* d, const nim_adap_addr_union_t* b) override {
    e_.open_response = *d;
    e_.addr = *b;
  }
  void adapter_status(nim_msg_version_t, const nim_adapter_status_t* s) override { e_.status = *s; }
  void remote_adapter_status(nim_msg_version_t, const nim_adap_addr_union_t* a, const nim_adapter_status_t* s) override {
    e_.addr = *a;
    e_.status = *s;
  }
  void incoming_msg(nim_msg_version_t, const nim_adap_addr_union_t* a, int len, nim_block p) override {
    e_.addr = *a;
    if (p && len > 0) e_.packet.assign(p.get(), p.get() + len);
  }
  void i_am_alive(nim_msg_version_t, const nim_statistics_t* s, const nim_vendor_info_t* v) override {
    e_.stats = *s;
    e_.vendor = *v;
  }
  void nim_error(nim_msg_version_t, const nim_error_data_t* e) override { e_.error = *e; }

 private:
  module_event& e_;
};

// A daemon packet of the heartbeat kind, in either byte order.
bool is_heartbeat(const std::vector<char>& packet) {
  daemon_heartbeat_fields f;
  return read_heartbeat_fields(packet.data(), static_cast<int>(packet.size()), f);
}

}  // namespace

fake_daemon::fake_daemon(const std::string& socket_dir, const std::string& program, pid_t pid, pid_t own_pid) {
  std::string path = nim_comm_socket_name(socket_dir.c_str(), program.c_str(), own_pid < 0 ? pid : own_pid);
  nim_comm_status_t status = NIM_COMM_STAT_OK;
  int error = 0;
  comm_ = std::make_unique<NIM_comm>(0, path.c_str(), status, error);
  if (status != NIM_COMM_STAT_OK)
    throw std::runtime_error("cannot listen at " + path + ": status " + std::to_string(status) + " errno " +
                             std::to_string(error));
  comm_->expect_peer(pid);
}

fake_daemon::~fake_daemon() {
  if (comm_ && comm_->get_socket() >= 0) ::shutdown(comm_->get_socket(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
}

bool fake_daemon::accept(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{comm_->get_listen_socket(), POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (poll(&p, 1, std::max(left, 1)) != 1) continue;
    nim_comm_status_t status = NIM_COMM_STAT_OK;
    int error = 0;
    comm_->accept(status, error);
    if (status == NIM_COMM_STAT_OK) {
      accepted_ = true;
      reader_ = std::thread([this] { reader(); });
      return true;
    }
  }
  return false;
}

void fake_daemon::reader() {
  for (;;) {
    module_event e;
    recorder r(e);
    NIM_message m(comm_.get(), kNimMessageSize, &r);
    nim_msg_type_t type{};
    nim_msg_version_t version{};
    nim_message_stat_t s = m.read(type, version);
    if (s == NIM_MESSAGE_OK) s = m.handle_incoming_message();
    if (s != NIM_MESSAGE_OK) {
      std::lock_guard<std::mutex> lock(mutex_);
      eof_ = true;
      cond_.notify_all();
      return;
    }
    e.type = type;
    e.when = std::chrono::steady_clock::now();
    std::function<bool(const module_event&)> pass;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pass = verify_;
    }
    if (type == HA_NIM_INCOMING_MSG && is_heartbeat(e.packet) && pass && pass(e)) {
      NIM_message v(comm_.get(), kNimMessageSize, nullptr);
      v.pack_hb_verified(kNimVersion, &e.addr, static_cast<int>(e.packet.size()), e.packet.data());
      if (send_packed(v)) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++verified_;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
    cond_.notify_all();
  }
}

void fake_daemon::verify_heartbeats(std::function<bool(const module_event&)> pass) {
  std::lock_guard<std::mutex> lock(mutex_);
  verify_ = std::move(pass);
}

std::size_t fake_daemon::verified_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return verified_;
}

bool fake_daemon::send_packed(NIM_message& m) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  return m.status() == NIM_MESSAGE_OK && m.send() == NIM_MESSAGE_OK;
}

nim_open_data_t fake_daemon::default_open_data(bool broadcast) {
  nim_open_data_t d{};
  d.min_packet_size = 76;
  d.max_packet_size = 12420;
  d.num_send_retries = 4;
  d.bcast_enabled = broadcast ? 1 : 0;
  return d;
}

bool fake_daemon::open(const sockaddr_in& local, const std::vector<sockaddr_in>& locals,
                       const std::vector<sockaddr_in>& remotes, const nim_open_data_t& data) {
  NIM_message m(comm_.get(), kNimMessageSize, nullptr);
  m.pack_open_IPv4_cmd(kNimVersion, &local, static_cast<int>(locals.size()), locals.data(),
                       static_cast<int>(remotes.size()), remotes.data(), &data);
  return send_packed(m);
}

bool fake_daemon::close(const sockaddr_in& local) {
  NIM_message m(comm_.get(), kNimMessageSize, nullptr);
  m.pack_close_IPv4_cmd(kNimVersion, &local);
  return send_packed(m);
}

bool fake_daemon::start_hb(const sockaddr_in& dest, const std::vector<char>& packet, std::uint32_t every_ms) {
  NIM_message m(comm_.get(), kNimMessageSize, nullptr);
  nim_hb_send_info_t info{every_ms};
  m.pack_start_hb_IPv4(kNimVersion, &dest, static_cast<int>(packet.size()), packet.data(), &info);
  return send_packed(m);
}

bool fake_daemon::stop_hb(const sockaddr_in& dest) {
  NIM_message m(comm_.get(), kNimMessageSize, nullptr);
  m.pack_stop_hb_IPv4(kNimVersion, &dest);
  return send_packed(m);
}

bool fake_daemon::send_msg(const sockaddr_in& dest, const std::vector<char>& packet) {
  NIM_message m(comm_.get(), kNimMessageSize, nullptr);
  m.pack_msg_IPv4(kNimVersion, &dest, static_cast<int>(packet.size()), packet.data());
  return send_packed(m);
}

bool fake_daemon::start_monitor(const sockaddr_in& neighbour, const nim_hb_monitor_info_t& info) {
  NIM_message m(comm_.get(), kNimMessageSize, nullptr);
  m.pack_start_monitor_IPv4(kNimVersion, &neighbour, &info);
  return send_packed(m);
}

bool fake_daemon::stop_monitor(const sockaddr_in& neighbour) {
  NIM_message m(comm_.get(), kNimMessageSize, nullptr);
  m.pack_stop_monitor_IPv4(kNimVersion, &neighbour);
  return send_packed(m);
}

bool fake_daemon::are_you_alive() {
  NIM_message m(comm_.get(), kNimMessageSize, nullptr);
  m.pack_are_you_alive(kNimVersion);
  return send_packed(m);
}

bool fake_daemon::exit() {
  NIM_message m(comm_.get(), kNimMessageSize, nullptr);
  m.pack_exit(kNimVersion);
  return send_packed(m);
}

bool fake_daemon::send_bytes(const void* bytes, std::size_t n) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  return comm_->write_data(bytes, static_cast<int>(n)) == static_cast<int>(n);
}

void fake_daemon::hang_up() {
  if (comm_->get_socket() >= 0) ::shutdown(comm_->get_socket(), SHUT_WR);
}

std::optional<module_event> fake_daemon::wait_for(nim_msg_type_t type, std::chrono::milliseconds timeout,
                                                  const std::function<bool(const module_event&)>& match) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const module_event& e : events_)
      if (e.type == type && (!match || match(e))) return e;
    if (eof_) return std::nullopt;
    if (cond_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (const module_event& e : events_)
        if (e.type == type && (!match || match(e))) return e;
      return std::nullopt;
    }
  }
}

std::vector<module_event> fake_daemon::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {events_.begin(), events_.end()};
}

std::size_t fake_daemon::event_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

bool fake_daemon::wait_eof(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_for(lock, timeout, [this] { return eof_; });
}

held_process::held_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                           const std::string& output_file) {
  // Everything the child uses is built here: after fork it only reads, dups and execs.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const std::string& e : extra_env) env_strings.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    char c;
    while (read(pipefd[0], &c, 1) < 0 && errno == EINTR) {
    }
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  ::close(pipefd[0]);
  gate_ = pipefd[1];
  if (out >= 0) ::close(out);
}

void held_process::release() {
  if (gate_ < 0) return;
  char c = 'x';
  ssize_t ignored = write(gate_, &c, 1);
  (void)ignored;
  ::close(gate_);
  gate_ = -1;
}

std::optional<int> held_process::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    usleep(20 * 1000);
  }
}

held_process::~held_process() {
  if (gate_ >= 0) ::close(gate_);
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

temp_dir::temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "netmon-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ipnetmon_path() {
  const char* bin = std::getenv("HA_BUILD_BIN");
  return std::string(bin != nullptr ? bin : ".") + "/ipnetmon";
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace netmon_test
