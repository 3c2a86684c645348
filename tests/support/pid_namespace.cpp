#include "support/pid_namespace.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hatest {

namespace {

// What the middle process reports: how far it came and the init's raw status.
struct Report {
  int step = 0;    // 1 namespace made, 2 init checked, 3 init ended
  int status = 0;  // raw wait status of the init
  int err = 0;
};

enum : int { kNoNamespace = 120, kNotInit = 121, kSameNamespace = 122, kBodySignaled = 123 };

void send(int fd, const Report& r) {
  ssize_t n = ::write(fd, &r, sizeof r);
  (void)n;
}

std::string ns_link(const char* path) {
  char b[64];
  ssize_t n = ::readlink(path, b, sizeof b - 1);
  if (n <= 0) return {};
  return std::string(b, static_cast<std::size_t>(n));
}

}  // namespace

std::string pid_namespace_of(int pid) {
  return ns_link(("/proc/" + std::to_string(pid) + "/ns/pid").c_str());
}

PidNamespaceRun run_in_pid_namespace(const std::function<int()>& body, std::chrono::milliseconds limit) {
  PidNamespaceRun out;
  const std::string outer = ns_link("/proc/self/ns/pid");
  if (outer.empty()) {
    out.why = "cannot read this process's PID namespace";
    return out;
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    out.why = "pipe";
    return out;
  }
  pid_t middle = ::fork();
  if (middle < 0) {
    ::close(p[0]);
    ::close(p[1]);
    out.why = "fork";
    return out;
  }
  if (middle == 0) {
    ::close(p[0]);
    Report r;
    if (::unshare(CLONE_NEWPID) != 0) {
      r.err = errno;
      send(p[1], r);
      ::_exit(kNoNamespace);
    }
    r.step = 1;
    pid_t init = ::fork();
    if (init == 0) {
      // The namespace's init: the body runs in a child of it, so that a
      // reboot(2) there ends this process the way it ends a node's init.
      if (::getpid() != 1) ::_exit(kNotInit);
      // Ends with the middle process, so the namespace ends at the limit.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      pid_t worker = ::fork();
      if (worker == 0) {
        if (ns_link("/proc/self/ns/pid") == outer || ns_link("/proc/self/ns/pid").empty()) ::_exit(kSameNamespace);
        ::_exit(body() & 0xff);
      }
      int ws = 0;
      while (::waitpid(worker, &ws, 0) < 0 && errno == EINTR) {
      }
      ::_exit(WIFEXITED(ws) ? WEXITSTATUS(ws) : kBodySignaled);
    }
    if (init < 0) {
      r.err = errno;
      send(p[1], r);
      ::_exit(kNoNamespace);
    }
    int st = 0;
    while (::waitpid(init, &st, 0) < 0 && errno == EINTR) {
    }
    r.step = 3;
    r.status = st;
    send(p[1], r);
    ::_exit(0);
  }
  ::close(p[1]);
  Report r;
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool late = false;
  while (got < sizeof r) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd pfd{p[0], POLLIN, 0};
    int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t k = ::read(p[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  ::close(p[0]);
  // At the limit the middle process goes, and the init with it.
  if (late) {
    ::kill(middle, SIGKILL);
    out.why = "the namespace did not end in time";
  }
  int ms = 0;
  while (::waitpid(middle, &ms, 0) < 0 && errno == EINTR) {
  }
  if (late) return out;
  if (got < sizeof r || r.step == 0) {
    out.why = std::string("cannot make a PID namespace: ") + std::strerror(r.err);
    return out;
  }
  int st = r.status;
  if (WIFSIGNALED(st)) {
    out.ran = true;
    out.init_signal = WTERMSIG(st);
    return out;
  }
  int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (code == kNotInit || code == kSameNamespace) {
    out.why = "the namespace's checks failed (" + std::to_string(code) + ")";
    return out;
  }
  out.ran = true;
  out.body_exit = code == kBodySignaled ? -1 : code;
  return out;
}

}  // namespace hatest
