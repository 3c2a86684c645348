/*
 * Multiplexes a small table of named timers onto one kernel watchdog device and loads, probes and
 * unloads the driver behind it. An open makes sure a module is loaded, an arm fits the device's
 * timeout to the request and refreshes it, an unarm stops and closes the device, and closing the
 * last open timer unloads the module. All of this works on the single state object g, whose fields
 * are split among three mutexes taken in the order timer, module, watchdog. The internal helpers
 * expect their callers to hold the locks, so they must not call back into the vizad_ functions
 * that lock. vizad_init has to run first, because it sets up the reserved timer and reads the
 * settings.
 */
#include "platform/deadman/vizad.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kTag = "vizad";
constexpr const char* kDefaultDevice = "/dev/watchdog";
constexpr int kReservedTimer = 0;
// Used both to recognise a registered watchdog in the misc list and to create the default device
// node, so the two uses must agree.
constexpr int kWatchdogMinor = 130;
constexpr int kMiscMajor = 10;
constexpr int kModTypeWatchdog = 1;
constexpr int kSetTimeoutCapability = 0x80;  // WDIOF_SETTIMEOUT

// Bits that are combined in one int. Reserved is set once in reset_state and survives a close,
// while allocated and armed come and go with the open, arm, unarm and close calls.
enum : int { kFlagReserved = 1, kFlagAllocated = 2, kFlagArmed = 4 };

// One supported driver. The expiration limits are in milliseconds, whereas the two unit fields
// give the number of milliseconds that one step of the device's or the load parameter's value
// stands for.
struct dms_kernel_mod_t {
  char name[32];
  int mod_type;
  int num_client;
  int timer_unit_ms;     // unit of the device's timeout setting
  int timer_unit_param;  // unit of the load parameter (0: none)
  int expiration_min;
  int expiration_max;
  // Ends in "=" so that the computed value can be appended directly. An empty text means the
  // timeout cannot be given at load time.
  char expir_param[32];
};

// The row order matters: curr_mod and the argument of mod_really_loaded are indexes into this
// table, and row 0 is the module in force after a reset. A row added here needs kVizadModules
// raised with it.
const dms_kernel_mod_t dms_kernel_mod[kVizadModules] = {
    {"softdog", 1, 1, 1000, 1000, 1000, 2147483647, "soft_margin="},
    {"advantechwdt", 1, 1, 1000, 0, 1000, 2147483647, ""},
    {"eurotechwdt", 1, 1, 1000, 0, 1000, 2147483647, ""},
    {"i810-tco", 1, 1, 1000, 600, 1800, 37800, "i810_margin="},
    {"wdt", 1, 1, 1000, 0, 1000, 2147483647, ""},
    {"wdt-pci", 1, 1, 1000, 0, 1000, 2147483647, ""},
    {"wdt285", 1, 1, 1000, 1000, 1000, 2147483647, "soft_margin="},
};

// A logical timer has no device of its own: arming any of them refreshes the one behind
// g.watchdog_fd. The name is "" while an unreserved slot is free.
struct vizad_timers_t {
  char name[32];
  int expiration_ms;
  int flags;
};

// An expiration of 0 marks either a slot never written or the record of an unarm; vizad_status
// leaves out both.
struct vizad_history_t {
  timeval arm_tv;
  int expiration_ms;
};

struct settings_t {
  std::string device = kDefaultDevice;
  std::string insmod, rmmod, modinfo;  // empty: not run (drill mode without commands)
  std::string proc_misc = "/proc/misc";
  std::string proc_modules = "/proc/modules";
  std::string module_dir = "/lib/modules";
};

struct state_t {
  vizad_timers_t timers[kVizadTimers];
  vizad_history_t history[kVizadHistory];
  // The slot the next record goes into, so once the ring has filled it is also the oldest entry.
  int hist_indx = 0;
  int curr_mod = 0;
  bool curr_mod_loaded = false;
  // The range of requests, in milliseconds, that the timeout now in the device already covers. An
  // arm inside it needs no change to the device; one outside it leads to a SETTIMEOUT call or a
  // module reload. Both are -1 until a module has been loaded.
  int curr_expir_ms_lo = -1;
  int curr_expir_ms_hi = -1;
  int default_expiration_ms = kVizadDefaultExpirationMs;
  int watchdog_fd = -1;
  // These three start out true and turn false when the device refuses the matching request, so
  // that a failing ioctl is not repeated on each arm. probe_device sets them afresh after a load.
  bool GETSUPPORT_ok = true;
  bool SETTIMEOUT_ok = true;
  bool KEEPALIVE_ok = true;
  bool is_drill = false;
  bool enable_dms_arm = true;
  // num_arm and num_unarm count accepted requests, including those that then fail at the device.
  // The other two count timers currently open and currently armed, and they decide whether the
  // module may be unloaded.
  int num_arm = 0, num_unarm = 0, timer_alloc_count = 0, timer_arm_count = 0;
  int syslog_level = 2;
  settings_t set;
};

// The locks are not recursive and must be taken in the order declared here. A helper that locks
// one itself, as mod_load does with mutex_watchdog, must be called without it.
std::mutex mutex_timer;     // timers, counters, settings
std::mutex mutex_module;    // the module state
std::mutex mutex_watchdog;  // the device and its capability flags
state_t g;

