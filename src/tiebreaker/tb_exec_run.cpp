// One run of an EXEC tie-breaker program: the trust check, the start and the
// bounded wait.
#include "tiebreaker/tb_exec_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// Guards g_limits, which any thread may set or read. Callers receive a copy, so the lock is not
// held during a run.
std::mutex g_limits_mu;
tb_exec_limits g_limits;

// Gone SIGKILLed processes are reaped within this; one stuck in the kernel is
// given up rather than holding the caller for ever.
constexpr auto kReapAfterKill = std::chrono::seconds(10);
constexpr const char* kEnvPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Tests the group and other write bits only; ownership is checked separately by the callers of
// this test.
bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string errno_text(int e) { return std::strerror(e); }

// Writes the decimal form of n (async-signal-safe).
void write_number(int fd, int n) {
  char buf[16];
  int i = sizeof buf;
  // Negating as unsigned also works for INT_MIN, whose positive value does not fit an int.
  unsigned v = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    // Digits fill the buffer from its end, and index 0 stays free for the sign. For -12, '2' goes
    // to 15, '1' to 14 and '-' to 13, so 3 bytes are written.
    v /= 10;
  } while (v && i > 1);
  if (n < 0) buf[--i] = '-';
  ssize_t ignored = ::write(fd, buf + i, sizeof buf - i);
  (void)ignored;
}

// In the child, between fork and exec: system calls only.
[[noreturn]] void start_child(const char* resolved, char* const* argv, char* const* envp, int devnull, int err_w,
                              long max_fd) {
  ::setpgid(0, 0);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  // Ignored signals stay ignored across execve, and so does the blocked mask. Without the reset
  // the program could inherit a blocked or ignored SIGTERM and miss the stop at its time limit.
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::dup2(devnull, 0);
  ::dup2(devnull, 1);
  ::dup2(err_w, 2);
  // Runs after the dup2 calls, which put the needed descriptors at 0 to 2. Where close_range is
  // refused, the loop closes them one by one up to max_fd.
  if (::close_range(3, ~0U, 0) != 0)
    for (long fd = 3; fd < max_fd; ++fd) ::close(static_cast<int>(fd));
  ::execve(resolved, argv, envp);
  // Reached only when execve failed. The errno is saved before the writes can change it, and the
  // text goes to the pipe, so the parent collects it like the program's own error output.
  int e = errno;
  static const char kFailed[] = ": cannot be started, errno ";
  ssize_t ignored = ::write(2, argv[0], std::strlen(argv[0]));
  ignored = ::write(2, kFailed, sizeof kFailed - 1);
  (void)ignored;
  write_number(2, e);
  ignored = ::write(2, "\n", 1);
  ::_exit(255);
}

int ms_until(Clock::time_point t, Clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
  // A time already past gives 0, so poll returns at once; a negative value would make it wait
  // without limit. Values above INT_MAX are cut to fit poll's argument.
  return ms <= 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

void tb_exec_set_limits(const tb_exec_limits& limits) {
  std::lock_guard<std::mutex> lock(g_limits_mu);
  g_limits = limits;
  // Zero would put the deadline at the start itself. The other two limits may be 0: with no grace,
  // SIGKILL follows SIGTERM in the same pass of the loop.
  if (g_limits.run_seconds == 0) g_limits.run_seconds = 1;
}

tb_exec_limits tb_exec_get_limits() {
  std::lock_guard<std::mutex> lock(g_limits_mu);
  return g_limits;
}

bool tb_exec_program_trusted(const std::string& path, std::string& resolved, std::string& why) {
  if (path.empty() || path[0] != '/') {
    why = path + ": the program must be named by an absolute path\n";
    return false;
  }
  // Symbolic links are resolved first, so the checks below, and later execve, work on the real
  // file and its real directories.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    why = path + ": " + errno_text(errno) + "\n";
    return false;
  }
  resolved = real;
  std::free(real);
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) {
    why = path + ": " + errno_text(errno) + "\n";
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || writable_by_others(st)) {
    why = path + ": the program must be a regular file owned by root and not writable by group or others\n";
    return false;
  }
  // Every directory above it, from the root down: none may let another user
  // put a different file in its place.
  for (std::size_t slash = 0; slash != std::string::npos; slash = resolved.find('/', slash + 1)) {
    std::string dir = slash == 0 ? "/" : resolved.substr(0, slash);
    if (::stat(dir.c_str(), &st) != 0) {
      why = path + ": " + dir + ": " + errno_text(errno) + "\n";
      return false;
    }
    if (st.st_uid != 0 || (writable_by_others(st) && !(st.st_mode & S_ISVTX))) {
      why = path + ": the directory " + dir + " must be owned by root and not writable by group or others\n";
      return false;
    }
  }
  return true;
}

void tb_exec_collect(std::string& out, const char* data, std::size_t n) {
  // Also keeps the subtraction below from wrapping around. With 4000 bytes held and 200 arriving,
  // 95 are appended.
  if (out.size() >= kTbExecOutputMax) return;
  out.append(data, std::min(n, kTbExecOutputMax - out.size()));
}

