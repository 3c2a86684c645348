#include "platform/kz_cu/cu_proc.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool read_file(const std::string& path, std::string* out, std::size_t limit = 1u << 20) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  while (out->size() < limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

time_t boot_time() {
  std::string stat;
  if (!read_file("/proc/stat", &stat)) return 0;
  std::size_t at = stat.find("\nbtime ");
  return at == std::string::npos ? 0 : static_cast<time_t>(std::strtoll(stat.c_str() + at + 7, nullptr, 10));
}

}  // namespace

int cu_get_proc_info_1(cu_proc_info_t* info, pid_t pid) {
  if (!info) {
    errno = EINVAL;
    return -1;
  }
  std::memset(info, 0, sizeof *info);
  info->pi_state = ' ';
  std::string base = "/proc/" + std::to_string(pid);
  std::string stat;
  if (pid <= 0 || !read_file(base + "/stat", &stat)) return errno == ENOENT || errno == ESRCH || pid <= 0 ? 0 : -1;
  // "pid (comm) state ppid pgrp session tty ..."; comm may hold ')' itself.
  std::size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    errno = EIO;
    return -1;
  }
  std::string comm = stat.substr(open + 1, close - open - 1);
  std::snprintf(info->pi_comm, sizeof info->pi_comm, "%s", comm.c_str());
  std::vector<unsigned long long> f;
  const char* p = stat.c_str() + close + 1;
  while (*p == ' ') ++p;
  info->pi_state = *p ? *p : ' ';
  if (*p) ++p;
  while (*p) {
    char* end;
    f.push_back(std::strtoull(p, &end, 10));
    if (end == p) break;
    p = end;
  }
  // Fields after the state, counted from 0: ppid pgrp session tty tpgid flags ... starttime(18).
  if (f.size() < 19) {
    errno = EIO;
    return -1;
  }
  info->pi_pid = pid;
  info->pi_ppid = static_cast<pid_t>(f[0]);
  info->pi_pgrp = static_cast<pid_t>(f[1]);
  info->pi_sid = static_cast<pid_t>(f[2]);
  info->pi_ttyp = static_cast<dev_t>(f[3]);
  info->pi_flags = static_cast<unsigned long>(f[5]);
  long ticks = sysconf(_SC_CLK_TCK);
  info->pi_start = boot_time() + static_cast<time_t>(f[18] / static_cast<unsigned long long>(ticks > 0 ? ticks : 100));
  std::string status;
  if (read_file(base + "/status", &status)) {
    std::size_t at = status.find("\nUid:");
    if (at != std::string::npos) {
      unsigned long r = 0, e = 0, s = 0;
      std::sscanf(status.c_str() + at + 5, "%lu %lu %lu", &r, &e, &s);
      info->pi_uid = static_cast<uid_t>(r);
      info->pi_suid = static_cast<uid_t>(s);
    }
  }
  return 1;
}

int cu_get_procs_1(cu_proc_info_t** procs) {
  if (!procs) {
    errno = EINVAL;
    return -1;
  }
  *procs = nullptr;
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  std::vector<cu_proc_info_t> all;
  while (struct dirent* e = ::readdir(d)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    cu_proc_info_t info;
    if (cu_get_proc_info_1(&info, static_cast<pid_t>(std::atol(e->d_name))) == 1) all.push_back(info);
  }
  ::closedir(d);
  auto* out = static_cast<cu_proc_info_t*>(std::malloc((all.empty() ? 1 : all.size()) * sizeof(cu_proc_info_t)));
  if (!out) {
    errno = ENOMEM;
    return -1;
  }
  if (!all.empty()) std::memcpy(out, all.data(), all.size() * sizeof(cu_proc_info_t));
  *procs = out;
  return static_cast<int>(all.size());
}

int cu_get_proc_args_1(pid_t pid, char* buffer, std::size_t size) {
  if (!buffer) {
    errno = EINVAL;
    return -1;
  }
  std::string args;
  if (pid <= 0 || !read_file("/proc/" + std::to_string(pid) + "/cmdline", &args, 1u << 22)) {
    errno = ESRCH;
    return -1;
  }
  if (!args.empty() && args.back() != '\0') args.push_back('\0');
  args.push_back('\0');  // the empty string that ends the list
  if (args.size() > size) {
    errno = EFAULT;
    return -1;
  }
  std::memcpy(buffer, args.data(), args.size());
  return 0;
}