void vizad_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vizad_log(int level, const char* fmt, ...) {
  // A lower level is more urgent. Level 0 passes at every setting, since vizad_log_level does not
  // store a negative threshold.
  if (level > g.syslog_level) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  int prio = level == 0 ? LOG_ALERT : level == 1 ? LOG_ERR : LOG_INFO;
  // The finished text goes through "%s" so that a percent sign in a path or name is not read as a
  // format again.
  syslog(LOG_DAEMON | prio, "%s", buf);
}

// An empty variable counts as unset, so the default applies.
const char* setting(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Forgets the open descriptor along with everything else, so the device must be closed beforehand,
// as vizad_init does.
void reset_state() {
  g = state_t{};
  std::memset(g.timers, 0, sizeof g.timers);
  std::memset(g.history, 0, sizeof g.history);
  std::snprintf(g.timers[kReservedTimer].name, sizeof g.timers[0].name, "%s", "shutdown");
  g.timers[kReservedTimer].flags = kFlagReserved;
  g.timers[kReservedTimer].expiration_ms = g.default_expiration_ms;
}

// The settings below are the tests' (docs/tests.md): each names a file or program by
// its absolute path, and one that does not ends the start loudly rather than arm a
// device or run a command nobody meant.
void require_absolute(const char* name) {
  const char* v = std::getenv(name);
  // Unset and empty values pass, because they select the defaults. The bare default command names
  // are not environment values and so do not go through this check.
  if (v != nullptr && *v != '\0' && *v != '/') {
    std::fprintf(stderr, "%s=%s: must be an absolute path\n", name, v);
    std::exit(1);
  }
}

// Runs on a freshly reset state: a path whose variable is unset keeps the default from settings_t.
void read_settings() {
  for (const char* name : {"VIZAD_DEVICE", "VIZAD_INSMOD", "VIZAD_RMMOD", "VIZAD_MODINFO", "VIZAD_PROC_MISC",
                           "VIZAD_PROC_MODULES", "VIZAD_MODULE_DIR"})
    require_absolute(name);
  settings_t& s = g.set;
  if (const char* v = setting("VIZAD_DEVICE")) s.device = v;
  // The mere presence of the variable counts, even with an empty value, unlike the settings read
  // through setting().
  g.is_drill = std::getenv("VIZAD_DRILL") != nullptr;
  // In drill mode the kernel's modules are only touched through commands named
  // explicitly (the scripts of a test).
  const char* def_insmod = g.is_drill ? "" : "insmod";
  const char* def_rmmod = g.is_drill ? "" : "rmmod";
  const char* def_modinfo = g.is_drill ? "" : "modinfo";
  const char* v;
  s.insmod = (v = setting("VIZAD_INSMOD")) ? v : def_insmod;
  s.rmmod = (v = setting("VIZAD_RMMOD")) ? v : def_rmmod;
  s.modinfo = (v = setting("VIZAD_MODINFO")) ? v : def_modinfo;
  if ((v = setting("VIZAD_PROC_MISC"))) s.proc_misc = v;
  if ((v = setting("VIZAD_PROC_MODULES"))) s.proc_modules = v;
  if ((v = setting("VIZAD_MODULE_DIR"))) s.module_dir = v;
}

// Whether the module commands run at all (not in drill mode without commands).
bool modules_handled() { return !g.set.insmod.empty(); }

void record_history(int expiration_ms) {
  timeval now;
  gettimeofday(&now, nullptr);
  g.history[g.hist_indx] = {now, expiration_ms};
  g.hist_indx = (g.hist_indx + 1) % kVizadHistory;
}

const dms_kernel_mod_t& cur_mod() { return dms_kernel_mod[g.curr_mod]; }

int clamp(int ms, int lo, int hi) { return ms < lo ? lo : (ms > hi ? hi : ms); }

// The value that stands for ms in units of unit, and the ms range it stands for.
int expiration_ms2val(int min, int max, int unit, int ms, int* lo, int* hi) {
  ms = clamp(ms, min, max);
  // The sum is done in 64 bits because a request near the largest int would overflow when unit - 1
  // is added.
  long long value = (static_cast<long long>(ms) + unit - 1) / unit;
  // Rounding up can carry the product past the largest int, so it is capped before it is narrowed.
  if (hi) *hi = static_cast<int>(std::min<long long>(value * unit, 2147483647LL));
  if (lo) *lo = static_cast<int>((value - 1) * unit + 1);
  return static_cast<int>(value);
}

// Empty when uname fails; get_linux_version then reports 0 for all three numbers.
std::string release() {
  utsname u{};
  if (::uname(&u) != 0) return "";
  return u.release;
}

// Builds text for the log only. Commands are started from the word list itself, so spaces in a
// word do no harm there.
std::string join(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) {
    if (a.empty()) continue;
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

// Finds a command's program: a name with "/" as it stands, else in the fixed path.
std::string resolve(const std::string& cmd) {
  if (cmd.find('/') != std::string::npos) return cmd;
  for (const char* dir : {"/sbin", "/usr/sbin", "/bin", "/usr/bin"}) {
    std::string p = std::string(dir) + "/" + cmd;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return cmd;
}

// Runs argv (empty words dropped) without a shell: its exit status, 127 when it
// could not be executed, -1 when it could not be started or did not exit. output
// (may be null) receives what it wrote to standard output (at most 64 KiB).
int run_command(const std::vector<std::string>& words, std::string* output) {
  std::vector<std::string> argv_s;
  for (const std::string& w : words)
    if (!w.empty()) argv_s.push_back(w);
  if (argv_s.empty()) return -1;
  // The program path and argument array are built before the fork. In a process with several
  // threads the child should make only async-signal-safe calls until it execs, and allocating
  // memory is not one of them.
  std::string prog = resolve(argv_s[0]);
  std::vector<char*> argv;
  // These pointers refer into argv_s, which must not be changed from here on.
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  static char empty_env[] = "PATH=/sbin:/usr/sbin:/bin:/usr/bin";
  char* envp[] = {empty_env, nullptr};
  int pipefd[2] = {-1, -1};
  if (output && ::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  // Close-on-exec keeps this descriptor out of the command. The copies that dup2 makes on 0, 1 and
  // 2 do not inherit the flag and therefore stay open.
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (output) {
      ::close(pipefd[0]);
      ::close(pipefd[1]);
    }
    if (devnull >= 0) ::close(devnull);
    return -1;
  }
  if (pid == 0) {
    // The signal mask survives exec, so a signal blocked in the calling thread would otherwise
    // stay blocked in the command.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 2);
      if (!output) ::dup2(devnull, 1);
    }
    if (output) ::dup2(pipefd[1], 1);
    ::execve(prog.c_str(), argv.data(), envp);
    ::_exit(127);
  }
  if (devnull >= 0) ::close(devnull);
  if (output) {
    ::close(pipefd[1]);
    // The parent's write end has to be closed by now, or read would never see the end of the
    // output. The pipe is emptied before waitpid, since a command with much to say would block on
    // a full pipe and never exit.
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(pipefd[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Past the limit the data is still read but thrown away, which lets the command finish.
      if (output->size() < 65536) output->append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipefd[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A command killed by a signal has no exit status and is reported as -1.
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Applied to both sides of a comparison, so the table's "i810-tco" matches "i810_tco" in the
// modules list.
std::string kernel_name(const char* name) {
  std::string s = name;
  for (char& c : s)
    if (c == '-') c = '_';
  return s;
}

// ---- Module state (mutex_module held; the loading helpers also mutex_watchdog) ----

// Whether the kernel has a watchdog registered: 1, 0, or -1 when unknown.
int any_watchdog_loaded() {
  std::ifstream in(g.set.proc_misc);
  if (!in) {
    vizad_log(1, "%s: Cannot open %s. Watchdog loading status is unknown.\n", kTag, g.set.proc_misc.c_str());
    return -1;
  }
  std::string line;
  for (int lines = 0; lines < 4096 && std::getline(in, line); ++lines) {
    std::istringstream ls(line);
    int minor = -1;
    if ((ls >> minor) && minor == kWatchdogMinor) return 1;
  }
  return 0;
}

// The use count of the module named so when the kernel has it loaded, else -1.
int mod_really_loaded_watchdog(const char* name) {
  std::ifstream in(g.set.proc_modules);
  if (!in) {
    vizad_log(1, "%s: query_module() returned errno %d. size of mod_info %d\n", kTag, ENOENT, 0);
    return -1;
  }
  const std::string want = kernel_name(name);
  std::string line;
  for (int lines = 0; lines < 65536 && std::getline(in, line); ++lines) {
    std::istringstream ls(line);
    std::string mod;
    long size = 0, count = 0;
    // Lines that do not begin with a name and two numbers are skipped.
    if (!(ls >> mod >> size >> count)) continue;
    if (kernel_name(mod.c_str()) == want) {
      vizad_log(2, "%s: Found loaded %s with count %ld\n", kTag, name, count);
      return count < 0 ? 0 : static_cast<int>(std::min<long>(count, 2147483647L));
    }
  }
  return -1;
}

// The module file: the old location, then the one of 2.6 kernels; "" when neither.
std::string module_file(const dms_kernel_mod_t& m) {
  std::string base = g.set.module_dir + "/" + release() + "/kernel/drivers/char/";
  std::string old = base + m.name + ".o";
  struct stat st;
  if (::stat(old.c_str(), &st) == 0) return old;
  vizad_log(1, "%s: Cannot check kernel module %s. Check if it is installed.\n", kTag, old.c_str());
  vizad_log(2, "%s: Trying location in 2.6 kernels.\n", kTag);
  std::string ko = base + "watchdog/" + m.name + ".ko";
  if (::stat(ko.c_str(), &st) == 0) return ko;
  vizad_log(1, "%s: Cannot check kernel module %s. Check if it is installed.\n", kTag, ko.c_str());
  return "";
}

// After a load: the device's capabilities and the timeout range in force.
// mutex_watchdog held.
void probe_device(const dms_kernel_mod_t& m, int ms, bool set_by_param) {
  g.GETSUPPORT_ok = g.SETTIMEOUT_ok = g.KEEPALIVE_ok = true;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = ::open(g.set.device.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    vizad_log(1, "%s: Cannot open %s.\n", kTag, g.set.device.c_str());
    return;
  }
  watchdog_info info{};
  if (::ioctl(fd, WDIOC_GETSUPPORT, &info) != 0) {
    // With no capability report none of the ioctls is relied on, and arms go straight to writing a
    // byte. A plain file used as the device ends up here.
    g.GETSUPPORT_ok = g.SETTIMEOUT_ok = g.KEEPALIVE_ok = false;
  } else if (info.options & kSetTimeoutCapability) {
    int lo = 0, hi = 0;
    // Uses the device's unit, which may differ from the load parameter's. For i810-tco and 8000 ms
    // the parameter was 14 in steps of 600, while the device is now given 8 in steps of 1000, and
    // the range in force becomes 7001 to 8000.
    int value = expiration_ms2val(m.expiration_min, m.expiration_max, m.timer_unit_ms, ms, &lo, &hi);
    if (::ioctl(fd, WDIOC_SETTIMEOUT, &value) != 0) {
      vizad_log(1, "%s: Using SETTIMEOUT to set timeout to %d failed.\n", kTag, value);
      g.SETTIMEOUT_ok = false;
    } else {
      g.curr_expir_ms_lo = lo;
      g.curr_expir_ms_hi = hi;
      // From here on the flag means that the timeout was set in one way or the other, which holds
      // back the message at the end.
      set_by_param = true;
    }
  } else {
    g.SETTIMEOUT_ok = false;
  }
  // Loading leaves the watchdog stopped.
  (void)!::write(fd, "V", 1);
  ::close(fd);
  if (!set_by_param) vizad_log(1, "%s: Can not change expiration time for %s.\n", kTag, m.name);
}

// Asks modinfo about nowayout, builds the parameters, tries insmod with the bare name and then
// with the file path, and finally probes the device. The caller makes sure that no other watchdog
// is registered and records the module as current.
int mod_load_watchdog(int module, int ms) {
  const dms_kernel_mod_t& m = dms_kernel_mod[module];
  std::string file = module_file(m);
  if (file.empty()) return -1;
  std::string out;
  int rc = run_command({g.set.modinfo, "-p", m.name}, &out);
  // Only a modinfo that could not be run stops the load. If it ran and exited with another status,
  // the module is taken not to support nowayout.
  if (rc == -1 || rc == 127) {
    vizad_log(1, "%s: system() failed. Returned %d, errno = %d.\n", kTag, rc, errno);
    return -1;
  }
  const int nowayout = rc == 0 && out.find("nowayout") != std::string::npos;
  vizad_log(2, "%s: Watchdog kernel module %s supports NOWAYOUT = %d.\n", kTag, m.name, nowayout);
  // The range the device's timeout stands for changes only with a load that worked:
  // after a failed one the next arm must see the timeout unchanged and try again.
  int lo = m.expiration_min, hi = m.expiration_max;
  std::string param;
  bool by_param = false;
  if (m.expir_param[0] && m.timer_unit_param > 0) {
    int value = expiration_ms2val(m.expiration_min, m.expiration_max, m.timer_unit_param, ms, &lo, &hi);
    param = std::string(m.expir_param) + std::to_string(value);
    by_param = true;
  }
  // A driver running with nowayout ignores the "V" that is meant to stop it, and unarming would
  // then leave the machine counting down. The option is passed only when the module lists it.
  const std::string nwo = nowayout ? "nowayout=0" : "";
  std::vector<std::string> first = {g.set.insmod, m.name, param, nwo};
  std::vector<std::string> second = {g.set.insmod, file, param, nwo};
  vizad_log(0, "%s: Loading watchdog using command: %s.\n", kTag, join(first).c_str());
  rc = run_command(first, nullptr);
  if (rc != 0) {
    vizad_log(1, "%s: Loading watchdog kernel module %s failed.\n", kTag, m.name);
    vizad_log(0, "%s: Loading watchdog using command: %s.\n", kTag, join(second).c_str());
    rc = run_command(second, nullptr);
    if (rc != 0) {
      vizad_log(1, "%s: Loading watchdog kernel module %s failed.\n", kTag, m.name);
      return -1;
    }
  }
  g.curr_expir_ms_lo = lo;
  g.curr_expir_ms_hi = hi;
  probe_device(m, ms, by_param);
  return 0;
}

int mod_unload_watchdog(int module) {
  std::vector<std::string> cmd = {g.set.rmmod, dms_kernel_mod[module].name};
  vizad_log(0, "%s: Unloading watchdog using command: %s.\n", kTag, join(cmd).c_str());
  int rc = run_command(cmd, nullptr);
  if (rc != 0) {
    vizad_log(1, "%s: Unloading watchdog kernel module %s failed.\n", kTag, dms_kernel_mod[module].name);
    return -1;
  }
  return 0;
}

// Needs mutex_timer as well as mutex_module, because it reads the arm count. When modules are not
// handled it only clears the loaded flag, so the next open probes the device again.
int mod_unload(int module) {
  if (dms_kernel_mod[module].mod_type != kModTypeWatchdog) return -1;
  if (g.timer_arm_count > 0) {
    vizad_log(1, "%s: Cannot unload module %s. Arm count = %d.\n", kTag, dms_kernel_mod[module].name,
              g.timer_arm_count);
    return -1;
  }
  if (modules_handled() && mod_unload_watchdog(module) != 0) return -1;
  g.curr_mod_loaded = false;
  return 0;
}

// Makes room first: an idle watchdog from the table is unloaded, whereas one in use or not in the
// table makes the load fail. The current module changes only on success. It takes mutex_watchdog
// itself, so the caller holds just the two outer locks.
int mod_load(int module, int ms) {
  const dms_kernel_mod_t& m = dms_kernel_mod[module];
  if (m.mod_type != kModTypeWatchdog) return -1;
  vizad_log(2, "%s: Loading watchdog %s, timeout = %d ms.\n", kTag, m.name, ms);
  std::lock_guard<std::mutex> dev(mutex_watchdog);
  if (!modules_handled()) {
    // The administrator's watchdog is taken as it is.
    g.curr_expir_ms_lo = m.expiration_min;
    g.curr_expir_ms_hi = m.expiration_max;
    probe_device(m, ms, false);
    g.curr_mod = module;
    g.curr_mod_loaded = true;
    return 0;
  }
  int present = any_watchdog_loaded();
  if (present < 0) return -1;
  if (present > 0) {
    int found = -1, count = -1;
    // The loop stops at the first loaded module, so count still belongs to found afterwards.
    for (int i = 0; i < kVizadModules && found < 0; ++i) {
      count = mod_really_loaded_watchdog(dms_kernel_mod[i].name);
      if (count >= 0) found = i;
    }
    if (found < 0) return -1;
    if (count > 0) {
      vizad_log(1, "%s: Cannot unload watchdog %s. Use count %d > 0.\n", kTag, dms_kernel_mod[found].name, count);
      return -1;
    }
    if (mod_unload_watchdog(found) != 0) return -1;
  }
  if (mod_load_watchdog(module, ms) != 0) return -1;
  g.curr_mod = module;
  g.curr_mod_loaded = true;
  return 0;
}

// ---- The device (mutex_watchdog held) ----

int timer_arm_watchdog(int ms) {
  const dms_kernel_mod_t& m = cur_mod();
  ms = clamp(ms, m.expiration_min, m.expiration_max);
  // The descriptor is closed before the reload because an open device keeps its module in use and
  // rmmod would fail. When modules are not handled, the request is left to the timeout the device
  // already has.
  if (!g.SETTIMEOUT_ok && (ms < g.curr_expir_ms_lo || ms > g.curr_expir_ms_hi) && modules_handled()) {
    // Only a new load can change the timeout of this device.
    if (g.watchdog_fd >= 0) {
      (void)!::write(g.watchdog_fd, "V", 1);
      ::close(g.watchdog_fd);
      g.watchdog_fd = -1;
    }
    // The load is tried even when the unload failed: after a reload whose load failed
    // the module is gone, its unload can only fail, and only a load brings the device
    // back. A module that could not be unloaded refuses the load and keeps its timeout.
    (void)mod_unload_watchdog(g.curr_mod);
    bool ok = mod_load_watchdog(g.curr_mod, ms) == 0;
    // A failed reload leaves the switch engaged: the device is opened and kept alive
    // below with the timeout it already has, and the next arm tries the reload again.
    if (ok)
      vizad_log(2, "%s: Reload module to change timeout to %d succeeded.\n", kTag, ms);
    else
      vizad_log(1, "%s: Reload module to change timeout to %d failed.\n", kTag, ms);
  }
  if (g.watchdog_fd < 0) {
    g.watchdog_fd = ::open(g.set.device.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (g.watchdog_fd < 0) {
      vizad_log(1, "%s: Cannot open %s: %s.\n", kTag, g.set.device.c_str(), std::strerror(errno));
      return -1;
    }
  }
  if (g.SETTIMEOUT_ok && (ms < g.curr_expir_ms_lo || ms > g.curr_expir_ms_hi)) {
    int lo = 0, hi = 0;
    int value = expiration_ms2val(m.expiration_min, m.expiration_max, m.timer_unit_ms, ms, &lo, &hi);
    if (::ioctl(g.watchdog_fd, WDIOC_SETTIMEOUT, &value) != 0) {
      vizad_log(1, "%s: Using SETTIMEOUT to set timeout to %d failed.\n", kTag, value);
      // The range is left as it was, so the next arm with a request outside it takes the reload
      // path above, if modules are handled.
      g.SETTIMEOUT_ok = false;
    } else {
      vizad_log(2, "%s: Using SETTIMEOUT to set timeout to %d succeeded.\n", kTag, value);
      g.curr_expir_ms_lo = lo;
      g.curr_expir_ms_hi = hi;
    }
  }
  bool kept = false;
  if (g.KEEPALIVE_ok) {
    int dummy = 0;
    if (::ioctl(g.watchdog_fd, WDIOC_KEEPALIVE, &dummy) == 0) {
      kept = true;
    } else {
      vizad_log(1, "%s: Using ioctl() to reset watchdog timer failed.\n", kTag);
      g.KEEPALIVE_ok = false;
    }
  }
  if (!kept) {
    // Any write refreshes the watchdog, but the byte must not be "V", which would ask the driver
    // to stop at the next close.
    char zero = 0;
    if (::write(g.watchdog_fd, &zero, 1) != 1) {
      vizad_log(0, "%s: Writing data to watchdog device file failed. The machine may crash soon.\n", kTag);
      return -1;
    }
  }
  // Records the clamped value the device was asked for, and only after the refresh worked.
  record_history(ms);
  return 0;
}

int timer_unarm_watchdog() {
  if (g.watchdog_fd >= 0) {
    // The magic close: a watchdog driver stops counting when it sees "V" before close.
    (void)!::write(g.watchdog_fd, "V", 1);
    ::close(g.watchdog_fd);
    g.watchdog_fd = -1;
  }
  return 0;
}

// ---- Timers (mutex_timer held) ----

int timer_find_id(const char* name) {
  // Free slots carry an empty name, so an empty search must not match one of them.
  if (name == nullptr || *name == '\0') return -1;
  for (int i = 0; i < kVizadTimers; ++i)
    if (std::strcmp(g.timers[i].name, name) == 0) return i;
  return -1;
}

// A reserved name leads to its own slot, and any other name gets the first slot that is neither
// allocated nor reserved. The slot is marked only after the module has loaded, so a failed load
// leaves it free.
int timer_open(const char* name) {
  int id = timer_find_id(name);
  if (id >= 0) {
    if (!(g.timers[id].flags & kFlagReserved)) {
      vizad_log(1, "%s: Timer %s has been allocated previously.\n", kTag, name);
      return -1;
    }
    if (g.timers[id].flags & kFlagAllocated) return -1;
  } else {
    for (int i = 0; i < kVizadTimers; ++i)
      if (!(g.timers[i].flags & (kFlagAllocated | kFlagReserved))) {
        id = i;
        break;
      }
    if (id < 0) {
      vizad_log(1, "%s: All %d timers are in use.\n", kTag, kVizadTimers);
      return -1;
    }
  }
  {
    std::lock_guard<std::mutex> mod(mutex_module);
    if (!g.curr_mod_loaded && mod_load(g.curr_mod, g.default_expiration_ms) != 0) return -1;
  }
  vizad_timers_t& t = g.timers[id];
  t.flags |= kFlagAllocated;
  if (!(t.flags & kFlagReserved)) std::snprintf(t.name, sizeof t.name, "%s", name);
  t.expiration_ms = g.default_expiration_ms;
  ++g.timer_alloc_count;
  return id;
}

int timer_arm(int id, int ms) {
  vizad_timers_t& t = g.timers[id];
  if (!(t.flags & kFlagAllocated)) return -1;
  // 0 picks the expiration stored by the last successful arm, or the default given at open.
  if (ms == 0) ms = t.expiration_ms;
  int rc = -1;
  {
    std::lock_guard<std::mutex> mod(mutex_module);
    std::lock_guard<std::mutex> dev(mutex_watchdog);
    if (cur_mod().mod_type == kModTypeWatchdog) rc = timer_arm_watchdog(ms);
  }
  if (rc != 0) return -1;
  // Re-arming is the normal case and must not raise the count again, since a single unarm takes it
  // back down.
  if (!(t.flags & kFlagArmed)) ++g.timer_arm_count;
  t.flags |= kFlagArmed;
  // Keeps the request as made, not the clamped value. For softdog an arm with 500 is stored as 500
  // here, while the device and the history get 1000.
  t.expiration_ms = ms;
  return 0;
}

int timer_unarm(int id) {
  vizad_timers_t& t = g.timers[id];
  if (!(t.flags & kFlagArmed)) return 0;
  int rc = -1;
  {
    std::lock_guard<std::mutex> mod(mutex_module);
    std::lock_guard<std::mutex> dev(mutex_watchdog);
    if (cur_mod().mod_type == kModTypeWatchdog) rc = timer_unarm_watchdog();
  }
  if (rc != 0) {
    vizad_log(1, "%s: Cannot unarm watchdog timer. Timer %d not unarmed.\n", kTag, id);
    return -1;
  }
  // The entry uses up a history slot although the status report does not print it.
  record_history(0);
  t.flags &= ~kFlagArmed;
  --g.timer_arm_count;
  return 0;
}

// The caller unarms the timer first, since mod_unload refuses while any timer is armed.
int timer_close(int id, bool unload) {
  vizad_timers_t& t = g.timers[id];
  if (!(t.flags & kFlagAllocated)) return -1;
  t.flags &= ~kFlagAllocated;
  if (!(t.flags & kFlagReserved)) t.name[0] = '\0';
  --g.timer_alloc_count;
  std::lock_guard<std::mutex> mod(mutex_module);
  vizad_log(2, "%s: timer_close(): unload?: %d mod_loaded? %d count %d\n", kTag, unload ? 1 : 0,
            g.curr_mod_loaded ? 1 : 0, g.timer_alloc_count);
  // The timer is closed either way; only a failed unload is a failure.
  if (!unload || !g.curr_mod_loaded || g.timer_alloc_count > 0) return 0;
  return mod_unload(g.curr_mod);
}

}  // namespace

int vizad_init() {
  std::lock_guard<std::mutex> lock(mutex_timer);
  std::lock_guard<std::mutex> mod(mutex_module);
  std::lock_guard<std::mutex> dev(mutex_watchdog);
  // Has to come before the reset, which would lose the descriptor and leave the watchdog counting
  // with nobody to refresh it.
  if (g.watchdog_fd >= 0) timer_unarm_watchdog();
  reset_state();
  read_settings();
  struct stat st;
  if (::stat(g.set.device.c_str(), &st) != 0) {
    // Only a missing node can be put right here; any other error, such as a denied directory, ends
    // the start.
    if (errno != ENOENT) {
      vizad_log(1, "%s: Cannot access %s.\n", kTag, g.set.device.c_str());
      return -1;
    }
    // Only the standard node is made; a device named by the setting must exist.
    if (g.set.device == kDefaultDevice) {
      int rc = ::mknod(kDefaultDevice, S_IFCHR | 0600, makedev(kMiscMajor, kWatchdogMinor));
      if (rc != 0) {
        vizad_log(1, "%s: Cannot create %s.\n", kTag, kDefaultDevice);
        return rc;
      }
    }
  }
  return 0;
}

int vizad_open(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_timer);
  if (!g.enable_dms_arm || name == nullptr) return -1;
  return timer_open(name);
}

int vizad_arm(int id, int expiration_ms) {
  std::lock_guard<std::mutex> lock(mutex_timer);
  if (id < 0 || id >= kVizadTimers || !g.enable_dms_arm) return -1;
  if (!(g.timers[id].flags & kFlagAllocated)) {
    vizad_log(1, "%s: Timer %d has to be allocated before armed.\n", kTag, id);
    return -1;
  }
  // Counted before the attempt, so num_arm includes arms that the device refused.
  ++g.num_arm;
  return timer_arm(id, expiration_ms) == 0 ? id : -1;
}

int vizad_unarm(int id) {
  std::lock_guard<std::mutex> lock(mutex_timer);
  if (id < 0 || id >= kVizadTimers || !g.enable_dms_arm) return -1;
  if (!(g.timers[id].flags & kFlagArmed)) {
    vizad_log(1, "%s: Timer %d has to be armed before unarmed.\n", kTag, id);
    return -1;
  }
  ++g.num_unarm;
  return timer_unarm(id);
}

bool vizad_is_armed(int id) {
  std::lock_guard<std::mutex> lock(mutex_timer);
  return id >= 0 && id < kVizadTimers && (g.timers[id].flags & kFlagArmed) != 0;
}

int vizad_close(int id) {
  std::lock_guard<std::mutex> lock(mutex_timer);
  if (id < 0 || id >= kVizadTimers) return -1;
  if (g.timers[id].flags & kFlagArmed) (void)timer_unarm(id);
  vizad_log(2, "%s: Closing timer id %d and unloading it.\n", kTag, id);
  return timer_close(id, true);
}

// The steps take effect one by one: previous is filled in and the new default expiration kept even
// when the name turns out to be unsupported. Armed timers block the switch. If the old module is
// unloaded but the new one fails to load, none is loaded and the next open loads the old one
// again.
int vizad_change_module(const char* name, char* previous, int expiration_ms) {
  std::lock_guard<std::mutex> lock(mutex_timer);
  std::lock_guard<std::mutex> mod(mutex_module);
  if (previous) std::snprintf(previous, 32, "%s", g.curr_mod_loaded ? cur_mod().name : "NULL");
  if (expiration_ms != 0) g.default_expiration_ms = expiration_ms;
  if (name == nullptr) return 0;
  int wanted = -1;
  for (int i = 0; i < kVizadModules; ++i)
    if (std::strcmp(dms_kernel_mod[i].name, name) == 0) wanted = i;
  if (wanted < 0) {
    vizad_log(1, "%s: %s is not a supported watchdog kernel module.\n", kTag, name);
    return -1;
  }
  vizad_log(2, "%s: Changing kernel module from %s to %s.\n", kTag, g.curr_mod_loaded ? cur_mod().name : "NULL",
            name);
  if (g.curr_mod_loaded && mod_unload(g.curr_mod) != 0) return -1;
  if (mod_load(wanted, g.default_expiration_ms) != 0) return -1;
  g.curr_mod = wanted;
  return 0;
}

void vizad_status(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_timer);
  std::lock_guard<std::mutex> mod(mutex_module);
  std::string s;
  char line[256];
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    s += line;
  };
  add("num_arm=%d, num_unarm=%d\n", g.num_arm, g.num_unarm);
  add("timer_alloc_count=%d, timer_arm_count=%d\n", g.timer_alloc_count, g.timer_arm_count);
  for (int i = 0; i < kVizadTimers; ++i)
    if (g.timers[i].flags & kFlagAllocated)
      add("ID=%d, name=%s, expiration_ms=%d, flags=%08X\n", i, g.timers[i].name, g.timers[i].expiration_ms,
          g.timers[i].flags);
  add("is_drill=%d, module=%s, default_expiration_ms=%d\n", g.is_drill ? 1 : 0,
      g.curr_mod_loaded ? cur_mod().name : "NONE", g.default_expiration_ms);
  if (g.curr_mod_loaded && cur_mod().mod_type == kModTypeWatchdog) {
    {
      std::lock_guard<std::mutex> dev(mutex_watchdog);
      add("watchdog_fd=%d, GETSUPPORT_ok=%d, SETTIMEOUT_ok=%d, KEEPALIVE_ok=%d\n", g.watchdog_fd,
          g.GETSUPPORT_ok ? 1 : 0, g.SETTIMEOUT_ok ? 1 : 0, g.KEEPALIVE_ok ? 1 : 0);
    }
    s += "       Arm time              expiration\n";
    for (int k = 1; k <= kVizadHistory; ++k) {
      // Walks back from the newest entry; adding the ring size keeps the index from going
      // negative. With 15 slots and hist_indx 0, k = 1 reads slot 14.
      const vizad_history_t& h = g.history[(g.hist_indx - k + kVizadHistory) % kVizadHistory];
      if (h.arm_tv.tv_sec == 0 || h.expiration_ms == 0) continue;
      struct tm tm;
      time_t t = h.arm_tv.tv_sec;
      localtime_r(&t, &tm);
      add("%02d/%02d/%04d %02d:%02d:%02d.%03d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
          tm.tm_sec, static_cast<int>(h.arm_tv.tv_usec / 1000));
      // Prints seconds with a three-digit fraction, so 1500 ms appears as 1.500.
      add("%8d.%03d\n", h.expiration_ms / 1000, h.expiration_ms % 1000);
    }
  }
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s", s.c_str());
  buffer[size - 1] = '\0';
}

int vizad_log_level(int level) {
  std::lock_guard<std::mutex> lock(mutex_timer);
  int previous = g.syslog_level;
  // A negative level only asks for the current one.
  if (level >= 0) g.syslog_level = level > 2 ? 2 : level;
  return previous;
}

bool vizad_is_drill() {
  std::lock_guard<std::mutex> lock(mutex_timer);
  return g.is_drill;
}

// Reads up to three numbers separated by dots and stops at the first other character.
// "5.15.0-91-generic" gives 5, 15 and 0, leaves "-91-generic" for extra and returns 5 * 65536 + 15
// * 256 + 0 = 331520.
int get_linux_version(int* major, int* minor, int* patch, char* extra) {
  std::string r = release();
  int v[3] = {0, 0, 0};
  std::size_t i = 0;
  for (int k = 0; k < 3 && i < r.size(); ++k) {
    if (!(r[i] >= '0' && r[i] <= '9')) break;
    while (i < r.size() && r[i] >= '0' && r[i] <= '9') {
      if (v[k] < 100000) v[k] = v[k] * 10 + (r[i] - '0');
      ++i;
    }
    if (i < r.size() && r[i] == '.') ++i;
    else break;
  }
  if (major) *major = v[0];
  if (minor) *minor = v[1];
  if (patch) *patch = v[2];
  if (extra) std::snprintf(extra, 65, "%s", r.c_str() + i);
  return v[0] * 65536 + v[1] * 256 + v[2];
}

int mod_really_loaded(int module) {
  if (module < 0 || module >= kVizadModules || dms_kernel_mod[module].mod_type != kModTypeWatchdog) return -1;
  std::lock_guard<std::mutex> lock(mutex_module);
  return mod_really_loaded_watchdog(dms_kernel_mod[module].name);
}

void vizad_shutdown(int do_sync, int do_reboot) {
  bool drill;
  {
    std::lock_guard<std::mutex> lock(mutex_timer);
    drill = g.is_drill;
    if (drill) {
      // Set under mutex_timer before the timers are closed, so another thread cannot open or arm
      // one after the loop has passed it.
      g.enable_dms_arm = false;
      for (int i = 0; i < kVizadTimers; ++i) {
        // The internal helpers are used because mutex_timer is already held. Unarming goes first,
        // so that the device is stopped before the slot is given up, and the false argument leaves
        // the module loaded.
        if (g.timers[i].flags & kFlagArmed) (void)timer_unarm(i);
        if (g.timers[i].flags & kFlagAllocated) (void)timer_close(i, false);
      }
      vizad_log(0, "%s: Drill mode, %s did not shutdown the machine.\n", kTag, kTag);
    } else {
      vizad_log(0, "%s: Shutting down the machine. Sync=%d, reboot=%d.\n", kTag, do_sync, do_reboot);
    }
  }
  if (drill) {
    // Other threads may still run: no static destructors.
    std::fflush(nullptr);
    ::_exit(0);
  }
  // The reboot call does not write out cached file data itself, so this is the only point at which
  // it is flushed.
  if (do_sync) ::sync();
  // This call returns only when it fails, and the restart that follows is then the fallback; if
  // that fails as well, the process exits with 1.
  if (!do_reboot) ::reboot(RB_POWER_OFF);
  ::reboot(RB_AUTOBOOT);
  ::_exit(1);
}
