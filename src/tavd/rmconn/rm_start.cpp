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
#include <chrono>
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

// Whether the manager's process ended while this connection (or a start) was its.
std::vector<char> g_died;

char& died(const rsrc_mgr_ctrl* rm) {
  if (rm->rm_ID >= g_died.size()) g_died.resize(rm->rm_ID + 1u, false);
  return g_died[rm->rm_ID];
}

// The manager's count of connections when its start command last ran. A start
// after which it never connected failed (say, it could not take its lock):
// it is not run again at once for the commands that wait, which fail; the
// next command starts the manager again.
std::vector<std::uint32_t> g_connects_at_start;

std::uint32_t& connects_at_start(const rsrc_mgr_ctrl* rm) {
  if (rm->rm_ID >= g_connects_at_start.size()) g_connects_at_start.resize(rm->rm_ID + 1u, 0);
  return g_connects_at_start[rm->rm_ID];
}

// Whether the manager's process, once reaped, ended in a way after which it
// is started again when its start condition holds: exit status 0 (a manager
// that leaves to be started afresh) or a signal (it was killed or crashed).
// Any other status is a stop or a failure to start: left to the next command.
std::vector<char> g_ended_ok;

char& ended_ok(const rsrc_mgr_ctrl* rm) {
  if (rm->rm_ID >= g_ended_ok.size()) g_ended_ok.resize(rm->rm_ID + 1u, false);
  return g_ended_ok[rm->rm_ID];
}

// Starting an ended manager again. A manager that keeps ending soon after its
// start waits a pause that doubles each time, up to a minute, so that it is
// never run in a tight loop.
using Clock = std::chrono::steady_clock;
constexpr auto kSteadyRun = std::chrono::seconds(30);
constexpr int kMaxRestartPause = 60;

struct restart_state {
  Clock::time_point started{};  // when its start command last ran
  bool ever_started = false;
  unsigned quick = 0;           // ends in a row within kSteadyRun of the start
  bool scheduled = false;       // a restart or a look at its lock is due
  std::uint32_t window = 0;     // generation of its start window
};
std::vector<restart_state> g_restart;

restart_state& restart_of(const rsrc_mgr_ctrl* rm) {
  if (rm->rm_ID >= g_restart.size()) g_restart.resize(rm->rm_ID + 1u);
  return g_restart[rm->rm_ID];
}

void close_start_window(std::uintptr_t a, std::uintptr_t generation);

void open_window(rsrc_mgr_ctrl* rm) {
  rm_state(rm)->flags |= RMC_WINDOW_OPEN;
  // A definition without StartTime has 0: a window of no length would close on
  // the next pass and fail what waits before any manager could connect.
  sched_action2(close_start_window, reinterpret_cast<std::uintptr_t>(rm), ++restart_of(rm).window,
                rm->rm_start_time ? rm->rm_start_time : 1);
}

// Ends an open window without failing what waits: a start follows at once and
// opens its own. Its timed action, when it comes, finds another generation.
void drop_window(rsrc_mgr_ctrl* rm) {
  rm_state(rm)->flags &= ~RMC_WINDOW_OPEN;
  ++restart_of(rm).window;
}

void restart_ended_rm(std::uintptr_t a, std::uintptr_t) {
  auto* rm = reinterpret_cast<rsrc_mgr_ctrl*>(a);
  rm_conn* c = rm_state(rm);
  restart_of(rm).scheduled = false;
  // Started meanwhile (a command needed it) or back on its own.
  if ((c->flags & (RMC_CONNECTED | RMC_CONNECTING | RMC_DROPPING)) || c->child_pid || rm->output_fd >= 0) return;
  if (!rm_start_condition_holds(rm)) {
    tavd_trace(TRC_RMCTRL, 0, 15, "rmctrl: %s: its start condition no longer holds\n", rm->rm_name.c_str());
    return;
  }
  if (c->flags & RMC_WINDOW_OPEN) drop_window(rm);
  tavd_trace(TRC_RMCTRL, 0, 16, "rmctrl: %s ended; started again\n", rm->rm_name.c_str());
  tav_start_rm(rm);
}

