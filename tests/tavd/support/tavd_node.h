// One monitoring daemon for a test: a private subsystem controller, the
// daemon's own trees (<root>/var/IW/{lck,soc,log,run}, configuration and
// temporary directories, error log) under a fresh directory, the daemon
// defined as subsystem "kztav" with that environment and started by the
// controller; everything is stopped and removed when the test ends. The
// assembled test classes are installed in its own software tree
// (<root>/norq/cfg: rmdefs and kz_class_ids), which the daemon needs to start.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"
#include "tests/platform/opctl/private_controller.h"

namespace tavdtest {

using namespace std::chrono_literals;

inline std::string bin(const std::string& name) { return testctl::bin_dir() + "/" + name; }

// A TCP port free on loopback now (the kernel's choice).
inline int free_tcp_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Where the build tree keeps the assembled test classes.
inline std::string test_classes_dir() { return testctl::bin_dir() + "/../tests/tavd/classes/rmdefs"; }

// Installs the test classes as an installed software tree at `install` (its
// cfg/rmdefs and cfg/kz_class_ids), the daemon's KZ_TAV_INSTALL_DIR.
inline bool install_test_classes(const std::string& install) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(test_classes_dir() + "/kz_class_ids", ec)) return false;
  fs::create_directories(install + "/cfg/rmdefs", ec);
  for (const auto& e : fs::directory_iterator(test_classes_dir(), ec)) {
    std::string n = e.path().filename().string();
    fs::copy_file(e.path(), install + (n == "kz_class_ids" ? "/cfg/kz_class_ids" : "/cfg/rmdefs/" + n),
                  fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  return true;
}

class TavdNode {
 public:
  // extra_env: further "NAME=value" settings of the daemon; args: its options.
  explicit TavdNode(std::vector<std::string> extra_env = {}, std::string args = "")
      : extra_env_(std::move(extra_env)), args_(std::move(args)) {}

  // Starts controller and daemon; a failed step fails the test (the caller
  // checks HasFatalFailure / IsSkipped).
  void start(const std::string& name = "kztav") {
    ctl_.start();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    root_ = ctl_.root() + "/node";
    for (const char* d : {"var/IW/lck", "var/IW/soc", "var/IW/log", "var/IW/run", "var/cfg", "tmp", "norq/cfg/rmdefs"})
      std::filesystem::create_directories(root_ + "/" + d);
    ASSERT_TRUE(install_test_classes()) << "the assembled test classes are missing under " << test_classes_dir();
    if (before_start) before_start(*this);
    if (::testing::Test::HasFatalFailure()) return;
    tcp_port_ = free_tcp_port();
    // The client library (this process) finds the daemon the same way.
    ::setenv("KZ_TAV_VAR_DIR", var().c_str(), 1);
    ::setenv("KZ_TAV_TCP_PORT", std::to_string(tcp_port_).c_str(), 1);
    ASSERT_TRUE(define(name));
    pid_ = opctlstrt("", name.c_str(), "", "", 0, 0);
    ASSERT_GT(pid_, 0) << "the controller could not start tavd: " << opctl_strerror(pid_) << "\n" << ctl_.log();
    ASSERT_TRUE(wait_for_socket()) << "tavd made no client socket\n" << logs();
  }

  // Starts the daemon again under the same controller and trees (after it ended).
  void start_again(const std::string& name = "kztav") {
    std::filesystem::remove(socket_path());  // the one the ended daemon left
    pid_ = opctlstrt("", name.c_str(), "", "", 0, 0);
    ASSERT_GT(pid_, 0) << "the controller could not start tavd again: " << opctl_strerror(pid_) << "\n" << ctl_.log();
    ASSERT_TRUE(wait_for_socket()) << "tavd made no client socket\n" << logs();
  }

  bool define(const std::string& name) {
    opctl::SubsystemDef def;
    def.name = name;
    def.path = bin("tavd");
    def.args = args_;
    std::string env = "KZ_TAV_VAR_DIR=" + var() + " KZ_CFG_DIR=" + var() + "/cfg KZ_TAV_TMP_DIR=" + tmp() +
                      " KZ_FFDC_ERRLOG=" + errlog() + " KZ_FFDC_SYSLOG=0 KZ_TAV_TCP_PORT=" +
                      std::to_string(tcp_port_) + " KZ_NLSPATH=" + root_ + "/nls/%L/%N KZ_TAV_INSTALL_DIR=" + install_dir();
    // No group daemon: a node set up in a peer domain keeps trying to reach
    // one, rather than join the group of the machine's own daemons.
    env += " COHORTD_SUPP_SOCK=" + root_ + "/no-group-daemon";
    for (const std::string& e : extra_env_) env += " " + e;
    def.env = env;
    return opctl::define_subsystem(def) == 0;
  }

  // Runs in start() once the node's trees and test classes are in place, before
  // the daemon starts (to change what it will find).
  std::function<void(TavdNode&)> before_start;

  static std::string test_classes_dir() { return tavdtest::test_classes_dir(); }
  bool install_test_classes() const { return tavdtest::install_test_classes(install_dir()); }

  // Until the daemon listens on its client socket (the file appears at bind,
  // before listen: a session started in between is refused).
  bool wait_for_socket(std::chrono::milliseconds limit = 10s) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (listening(socket_path()) && ::kill(pid_, 0) == 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Whether a socket bound to `path` listens (the kernel's table of local
  // sockets marks listening ones with flag 0x10000; the calling thread's
  // table, since a test may run its node in a network namespace of its own).
  static bool listening(const std::string& path) {
    std::ifstream in("/proc/thread-self/net/unix");
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string num, refs, proto, flags, type, st, inode, name;
      if (!(f >> num >> refs >> proto >> flags >> type >> st >> inode >> name) || name != path) continue;
      if (std::strtoul(flags.c_str(), nullptr, 16) & 0x10000) return true;
    }
    return false;
  }

  // Waits (bounded) until the daemon process has ended.
  bool wait_for_exit(std::chrono::milliseconds limit = 10s) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::kill(pid_, 0) != 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // "opctl <words>" with the private controller.
  testctl::CommandResult opctl(const std::string& words) const { return testctl::run(bin("opctl") + " " + words); }
  std::string long_status() const { return opctl("status kztav -l").out; }

  std::string var() const { return root_ + "/var"; }
  std::string tmp() const { return root_ + "/tmp"; }
  std::string install_dir() const { return root_ + "/norq"; }
  std::string rmdefs_dir() const { return install_dir() + "/cfg/rmdefs"; }
  std::string nls_dir() const { return root_ + "/nls"; }
  std::string errlog() const { return root_ + "/errlog"; }
  std::string log_dir() const { return var() + "/IW/log/mc"; }
  std::string run_dir() const { return var() + "/IW/run/mc"; }
  std::string socket_path() const { return var() + "/IW/soc/mc/clsrv"; }
  std::string default_log() const { return testctl::read_file(log_dir() + "/default"); }
  std::string errlog_text() const { return testctl::read_file(errlog()); }
  int pid() const { return pid_; }
  int tcp_port() const { return tcp_port_; }
  testctl::PrivateController& controller() { return ctl_; }
  std::string logs() const {
    return "--- default log\n" + default_log() + "--- error log\n" + errlog_text() + "--- controller\n" + ctl_.log();
  }

  // Waits (bounded) until the default log holds text.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = 5s) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (default_log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  ~TavdNode() {
    if (pid_ > 0 && ::kill(pid_, 0) == 0) {
      opctl("stop kztav -c");
      wait_for_exit(5s);
      if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
    }
  }

 private:
  std::vector<std::string> extra_env_;
  std::string args_;
  testctl::PrivateController ctl_;
  std::string root_;
  int pid_ = 0;
  int tcp_port_ = 0;
};

// A connected local stream socket to path, or -1.
inline int connect_local(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A TCP connection to port on loopback, or -1.
inline int connect_tcp(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace tavdtest
