// A private subsystem controller for one test: its own state and socket
// directories under a fresh temporary directory, started detached through the
// opctl command as an administrator would, and stopped (with everything it
// runs) when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"

namespace testctl {

inline std::string bin_dir() {
  const char* b = std::getenv("HA_BUILD_BIN");
  return b ? b : "";
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs a command line through the shell with stdout and stderr captured.
inline CommandResult run(const std::string& cmd) {
  CommandResult r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline long pid_of_master(const std::string& state) {
  std::string text = read_file(state + "/opctlmd.pid");
  return text.empty() ? 0 : std::atol(text.c_str());
}

class PrivateController {
 public:
  // extra_env: further "NAME=value" settings for the master (time-outs).
  explicit PrivateController(std::vector<std::string> extra_env = {}) : extra_env_(std::move(extra_env)) {}

  // Creates the directories and points this process' environment at them.
  void prepare() {
    char tmpl[] = "/tmp/opctl-test-XXXXXX";
    char* d = ::mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    root_ = d;
    ::chmod(root_.c_str(), 0755);  // the non-root sender must reach the socket
    ::setenv("OPCTL_STATE_DIR", (root_ + "/state").c_str(), 1);
    ::setenv("OPCTL_SOCKET_DIR", (root_ + "/soc").c_str(), 1);
    ::unsetenv("OPCTL_DEFS_FILE");
    ::unsetenv("OPCTL_LOG_FILE");
    // A daemon that ignores its stop is killed after 2 s, well within the teardown.
    ::setenv("OPCTL_CANCEL_GRACE", "2", 1);
    for (const std::string& e : extra_env_) {
      size_t eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }

  // Starts the master detached; the test is skipped where that cannot work.
  void start() {
    if (::geteuid() != 0) GTEST_SKIP() << "the subsystem controller runs only as root";
    if (root_.empty()) prepare();
    CommandResult r = run(bin_dir() + "/opctl master start");
    ASSERT_EQ(r.status, 0) << "opctl master start said: " << r.out;
    master_pid_ = pid_of_master(state_dir());
    ASSERT_GT(master_pid_, 0) << "the master wrote no pid file";
    std::string stat = read_file("/proc/" + std::to_string(master_pid_) + "/stat");
    long ppid = 0;
    size_t close = stat.rfind(')');
    if (close != std::string::npos) std::sscanf(stat.c_str() + close + 2, "%*c %ld", &ppid);
    if (ppid != 1)
      GTEST_SKIP() << "the detached master's parent is pid " << ppid
                   << ", not 1 (a subreaper is in the way): daemons would not recognise it";
  }

  void stop() {
    if (master_pid_ <= 0) return;
    opctl::shutdown_master();
    for (int i = 0; i < 400 && ::kill(static_cast<pid_t>(master_pid_), 0) == 0; ++i) ::usleep(20000);
    if (::kill(static_cast<pid_t>(master_pid_), 0) == 0) ::kill(static_cast<pid_t>(master_pid_), SIGKILL);
    master_pid_ = 0;
  }

  ~PrivateController() {
    stop();
    if (!root_.empty()) run("rm -rf '" + root_ + "'");
  }

  std::string root() const { return root_; }
  std::string state_dir() const { return root_ + "/state"; }
  long master_pid() const { return master_pid_; }
  std::string log() const { return read_file(state_dir() + "/log/opctlmd.log"); }

 private:
  std::vector<std::string> extra_env_;
  std::string root_;
  long master_pid_ = 0;
};

// The subsystem entries of a status reply: name, status, objtext.
struct Entry {
  int objtype;
  int status;
  std::string name, text;
};

inline int status_of(const std::string& name, int pid, std::vector<Entry>* out, int* pages = nullptr) {
  out->clear();
  std::vector<char> buf(4096);
  int cont = OPCTL_CONT_NEW;
  if (pages) *pages = 0;
  for (int i = 0; i < 100; ++i) {
    short len = static_cast<short>(buf.size());
    int rc = opctlstat("", name.c_str(), pid, &len, reinterpret_cast<statrep*>(buf.data()), &cont);
    if (rc != 0) return rc;
    if (pages) ++*pages;
    for (int k = 0; k < (len - OPCTL_HDR_SIZE) / OPCTL_STATCODE_SIZE; ++k) {
      statcode e;
      std::memcpy(&e, buf.data() + OPCTL_HDR_SIZE + k * OPCTL_STATCODE_SIZE, sizeof e);
      out->push_back({e.objtype, e.status, std::string(e.objname, strnlen(e.objname, 30)),
                      std::string(e.objtext, strnlen(e.objtext, 65))});
    }
    if (cont == 0) return 0;
  }
  return -1;
}

// Waits (bounded) until the subsystem reaches the wanted status; the last status seen.
inline int wait_status(const std::string& name, int want, int tenths = 100) {
  int last = -1;
  for (int i = 0; i < tenths; ++i) {
    std::vector<Entry> e;
    if (status_of(name, 0, &e) == 0 && e.size() == 2) last = e[1].status;
    if (last == want) return last;
    ::usleep(100000);
  }
  return last;
}

// Waits (bounded) until file holds text.
inline bool wait_for_text(const std::string& file, const std::string& text, int tenths = 100) {
  for (int i = 0; i < tenths; ++i) {
    if (read_file(file).find(text) != std::string::npos) return true;
    ::usleep(100000);
  }
  return false;
}

}  // namespace testctl
