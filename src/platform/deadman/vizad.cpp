#include "platform/deadman/vizad.h"

#include <fcntl.h>
#include <linux/reboot.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr const char* kTag = "vizad";
constexpr int kReservedTimer = 0;

enum : int { kFlagReserved = 1, kFlagAllocated = 2, kFlagArmed = 4 };

struct kernel_module {
  const char* name;
  int timer_unit_ms;
  int expiration_min;
  int expiration_max;
};

// The supported watchdog modules; only their limits matter to this layer.
constexpr kernel_module kModules[] = {
    {"softdog", 1000, 1000, 2147483647}, {"advantechwdt", 1000, 1000, 2147483647},
    {"eurotechwdt", 1000, 1000, 2147483647}, {"i810-tco", 1000, 1800, 37800},
    {"wdt", 1000, 1000, 2147483647},     {"wdt-pci", 1000, 1000, 2147483647},
    {"wdt285", 1000, 1000, 2147483647},
};

struct logical_timer {
  char name[32];
  int expiration_ms;
  int flags;
};

struct history_entry {
  timeval arm_tv;
  int expiration_ms;
};

struct state_t {
  logical_timer timers[kVizadTimers];
  history_entry history[kVizadHistory];
  int hist_indx = 0;
  int curr_mod = 0;
  int default_expiration_ms = kVizadDefaultExpirationMs;
  int curr_expir_ms_lo = -1;
  int curr_expir_ms_hi = -1;
  int watchdog_fd = -1;
  bool settimeout_ok = true;
  bool keepalive_ok = true;
  bool is_drill = false;
  bool enable_arm = true;
  int num_arm = 0, num_unarm = 0, timer_alloc_count = 0, timer_arm_count = 0;
  int syslog_level = 2;
  std::string device = "/dev/watchdog";
};

std::mutex g_timer_mutex;   // timers, counters, settings
std::mutex g_device_mutex;  // the device and its capability flags
state_t g;

void vlog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vlog(int level, const char* fmt, ...) {
  if (level > g.syslog_level) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  int prio = level == 0 ? LOG_ALERT : level == 1 ? LOG_ERR : LOG_INFO;
  syslog(LOG_DAEMON | prio, "%s", buf);
}

void reset_state() {
  g = state_t{};
  std::memset(g.timers, 0, sizeof g.timers);
  std::memset(g.history, 0, sizeof g.history);
  std::snprintf(g.timers[kReservedTimer].name, sizeof g.timers[0].name, "%s", "shutdown");
  g.timers[kReservedTimer].flags = kFlagReserved;
  g.timers[kReservedTimer].expiration_ms = g.default_expiration_ms;
}

void record_history(int expiration_ms) {
  timeval now;
  gettimeofday(&now, nullptr);
  g.history[g.hist_indx] = {now, expiration_ms};
  g.hist_indx = (g.hist_indx + 1) % kVizadHistory;
}

int clamp_to_module(int ms) {
  const kernel_module& m = kModules[g.curr_mod];
  if (ms < m.expiration_min) return m.expiration_min;
  if (ms > m.expiration_max) return m.expiration_max;
  return ms;
}

