// Starting resource managers: the start window, the start command run in a child
// with its output copied to the default log, and the reaping of ended children.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "proto/cdef/cdef_model.h"
#include "proto/cdef/mdef_reader.h"
#include "tavd/base/paths.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/catalog/cat.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"
#include "tavd/nodes/kleenup.h"
#include "tavd/response/response.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/sched/sched.h"

namespace {

constexpr int kMsgNoUser = 38, kMsgDirFailed = 41, kMsgLoadFailed = 42, kMsgOutput = 43;
constexpr std::size_t kMaxProgramPath = 255, kMaxArgs = 50, kMaxArgBytes = 4096;

// The generation of each manager's start window: a window's timed action that
// finds another generation (the window was closed at once) does nothing.
std::vector<std::uint32_t> g_window;

std::uint32_t& window_of(const rsrc_mgr_ctrl* rm) {
  if (rm->rm_ID >= g_window.size()) g_window.resize(rm->rm_ID + 1u, 0);
  return g_window[rm->rm_ID];
}

// The manager's process (this daemon's child) was reaped while its connection
// still stood: the loss of that connection that follows opens no window, for
// nothing will announce itself in it.
std::vector<char> g_reaped;

char& reaped(const rsrc_mgr_ctrl* rm) {
  if (rm->rm_ID >= g_reaped.size()) g_reaped.resize(rm->rm_ID + 1u, 0);
  return g_reaped[rm->rm_ID];
}

void close_start_window(std::uintptr_t a, std::uintptr_t generation);

void open_window(rsrc_mgr_ctrl* rm) {
  rm_state(rm)->flags |= RMC_WINDOW_OPEN;
  // A definition without StartTime has 0: a window of no length would close on
  // the next pass and fail what waits before any manager could connect.
  sched_action2(close_start_window, reinterpret_cast<std::uintptr_t>(rm), ++window_of(rm),
                rm->rm_start_time ? rm->rm_start_time : 1);
}

void close_output(rsrc_mgr_ctrl* rm) {
  if (rm->output_fd < 0) return;
  if (in_read_select(rm->output_fd)) free_read_select(rm->output_fd);
  ::close(rm->output_fd);
  rm->output_fd = -1;
}

void close_start_window(std::uintptr_t a, std::uintptr_t generation) {
  auto* rm = reinterpret_cast<rsrc_mgr_ctrl*>(a);
  rm_conn* c = rm_state(rm);
  if (!(c->flags & RMC_WINDOW_OPEN) || generation != window_of(rm)) return;
  c->flags &= ~RMC_WINDOW_OPEN;
  close_output(rm);
  c->flags |= RMC_STARTED_ONCE;
  tavd_trace(TRC_RMCTRL, 0, 10, "rmctrl: start window of %s closed\n", rm->rm_name.c_str());
  if (c->flags & (RMC_CONNECTING | RMC_CONNECTED)) return;
  if (!(c->flags & RMC_DISCONNECT_DONE)) {
    process_disconnect(rm, 0);
  } else if (rm_hooks.disconnected && !c->pending_binds.empty()) {
    // Commands that came after the loss was handled and waited for this
    // window (a manager that may announce itself again) fail now: nothing
    // else would ever answer them.
    c->pending_binds.clear();
    rm_hooks.disconnected(rm, 0);
    mcp_complete_response_queue();
  }
}

// Closes the window now and drops its timed action: the manager's process
// ended. Commands that came after its loss and wait need the manager: it is
// started for them (on demand) rather than failing them.
void close_window_now(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  if (!c->pending_binds.empty() && (c->flags & RMC_DISCONNECT_DONE)) {
    c->flags &= ~RMC_WINDOW_OPEN;
    ++window_of(rm);
    close_output(rm);
    c->flags |= RMC_STARTED_ONCE;
    tav_start_rm(rm);
    return;
  }
  sched_execute_action_now(
      close_start_window,
      [](sched_fn, std::uintptr_t a1, std::uintptr_t, std::uintptr_t arg) { return a1 == arg ? 0 : 1; },
      reinterpret_cast<std::uintptr_t>(rm));
  close_start_window(reinterpret_cast<std::uintptr_t>(rm), window_of(rm));
}

void get_startcmd_output(std::uintptr_t a) {
  auto* rm = reinterpret_cast<rsrc_mgr_ctrl*>(a);
  TAVD_ASSERT(rm->output_fd >= 0, rm->rm_ID, 0, "start command output without its pipe");
  char buf[4096];
  ssize_t n = ::read(rm->output_fd, buf, sizeof buf - 1);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    close_output(rm);
    return;
  }
  buf[n] = 0;
  log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgOutput, rm->rm_name.c_str(), buf);
}

