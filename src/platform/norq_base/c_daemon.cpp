/*
 * Joins signals, exit requests and the subsystem controller into one loop that drives the
 * process-wide CDaemon object. Signals and requestExit leave a byte in a non-blocking pipe;
 * handleOPCTL polls it beside the controller's descriptor and turns signal bytes into calls of the
 * virtual stop and refresh methods. Controller requests come in through the static CDaemonHooks
 * callbacks, which find the object through g_daemon. The constructor must run first: it sets up
 * g_daemon, the pipe, tracing and the signal handlers.
 */
#include "platform/norq_base/c_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "dae/dae.h"
#include "platform/kz_tr/tr.h"
#include "platform/opctl/opctl.h"

namespace norq_base {

namespace {
CDaemon* g_daemon = nullptr;
int g_wake_fd = -1;
volatile sig_atomic_t g_signal = 0;
// Set by on_signal and not cleared afterwards, so stopSignalled reports a stop even before
// handleOPCTL has started reading the pipe.
volatile sig_atomic_t g_stop_signal = 0;

bool parent_is_controller() {
  std::ifstream f("/proc/" + std::to_string(::getppid()) + "/comm");
  std::string comm;
  std::getline(f, comm);
  return comm == OPCTL_MASTER_NAME;
}

// Runs in signal context, so it only sets flags and calls write, which is async-signal-safe; the
// virtual methods are left to handleOPCTL. The pipe is non-blocking, so a full one cannot stall
// the handler.
void on_signal(int sig) {
  g_signal = sig;
  if (sig == SIGTERM || sig == SIGINT) g_stop_signal = 1;
  if (g_wake_fd >= 0) {
    char c = static_cast<char>(sig);
    ssize_t r = ::write(g_wake_fd, &c, 1);
    (void)r;
  }
}

std::string trace_path(const std::string& name) {
  const char* root = std::getenv("KZ_TAV_VAR_DIR");
  std::string dir = std::string(root && *root ? root : "/var/kz") + "/IW/log/mc/" + name;
  return dir + "/trace";
}
}  // namespace

struct CDaemonHooks {
  static void stop_normal() { if (g_daemon) g_daemon->stopNormal(); }
  static void stop_forced() { if (g_daemon) g_daemon->stopForce(); }
  // Queues the request in the pipe instead of calling stopCancel here; signal 0 counts as SIGTERM.
  static void stop_cancel(int sig) { on_signal(sig ? sig : SIGTERM); }
  static void trace_begin(int l) { if (g_daemon) g_daemon->traceOn(l); }
  static void trace_end() { if (g_daemon) g_daemon->traceOff(); }
  static void refresh() { if (g_daemon) g_daemon->refresh(); }
  static void long_status() { if (g_daemon) g_daemon->getStatus(); }
  static int other(short a, short p1, short p2, const void* d, int n) {
    return g_daemon ? g_daemon->otherRequest(a, p1, p2, d, n) : 1;
  }
};

CDaemon::CDaemon(const char* name, long size1, long size2, const char* defaultTraceSpec,
                 const char* fullTraceSpec, int)
    : name_(name ? name : ""), default_spec_(defaultTraceSpec ? defaultTraceSpec : ""),
      full_spec_(fullTraceSpec ? fullTraceSpec : "*:*=255"), size1_(size1), size2_(size2) {
  g_daemon = this;
  // If the pipe cannot be made, both ends stay -1: poll skips a negative descriptor, and an exit
  // request is noticed at its one-second timeout.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0) g_wake_fd = wake_[1];
  const char* env_file = std::getenv("KZ_TR_FILENAME");
  if (!env_file) {
    // mkdir creates only the last level: for /var/kz/IW/log/mc/x/trace it makes x, so mc must
    // already exist.
    std::string path = trace_path(name_);
    ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0750);
    tr_set_size_1(size1_ > 0 ? size1_ : TR_DEFAULT_FILE_SIZE);
    tr_set_filename_1(path.c_str());
  }
  if (!default_spec_.empty()) tr_set_trace_levels_1(default_spec_.c_str());
  controller_ = parent_is_controller();
  if (controller_) {
    static const dae_req_sock callbacks = {
        CDaemonHooks::stop_normal, CDaemonHooks::stop_forced, CDaemonHooks::stop_cancel, CDaemonHooks::trace_begin,
        CDaemonHooks::trace_end,   CDaemonHooks::refresh,     CDaemonHooks::long_status, CDaemonHooks::other,
    };
    int parents = DAE_P_OPCTL;
    int fd = -1;
    dae_init_keep_files_open(DAE_P_OPCTL);
    dae_init_OPCTL_sock(&fd, &callbacks, 1);
    dae_error_detail detail{};
    // On failure the daemon carries on as if started from a shell: ctl_fd_ stays -1, and SIGINT
    // and SIGHUP get handlers below.
    if (dae_init(&parents, &detail) == 0) ctl_fd_ = fd;
    else controller_ = false;
  }
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  ::sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  if (!controller_) {
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

CDaemon::~CDaemon() {
  if (g_daemon == this) g_daemon = nullptr;
  // Cleared before the close, so a late signal does not write to a closed or reused descriptor.
  g_wake_fd = -1;
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

CDaemon* CDaemon::instance() { return g_daemon; }

bool CDaemon::stopSignalled() { return g_stop_signal != 0; }

void CDaemon::wake() {
  if (wake_[1] >= 0) {
    char c = 0;
    ssize_t r = ::write(wake_[1], &c, 1);
    (void)r;
  }
}

void CDaemon::requestExit(int code) {
  // The code is stored before the flag, so a loop that sees the flag also reads the code set here.
  exit_code_ = code;
  exit_requested_ = true;
  wake();
}

int CDaemon::handleOPCTL(int) {
  while (!exit_requested_.load()) {
    pollfd pf[2] = {{wake_[0], POLLIN, 0}, {ctl_fd_, POLLIN, 0}};
    int n = ctl_fd_ >= 0 ? 2 : 1;
    int r = ::poll(pf, n, 1000);
    if (r < 0 && errno != EINTR) break;
    if (pf[0].revents & POLLIN) {
      char buf[64];
      ssize_t got;
      // Reads until the empty pipe returns an error, which it does only because it is
      // non-blocking. The zero byte from wake matches no signal and merely ends the poll.
      while ((got = ::read(wake_[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
          int sig = static_cast<unsigned char>(buf[i]);
          if (sig == SIGTERM && controller_) stopCancel(SIGTERM);
          else if (sig == SIGTERM || sig == SIGINT) stopNormal();
          else if (sig == SIGHUP) refresh();
        }
      }
    }
    if (n == 2 && (pf[1].revents & (POLLIN | POLLHUP | POLLERR))) dae_OPCTL_req();
  }
  return exit_code_.load();
}

void CDaemon::stopNormal() { requestExit(0); }

void CDaemon::stopForce() {
  tr_flush_1();
  std::_Exit(0);
}

void CDaemon::stopCancel(int signo) {
  // _Exit skips destructors and exit handlers, hence the trace flush first. Signal 15 gives exit
  // code 143.
  tr_flush_1();
  std::_Exit(128 + (signo > 0 ? signo : SIGTERM));
}

void CDaemon::traceOn(int) {
  tr_set_size_1(size2_ > 0 ? size2_ : TR_DEFAULT_FILE_SIZE);
  tr_set_trace_levels_1(full_spec_.c_str());
}

void CDaemon::traceOff() {
  // Zero levels go in first; with an empty default spec they are what remains.
  tr_set_trace_levels_1("*:*=0");
  if (!default_spec_.empty()) tr_set_trace_levels_1(default_spec_.c_str());
  tr_set_size_1(size1_ > 0 ? size1_ : TR_DEFAULT_FILE_SIZE);
}

void CDaemon::refresh() {}

void CDaemon::getStatus() { statusPrintf("Resource manager %s\n", name_.c_str()); }

int CDaemon::otherRequest(short, short, short, const void*, int) { return 1; }

void CDaemon::traceDetail(const char* levels) {
  if (levels) tr_set_trace_levels_1(levels);
}

void CDaemon::debugControl(int) {}

void CDaemon::statusPrintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (g_daemon && g_daemon->controller_) {
    dae_status_vprintf(fmt, ap);
  } else {
    std::vfprintf(stdout, fmt, ap);
    std::fflush(stdout);
  }
  va_end(ap);
}

}  // namespace norq_base
