/*
 * Runs the programs under test as child processes and hands back their exit code, output and run
 * time. Both runners resolve the program with program(), build its environment before they fork,
 * and turn the child into the program through exec_child(). One talks to it over three pipes, the
 * other over a pseudo-terminal. The parent polls in steps of at most 50 ms until the output ends
 * or the deadline passes, and reap() then collects the child. The file helpers at the end let
 * tests prepare and inspect files.
 */
#include "command.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace seccmdtest {

namespace {

using Clock = std::chrono::steady_clock;

// The commands read their texts from the catalogs of this build (made from
// the built-in texts), found before the ones the start command installed
// for the node, which may come from another tree; a test that names its own
// NLSPATH keeps it.
std::vector<std::string> environment(const Env &env) {
  std::vector<std::string> out;
  for (char **e = environ; *e; ++e) {
    // An inherited variable that env also names is left out, so the child finds only the test's
    // value: with env {LANG=C}, an inherited LANG=en_US is dropped and LANG=C is appended below.
    std::string s = *e;
    std::string name = s.substr(0, s.find('='));
    if (env.count(name) == 0 && name != "NLSPATH") out.push_back(s);
  }
  if (env.count("NLSPATH") == 0) out.push_back(std::string("NLSPATH=") + HA_TEST_MSG_DIR + "/C/%N");
  for (const auto &[k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Called only in the forked child and never returns. When execve fails, _exit ends the child
// without running the exit handlers and stream flushes it copied from the test process. Exit code
// 127 therefore usually means that the program could not be executed.
[[noreturn]] void exec_child(const std::string &path, const std::vector<std::string> &args,
                             const std::vector<std::string> &envs) {
  std::vector<char *> argv, envp;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  std::string base = path.substr(path.rfind('/') + 1);
  argv.push_back(base.data());
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string &e : envs) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  execve(path.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Gives the exit code, or -1 when a signal ended the child. Past the deadline the child is killed
// and still waited for, so no zombie stays behind.
int reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(2000);
  }
}

}  // namespace

std::string program(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  const char *bin = std::getenv("HA_BUILD_BIN");
  return std::string(bin ? bin : ".") + "/" + name;
}

Result run(const std::string &name, const std::vector<std::string> &args, const Env &env,
           const std::string &input, std::chrono::milliseconds limit) {
  Result r;
  const std::string path = program(name);
  const std::vector<std::string> envs = environment(env);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the raw pipe ends out of the new program; the copies dup2 makes on 0, 1
  // and 2 lack the flag. Otherwise the child would hold a write end of its own input and never
  // read end of file.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    exec_child(path, args, envs);
  }
  // While the parent kept these ends open, its reads would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child may exit without reading its input. With the signal ignored, write then returns an
  // error instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  const auto deadline = start + limit;
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && Clock::now() < deadline) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    // poll skips a negative descriptor and clears its revents; in[1] relies on this too once it is
    // -1.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (poll(fds, 3, 50) < 0 && errno != EINTR) break;
    char buf[4096];
    // A hangup is reported without being asked for, so a closed pipe also gets here, and read
    // returns 0.
    if (fds[0].revents) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n > 0) r.out.append(buf, static_cast<std::size_t>(n));
      else out_open = false;
    }
    if (fds[1].revents) {
      ssize_t n = read(err[0], buf, sizeof buf);
      if (n > 0) r.err.append(buf, static_cast<std::size_t>(n));
      else err_open = false;
    }
    if (in[1] >= 0 && fds[2].revents) {
      ssize_t n = write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  // The deadline is shared: a child that closes its outputs but keeps running gets only the time
  // left.
  r.exit_code = reap(pid, deadline);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

Result run_on_terminal(const std::string &name, const std::vector<std::string> &args, const Env &env,
                       const std::vector<std::pair<std::string, std::string>> &answers,
                       std::chrono::milliseconds limit) {
  Result r;
  const std::string path = program(name);
  const std::vector<std::string> envs = environment(env);
  int master = -1;
  const auto start = Clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) exec_child(path, args, envs);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  const auto deadline = start + limit;
  std::size_t next = 0, seen_upto = 0;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    int p = poll(&fd, 1, 50);
    if (p > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child's side is closed
      r.out.append(buf, static_cast<std::size_t>(n));
    }
    while (next < answers.size()) {
      // The search starts after the last matched prompt, so a repeated prompt needs a new
      // occurrence. With two answers for "Password:", a match at 0 moves seen_upto to 9, and the
      // second answer waits for another "Password:" from there on.
      std::size_t at = r.out.find(answers[next].first, seen_upto);
      if (at == std::string::npos) break;
      seen_upto = at + answers[next].first.size();
      std::string line = answers[next].second + "\r";
      (void)!write(master, line.data(), line.size());
      ++next;
    }
    if (Clock::now() >= deadline) break;
    int status;
    // The exit is checked only when poll found nothing to read, so that pending output is
    // collected first.
    if (p == 0 && waitpid(pid, &status, WNOHANG) == pid) {
      close(master);
      r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      return r;
    }
  }
  close(master);
  r.exit_code = reap(pid, deadline);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &text, unsigned mode) {
  // Removing the old file first lets a read-only one be replaced, such as a 0444 configuration
  // written twice. The chmod makes the mode independent of the umask.
  unlink(path.c_str());
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

unsigned file_mode(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

// Occurrences do not overlap: "aa" is found once in "aaa". The text must not be empty, since the
// search advances by its length.
int count(const std::string &s, const std::string &text) {
  int n = 0;
  for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
  return n;
}

}  // namespace seccmdtest