// Device side of an arm; g_device_mutex held.
int arm_watchdog(int ms) {
  ms = clamp_to_module(ms);
  if (g.watchdog_fd < 0) {
    g.watchdog_fd = ::open(g.device.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (g.watchdog_fd < 0) {
      vlog(1, "%s: Cannot open %s: %s.\n", kTag, g.device.c_str(), std::strerror(errno));
      return -1;
    }
  }
  if (g.settimeout_ok && (ms < g.curr_expir_ms_lo || ms > g.curr_expir_ms_hi)) {
    const kernel_module& m = kModules[g.curr_mod];
    int value = (ms + m.timer_unit_ms - 1) / m.timer_unit_ms;
    if (::ioctl(g.watchdog_fd, WDIOC_SETTIMEOUT, &value) != 0) {
      vlog(2, "%s: Using SETTIMEOUT to set timeout to %d failed.\n", kTag, value);
      g.settimeout_ok = false;
    } else {
      vlog(2, "%s: Using SETTIMEOUT to set timeout to %d succeeded.\n", kTag, value);
      g.curr_expir_ms_hi = value * m.timer_unit_ms;
      g.curr_expir_ms_lo = (value - 1) * m.timer_unit_ms + 1;
    }
  }
  bool kept = false;
  if (g.keepalive_ok) {
    int dummy = 0;
    if (::ioctl(g.watchdog_fd, WDIOC_KEEPALIVE, &dummy) == 0) {
      kept = true;
    } else {
      vlog(2, "%s: Using ioctl() to reset watchdog timer failed.\n", kTag);
      g.keepalive_ok = false;
    }
  }
  if (!kept) {
    char zero = 0;
    if (::write(g.watchdog_fd, &zero, 1) != 1) {
      vlog(0, "%s: Writing data to watchdog device file failed. The machine may crash soon.\n", kTag);
      return -1;
    }
  }
  record_history(ms);
  return 0;
}

// g_device_mutex held.
int unarm_watchdog() {
  if (g.watchdog_fd >= 0) {
    // The magic close: a watchdog driver stops counting when it sees "V" before close.
    (void)!::write(g.watchdog_fd, "V", 1);
    ::close(g.watchdog_fd);
    g.watchdog_fd = -1;
  }
  return 0;
}

// g_timer_mutex held.
int timer_unarm(int id) {
  logical_timer& t = g.timers[id];
  if (!(t.flags & kFlagArmed)) return 0;
  int rc;
  {
    std::lock_guard<std::mutex> dev(g_device_mutex);
    rc = unarm_watchdog();
  }
  if (rc != 0) {
    vlog(1, "%s: Cannot unarm watchdog timer. Timer %d not unarmed.\n", kTag, id);
    return -1;
  }
  record_history(0);
  t.flags &= ~kFlagArmed;
  --g.timer_arm_count;
  return 0;
}

// g_timer_mutex held.
int timer_close(int id) {
  logical_timer& t = g.timers[id];
  if (!(t.flags & kFlagAllocated)) return -1;
  t.flags &= ~kFlagAllocated;
  if (!(t.flags & kFlagReserved)) t.name[0] = '\0';
  --g.timer_alloc_count;
  return 0;
}

}  // namespace

int vizad_init() {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  std::lock_guard<std::mutex> dev(g_device_mutex);
  if (g.watchdog_fd >= 0) unarm_watchdog();
  reset_state();
  if (const char* d = std::getenv("VIZAD_DEVICE"); d && *d) g.device = d;
  g.is_drill = std::getenv("VIZAD_DRILL") != nullptr;
  struct stat st;
  if (::stat(g.device.c_str(), &st) != 0 && errno != ENOENT) {
    vlog(1, "%s: Cannot access %s.\n", kTag, g.device.c_str());
    return -1;
  }
  return 0;
}

int vizad_open(const char* name) {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  if (!g.enable_arm || name == nullptr) return -1;
  int id = -1;
  if (*name) {
    for (int i = 0; i < kVizadTimers; ++i)
      if (std::strcmp(g.timers[i].name, name) == 0) {
        id = i;
        break;
      }
  }
  if (id >= 0) {
    if (!(g.timers[id].flags & kFlagReserved)) {
      vlog(1, "%s: Timer %s has been allocated previously.\n", kTag, name);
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
      vlog(1, "%s: All %d timers are in use.\n", kTag, kVizadTimers);
      return -1;
    }
  }
  logical_timer& t = g.timers[id];
  t.flags |= kFlagAllocated;
  if (!(t.flags & kFlagReserved)) std::snprintf(t.name, sizeof t.name, "%s", name);
  t.expiration_ms = g.default_expiration_ms;
  ++g.timer_alloc_count;
  return id;
}

int vizad_arm(int id, int expiration_ms) {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  if (id < 0 || id >= kVizadTimers || !g.enable_arm) return -1;
  logical_timer& t = g.timers[id];
  if (!(t.flags & kFlagAllocated)) {
    vlog(1, "%s: Timer %d has to be allocated before armed.\n", kTag, id);
    return -1;
  }
  ++g.num_arm;
  int ms = expiration_ms == 0 ? t.expiration_ms : expiration_ms;
  int rc;
  {
    std::lock_guard<std::mutex> dev(g_device_mutex);
    rc = arm_watchdog(ms);
  }
  if (rc != 0) return -1;
  if (!(t.flags & kFlagArmed)) ++g.timer_arm_count;
  t.flags |= kFlagArmed;
  t.expiration_ms = ms;
  return id;
}

