/*
 * Starts programs in chosen namespaces and waits for them. launch() prepares everything that
 * allocates, forks, and lets child_exec() enter namespaces, wire up descriptors and exec;
 * start_namespace_init() forks a reaper that stays instead of exec'ing. Both learn the outcome
 * through a pipe: a Report means failure, end of file means the child went on, and
 * throw_on_report() turns the former into an exception. run() builds on launch(), collecting
 * output through a second pipe and reaping the child itself, with wait_child() for the case after
 * a kill.
 */
#include "cluster/process_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace cluster {
namespace {

// Where a child failed before exec; reported to the parent through a pipe.
enum Step : int {
  kStepSession = 1, kStepNet, kStepNewNet, kStepIpc, kStepUts, kStepMounts,
  kStepSlave, kStepStdio, kStepCwd, kStepExec, kStepPid, kStepProc,
};

const char* step_name(int step) {
  switch (step) {
    case kStepSession: return "setsid";
    case kStepNet: return "entering the network namespace";
    case kStepNewNet: return "creating a network namespace";
    case kStepIpc: return "entering the IPC namespace";
    case kStepUts: return "entering the UTS namespace";
    case kStepMounts: return "creating a mount namespace";
    case kStepSlave: return "making mounts private";
    case kStepStdio: return "redirecting output";
    case kStepCwd: return "changing directory";
    case kStepExec: return "exec";
    case kStepPid: return "making the PID namespace";
    case kStepProc: return "mounting /proc for the PID namespace";
  }
  return "starting";
}

struct Report {
  int step;
  int err;
};

// The child reports the step that failed before it exits; a closed pipe with
// no report means it went on. Throws `what` with the step when one came.
void throw_on_report(int report_fd, pid_t pid, const std::string& what) {
  Report r{};
  ssize_t n;
  do n = read(report_fd, &r, sizeof r);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof r)) {
    int status;
    // Reaps the failed child here, as the caller gets an exception instead of a pid.
    waitpid(pid, &status, 0);
    throw std::runtime_error(what + ": " + step_name(r.step) + ": " + strerror(r.err));
  }
}

[[noreturn]] void child_fail(int pipe_fd, int step) {
  // errno is saved before write() can change it.
  Report r{step, errno};
  ssize_t n = write(pipe_fd, &r, sizeof r);
  (void)n;
  // _exit skips the exit handlers and stdio buffers copied from the parent.
  _exit(127);
}

// For setbacks the child can live with: the text goes to its stderr and the start continues.
void child_note(int fd, const char* text) {
  if (fd < 0) return;
  ssize_t n = write(fd, text, strlen(text));
  (void)n;
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void child_exec(const char* path, char* const* argv, char* const* envp,
                             const ChildSetup& s, int in_fd, int out_fd, int report_fd) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Ignored signals would stay ignored across exec. The calls for SIGKILL and SIGSTOP fail, which
  // does not matter.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);

  if (s.new_session && setsid() < 0) child_fail(report_fd, kStepSession);
  if (s.net_fd >= 0 && setns(s.net_fd, CLONE_NEWNET) != 0) child_fail(report_fd, kStepNet);
  if (s.new_net && unshare(CLONE_NEWNET) != 0) child_fail(report_fd, kStepNewNet);
  if (s.ipc_fd >= 0 && setns(s.ipc_fd, CLONE_NEWIPC) != 0) child_fail(report_fd, kStepIpc);
  if (s.uts_fd >= 0 && setns(s.uts_fd, CLONE_NEWUTS) != 0) child_fail(report_fd, kStepUts);

  // Done before the mounts so that child_note() already writes to the child's own output. The
  // copies made by dup2 lack close-on-exec and survive the exec.
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0)
    child_fail(report_fd, kStepStdio);

  if (s.own_mounts) {
    if (unshare(CLONE_NEWNS) != 0) child_fail(report_fd, kStepMounts);
    // Without this, the mounts and unmounts below could propagate back to the host's mount tree;
    // slave mounts still receive changes from it.
    if (mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0)
      child_fail(report_fd, kStepSlave);
    // A fresh sysfs lists this namespace's interfaces, as on a real host.
    umount2("/sys", MNT_DETACH);
    // sysfs shows the network namespace of the process that mounts it, so this must follow the
    // setns or unshare above.
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
      child_note(2, "cluster harness: cannot mount sysfs for this node\n");
    // In a PID namespace of its own the node's /proc lists the node's processes
    // by the numbers they have there.
    if (s.pid_fd >= 0 && mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
      child_fail(report_fd, kStepProc);
    if (!s.hosts_file.empty() &&
        mount(s.hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
      child_note(2, "cluster harness: cannot bind the node hosts file over /etc/hosts\n");
  }

  // Descriptors the test left inheritable must not leak into daemons.
  syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);

  // Resolved after the mounts, in the view the program will have. The close_range call above only
  // marks descriptors, so the report pipe still works here and if exec fails.
  if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) child_fail(report_fd, kStepCwd);

  sigset_t none;
  sigemptyset(&none);
  // launch() forked with all signals blocked and the mask survives exec, so it is cleared here,
  // once the handlers are back to default.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(path, argv, envp);
  child_fail(report_fd, kStepExec);
}

