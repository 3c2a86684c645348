#include "domainmgrd/subsys/tav_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/subsys/subsystem_control.h"

extern char** environ;

namespace dmg {

namespace {

constexpr char kDisarm = 'd';
constexpr int kGuardFd = 3;

std::mutex g_mu;
int g_fd = -1;  // the pipe's write end while a guard runs
pid_t g_pid = 0;

}  // namespace

bool TavGuard::arm() {
  std::lock_guard<std::mutex> g(g_mu);
  if (g_fd >= 0) return true;
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    trace_error("the monitoring daemon's guard: this program's path: %s", std::strerror(errno));
    return false;
  }
  self[n] = '\0';
  // This program installed anew since it started: the new one is run.
  static constexpr char kDeleted[] = " (deleted)";
  if (static_cast<std::size_t>(n) > sizeof kDeleted - 1 && std::strcmp(self + n - (sizeof kDeleted - 1), kDeleted) == 0)
    self[n - (sizeof kDeleted - 1)] = '\0';
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    trace_error("the monitoring daemon's guard: pipe: %s", std::strerror(errno));
    return false;
  }
  // A dup2 onto itself would keep its close-on-exec mark.
  if (p[0] == kGuardFd) {
    int moved = ::fcntl(p[0], F_DUPFD_CLOEXEC, kGuardFd + 1);
    ::close(p[0]);
    if (moved < 0) {
      ::close(p[1]);
      trace_error("the monitoring daemon's guard: %s", std::strerror(errno));
      return false;
    }
    p[0] = moved;
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // dup2 onto 3 leaves the copy open across the exec. Nothing of the
  // monitoring daemon's either: the manager's output goes to it, and a pipe
  // it no longer reads would end the guard at its first word.
  posix_spawn_file_actions_adddup2(&fa, p[0], kGuardFd);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char arg0[] = "dmgtavguard", arg1[] = "--tav-guard", arg2[] = "3";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, self, &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(p[0]);
  if (rc != 0) {
    ::close(p[1]);
    trace_error("the monitoring daemon's guard was not started: %s", std::strerror(rc));
    return false;
  }
  g_fd = p[1];
  g_pid = pid;
  trace_info(1, "the monitoring daemon's guard runs (pid %d)", static_cast<int>(pid));
  return true;
}

void TavGuard::disarm() {
  std::lock_guard<std::mutex> g(g_mu);
  if (g_fd < 0) return;
  char c = kDisarm;
  while (::write(g_fd, &c, 1) < 0 && errno == EINTR) {
  }
  ::close(g_fd);
  g_fd = -1;
  // It ends at once on the byte.
  while (::waitpid(g_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_pid = 0;
}

bool TavGuard::armed() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_fd >= 0;
}

int runTavGuard(int fd) {
  ::prctl(PR_SET_NAME, "dmgtavguard", 0, 0, 0);
  ::signal(SIGPIPE, SIG_IGN);
  // Nothing of the manager's stays open here (its sockets, its files).
  for (int i = 3; i < fd; ++i) ::close(i);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
  char c = 0;
  ssize_t n;
  while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
  }
  if (n == 1 && c == kDisarm) return 0;
  std::fprintf(stderr, "dmgtavguard: the domain manager ended with the monitoring daemon stopped: starting it\n");
  for (int attempt = 1; attempt <= 5; ++attempt) {
    try {
      SubsystemControl::startSubsystems(nullptr, {"kztav"});
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dmgtavguard: attempt %d: %s\n", attempt, e.what());
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  return 1;
}

}  // namespace dmg
