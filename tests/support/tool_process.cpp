/*
 * Starts a command with its three standard streams on pipes and lets a test converse with it.
 * Output goes from the pipe into buf_, and line_with_all cuts whole lines from there into all_, so
 * a line that was passed over is gone for later searches. Standard error waits in its pipe until
 * errors() drains it. Once exit_status has collected the child it sets reaped_, which keeps the
 * destructor from signalling a pid that is no longer its child.
 */
#include "support/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::vector<std::string>& unset) {
  int in[2], out[2], err[2];
  // O_CLOEXEC leaves the command only the copies made by dup2. Otherwise it would hold the write
  // end of its own input and never read end of file after close_input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  const char* bin = std::getenv("HA_BUILD_BIN");
  std::string prog = !program.empty() && program[0] == '/' ? program : std::string(bin ? bin : ".") + "/" + program;
  // Everything the child needs is built before fork: after it, only exec.
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  for (char** e = environ; *e; ++e) {
    std::string name(*e, std::strcspn(*e, "="));
    // A name set by env replaces the inherited one: with A set to 1, an inherited "A=0" is dropped
    // and only "A=1" is passed.
    bool drop = env.count(name) > 0;
    for (const auto& u : unset) drop = drop || u == name;
    if (!drop) envs.push_back(*e);
  }
  std::vector<std::string> argv_s{prog};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into the strings of envs and argv_s, so neither vector may change from
  // here to the exec.
  std::vector<char*> envp, argv;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(prog.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

bool ToolProcess::say(const std::string& line) {
  std::string l = line + "\n";
  return ::write(in_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

void ToolProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

bool ToolProcess::line_with(const std::string& text, std::string& line, int wait_ms) {
  return line_with_all({text}, line, wait_ms);
}

bool ToolProcess::line_with_all(const std::vector<std::string>& texts, std::string& line, int wait_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    std::size_t nl;
    while ((nl = buf_.find('\n')) != std::string::npos) {
      // With "ab\ncd" in buf_, line becomes "ab" and "cd" stays until its newline arrives.
      line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      all_ += line + "\n";
      bool all = true;
      for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
      if (all) return true;
    }
    // Taken anew each round, so wait_ms bounds the whole call and not each read.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ToolProcess::line_with(const std::string& text) {
  std::string ignored;
  return line_with(text, ignored);
}

int ToolProcess::exit_status(int wait_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (std::chrono::steady_clock::now() < end) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      // A child ended by SIGKILL (9) gives 137.
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    ::usleep(10000);
  }
  return -1;
}

std::string ToolProcess::errors() {
  std::string s;
  char chunk[4096];
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
  // Since the descriptor no longer blocks, the loop ends when the pipe is empty as well as at end
  // of file.
  ssize_t n;
  while ((n = ::read(err_, chunk, sizeof chunk)) > 0) s.append(chunk, static_cast<std::size_t>(n));
  return s;
}
