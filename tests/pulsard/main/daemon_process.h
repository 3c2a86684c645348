// Runs the pulsard program as a process of its own in a private directory: its
// machines list, logs, run and socket directories, error log and dead man switch
// device (a plain file, drill mode) all lie under the directory; its interface module
// is the fake module of the module-control tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_ffdc/errlog_entry.h"
#include "tests/platform/kz_cu/temp_dir.h"

extern char** environ;

namespace pulsard_test {

inline std::string bin(const std::string& name) {
  const char* b = std::getenv("HA_BUILD_BIN");
  return std::string(b ? b : ".") + "/" + name;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A machines list with one network on the loopback adapter, node 1, served by the fake
// module; extra goes before the network, network_lines (directives of the network,
// adapters of other nodes) after node 1's adapter.
inline std::string loopback_list(const std::string& extra = "", const std::string& network_lines = "") {
  return "*InstanceNumber=3\n*configId=77\n*!TS_realm=CLUSTER\n" + extra +
         "Network Name lo_net_0\nNetwork Type ether\n*!NIM_pathname=" + bin("pulsard_fake_nim") +
         "\n1 lo 127.0.0.1\n" + network_lines;
}

class DaemonDir {
 public:
  DaemonDir() {
    std::filesystem::create_directories(dir.path() + "/log");
    std::filesystem::create_directories(dir.path() + "/run");
    dir.write("watchdog", "");
  }
  // Whatever a failed test left running is stopped: its daemons and their modules.
  ~DaemonDir() {
    for (pid_t p : started_) {
      int st = 0;
      if (::waitpid(p, &st, WNOHANG) != 0) continue;  // ended, or already reaped
      ::kill(p, SIGKILL);
      ::waitpid(p, &st, 0);
    }
    kill_recorded_modules();
    remove_shared_memory_left_behind();
  }
  DaemonDir(const DaemonDir&) = delete;
  DaemonDir& operator=(const DaemonDir&) = delete;
  // A daemon that left the test's process tree (-b) is known by its modules' record.
  void kill_recorded_modules() const {
    std::istringstream in(dir.read("nim.record"));
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("ppid ", 0) == 0) {
        pid_t p = static_cast<pid_t>(std::atol(line.c_str() + 5));
        if (p > 1 && ::kill(p, 0) == 0 && is_our_daemon(p)) ::kill(p, SIGKILL);
      }
  }
  // A killed daemon leaves its route and security segments and its route semaphores
  // behind (keys from its socket file): they are removed when one of our daemons made
  // them, so the machine's segments do not pile up over test runs.
  void remove_shared_memory_left_behind() const {
    const std::string socket = dir.path() + "/server_socket";
    std::vector<pid_t> ours = started_;
    std::istringstream in(dir.read("nim.record"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("ppid ", 0) == 0) ours.push_back(static_cast<pid_t>(std::atol(line.c_str() + 5)));
    auto is_ours = [&](pid_t p) { return p > 0 && std::find(ours.begin(), ours.end(), p) != ours.end(); };
    for (int project : {'g', 'h', 'p'}) {
      const key_t key = ::ftok(socket.c_str(), project);
      const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
      shmid_ds ds{};
      if (id != -1 && ::shmctl(id, IPC_STAT, &ds) == 0 && is_ours(ds.shm_cpid)) ::shmctl(id, IPC_RMID, nullptr);
    }
    const key_t key = ::ftok(socket.c_str(), 'i');
    const int sem = key == -1 ? -1 : ::semget(key, 0, 0);
    if (sem != -1 && is_ours(static_cast<pid_t>(::semctl(sem, 0, GETPID)))) ::semctl(sem, 0, IPC_RMID);
  }
  // Whether pid runs pulsard from this test's directory (its run directory is ours).
  bool is_our_daemon(pid_t p) const {
    std::error_code ec;
    auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(p) + "/cwd", ec);
    return !ec && cwd.string().rfind(dir.path(), 0) == 0;
  }

  // The settings every daemon of a test gets, NAME=value.
  std::vector<std::string> environment(bool foreground = true) const {
    const std::string& d = dir.path();
    std::vector<std::string> env = {
        "HB_LOGDIR=" + d + "/log",
        "HB_RUNDIR=" + d + "/run",
        "HB_MACHINES_LIST=" + d + "/machines.lst",
        "HB_SERVER_SOCKET=" + d + "/server_socket",
        "HB_SOCKETDIR=" + d,
        "HB_SOCKET=4891",
        "KZ_FFDC_ERRLOG=" + d + "/errlog",
        "KZ_FFDC_SYSLOG=0",
        "VIZAD_DEVICE=" + d + "/watchdog",
        "VIZAD_DRILL=1",
        "FAKE_NIM_RECORD=" + d + "/nim.record",
        "PATH=/usr/bin:/bin",
    };
    if (foreground) env.push_back("HB_FOREGROUND=YES");
    return env;
  }

  // Starts pulsard with the words and the environment (with overrides "NAME=value" or
  // "NAME=" to leave NAME out); its pid.
  pid_t start(const std::vector<std::string>& words, const std::vector<std::string>& overrides = {}) const {
    std::vector<std::string> env = environment();
    for (const std::string& o : overrides) {
      std::string name = o.substr(0, o.find('='));
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
      if (o.size() > name.size() + 1) env.push_back(o);
    }
    std::vector<std::string> argv_s = {bin("pulsard")};
    argv_s.insert(argv_s.end(), words.begin(), words.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = dir.path() + "/stdout";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  // The exit status of pid within timeout, or nothing (the process is then killed).
  static std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return std::nullopt;
  }

  // Everything the daemon's logs hold (all service and user log files).
  std::string logs() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/log"))
      all += "==== " + e.path().filename().string() + "\n" + slurp(e.path());
    return all;
  }
  std::string user_log() const {
    for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/log")) {
      std::string n = e.path().filename().string();
      if (n.find(".C") != std::string::npos || n.find(".en") != std::string::npos) return slurp(e.path());
    }
    return "";
  }
  bool wait_for_log(const std::string& regex, std::chrono::milliseconds timeout) const {
    std::regex re(regex);
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (std::regex_search(logs(), re)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::vector<kz::ffdc::ErrlogEntry> errlog() const {
    std::vector<kz::ffdc::ErrlogEntry> out;
    std::istringstream in(dir.read("errlog"));
    std::string line;
    while (std::getline(in, line))
      if (auto e = kz::ffdc::decode_entry(line)) out.push_back(*e);
    return out;
  }
  bool errlog_has(const std::string& label, const std::string& detail_prefix = "") const {
    for (const auto& e : errlog())
      if (e.text.find(label) != std::string::npos && e.detail.rfind(detail_prefix, 0) == 0) return true;
    return false;
  }

  kz::test::TempDir dir;

 private:
  mutable std::vector<pid_t> started_;
};

}  // namespace pulsard_test