int vizad_unarm(int id) {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  if (id < 0 || id >= kVizadTimers || !g.enable_arm) return -1;
  if (!(g.timers[id].flags & kFlagArmed)) {
    vlog(1, "%s: Timer %d has to be armed before unarmed.\n", kTag, id);
    return -1;
  }
  ++g.num_unarm;
  return timer_unarm(id);
}

int vizad_close(int id) {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  if (id < 0 || id >= kVizadTimers) return -1;
  if (g.timers[id].flags & kFlagArmed) (void)timer_unarm(id);
  vlog(2, "%s: Closing timer id %d and unloading it.\n", kTag, id);
  return timer_close(id);
}

int vizad_change_module(const char* name, char* previous, int expiration_ms) {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  if (previous) std::snprintf(previous, 32, "%s", kModules[g.curr_mod].name);
  if (expiration_ms != 0) g.default_expiration_ms = expiration_ms;
  if (name == nullptr) return 0;
  for (int i = 0; i < static_cast<int>(std::size(kModules)); ++i) {
    if (std::strcmp(kModules[i].name, name) == 0) {
      vlog(2, "%s: Changing kernel module from %s to %s.\n", kTag, kModules[g.curr_mod].name, name);
      g.curr_mod = i;
      g.curr_expir_ms_lo = g.curr_expir_ms_hi = -1;
      return 0;
    }
  }
  vlog(1, "%s: %s is not a supported watchdog kernel module.\n", kTag, name);
  return -1;
}

void vizad_status(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  std::lock_guard<std::mutex> lock(g_timer_mutex);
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
  add("is_drill=%d, module=%s, default_expiration_ms=%d\n", g.is_drill ? 1 : 0, kModules[g.curr_mod].name,
      g.default_expiration_ms);
  {
    std::lock_guard<std::mutex> dev(g_device_mutex);
    add("watchdog_fd=%d, GETSUPPORT_ok=%d, SETTIMEOUT_ok=%d, KEEPALIVE_ok=%d\n", g.watchdog_fd, 1,
        g.settimeout_ok ? 1 : 0, g.keepalive_ok ? 1 : 0);
  }
  s += "       Arm time              expiration\n";
  for (int k = 1; k <= kVizadHistory; ++k) {
    const history_entry& h = g.history[(g.hist_indx - k + kVizadHistory) % kVizadHistory];
    if (h.arm_tv.tv_sec == 0 || h.expiration_ms == 0) continue;
    struct tm tm;
    time_t t = h.arm_tv.tv_sec;
    localtime_r(&t, &tm);
    add("%02d/%02d/%04d %02d:%02d:%02d.%03d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
        tm.tm_sec, static_cast<int>(h.arm_tv.tv_usec / 1000));
    add("%8d.%03d\n", h.expiration_ms / 1000, h.expiration_ms % 1000);
  }
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s", s.c_str());
  buffer[size - 1] = '\0';
}

int vizad_log_level(int level) {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  int previous = g.syslog_level;
  if (level >= 0) g.syslog_level = level > 2 ? 2 : level;
  return previous;
}

bool vizad_is_drill() {
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  return g.is_drill;
}

void vizad_shutdown(int do_sync, int do_reboot) {
  bool drill;
  {
    std::lock_guard<std::mutex> lock(g_timer_mutex);
    drill = g.is_drill;
    if (drill) {
      g.enable_arm = false;
      for (int i = 0; i < kVizadTimers; ++i) {
        if (g.timers[i].flags & kFlagArmed) (void)timer_unarm(i);
        if (g.timers[i].flags & kFlagAllocated) (void)timer_close(i);
      }
      vlog(0, "%s: Drill mode, %s did not shutdown the machine.\n", kTag, kTag);
    } else {
      vlog(0, "%s: Shutting down the machine. Sync=%d, reboot=%d.\n", kTag, do_sync, do_reboot);
    }
  }
  if (drill) std::exit(0);
  if (do_sync) ::sync();
  if (!do_reboot) ::reboot(RB_POWER_OFF);
  ::reboot(RB_AUTOBOOT);
  _exit(1);
}
