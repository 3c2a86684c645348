// A program of the build tree run by a test as its own process, with some
// environment changed and standard input given; its standard output, its
// standard error and its exit status, within a time limit (killed after it).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace mcclitest {

// Status stays -1 when the pipes cannot be made and nothing was started.
struct Result {
  int status = -1;  // exit status, 128 + signal when killed
  std::string out, err;
};

inline std::string bin(const std::string& name) {
  const char* b = std::getenv("HA_BUILD_BIN");
  return std::string(b ? b : ".") + "/" + name;
}

// env: NAME=value to set ("" value sets it empty); unset: names removed.
inline Result run(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& unset = {},
                  const std::string& input = "", int limit_ms = 30000) {
  Result r;
  int in[2], out[2], err[2];
  // Close-on-exec keeps these pipe ends out of the executed program; the dup2 copies on 0, 1 and 2
  // do not carry the flag. A program holding its own copy of in[1] would never see the end of its
  // input.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return r;
  std::string path = program[0] == '/' ? program : bin(program);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Names are set before the removals, so a name given in both env and unset ends up removed.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    for (const std::string& u : unset) ::unsetenv(u.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) {
    ::signal(SIGPIPE, SIG_IGN);
    ssize_t w = ::write(in[1], input.data(), input.size());
    (void)w;
  }
  ::close(in[1]);
  // One deadline covers all the reading, so a program that keeps printing is still stopped at
  // limit_ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // A stream that has ended gets descriptor -1, which poll skips; its hang-up would otherwise
    // wake every poll at once.
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, left) <= 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read too: the data left in the pipe comes first, then a read of 0 bytes marks
      // the stream as ended.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(i == 0 ? out[0] : err[0], buf, sizeof buf);
      if (n <= 0) (i == 0 ? out_open : err_open) = false;
      else (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A program killed at the limit gives 128 + 9 = 137; one that could not be executed gives the
  // child's 127.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// "a\n\nb\n" gives "a", "" and "b": inner empty lines are kept, a final newline adds none.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    v.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return v;
}

}  // namespace mcclitest