tb_exec_outcome tb_exec_run(const std::vector<std::string>& argv) {
  tb_exec_outcome result;
  if (argv.empty()) {
    result.errors = "no program\n";
    return result;
  }
  std::string resolved;
  // Early returns like this one leave the status at its initial 255, with the reason in errors.
  if (!tb_exec_program_trusted(argv[0], resolved, result.errors)) return result;
  const tb_exec_limits limits = tb_exec_get_limits();

  // Everything the child uses is made before the fork.
  std::vector<char*> av;
  av.reserve(argv.size() + 1);
  // The pointers refer to the caller's strings, which must stay unchanged until the fork. No
  // allocation may happen in the child, because another thread could have held the allocator's
  // lock at that moment.
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  char env_path[64];
  std::strncpy(env_path, kEnvPath, sizeof env_path - 1);
  env_path[sizeof env_path - 1] = '\0';
  char* envp[] = {env_path, nullptr};

  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) {
    result.errors = "/dev/null: " + errno_text(errno) + "\n";
    return result;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.errors = argv[0] + ": no pipe for its error output: " + errno_text(errno) + "\n";
    ::close(devnull);
    return result;
  }
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  // An unknown or very large limit is capped, so that the child's fallback loop stays short.
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  pid_t pid = ::fork();
  if (pid == 0) start_child(resolved.c_str(), av.data(), envp, devnull, pipe_fds[1], max_fd);
  // Saved before the closes, which may change errno. The parent must close its write end, or the
  // pipe would never report end of file.
  int fork_errno = errno;
  ::close(devnull);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    result.errors = argv[0] + ": cannot be started: " + errno_text(fork_errno) + "\n";
    return result;
  }
  ::setpgid(pid, pid);  // also here, so that a signal to the group never misses it

  int err_fd = pipe_fds[0];
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(limits.run_seconds);
  Clock::time_point kill_at{}, gone_at{}, ended_at{};
  bool reaped = false, term_sent = false, kill_sent = false, lost = false;
  int wait_status = 0;
  char chunk[4096];
  for (;;) {
    if (!reaped) {
      pid_t w = ::waitpid(pid, &wait_status, WNOHANG);
      // ECHILD means the child was collected elsewhere, so its status is unknown; the run then
      // ends as lost instead of waiting further.
      if (w == pid || (w < 0 && errno == ECHILD)) {
        reaped = true;
        lost = w != pid;
        ended_at = Clock::now();
      }
    }
    Clock::time_point now = Clock::now();
    // After the program has ended, reading goes on until the pipe closes or the linger is over,
    // whichever comes first.
    if (reaped && (err_fd < 0 || now >= ended_at + std::chrono::milliseconds(limits.linger_ms))) break;
    // The signals are sent only while the child is not yet reaped; until then its process id
    // cannot be given to another process.
    if (!reaped && !term_sent && now >= deadline) {
      result.timed_out = true;
      term_sent = true;
      ::kill(-pid, SIGTERM);
      kill_at = now + std::chrono::milliseconds(limits.term_grace_ms);
    }
    if (!reaped && term_sent && !kill_sent && now >= kill_at) {
      kill_sent = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      gone_at = now + kReapAfterKill;
    }
    if (!reaped && kill_sent && now >= gone_at) break;  // stuck in the kernel: given up
    // Sleep until output, the next step of the timetable, or at most 100 ms
    // while the child's end is awaited.
    Clock::time_point next = reaped ? ended_at + std::chrono::milliseconds(limits.linger_ms)
                             : kill_sent ? gone_at
                             : term_sent ? kill_at
                                         : deadline;
    // The cap of 100 ms matters because poll does not wake when the program ends while a
    // descendant holds the pipe open; waitpid has to be tried again.
    int wait_ms = std::min(ms_until(next, now), 100);
    if (err_fd >= 0) {
      pollfd pf{err_fd, POLLIN, 0};
      int r = ::poll(&pf, 1, wait_ms);
      if (r > 0) {
        // Reading continues past the kept maximum, since a full pipe would block the program in
        // its writes.
        ssize_t n = ::read(err_fd, chunk, sizeof chunk);
        if (n > 0) {
          tb_exec_collect(result.errors, chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(err_fd);
          err_fd = -1;
        }
      }
    } else {
      // Its output is closed: it is ending, or it closed its error output.
      ::poll(nullptr, 0, std::min(wait_ms, 5));
    }
  }
  // Still open when the linger ran out or the child was given up. A later write by a process
  // holding the other end then fails with EPIPE or raises SIGPIPE.
  if (err_fd >= 0) ::close(err_fd);
  // Error output may hold NUL bytes: the text ends at the first.
  result.errors.resize(std::strlen(result.errors.c_str()));
  // The notes are added after the size limit was applied, so errors may be longer than
  // kTbExecOutputMax.
  if (result.timed_out)
    result.errors += "(stopped after the time limit of " + std::to_string(limits.run_seconds) + " seconds)\n";
  if (!reaped) {
    result.errors += "(did not end after SIGKILL)\n";
    result.status = 255;
  } else if (lost) {
    result.errors += "(its end could not be observed)\n";
    result.status = 255;
  } else if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else {
    // A program ended by signal 15 without a core dump gives 15.
    result.status = wait_status ? wait_status : 255;
  }
  return result;
}
