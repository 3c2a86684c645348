#include "proberd/command/sensor_command.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/norq_base/c_command.h"

namespace prober {

namespace {

using Clock = std::chrono::steady_clock;

long env_number(const char* name, long lo, long hi, long dflt, std::string* bad) {
  const char* v = std::getenv(name);
  if (!v) return dflt;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(v, &end, 10);
  if (!*v || errno || *end || n < lo || n > hi) {
    if (bad && bad->empty()) *bad = name;
    return dflt;
  }
  return n;
}

struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

bool resolve_user(const std::string& name, User* u) {
  long sz = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(sz > 0 ? static_cast<std::size_t>(sz) : 16384);
  passwd pw{}, *found = nullptr;
  int rc;
  while ((rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (rc != 0 || !found) return false;
  u->uid = pw.pw_uid;
  u->gid = pw.pw_gid;
  int n = 64;
  u->groups.resize(static_cast<std::size_t>(n));
  if (::getgrouplist(name.c_str(), u->gid, u->groups.data(), &n) < 0) {
    u->groups.resize(static_cast<std::size_t>(n));
    if (::getgrouplist(name.c_str(), u->gid, u->groups.data(), &n) < 0) n = 0;
  }
  u->groups.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  if (u->groups.empty()) u->groups.push_back(u->gid);
  return true;
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

}  // namespace

RunLimits limits_from_environment(std::string* bad) {
  if (bad) bad->clear();
  RunLimits l;
  l.timeLimitSeconds = static_cast<unsigned>(env_number("PROBERD_COMMAND_TIMEOUT", 1, 86400, l.timeLimitSeconds, bad));
  l.outputLimit =
      static_cast<std::size_t>(env_number("PROBERD_OUTPUT_LIMIT", 1, 16l << 20, static_cast<long>(l.outputLimit), bad));
  return l;
}

RunResult run_sensor_command(const std::string& commandLine, const std::string& user,
                             const std::vector<std::string>& environment, const RunLimits& limits) {
  RunResult r;
  std::vector<std::string> args = norq_base::split_command_line(commandLine.c_str());
  if (args.empty()) {
    r.error = EINVAL;
    return r;
  }
  User u{};
  if (user.empty() || !resolve_user(user, &u)) {
    r.outcome = RunResult::kNoSuchUser;
    return r;
  }
  // Everything the child needs is made here: between fork and exec it only
  // makes system calls.
  std::vector<std::string> env = environment;
  std::vector<char*> av, ev;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  bool switch_user = u.uid != ::geteuid() || u.gid != ::getegid();

  int outp[2] = {-1, -1}, errp[2] = {-1, -1};
  if (::pipe2(outp, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0) {
    r.error = errno;
    for (int fd : {outp[0], outp[1], errp[0], errp[1]})
      if (fd >= 0) ::close(fd);
    return r;
  }
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid < 0) {
    r.error = errno;
    for (int fd : {outp[0], outp[1], errp[0], errp[1], devnull})
      if (fd >= 0) ::close(fd);
    return r;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    ::sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    if (devnull >= 0) ::dup2(devnull, 0);
    else ::close(0);
    ::dup2(outp[1], 1);
    ::dup2(errp[1], 2);
    ::close_range(3, ~0u, 0);
    if (::chdir("/") != 0) ::_exit(126);
    if (switch_user) {
      if (::setgroups(u.groups.size(), u.groups.data()) != 0 || ::setgid(u.gid) != 0 || ::setuid(u.uid) != 0)
        ::_exit(126);
    }
    if (::getuid() != u.uid || ::geteuid() != u.uid) ::_exit(126);
    ::execve(av[0], av.data(), ev.data());
    // A bare program name is looked up on the daemon's PATH.
    if (!std::strchr(av[0], '/')) ::execvpe(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  // Both ends make sure the child leads its own group before it can be killed.
  ::setpgid(pid, pid);
  ::close(outp[1]);
  ::close(errp[1]);
  if (devnull >= 0) ::close(devnull);
  ::fcntl(outp[0], F_SETFL, ::fcntl(outp[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(errp[0], F_SETFL, ::fcntl(errp[0], F_GETFL) | O_NONBLOCK);

  auto deadline = limits.timeLimitSeconds ? Clock::now() + std::chrono::seconds(limits.timeLimitSeconds)
                                           : Clock::time_point::max();
  bool killed = false;
  pollfd pf[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0 && !killed) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      r.outcome = RunResult::kTimedOut;
      killed = true;
      break;
    }
    int n = ::poll(pf, 2, static_cast<int>(left > 1000 ? 1000 : left));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && !killed; ++i) {
      if (pf[i].fd < 0 || !(pf[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(pf[i].fd, buf, sizeof buf);
      if (got > 0) {
        if (i == 1) continue;
        std::size_t room = limits.outputLimit - r.output.size();
        if (static_cast<std::size_t>(got) > room) {
          r.output.append(buf, room);
          r.outcome = RunResult::kOutputTooLong;
          killed = true;
        } else {
          r.output.append(buf, static_cast<std::size_t>(got));
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(pf[i].fd);
        pf[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& p : pf)
    if (p.fd >= 0) ::close(p.fd);
  int status = 0;
  if (!killed) {
    // Output closed: wait for the program within what is left of the limit.
    for (;;) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) {
        r.outcome = RunResult::kNotStarted;
        r.error = errno;
        return r;
      }
      if (Clock::now() >= deadline) {
        r.outcome = RunResult::kTimedOut;
        killed = true;
        break;
      }
      ::usleep(2000);
    }
  }
  if (killed) {
    kill_group(pid);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = -1;
    return r;
  }
  r.outcome = RunResult::kExited;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return r;
}

}  // namespace prober
