#include "platform/opctl/master/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_settings.h"
#include "platform/opctl/text_words.h"

namespace opctl {

namespace {

// Children start from a known environment, not from whoever started the
// master: a fixed PATH, the locale and time zone, and the controller's own
// settings so that the daemon's library calls reach this very master.
std::vector<std::string> base_environment() {
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const char* name : {"LANG", "LC_ALL", "TZ"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  env.push_back("OPCTL_STATE_DIR=" + state_dir());
  env.push_back("OPCTL_SOCKET_DIR=" + socket_dir());
  env.push_back("OPCTL_DEFS_FILE=" + defs_file());
  env.push_back("OPCTL_LOG_FILE=" + log_file());
  return env;
}

void set_var(std::vector<std::string>* env, const std::string& word) {
  std::string key = word.substr(0, word.find('=') + 1);
  for (std::string& e : *env) {
    if (e.compare(0, key.size(), key) == 0) {
      e = word;
      return;
    }
  }
  env->push_back(word);
}

// Removes requests left in the queue by an earlier run, so that the new
// daemon does not serve a stale stop.
void drain_queue(int id) {
  struct {
    long mtype;
    char text[OPCTL_MAX_DATAGRAM];
  } msg;
  for (int i = 0; i < 1000; ++i)
    if (::msgrcv(id, &msg, sizeof msg.text, 0, IPC_NOWAIT | MSG_NOERROR) < 0) break;
}

}  // namespace

int launch_subsystem(const SubsystemDef& def, const std::string& start_env, const std::string& start_args,
                     Launched* out, std::string* why) {
  std::vector<std::string> args = {def.path};
  std::vector<std::string> env_words;
  std::string bad;
  if (!split_words(def.args, &args, &bad) || !split_words(start_args, &args, &bad)) {
    *why = "argument text: " + bad;
    return OPCTL_EBADREQ;
  }
  if (!split_environment(def.env, &env_words, &bad) || !split_environment(start_env, &env_words, &bad)) {
    *why = "environment text: " + bad;
    return OPCTL_EBADREQ;
  }
  std::vector<std::string> env = base_environment();
  for (const std::string& w : env_words) set_var(&env, w);

  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pair[2] = {-1, -1};
  int msq = -1;
  if (def.channel == OPCTL_CHAN_SOCKET) {
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) {
      *why = std::string("socketpair: ") + std::strerror(errno);
      return OPCTL_ESTART;
    }
    // Credentials ride on every request from the first one on, even before
    // the daemon has set its side up.
    int one = 1;
    ::setsockopt(pair[1], SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
  } else if (def.channel == OPCTL_CHAN_MSGQUEUE) {
    msq = ::msgget(static_cast<key_t>(def.msq_key), IPC_CREAT | 0660);
    if (msq < 0) {
      *why = std::string("msgget: ") + std::strerror(errno);
      return OPCTL_ESTART;
    }
    drain_queue(msq);
  }

  std::string out_path = subsystem_log_dir() + "/" + def.name + ".out";
  int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0640);
  if (out_fd < 0) out_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    if (pair[0] >= 0) ::close(pair[0]), ::close(pair[1]);
    if (out_fd >= 0) ::close(out_fd);
    if (null_fd >= 0) ::close(null_fd);
    return OPCTL_ESTART;
  }

  pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    int in = pair[1] >= 0 ? pair[1] : null_fd;
    if (::dup2(in, 0) < 0 || ::dup2(out_fd >= 0 ? out_fd : null_fd, 1) < 0 ||
        ::dup2(out_fd >= 0 ? out_fd : null_fd, 2) < 0) {
      int e = errno;
      (void)!::write(status_pipe[1], &e, sizeof e);
      ::_exit(127);
    }
    // Nothing else of the master's may reach the daemon.
    int keep = status_pipe[1];
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
    if (::chdir("/") != 0) {
    }
    ::umask(022);
    ::execve(def.path.c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!::write(status_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  int fork_errno = errno;
  ::close(status_pipe[1]);
  if (pair[1] >= 0) ::close(pair[1]);
  if (out_fd >= 0) ::close(out_fd);
  if (null_fd >= 0) ::close(null_fd);
  if (pid < 0) {
    ::close(status_pipe[0]);
    if (pair[0] >= 0) ::close(pair[0]);
    *why = std::string("fork: ") + std::strerror(fork_errno);
    return OPCTL_ESTART;
  }
  // The child either execs (the pipe closes) or writes why it could not; both
  // happen without waiting on anything outside.
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status_pipe[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    if (pair[0] >= 0) ::close(pair[0]);
    *why = "cannot execute " + def.path + ": " + std::strerror(child_errno);
    return OPCTL_ESTART;
  }
  out->pid = pid;
  out->channel_fd = pair[0];
  out->msq_id = msq;
  return 0;
}

}  // namespace opctl
