#include "platform/opctl/master/master_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/opctl/opctl_settings.h"

namespace opctl {

namespace {
int g_fd = -1;
bool g_stderr = false;
std::string g_path;
constexpr off_t kMaxLog = 1 << 20;

void reopen() {
  if (g_fd >= 0) ::close(g_fd);
  g_fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0640);
}

void write_line(const char* text) {
  time_t now = ::time(nullptr);
  tm tmv;
  ::localtime_r(&now, &tmv);
  char line[1100];
  int n = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d opctlmd[%d]: %s\n",
                        tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
                        tmv.tm_sec, static_cast<int>(::getpid()), text);
  if (n < 0) return;
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  if (g_fd >= 0) {
    struct stat st;
    if (::fstat(g_fd, &st) == 0 && st.st_size > kMaxLog) {
      ::rename(g_path.c_str(), (g_path + ".bak").c_str());
      reopen();
    }
    if (g_fd >= 0 && ::write(g_fd, line, static_cast<size_t>(n)) < 0) {
      // Nowhere better to say it.
    }
  }
  if (g_stderr && ::write(2, line, static_cast<size_t>(n)) < 0) {
  }
}
}  // namespace

void log_open(bool also_stderr) {
  g_stderr = also_stderr;
  g_path = log_file();
  reopen();
}

void log_line(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  write_line(text);
}

void log_alert(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  write_line(text);
  ::openlog("opctlmd", LOG_PID | LOG_NDELAY, LOG_DAEMON);
  ::syslog(LOG_ERR, "%s", text);
  ::closelog();
}

}  // namespace opctl