bool make_dir(const std::string& path, uid_t uid, gid_t gid) {
  if (::access(path.c_str(), W_OK | X_OK) != 0 && ::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    int e = errno;
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgDirFailed, "mkdir", path.c_str(), e, std::strerror(e));
    return false;
  }
  // The directory is the manager's: a link put in its place is not followed.
  if (::lchown(path.c_str(), uid, gid) != 0) {
    int e = errno;
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgDirFailed, "chown", path.c_str(), e, std::strerror(e));
    return false;
  }
  return true;
}

bool make_dirs(rsrc_mgr_ctrl* rm) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // -1 means the system sets no bound (not a failure): a buffer that holds any
  // entry of the user database serves as well.
  if (size < 1) size = 16384;
  std::vector<char> buf(static_cast<std::size_t>(size));
  passwd pw{}, *found = nullptr;
  int rc = ::getpwnam_r(rm->rm_user_name.c_str(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || !found) {
    int e = rc ? rc : ENOENT;
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgNoUser, rm->rm_user_name.c_str(), rm->rm_name.c_str(), e, std::strerror(e));
    return false;
  }
  // Manager names were checked when the definitions loaded; the cluster id comes
  // from the node's configuration and must name one directory too.
  if (!kz::cdef::safe_name(rm->rm_name)) return false;
  std::vector<std::string> roots = {"IW"};
  if (cluster_name != "IW" && (rm_state(rm)->flags & RMC_PER_CLUSTER)) {
    if (!kz::cdef::safe_name(cluster_id)) {
      log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgDirFailed, "mkdir", cluster_id.c_str(), EINVAL, std::strerror(EINVAL));
      return false;
    }
    roots.push_back(cluster_id);
  }
  for (const std::string& r : roots)
    for (const char* kind : {"run", "log"}) {
      std::string path = tavd_paths::var_root() + "/" + r + "/" + kind + "/mc/" + rm->rm_name;
      if (!make_dir(path, pw.pw_uid, pw.pw_gid)) return false;
    }
  return true;
}

// The child's side: nothing here allocates or takes a lock, because the daemon's
// other thread may hold one at the fork.
[[noreturn]] void run_child(int out, const std::string& path, char* const* argv, const char* failure_log,
                            const char* format) {
  // Standard input from the null device rather than closed: a closed 0 would
  // be the first descriptor the manager opens, and a read of its input would
  // take a socket or file of its own.
  int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0 && null != 0) {
    ::dup2(null, 0);
    ::close(null);
  }
  ::dup2(out, 1);
  ::dup2(out, 2);
  if (out > 2) ::close(out);
  kleenup(3, nullptr, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvp(path.c_str(), argv);
  int e = errno;
  int log = ::open(failure_log, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644);
  if (log >= 0) {
    ::dup2(log, 2);
    ::close(log);
  }
  char text[1024];
  int n = std::snprintf(text, sizeof text, format, "execv", e, std::strerror(e), path.c_str(), "");
  if (n > 0) (void)!::write(2, text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
  ::_exit(127);
}

// The catalog text 2610-209 with positional inserts made plain for snprintf.
std::string load_failure_format() {
  std::string t = cat_text(kMsgLoadFailed);
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 2 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9' && t[i + 2] == '$') {
      out += '%';
      i += 2;
      continue;
    }
    out += t[i];
  }
  return out;
}

// False when nothing was started (the start command or the manager's
// directories could not be used).
bool run_start_command(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  start_command sc;
  if (!parse_start_command(rm->rm_start_cmd, &sc)) {
    // An empty command is run as one (its exec fails and says so in the
    // manager's failure log); a program path longer than the daemon's buffers
    // hold is not run at all.
    if (!sc.path.empty()) {
      tavd_trace(TRC_RMCTRL, 0, 11, "rmctrl: %s has a start command the daemon cannot hold\n", rm->rm_name.c_str());
      return false;
    }
    sc.argv = {""};
  }
  if ((rm->rm_props & kz::cdef::kMkDirs) && !make_dirs(rm)) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    log_syscall_err(TAVD_HERE, "pipe", errno);
    tavd_exit(1);
  }
  // Too many descriptors is the load of the moment, not an inconsistency: the
  // start is refused as a connection over the limit is, and the window fails
  // what waits.
  if (fds[0] >= kTavdMaxFds) {
    ::close(fds[0]);
    ::close(fds[1]);
    log_err(LOG_DEST_STDERR, TAVD_HERE, 36, "R(pipe)");
    return false;
  }
  if (::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
    log_syscall_err(TAVD_HERE, "fcntl", errno);
    tavd_exit(1);
  }
  std::vector<char*> argv;
  for (std::string& a : sc.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string failure_log = tavd_paths::log_dir() + "/default.RMgr." + std::to_string(rm->rm_ID);
  std::string format = load_failure_format();
  pid_t pid = ::fork();
  if (pid < 0) {
    log_syscall_err(TAVD_HERE, "fork", errno);
    tavd_exit(1);
  }
  if (pid == 0) run_child(fds[1], sc.path, argv.data(), failure_log.c_str(), format.c_str());
  ::close(fds[1]);
  rm->output_fd = fds[0];
  c->child_pid = pid;
  ++c->starts;
  reaped(rm) = 0;
  add_read_select(fds[0], get_startcmd_output, reinterpret_cast<std::uintptr_t>(rm));
  tavd_trace(TRC_RMCTRL, 0, 12, "rmctrl: started %s (pid %d)\n", rm->rm_name.c_str(), static_cast<int>(pid));
  return true;
}

}  // namespace

