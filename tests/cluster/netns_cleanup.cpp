/*
 * Kills the processes of a network namespace, removes its name, and clears up what dead owners
 * left behind. sweep_stale_resources() ties the parts together: it reads an owner pid from an
 * entry's name, asks process_alive() about it, and for a dead owner kills, unmounts and unlinks;
 * leftover temporary directories are judged the same way and deleted. The kill path uses raw
 * system calls and stack buffers instead of readdir and string formatting, because it may run in a
 * signal handler.
 */
#include "cluster/netns_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace cluster {
namespace {

// Matches the record layout that getdents64 writes into the buffer; d_reclen gives the step to the
// next record, since names vary in length.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Builds "/proc/<digits>/ns/net" into out without library formatting.
bool proc_ns_path(const char* digits, char* out, size_t size) {
  static const char head[] = "/proc/";
  static const char tail[] = "/ns/net";
  size_t n = 0;
  for (const char* p = head; *p; ++p) out[n++] = *p;
  for (const char* p = digits; *p; ++p) {
    // Keeps room for the tail and the terminator: with a 64-byte buffer a digit is refused once n
    // reaches 55.
    if (*p < '0' || *p > '9' || n + sizeof tail + 1 >= size) return false;
    out[n++] = *p;
  }
  for (const char* p = tail; *p; ++p) out[n++] = *p;
  out[n] = '\0';
  return n > sizeof head;
}

long parse_pid(const char* digits) {
  long v = 0;
  for (const char* p = digits; *p; ++p) {
    // The limit is tested before multiplying, so v stays at most 1000000009 and fits a 32-bit
    // long.
    if (*p < '0' || *p > '9' || v > 100000000) return -1;
    v = v * 10 + (*p - '0');
  }
  return v;
}

// One pass over /proc; returns how many matching processes were signalled.
int kill_pass(dev_t dev, ino_t ino) {
  int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int found = 0;
  alignas(8) char buf[8192];
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      long pid = parse_pid(d->d_name);
      if (pid <= 1) continue;
      char path[64];
      if (!proc_ns_path(d->d_name, path, sizeof path)) continue;
      struct stat st;
      if (stat(path, &st) != 0) continue;  // gone, or a zombie
      // Device and inode together identify a namespace. The calling process is not exempt, so it
      // must not be in that namespace itself.
      if (st.st_dev == dev && st.st_ino == ino) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        ++found;
      }
    }
  }
  close(dir);
  return found;
}

}  // namespace

// One pass is not enough: a process may fork behind the scan, and a killed one takes time to go.
// With 100 rounds the pauses add up to about a second.
int kill_netns_processes(dev_t dev, ino_t ino, int rounds) {
  int found = 0;
  for (int i = 0; i < rounds; ++i) {
    found = kill_pass(dev, ino);
    if (found == 0) return 0;
    timespec ts{0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return found;
}

// The mount goes first, since a name that is still a mount point cannot be unlinked.
void remove_netns_name(const char* path) {
  umount2(path, MNT_DETACH);
  unlink(path);
}

bool in_initial_pid_namespace() {
  struct stat st;
  // The kernel's fixed inode number of the first pid namespace.
  return stat("/proc/self/ns/pid", &st) == 0 && st.st_ino == 0xEFFFFFFCu;
}

std::string owner_token(pid_t pid) {
  std::string token = std::to_string(pid);
  struct stat st;
  if (!in_initial_pid_namespace() && stat("/proc/self/ns/pid", &st) == 0)
    token += "p" + std::to_string(static_cast<unsigned long>(st.st_ino));
  return token;
}

pid_t name_owner(const std::string& name) {
  const std::string prefix = kNamePrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return -1;
  size_t start = prefix.size(), end = start;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  // At most nine digits, so the number fits pid_t. For "hx-1234-0-n1", start is 3 and end is 7,
  // where the '-' stands.
  if (end == start || end - start > 9 || end >= name.size() || name[end] != '-') return -1;
  return static_cast<pid_t>(std::strtol(name.substr(start, end - start).c_str(), nullptr, 10));
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  // Other errors, such as EPERM, still mean that the process exists.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  // Read as bytes: a process that ends meanwhile makes the read fail (a stream
  // would throw).
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  const std::string line(buf, static_cast<std::size_t>(n));
  // The state letter follows the command name, which ends at the last ')'.
  size_t close = line.rfind(')');
  // Text that cannot be parsed counts as alive, so nothing is swept on a doubt.
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

int sweep_stale_resources() {
  namespace fs = std::filesystem;
  int removed = 0;
  // Pids of other namespaces cannot be judged from here.
  if (!in_initial_pid_namespace()) return 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kNetnsDir, ec)) {
    std::string name = entry.path().filename().string();
    pid_t owner = name_owner(name);
    if (owner <= 0 || process_alive(owner)) continue;
    struct stat st;
    std::string path = entry.path().string();
    // Must come before the unmount: the mounted name is what yields the namespace's device and
    // inode.
    if (stat(path.c_str(), &st) == 0) kill_netns_processes(st.st_dev, st.st_ino, 100);
    remove_netns_name(path.c_str());
    ++removed;
  }
  const char* tmp = getenv("TMPDIR");
  for (const fs::path& base : {fs::path(tmp && *tmp ? tmp : "/tmp"), fs::path("/tmp")}) {
    for (const auto& entry : fs::directory_iterator(base, ec)) {
      std::string name = entry.path().filename().string();
      pid_t owner = name_owner(name);
      if (owner <= 0 || process_alive(owner) || !entry.is_directory(ec)) continue;
      if (fs::exists(entry.path() / ".keep", ec)) continue;
      // Another process may be sweeping the same directory; go on until it is gone.
      for (int attempt = 0; attempt < 5 && fs::exists(entry.path(), ec); ++attempt)
        fs::remove_all(entry.path(), ec);
    }
  }
  return removed;
}

}  // namespace cluster
