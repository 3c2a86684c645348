// opctlmd: the subsystem controller's master daemon.
//
//   opctlmd        detach and serve (the parent returns once the master is ready)
//   opctlmd -F     serve in the foreground, log also to standard error
//
// The detached master is its own session and process-group leader without a
// controlling terminal, runs as root, and its parent is process 1 once the
// starter has returned: the daemons it starts recognise it as their controller.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/opctl/master/defs_store.h"
#include "platform/opctl/master/master_log.h"
#include "platform/opctl/master/master_server.h"
#include "platform/opctl/opctl_settings.h"

namespace {

bool make_dirs(const std::string& path, mode_t mode) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string dir_of(const std::string& path) {
  size_t k = path.find_last_of('/');
  return k == std::string::npos || k == 0 ? std::string("/") : path.substr(0, k);
}

// Reports to the starter and ends it; the message goes to its standard error.
void tell(int fd, const std::string& text) {
  if (fd < 0) return;
  if (::write(fd, text.data(), text.size()) < 0) {
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  bool foreground = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-F") == 0) {
      foreground = true;
    } else {
      std::fprintf(stderr, "usage: opctlmd [-F]\n  -F  stay in the foreground and log to standard error\n");
      return 2;
    }
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "opctlmd: the subsystem controller must run as root\n");
    return 1;
  }
  ::umask(022);
  std::string state = opctl::state_dir();
  for (const std::string& d : {state, opctl::socket_dir(), opctl::subsystem_log_dir(), dir_of(opctl::log_file()),
                               dir_of(opctl::defs_file())}) {
    if (!make_dirs(d, 0755)) {
      std::fprintf(stderr, "opctlmd: cannot create directory %s: %s\n", d.c_str(), std::strerror(errno));
      return 1;
    }
  }
  ::chmod(opctl::socket_dir().c_str(), 0755);

  int ready_pipe[2] = {-1, -1};
  if (!foreground) {
    if (::pipe2(ready_pipe, O_CLOEXEC) != 0) {
      std::perror("opctlmd: pipe");
      return 1;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("opctlmd: fork");
      return 1;
    }
    if (pid > 0) {
      ::close(ready_pipe[1]);
      char buf[512];
      ssize_t n;
      do {
        n = ::read(ready_pipe[0], buf, sizeof buf - 1);
      } while (n < 0 && errno == EINTR);
      if (n == 1 && buf[0] == '\n') return 0;
      if (n > 0) {
        buf[n] = '\0';
        std::fprintf(stderr, "opctlmd: %s\n", buf);
      } else {
        std::fprintf(stderr, "opctlmd: the master ended during start-up\n");
      }
      return 1;
    }
    ::close(ready_pipe[0]);
    ::setsid();
  }
  int report = ready_pipe[1];

  // One master per state directory: the lock lives as long as the process.
  std::string pid_path = state + "/opctlmd.pid";
  int lock_fd = ::open(pid_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    std::string why = lock_fd < 0 ? "cannot open " + pid_path + ": " + std::strerror(errno)
                                  : "a master already runs for " + state;
    if (foreground) std::fprintf(stderr, "opctlmd: %s\n", why.c_str());
    tell(report, why);
    return 1;
  }
  std::string pid_text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_fd, 0) != 0 || ::pwrite(lock_fd, pid_text.data(), pid_text.size(), 0) < 0) {
  }

  opctl::log_open(foreground);
  std::vector<opctl::SubsystemDef> defs;
  std::string why;
  if (!opctl::load_defs(opctl::defs_file(), &defs, &why)) {
    why += "; move it away to start with no definitions";
    opctl::log_line("%s", why.c_str());
    if (foreground) std::fprintf(stderr, "opctlmd: %s\n", why.c_str());
    tell(report, why);
    return 1;
  }
  opctl::MasterServer server;
  if (!server.init(std::move(defs), &why)) {
    opctl::log_line("start-up failed: %s", why.c_str());
    if (foreground) std::fprintf(stderr, "opctlmd: %s\n", why.c_str());
    tell(report, why);
    return 1;
  }
  if (!foreground) {
    int null_fd = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      if (null_fd > 2) ::close(null_fd);
    }
    if (::chdir("/") != 0) {
    }
    tell(report, "\n");
  }
  int rc = server.run();
  ::unlink(pid_path.c_str());
  return rc;
}
