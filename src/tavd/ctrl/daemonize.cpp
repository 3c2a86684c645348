// Becoming a controller daemon, and the core files of earlier runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dae/dae.h"
#include "tavd/base/paths.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/ctrl/ctrl.h"
#include "tavd/log/log.h"

extern char etext;  // end of the program text (linker symbol)

timeval Daemon_start_time{};
std::tm Dst{};
std::uint64_t daemon_incarnation = 0;
std::uintptr_t daemon_data_start = 0;

namespace {

constexpr int kLockAttempts = 15;
constexpr useconds_t kLockRetry = 250000;

// Must stay open while the daemon runs: a POSIX record lock ends as soon as the process closes any
// descriptor of the locked file.
int g_lock_fd = -1;

// Fits the library's request reader to the dispatch table's callback type; the argument is not
// needed.
void read_opctl(std::uintptr_t) { dae_OPCTL_req(); }

const dae_req_sock kCallbacks = {d_stop_normal, d_stop_forced, nullptr, nullptr, nullptr,
                                 d_refresh,     d_long_status, d_other_req};

}  // namespace

void daemonize() {
  long page = ::sysconf(_SC_PAGESIZE);
  std::uintptr_t end = reinterpret_cast<std::uintptr_t>(&etext);
  // Rounds up to the next page boundary; the mask works because page sizes are powers of two. With
  // 4096-byte pages, 0x12345 gives 0x13000, and 0x13000 stays as it is.
  daemon_data_start = (end + static_cast<std::uintptr_t>(page) - 1) & ~(static_cast<std::uintptr_t>(page) - 1);

  // Stays -1 unless the library stores a socket through the pointer, which is tested before
  // registration below.
  opctl_socket = -1;
  dae_init_OPCTL_sock(&opctl_socket, &kCallbacks, 1);
  dae_init_lowps(DAE_P_OPCTL, nullptr, 1);
  dae_init_keep_files_open(DAE_P_OPCTL);
  int parents = DAE_P_OPCTL;
  dae_error_detail detail{};
  int rc = dae_init(&parents, &detail);
  if (rc != 0) {
    std::string text = std::string(detail.dae_routine) + ": " + detail.dae_error_string;
    log_assert(detail.dae_filename, static_cast<int>(detail.dae_fileline), detail.dae_fileversion, rc, 0,
               text.c_str());
  }
  ::umask(022);

  const std::string& run = tavd_paths::run_dir();
  // mkdir is tried only when the access test fails. If the directory exists all the same (EEXIST),
  // start-up goes on and chdir decides.
  if (::access(run.c_str(), W_OK | X_OK) != 0 && ::mkdir(run.c_str(), 0750) != 0 && errno != EEXIST) {
    log_entry(TAVD_EL_RUN_DIR, TAVD_HERE, {errno, run.c_str()});
    tavd_exit(0);
  }
  if (::chdir(run.c_str()) != 0) {
    log_syscall_err(TAVD_HERE, "chdir", errno);
    tavd_exit(1);
  }
  if (opctl_socket >= 0) add_read_select(opctl_socket, read_opctl, static_cast<std::uintptr_t>(opctl_socket));

  std::string lock = tavd_paths::lock_file();
  g_lock_fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (g_lock_fd < 0) {
    log_entry(TAVD_EL_LOCK_FILE, TAVD_HERE, {errno, lock.c_str()});
    tavd_exit(0);
  }
  // Start and length are zero, which locks the whole file however long it grows.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // F_SETLK does not wait, so the loop does: 15 attempts with 14 pauses of 250 ms, about 3.5
  // seconds, then exit. Any fcntl error is retried, not only a lock held elsewhere.
  for (int attempt = 1;; ++attempt) {
    if (::fcntl(g_lock_fd, F_SETLK, &fl) == 0) break;
    int e = errno;
    if (attempt >= kLockAttempts) {
      log_syscall_err(TAVD_HERE, "fcntl", e);
      tavd_exit(1);
    }
    tavd_trace(TRC_INIT, 0, 0, "init: retry daemon lock set (%d)\n", attempt);
    ::usleep(kLockRetry);
  }

  ::gettimeofday(&Daemon_start_time, nullptr);
  time_t t = Daemon_start_time.tv_sec;
  ::localtime_r(&t, &Dst);
  tavd_trace(TRC_RDI, 0, 0, "rdi: Daemonized!! %02d/%02d/%02d,OPCTL_sock=%d\n", Dst.tm_mon + 1, Dst.tm_mday,
             Dst.tm_year % 100, opctl_socket);
  // The seconds sit above the low 16 bits, so a start in a later second gives a larger number. The
  // time was read after the lock was won.
  daemon_incarnation = (static_cast<std::uint64_t>(Daemon_start_time.tv_sec) << 16) |
                       (static_cast<std::uint64_t>(Daemon_start_time.tv_usec) >> 16);
}

// Works through the directory's descriptor, not the current directory, so it can run before
// daemonize() changes to the run directory. A run directory that does not exist yet is no error.
void rename_core_trace_files() {
  const std::string& run = tavd_paths::run_dir();
  int dfd = ::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
  if (!d) {
    if (errno != ENOENT) log_err(LOG_DEST_STDERR, TAVD_HERE, 41, "opendir", run.c_str(), errno, std::strerror(errno));
    // When fdopendir fails the descriptor is still ours to close; after success closedir() closes
    // it.
    if (dfd >= 0) ::close(dfd);
    return;
  }
  struct Core {
    std::string name;
    time_t mtime;
  };
  std::vector<Core> cores;
  // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "core", 4) != 0) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, 0) != 0) {
      log_err(LOG_DEST_STDERR, TAVD_HERE, 35, "stat", errno, std::strerror(errno));
      break;
    }
    cores.push_back({e->d_name, st.st_mtime});
    errno = 0;
  }
  if (errno != 0) log_err(LOG_DEST_STDERR, TAVD_HERE, 41, "readdir", run.c_str(), errno, std::strerror(errno));
  // The latest modification time; of equal ones the first found.
  std::size_t newest = cores.size();
  for (std::size_t i = 0; i < cores.size(); ++i)
    if (newest == cores.size() || cores[i].mtime > cores[newest].mtime) newest = i;
  for (std::size_t i = 0; i < cores.size(); ++i)
    if (i != newest) ::unlinkat(dfd, cores[i].name.c_str(), 0);
  // When core.last is itself the newest, no later core was found, and the saved trace beside it is
  // kept. Otherwise both are replaced together, so that core and trace come from the same run.
  // With no cores, newest equals the size and nothing is renamed.
  if (newest < cores.size() && cores[newest].name != "core.last") {
    ::renameat(dfd, cores[newest].name.c_str(), dfd, "core.last");
    std::string trace = tavd_paths::trace_file();
    ::rename(trace.c_str(), (trace + ".last").c_str());
  }
  ::closedir(d);
}