// Owns one descriptor and closes it on destruction or reset(), so an exception does not leave it
// open. Copying is off because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  std::string dirs;
  if (const char* p = getenv("PATH")) dirs = p;
  dirs += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::stringstream ss(dirs);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // An empty PATH entry would mean the current directory; it is not searched.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    struct stat st {};
    // A directory can pass the X_OK test too, hence the check for a regular file.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : overrides) replaced = replaced || k == key;
    if (!replaced) env.push_back(std::move(entry));
  }
  // Appended once the old entries are gone: PATH=/bin with the override PATH=/opt leaves just
  // PATH=/opt.
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

pid_t launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const ChildSetup& setup) {
  if (argv.empty()) throw std::invalid_argument("cannot start an empty command");
  std::string path = find_program(argv[0]);
  if (path.empty()) throw std::runtime_error("cannot start " + argv[0] + ": program not found");

  // Built before the fork because the child may not allocate. The pointers borrow the strings of
  // argv and env, which outlive the call.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  Fd devnull(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devnull.get() < 0) throw std::runtime_error("cannot open /dev/null");
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
  Fd report_r(p[0]), report_w(p[1]);
  int out = setup.out_fd >= 0 ? setup.out_fd : devnull.get();

  // Signals stay blocked across fork so no handler of the test runs in the child.
  int fork_errno = 0;
  auto do_fork = [&] {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = fork();
    if (pid == 0)
      child_exec(path.c_str(), cargv.data(), cenv.data(), setup, devnull.get(), out,
                 report_w.get());
    fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pid;
  };
  pid_t pid = -1;
  if (setup.pid_fd < 0) {
    pid = do_fork();
  } else {
    // The children of a thread that entered a PID namespace are made in it;
    // a throwaway thread keeps the caller's own children where they were.
    std::thread([&] {
      if (setns(setup.pid_fd, CLONE_NEWPID) != 0) {
        fork_errno = errno;
        return;
      }
      pid = do_fork();
    }).join();
  }
  if (pid < 0)
    throw std::runtime_error("cannot fork for " + path + ": " + strerror(fork_errno));
  // Our copy of the write end must go, or the read below would never see end of file.
  report_w.reset();
  throw_on_report(report_r.get(), pid, "cannot start " + path);
  return pid;
}

