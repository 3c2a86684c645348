#include "pulsard/nim/nim_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pulsard/nim/nim_control.h"

extern char** environ;

nim_launch build_nim_launch(const std::string& path, const std::string& parameters, const std::string& log_level,
                            const std::string& logfile_name, const std::string& realm_text,
                            const std::string& socket_dir) {
  nim_launch l;
  l.path = path;
  l.argv.push_back(path);
  if (!log_level.empty()) {
    l.argv.push_back("-l");
    l.argv.push_back(log_level);
  }
  std::size_t i = 0;
  while (i < parameters.size() && static_cast<int>(l.argv.size()) < kNimMaxArgs) {
    while (i < parameters.size() && std::strchr(" \t\n", parameters[i])) ++i;
    std::size_t j = i;
    while (j < parameters.size() && !std::strchr(" \t\n", parameters[j])) ++j;
    if (j > i) l.argv.push_back(parameters.substr(i, j - i));
    i = j;
  }
  const std::string set[] = {"HA_NIM_LOGFILENAME=" + logfile_name, "HA_NIM_REALM=" + realm_text,
                             "HB_SOCKETDIR=" + socket_dir};
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const std::string& s : set) {
      std::size_t eq = s.find('=');
      if (std::strncmp(*e, s.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) l.envp.push_back(*e);
  }
  for (const std::string& s : set) l.envp.push_back(s);
  return l;
}

pid_t spawn_nim(const nim_launch& launch, int& fork_errno) {
  std::vector<char*> argv, envp;
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : launch.envp) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* path = launch.path.c_str();
  rlimit lim{};
  long max_fd = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                    ? static_cast<long>(lim.rlim_cur)
                    : 65536;

  const pid_t daemon = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    fork_errno = errno;
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) sigaction(s, &dfl, nullptr);
    // The module ends with its daemon. One left behind would go on with the
    // commands queued to it (an open after a close) once the daemon has gone
    // and take the adapter's packets from the daemon that starts next on the
    // port. The main thread, which lives as long as the daemon, makes every
    // module.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != daemon) ::_exit(100);
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
      for (long fd = 3; fd < max_fd; ++fd) ::close(static_cast<int>(fd));
    ::execve(path, argv.data(), envp.data());
    int e = errno;
    ::_exit(e >= 1 && e <= 99 ? e : 100);
  }
  return pid;
}
