/*
 * Runs a program as a child process, hands its output to hooks and reports how it ended. The
 * public calls differ only in how they build arguments and environment; all end in runIt, which
 * forks, learns whether the exec worked, reads both pipes until they close or the limit passes,
 * and reaps the child. Hooks run on the calling thread: outputCapture for each piece, then either
 * commandComplete or commandError, so a slow hook uses up the command's time. runIt resets and
 * writes the object's result fields without a lock, so one object should run one command at a
 * time.
 */
#include "platform/norq_base/c_command.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace norq_base {

// Splits at spaces and tabs only; quotes and backslashes are ordinary characters, so ls 'a b'
// gives three words: ls, 'a and b'. Runs of blanks make no empty words, and a null line gives an
// empty list, which runIt refuses.
std::vector<std::string> split_command_line(const char* line) {
  std::vector<std::string> out;
  if (!line) return out;
  std::string cur;
  for (const char* p = line; *p; ++p) {
    if (*p == ' ' || *p == '\t') {
      // A moved-from string has unspecified content, so it is cleared before the next word is
      // collected.
      if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
    } else {
      cur.push_back(*p);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// A chunk size of 0 would leave nothing to read into, so it becomes 4096.
CCommand::CCommand(unsigned chunkSize) : CRunnable(0, 0, 1, 1), chunk_(chunkSize ? chunkSize : 4096) {}
CCommand::~CCommand() = default;

void CCommand::outputCapture(char*, int, char*, int) {}
void CCommand::commandComplete(int) {}
void CCommand::commandError(const CException&) {}

int CCommand::runCommandWait(const char* commandLine, char* const* argv, int* exitStatus, int options) {
  std::vector<std::string> args;
  if (argv) {
    for (char* const* a = argv; *a; ++a) args.emplace_back(*a);
  } else {
    args = split_command_line(commandLine);
  }
  // With both given, commandLine is taken whole as the program and replaces the first argument:
  // "/bin/ls" with {"ls", "-l"} runs /bin/ls, which sees "/bin/ls" and "-l".
  if (argv && commandLine && *commandLine && !args.empty()) args[0] = commandLine;
  // The null environment makes the child inherit this process's own.
  return runIt(args, nullptr, nullptr, exitStatus, options);
}

namespace {

// `envList`, with a PATH added when it has none unless `exact`.
std::vector<std::string> env_with_path(char* const* envList, bool exact) {
  std::vector<std::string> env;
  bool has_path = false;
  if (envList)
    for (char* const* e = envList; *e; ++e) {
      env.emplace_back(*e);
      // The five characters include the equals sign, so a variable such as PATH_INFO does not
      // count.
      if (std::strncmp(*e, "PATH=", 5) == 0) has_path = true;
    }
  if (!has_path && !exact) env.emplace_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  return env;
}

}  // namespace

int CCommand::runUserCommandWait(const char* commandLine, char* const* envList, const char* user, int* exitStatus,
                                 int options) {
  // The address of `env` is passed, never null, so the child does not inherit this process's
  // environment: a null envList gives it the default PATH alone, or nothing when exact_env_ is
  // set.
  std::vector<std::string> env = env_with_path(envList, exact_env_);
  return runIt(split_command_line(commandLine), &env, user, exitStatus, options);
}

int CCommand::runUserArgvWait(char* const* argv, char* const* envList, const char* user, int* exitStatus,
                              int options) {
  std::vector<std::string> args;
  // A null argv gives an empty list, which runIt reports as EINVAL.
  for (char* const* a = argv; a && *a; ++a) args.emplace_back(*a);
  std::vector<std::string> env = env_with_path(envList, exact_env_);
  return runIt(args, &env, user, exitStatus, options);
}

namespace {
void set_nonblock(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
}  // namespace

int CCommand::runIt(const std::vector<std::string>& args, const std::vector<std::string>* env, const char* user,
                    int* exitStatus, int options) {
  // Set before anything can fail: each path that returns -1 leaves both the caller's status and
  // wait_status_ at -1.
  if (exitStatus) *exitStatus = -1;
  wait_status_ = -1;
  exec_failed_ = false;
  if (args.empty()) {
    commandError(CException("CCommand::runCommandWait", __LINE__, __FILE__, EINVAL));
    return -1;
  }
  // Everything the child needs is prepared here: between fork and exec it only
  // makes system calls.
  std::vector<char*> av;
  for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  std::vector<char*> ev;
  if (env) {
    for (auto& e : *env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
  }
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  bool switch_user = false;
  std::vector<gid_t> groups;
  if (user && *user) {
    long sz = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(sz > 0 ? static_cast<size_t>(sz) : 16384);
    passwd pw{}, *res = nullptr;
    if (::getpwnam_r(user, &pw, buf.data(), buf.size(), &res) != 0 || !res) {
      commandError(CException("CCommand::runUserCommandWait", __LINE__, __FILE__, ENOENT));
      return -1;
    }
    uid = pw.pw_uid;
    gid = pw.pw_gid;
    // Naming the user the process already runs as needs no switch, and so no right to change
    // groups or ids.
    switch_user = uid != ::geteuid() || gid != ::getegid();
    int n = 64;
    groups.resize(n);
    // With too little room getgrouplist returns -1 and puts the needed number in n: a user in 80
    // groups gets a second call with room for 80.
    if (::getgrouplist(user, gid, groups.data(), &n) < 0) {
      groups.resize(n);
      ::getgrouplist(user, gid, groups.data(), &n);
    }
    groups.resize(n > 0 ? n : 0);
  }
  int outp[2] = {-1, -1}, errp[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of programs other threads start meanwhile. The
  // copies dup2 makes in the child do not carry the flag, so its output survives the exec.
  if (::pipe2(outp, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {outp[0], outp[1], errp[0], errp[1]})
      if (fd >= 0) ::close(fd);
    commandError(CException("CCommand::runCommandWait", __LINE__, __FILE__, e));
    return -1;
  }
  // The child writes its errno here when it cannot execute the program; a
  // successful exec closes it unwritten.
  int execp[2] = {-1, -1};
  if (::pipe2(execp, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {outp[0], outp[1], errp[0], errp[1]}) ::close(fd);
    commandError(CException("CCommand::runCommandWait", __LINE__, __FILE__, e));
    return -1;
  }
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  long maxfd = ::sysconf(_SC_OPEN_MAX);
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    for (int fd : {outp[0], outp[1], errp[0], errp[1], execp[0], execp[1], devnull})
      if (fd >= 0) ::close(fd);
    commandError(CException("CCommand::runCommandWait", __LINE__, __FILE__, e));
    return -1;
  }
  // The child leads its own process group, so the kill of -pid at a timeout also reaches what it
  // started in that group.
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    ::sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals and the signal mask survive an exec, so both are put back to the defaults
    // for the new program.
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    // A stream the options do not ask for goes to /dev/null, or to its pipe when that could not be
    // opened.
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2((options & CCOMMAND_CAPTURE_STDOUT) ? outp[1] : (devnull >= 0 ? devnull : outp[1]), 1);
    ::dup2((options & CCOMMAND_CAPTURE_STDERR) ? errp[1] : (devnull >= 0 ? devnull : errp[1]), 2);
    // The exec pipe must stay open to report a failure. The bound of 65536 keeps a huge descriptor
    // limit from costing millions of calls.
    for (long fd = 3; fd < maxfd && fd < 65536; ++fd)
      if (fd != execp[1]) ::close(static_cast<int>(fd));
    if (switch_user) {
      // Groups and group id go first, because after setuid the process may no longer have the
      // right to change them. A failure is reported like a failed exec, but with exit code 126.
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        int e = errno;
        (void)!::write(execp[1], &e, sizeof e);
        ::_exit(126);
      }
    }
    // The program is looked up along this process's own PATH; the one in `ev` is what the program
    // sees once it runs.
    if (env) ::execvpe(av[0], av.data(), ev.data());
    else ::execvp(av[0], av.data());
    // _exit rather than exit, so the child does not run the parent's exit handlers or flush its
    // copied buffers.
    int e = errno;
    (void)!::write(execp[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(execp[1]);
  {
    // Blocks until the exec happened or failed. The parent's write end had to be closed first, or
    // the read would never see the end of the pipe.
    int e = 0;
    ssize_t n;
    while ((n = ::read(execp[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    // A failed exec does not end the run here: the child is reaped as usual, commandComplete gets
    // 127 and the result is 0. This flag tells it from a program that itself exits with 127.
    exec_failed_ = n > 0;
    ::close(execp[0]);
  }
  ::close(outp[1]);
  ::close(errp[1]);
  if (devnull >= 0) ::close(devnull);
  set_nonblock(outp[0]);
  set_nonblock(errp[0]);
  // One byte more than is read at a time, for the zero written after a full chunk.
  std::vector<char> ob(chunk_ + 1), eb(chunk_ + 1);
  const auto deadline = unlimited_ ? std::chrono::steady_clock::time_point::max()
                                   : std::chrono::steady_clock::now() + std::chrono::seconds(limit_);
  bool timed_out = false;
  int open_fds = 2;
  pollfd pf[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // The cap of 1000 ms also makes the cast fit: without a limit the time left is far beyond an
    // int.
    int r = ::poll(pf, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, since the pipe may still hold data and only a read of 0 bytes
      // ends the stream.
      if (pf[i].fd < 0 || !(pf[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::vector<char>& b = i == 0 ? ob : eb;
      ssize_t n = ::read(pf[i].fd, b.data(), chunk_);
      if (n > 0) {
        b[n] = 0;
        // Only the buffer with a length above 0 has new data; the other may still hold an older
        // piece.
        if (i == 0) outputCapture(ob.data(), static_cast<int>(n), eb.data(), 0);
        else outputCapture(ob.data(), 0, eb.data(), static_cast<int>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(pf[i].fd);
        // poll skips a negative descriptor, so the other stream goes on alone.
        pf[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& p : pf)
    if (p.fd >= 0) ::close(p.fd);
  int status = 0;
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  } else {
    // Output closed: the program ended, or left descendants holding the pipes
    // closed. Wait for it within what is left of the limit.
    for (;;) {
      // waitpid has no timeout, so it is polled every 5 ms; a program that closes its output and
      // runs on is still held to the limit.
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        timed_out = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        break;
      }
      ::usleep(5000);
    }
  }
  if (timed_out) {
    // After the kill the child still has to be reaped, or it would stay as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    commandError(CException("CCommand::runCommandWait", __LINE__, __FILE__, ETIMEDOUT));
    return -1;
  }
  wait_status_ = status;
  // exit(3) gives 3, and death by SIGKILL, signal 9, gives 137. A program may also exit with 137
  // itself; the raw wait_status_ tells the two apart.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  if (exitStatus) *exitStatus = code;
  commandComplete(code);
  // 0 means that the command ended and was reaped, whatever its exit code.
  return 0;
}

}  // namespace norq_base
