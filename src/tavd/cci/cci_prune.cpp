// Pruning of the socket files that dead client processes left in the
// temporary directory. Client processes name them ".kz_mc_<pid>_..."; one is
// removed only when it is a socket itself (never what a link points to), its
// process is gone, and no live socket in /proc/net/unix is bound to it. The
// directory is opened once and every look and every removal is made relative
// to it, so a name cannot lead the daemon elsewhere between look and removal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tavd/base/paths.h"
#include "tavd/cci/cci.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/sched/sched.h"

namespace {

constexpr char kPrefix[] = ".kz_mc_";
constexpr std::size_t kPathMax = 512;
// The column names of the header line; the kernel aligns them with runs of
// blanks, so they are compared word by word.
constexpr char kUnixHeaderWords[] = "Num RefCount Protocol Flags Type St Inode Path";

std::string words_of(const char* line) {
  std::string out;
  bool blank = true;
  for (const char* p = line; *p; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += *p;
  }
  return out;
}

struct Candidate {
  std::string name;
  long long pid;
  dev_t dev;
  ino_t ino;
  bool live = false;
};

// The pid of a name ".kz_mc_<pid>_...", or -1.
long long pid_of(const char* name) {
  long long pid = -1;
  int used = 0;
  if (std::sscanf(name, ".kz_mc_%lld_%n", &pid, &used) != 1 || used == 0) return -1;
  return pid > 0 && pid <= INT32_MAX ? pid : -1;
}

// Marks the candidates /proc/net/unix names as bound by a live socket. False
// (nothing may be removed) when the file does not read as expected.
bool mark_live(std::vector<Candidate>& cands, const std::string& dir) {
  FILE* f = std::fopen("/proc/net/unix", "r");
  if (!f) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, 186, "fopen", "/proc/net/unix", errno, std::strerror(errno));
    return false;
  }
  char line[1024];
  bool ok = true;
  int lineno = 0;
  if (!std::fgets(line, sizeof line, f)) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, 186, "fgets", "/proc/net/unix", errno, std::strerror(errno));
    ok = false;
  } else if (words_of(line) != kUnixHeaderWords) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, 137, __LINE__, 0, "/proc/net/unix header");
    ok = false;
  }
  std::string prefix = dir + "/" + kPrefix;
  while (ok && std::fgets(line, sizeof line, f)) {
    ++lineno;
    std::size_t len = std::strlen(line);
    if (len == 0 || line[len - 1] != '\n') {
      log_err(LOG_DEST_STDERR, TAVD_HERE, 137, __LINE__, lineno, "/proc/net/unix line");
      ok = false;
      break;
    }
    line[len - 1] = 0;
    unsigned long long c[7];
    int used = 0;
    if (std::sscanf(line, "%llx: %llx %llx %llx %llx %llx %llu%n", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6],
                    &used) != 7) {
      log_err(LOG_DEST_STDERR, TAVD_HERE, 137, __LINE__, lineno, "/proc/net/unix columns");
      ok = false;
      break;
    }
    const char* path = line + used;
    while (*path == ' ') ++path;
    if (!*path) continue;                  // an unbound socket
    // An abstract socket has no file: every system lists some, and taking
    // them for a format fault would keep every stale file from being pruned.
    if (*path == '@') continue;
    if (*path != '/') {
      if (std::strncmp(path, "private/", 8) == 0 || std::strncmp(path, "public/", 7) == 0) continue;
      log_err(LOG_DEST_STDERR, TAVD_HERE, 137, __LINE__, lineno, "/proc/net/unix path");
      ok = false;
      break;
    }
    if (std::strncmp(path, prefix.c_str(), prefix.size()) != 0) continue;
    const char* name = path + dir.size() + 1;
    long long pid = pid_of(name);
    if (pid < 0) continue;
    for (Candidate& k : cands)
      if (k.pid == pid && k.name == name) k.live = true;
  }
  if (ok && std::ferror(f)) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, 186, "fgets", "/proc/net/unix", errno, std::strerror(errno));
    ok = false;
  }
  std::fclose(f);
  return ok;
}

void prune_again(std::uintptr_t interval_ms, std::uintptr_t) {
  cci_prune_client_sock_files(static_cast<double>(interval_ms) / 1000.0);
}

}  // namespace

void cci_prune_client_sock_files(double interval) {
  const std::string& dir = tavd_paths::tmp_dir();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
  if (!d) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, 41, "opendir", dir.c_str(), errno, std::strerror(errno));
    if (dfd >= 0) ::close(dfd);
  } else {
    std::vector<Candidate> cands;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      long long pid = pid_of(e->d_name);
      if (pid < 0 || dir.size() + 1 + std::strlen(e->d_name) >= kPathMax) continue;
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
          log_err(LOG_DEST_STDERR, TAVD_HERE, 186, "stat", (dir + "/" + e->d_name).c_str(), errno,
                  std::strerror(errno));
        errno = 0;
        continue;
      }
      if (!S_ISSOCK(st.st_mode)) continue;
      if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        errno = 0;
        continue;
      }
      if (errno != ESRCH) {
        // Only a process known to be gone frees its file; any other answer
        // (EPERM too) keeps the file and is reported.
        log_err(LOG_DEST_STDERR, TAVD_HERE, 35, "kill", errno, std::strerror(errno));
        errno = 0;
        continue;
      }
      errno = 0;
      cands.push_back({e->d_name, pid, st.st_dev, st.st_ino});
    }
    if (errno != 0) log_err(LOG_DEST_STDERR, TAVD_HERE, 41, "readdir", dir.c_str(), errno, std::strerror(errno));
    if (!cands.empty() && mark_live(cands, dir)) {
      for (const Candidate& k : cands) {
        if (k.live) continue;
        // Still the very socket judged above, never a link put in its place.
        struct stat st {};
        if (::fstatat(dfd, k.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
            st.st_dev != k.dev || st.st_ino != k.ino)
          continue;
        if (::unlinkat(dfd, k.name.c_str(), 0) != 0 && errno != ENOENT)
          log_err(LOG_DEST_STDERR, TAVD_HERE, 186, "unlink", (dir + "/" + k.name).c_str(), errno,
                  std::strerror(errno));
        else
          tavd_trace(TRC_CCI, 0, 0, "cci: removed the stale client socket %s/%s\n", dir.c_str(), k.name.c_str());
      }
    }
    ::closedir(d);
  }
  if (interval > 0) sched_action(prune_again, static_cast<std::uintptr_t>(interval * 1000.0), interval);
}