namespace {

// Process 1 of a node's PID namespace: reaps the processes that lose their
// parent there, until it is killed. Only async-signal-safe calls.
[[noreturn]] void namespace_init(const ChildSetup& s, int report_fd) {
  // Unlike child_exec() this never execs, so close-on-exec does not end the report pipe; the
  // close_range call with no flags does, and a step that can fail has to report before it.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  if (getpid() != 1) child_fail(report_fd, kStepPid);
  if (setsid() < 0) child_fail(report_fd, kStepSession);
  if (s.net_fd >= 0 && setns(s.net_fd, CLONE_NEWNET) != 0) child_fail(report_fd, kStepNet);
  if (s.ipc_fd >= 0 && setns(s.ipc_fd, CLONE_NEWIPC) != 0) child_fail(report_fd, kStepIpc);
  if (s.uts_fd >= 0 && setns(s.uts_fd, CLONE_NEWUTS) != 0) child_fail(report_fd, kStepUts);
  prctl(PR_SET_NAME, "node-init", 0, 0, 0);
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  }
  // Started: the report pipe closes with the other descriptors.
  syscall(SYS_close_range, 3U, ~0U, 0U);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (;;) {
    int st;
    pid_t r = waitpid(-1, &st, 0);
    if (r < 0 && errno == ECHILD) {
      // With no children waitpid fails at once; the pause avoids a busy loop and delays a reap by
      // about 100 ms at most.
      struct timespec pause {0, 100 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace

pid_t start_namespace_init(const ChildSetup& setup) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
  Fd report_r(p[0]), report_w(p[1]);
  pid_t pid = -1;
  int err = 0;
  // unshare decides where later children of the calling thread are made, so a throwaway thread
  // keeps the caller's own children where they are. After join() pid and err can be read without a
  // lock.
  std::thread([&] {
    // This thread's children are made in a new PID namespace; the first is its init.
    if (unshare(CLONE_NEWPID) != 0) {
      err = errno;
      return;
    }
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = fork();
    if (pid == 0) namespace_init(setup, report_w.get());
    err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }).join();
  if (pid < 0)
    throw std::runtime_error(std::string("cannot start the init of a PID namespace: ") + strerror(err));
  report_w.reset();
  throw_on_report(report_r.get(), pid, "cannot start the init of a PID namespace");
  return pid;
}

bool RunResult::ok() const {
  return !timed_out && status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              ChildSetup setup, std::chrono::milliseconds timeout) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
  Fd out_r(p[0]), out_w(p[1]);
  setup.out_fd = out_w.get();
  pid_t pid = launch(argv, env, setup);
  // Otherwise our own write end would keep end of file from arriving.
  out_w.reset();

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool eof = false, exited = false;
  // After exit, output is drained briefly: a background helper may hold the pipe open.
  auto drain_until = std::chrono::steady_clock::time_point::max();
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (exited && (eof || now >= drain_until)) break;
    if (!eof) {
      pollfd pfd{out_r.get(), POLLIN, 0};
      // The 10 ms limit lets the loop look at the deadline and the child even when no output
      // comes.
      if (poll(&pfd, 1, 10) > 0) {
        char buf[4096];
        ssize_t n = read(out_r.get(), buf, sizeof buf);
        if (n > 0) result.output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) eof = true;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!exited && waitpid(pid, &result.status, WNOHANG) == pid) {
      exited = true;
      // If a helper holds the pipe, reading stops 200 ms after the exit is noticed, or at the
      // deadline if that comes first; that does not count as a timeout, because exited is set.
      drain_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    }
  }
  if (!exited) {
    result.timed_out = true;
    // The group kill reaches helpers when the child leads its own group; the second covers a child
    // without one. The child is unreaped, so its pid cannot have been reused.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    if (!wait_child(pid, std::chrono::seconds(5), &result.status)) result.status = -1;
  }
  return result;
}

// Polls with pauses of 1, 2, 4, 8, 16 and then 32 ms, so short waits end quickly and long ones
// cost little. A timeout of 0 still makes one check. *status is left alone when false is returned.
bool wait_child(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (status) *status = st;
      return true;
    }
    // Not our child, or already reaped: waiting longer would not help.
    if (r < 0 && errno == ECHILD) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

// The -1 that run() stores for an unreaped child is handled before the macros. A raw 768 has 3 in
// its exit byte and gives "exited with 3".
std::string describe_status(int status) {
  if (status < 0) return "status unknown";
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  return "stopped";
}

}  // namespace cluster
