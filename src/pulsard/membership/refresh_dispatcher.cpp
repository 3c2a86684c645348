#include "pulsard/membership/refresh_dispatcher.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace {

bool is_executable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool prepare_command(const std::string& program, const std::vector<std::string>& args, const std::string& search_path,
                     prepared_command& out) {
  out.path.clear();
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) {
    if (is_executable(program)) out.path = program;
  } else {
    std::string dirs = search_path;
    if (dirs.empty()) {
      const char* p = std::getenv("PATH");
      dirs = p != nullptr ? p : "/usr/bin:/bin";
    }
    std::size_t start = 0;
    while (start <= dirs.size()) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(start, end - start);
      if (!dir.empty()) {
        std::string candidate = dir + "/" + program;
        if (is_executable(candidate)) {
          out.path = candidate;
          break;
        }
      }
      start = end + 1;
    }
  }
  if (out.path.empty()) return false;
  out.args = args;
  if (out.args.empty()) out.args.push_back(program);
  out.argv.clear();
  for (std::string& a : out.args) out.argv.push_back(a.data());
  out.argv.push_back(nullptr);
  out.envp = environ;
  rlimit rl{};
  out.max_fd = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) ? static_cast<long>(rl.rlim_cur)
                                                                                        : 65536;
  if (out.max_fd > 65536) out.max_fd = 65536;
  return true;
}

pid_t spawn_prepared_command(const prepared_command& cmd) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child of a multithreaded process: async-signal-safe calls only.
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 1u, ~0u, 0u) != 0)
#endif
    for (long fd = 1; fd < cmd.max_fd; ++fd) ::close(static_cast<int>(fd));
  rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ::setrlimit(RLIMIT_STACK, &unlimited);
  ::execve(cmd.path.c_str(), cmd.argv.data(), cmd.envp);
  ::_exit(255);
}

ReapResult reap_child(pid_t pid, int& status) {
  status = 0;
  if (pid <= 0) return ReapResult::kNone;
  int st = 0;
  pid_t r = ::waitpid(pid, &st, WNOHANG);
  if (r < 0) {
    status = errno;
    return ReapResult::kError;
  }
  if (r == 0) return ReapResult::kRunning;
  if (WIFSIGNALED(st)) {
    status = WTERMSIG(st);
    return ReapResult::kSignalled;
  }
  status = WIFEXITED(st) ? WEXITSTATUS(st) : 0;
  return ReapResult::kExited;
}