// A manager this daemon did not start (it found it by its lock) cannot be
// reaped: a while after its connection went, its lock tells whether it ended.
void look_at_lock(std::uintptr_t a, std::uintptr_t) {
  auto* rm = reinterpret_cast<rsrc_mgr_ctrl*>(a);
  rm_conn* c = rm_state(rm);
  restart_of(rm).scheduled = false;
  if ((c->flags & (RMC_CONNECTED | RMC_CONNECTING | RMC_DROPPING)) || c->child_pid || rm->output_fd >= 0) return;
  // Still held: connected to like any manager found by its lock; the retries
  // see it go (connect_to_rm), and that ends here again.
  if (check_rm_lock(rm) == 1) connect_to_rm(rm);
  else rm_gone(rm);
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
  if (!(c->flags & RMC_WINDOW_OPEN) || generation != restart_of(rm).window) return;
  c->flags &= ~RMC_WINDOW_OPEN;
  close_output(rm);
  c->flags |= RMC_STARTED_ONCE;
  tavd_trace(TRC_RMCTRL, 0, 10, "rmctrl: start window of %s closed\n", rm->rm_name.c_str());
  if (c->flags & (RMC_CONNECTING | RMC_CONNECTED)) return;
  // Commands came for a manager that had been connected and ended meanwhile: it
  // is started again for them. Otherwise what waits for it fails.
  if (!c->pending_binds.empty() && died(rm) && c->connects > connects_at_start(rm) && rm_startable(rm)) {
    tavd_trace(TRC_RMCTRL, 0, 14, "rmctrl: %s ended; started again for the commands waiting\n", rm->rm_name.c_str());
    tav_start_rm(rm);
    return;
  }
  // Commands that came after the loss was handled wait for this window too:
  // they fail now, or nothing would ever answer them.
  if (!(c->flags & RMC_DISCONNECT_DONE)) {
    process_disconnect(rm, 0);
  } else if (rm_hooks.disconnected) {
    c->pending_binds.clear();
    rm_hooks.disconnected(rm, 0);
    mcp_complete_response_queue();
  }
}

// Closes the window now and drops its timed action.
void close_window_now(rsrc_mgr_ctrl* rm) {
  sched_execute_action_now(
      close_start_window,
      [](sched_fn, std::uintptr_t a1, std::uintptr_t, std::uintptr_t arg) { return a1 == arg ? 0 : 1; },
      reinterpret_cast<std::uintptr_t>(rm));
  close_start_window(reinterpret_cast<std::uintptr_t>(rm), restart_of(rm).window);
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
    tavd_trace(TRC_RMCTRL, 0, 11, "rmctrl: %s has no usable start command\n", rm->rm_name.c_str());
    return false;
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
  connects_at_start(rm) = c->connects;
  died(rm) = false;
  ended_ok(rm) = false;
  restart_of(rm).started = Clock::now();
  restart_of(rm).ever_started = true;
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
  // No program at all is run as one: its exec fails, and the child's failure
  // log and exit status 127 say so. A longer path than the buffers hold is
  // not run.
  if (out->path.size() > kMaxProgramPath) return false;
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
  // The start command runs again for a manager known to have ended, not once
  // for the life of its record (flag 0x400 keeps nothing from running here).
  // Two rules of this daemon disagree, and the start condition's is followed:
  // a manager whose StartCondition file exists must run while it exists (the
  // domain manager's condition is the marker it keeps while the node is
  // defined to a domain, and the lock sweep starts such a manager when it is
  // not running), while a start command run once for a record would leave a
  // killed or crashed domain manager down, and its node out of its domain,
  // until this daemon itself is restarted; and any other manager's classes
  // would fail every command until then. So an ended manager is started again
  // when a command needs it, and one whose start condition holds also without
  // a command (rm_ended, after a pause that grows while it keeps ending soon
  // after its start, so it never runs in a tight loop).
  if (!rm_startable(rm)) return rm->has_definition && rm->rm_classkey ? 0 : -1;
  // A manager that runs already (it holds its lock) is connected to, not started
  // twice: a second instance cannot take the lock and ends, and the window would
  // then close failing the commands while the running manager serves its classes.
  if (check_rm_lock(rm) == 1) {
    connect_to_rm(rm);
    return 0;
  }
  open_window(rm);
  c->flags &= ~RMC_DISCONNECT_DONE;
  // Not started: the window stays open and closes as usual, failing what waits.
  return run_start_command(rm) ? 0 : -1;
}