bool parse_start_command(const std::string& text, start_command* out) {
  out->path.clear();
  out->argv.clear();
  std::size_t i = 0, n = text.size();
  auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
  while (i < n && blank(text[i])) ++i;
  std::size_t start = i;
  while (i < n && !blank(text[i])) ++i;
  out->path = text.substr(start, i - start);
  if (out->path.empty() || out->path.size() > kMaxProgramPath) return false;
  std::size_t slash = out->path.rfind('/');
  out->argv.push_back(slash == std::string::npos ? out->path : out->path.substr(slash + 1));
  std::size_t bytes = out->argv[0].size() + 1;
  while (out->argv.size() <= kMaxArgs) {
    while (i < n && blank(text[i])) ++i;
    if (i >= n) break;
    start = i;
    while (i < n && !blank(text[i])) ++i;
    std::string w = text.substr(start, i - start);
    if (bytes + w.size() + 1 > kMaxArgBytes) break;
    bytes += w.size() + 1;
    out->argv.push_back(std::move(w));
  }
  return true;
}

bool rm_startable(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  if (!rm->has_definition || !rm->rm_classkey) return false;
  if (c->flags & (RMC_CONNECTED | RMC_CONNECTING | RMC_WINDOW_OPEN | RMC_DROPPING)) return false;
  return rm->output_fd < 0 && c->child_pid == 0;
}

int tav_start_rm(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  if (!rm->has_definition || !rm->rm_classkey) return -1;
  if ((c->flags & (RMC_CONNECTED | RMC_CONNECTING | RMC_WINDOW_OPEN)) || rm->output_fd >= 0 || c->child_pid) return 0;
  open_window(rm);
  // A manager started or connected before is started again here, on demand
  // (a command needs it, or its start condition holds at a lock sweep), once
  // its window has closed without it announcing itself: started only once for
  // the life of its record, a manager that crashed would leave its classes
  // failing every command until the daemon itself was restarted (a node whose
  // domain manager died while it was being added would never join). Nothing
  // starts it by itself: after a lost connection only a window opens
  // (rm_window_after_loss).
  c->flags &= ~RMC_DISCONNECT_DONE;
  // Not started: the window stays open and closes as usual, failing what waits.
  return run_start_command(rm) ? 0 : -1;
}

void rm_window_after_loss(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  if (!rm->has_definition || !rm->rm_classkey) return;
  if ((c->flags & (RMC_CONNECTED | RMC_CONNECTING | RMC_WINDOW_OPEN)) || rm->output_fd >= 0) return;
  // A manager never started or connected is started; one that was only gets a
  // window in which it may announce itself again, unless its process is known
  // to have ended (the next command starts it).
  if (!(c->flags & RMC_STARTED_ONCE) && !c->child_pid) {
    tav_start_rm(rm);
    return;
  }
  if (reaped(rm)) {
    reaped(rm) = 0;
    return;
  }
  open_window(rm);
}

void tav_bury_them() {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid == 0) return;
    if (pid < 0) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) return;
      log_syscall_err(TAVD_HERE, "wait3", errno);
      tavd_exit(1);
    }
    rsrc_mgr_ctrl* rm = nullptr;
    for (rsrc_mgr_ctrl* m : rsrc_mgr_ctrl_ptrs)
      if (m && m->rm_state && rm_state(m)->child_pid == pid) rm = m;
    if (!rm) continue;
    rm_conn* c = rm_state(rm);
    c->child_pid = 0;
    c->child_status = status;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    tavd_trace(TRC_RMCTRL, 0, 13, "rmctrl: start command of %s ended (status 0x%x)\n", rm->rm_name.c_str(), status);
    if (code) log_entry(TAVD_EL_RM_START, TAVD_HERE, {code, 0, rm->rm_name.substr(0, 79).c_str()});
    // The process was the manager itself (it connected, or it failed): nothing
    // will announce itself in the window it holds open, which closes now (what
    // waits fails, and the next command starts the manager) rather than when
    // its time is out.
    bool was_manager = (c->flags & (RMC_CONNECTED | RMC_DISCONNECT_DONE)) || code || WIFSIGNALED(status);
    if (!was_manager) continue;
    if (c->flags & (RMC_CONNECTED | RMC_CONNECTING)) reaped(rm) = 1;  // the loss of its connection follows
    else if (c->flags & RMC_WINDOW_OPEN) close_window_now(rm);
  }
}
