// A step of a test run as another local user: the body runs in a child
// process whose uid and gid are that user's (no supplementary groups), so the
// monitoring daemon's kernel credentials of its sessions name that user. What
// the body returns comes back to the test as text. Bounded: a child that has
// not ended after `limit` is killed.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace tavdtest {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNogroupGid = 65534;

// The body's text, or "child failed: ..." when the child could not become the
// user or did not end in time.
inline std::string as_user(uid_t uid, gid_t gid, const std::function<std::string()>& body,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  int p[2];
  if (::pipe(p) != 0) return "child failed: pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "child failed: fork";
  if (pid == 0) {
    ::close(p[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    std::string out = body();
    const char* d = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      ssize_t n = ::write(p[1], d, left);
      if (n <= 0) break;
      d += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd f{p[0], POLLIN, 0};
    if (::poll(&f, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(p[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (timed_out) return "child failed: timed out";
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "child failed: status " + std::to_string(st);
  return out;
}

}  // namespace tavdtest