bool rm_start_condition_holds(rsrc_mgr_ctrl* rm) {
  if (!rm->has_definition || !rm->rm_classkey) return false;
  if (rm->rm_condition_name.empty()) return (rm->rm_props & kz::cdef::kAutoStart) != 0;
  bool holds = ::access(rm->rm_condition_name.c_str(), F_OK) == 0 &&
               (!(rm->rm_props & kz::cdef::kStartOnline) || (tavd_flags & TAVD_F_JOINED));
  // Kept in step, so that the lock sweep's condition pass takes the manager up
  // again once the condition holds anew.
  if (holds) rm->rm_props |= kz::cdef::kAutoStart;
  else rm->rm_props &= static_cast<std::uint16_t>(~kz::cdef::kAutoStart);
  return holds;
}

void rm_ended(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  // Its own child is judged when it is reaped.
  if (c->child_pid) return;
  if (died(rm) && !ended_ok(rm)) return;
  if (!rm_start_condition_holds(rm)) return;
  restart_state& r = restart_of(rm);
  if (r.scheduled) return;
  int pause = 0;
  if (r.ever_started && Clock::now() - r.started < kSteadyRun) {
    r.quick = std::min(r.quick + 1, 16u);
    pause = std::min(1 << std::min(r.quick - 1, 6u), kMaxRestartPause);
    if (r.quick > 1)
      tavd_trace(TRC_RMCTRL, 0, 18, "rmctrl: %s ended %u times in a row within %d s of its start\n", rm->rm_name.c_str(),
                 r.quick, static_cast<int>(kSteadyRun.count()));
  } else {
    r.quick = 0;
  }
  r.scheduled = true;
  tavd_trace(TRC_RMCTRL, 0, 17, "rmctrl: %s ended; start again in %d s\n", rm->rm_name.c_str(), pause);
  sched_action(restart_ended_rm, reinterpret_cast<std::uintptr_t>(rm), pause);
}

void rm_connected_to(rsrc_mgr_ctrl* rm) {
  // Not the process this daemon started and reaped: what that one's end was
  // says nothing about this one's.
  if (!rm_state(rm)->child_pid) {
    died(rm) = false;
    ended_ok(rm) = false;
  }
}

void rm_after_loss(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  if (died(rm)) {
    rm_ended(rm);
    return;
  }
  if (c->flags & (RMC_WINDOW_OPEN | RMC_CONNECTED | RMC_CONNECTING)) return;
  // The manager may come back on its own: it announces itself within its window.
  open_window(rm);
  // One this daemon did not start: its lock shows soon whether it has ended
  // (stopped with its stop command, say), so that what comes for it meanwhile
  // does not wait out the window.
  if (!c->child_pid && !restart_of(rm).scheduled) {
    restart_of(rm).scheduled = true;
    sched_action(look_at_lock, reinterpret_cast<std::uintptr_t>(rm), 1);
  }
}

void rm_gone(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  if (c->flags & RMC_WINDOW_OPEN) drop_window(rm);
  if (!c->pending_binds.empty() && rm_startable(rm)) {
    tavd_trace(TRC_RMCTRL, 0, 14, "rmctrl: %s ended; started again for the commands waiting\n", rm->rm_name.c_str());
    tav_start_rm(rm);
    return;
  }
  rm_ended(rm);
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
    // The process was the manager itself (it connected, or it failed): nothing will
    // announce itself any more, and the next command starts it again.
    bool was_manager = (c->flags & RMC_CONNECTED) || (c->flags & RMC_DISCONNECT_DONE) || code || WIFSIGNALED(status);
    if (!was_manager) continue;
    died(rm) = true;
    ended_ok(rm) = WIFSIGNALED(status) || (WIFEXITED(status) && code == 0);
    if (c->flags & (RMC_CONNECTED | RMC_CONNECTING)) continue;  // the loss of its connection follows
    if (c->flags & RMC_WINDOW_OPEN) close_window_now(rm);
    rm_ended(rm);
  }
}
