/*
 * Opens, writes, counts and wraps two log files, each kept in a log_state with its own lock. Text
 * comes in through write_locked, which passes the line count to lines_added; that flushes, settles
 * lost lines and may call wrap_log. A wrap reopens the file and writes its opening lines through
 * the ordinary message functions, which come back into write_locked on the same thread. log_open
 * has to run before the writers, since a log without a stream drops its text.
 */
#include "pulsard/log/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/log/message_catalog.h"
#include "hb_common/util/hb_time.h"

std::atomic<int> max_log_length{5000};
std::atomic<int> logging_thread_on{0};

namespace {

constexpr const char* kFileVersion = "1.8.1.50";

// The mutex is recursive because the thread that holds it for a wrap also writes the new file's
// opening lines. lines_in_log and lines_lost are running counts that start again at 0; the totals
// carry over from file to file. wrap at 0 holds off wrapping.
struct log_state {
  std::recursive_mutex mutex;
  std::string path;
  std::FILE* stream = nullptr;
  int lines_in_log = 0;
  int lines_lost = 0;
  int total_lines = 0;
  int total_lines_lost = 0;
  int file_serial = 0;
  int wrap = 1;
  bool is_service = false;
};

log_state g_serv;
log_state g_user;
bool g_redirect = true;
// The last open_log_stream of the service log failed at standard error.
bool g_stderr_failed = false;
std::atomic<log_prologue_fn> g_prologue{nullptr};
std::atomic<log_group_changes_fn> g_group_changes{nullptr};

// Opens path for writing from its start; for the service log the descriptor also
// becomes standard output and standard error. Null on failure (errno kept).
std::FILE* open_log_stream(const std::string& path, bool service) {
  // O_NOFOLLOW: a link planted in the log directory must not make root write (and
  // truncate) the file it points to.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  (void)::fchmod(fd, 0644);
  g_stderr_failed = false;
  if (service && g_redirect) {
    // Text still buffered belongs to the old destination and must leave before the descriptors
    // change.
    std::fflush(stdout);
    std::fflush(stderr);
    const bool out_ok = ::dup2(fd, STDOUT_FILENO) >= 0;
    // Standard output is moved first, so its failure leaves standard error where it was.
    // g_stderr_failed becomes true only when the first move worked and the second did not.
    if (!out_ok || ::dup2(fd, STDERR_FILENO) < 0) {
      int e = errno;
      ::close(fd);
      g_stderr_failed = out_ok;
      errno = e;
      return nullptr;
    }
    ::close(fd);
    // An error flag left from the old destination would make lines_added count good writes as
    // lost.
    std::clearerr(stderr);
    std::clearerr(stdout);
    return stderr;
  }
  std::FILE* f = ::fdopen(fd, "a");
  if (f == nullptr) {
    int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

void close_log_stream(log_state& s) {
  if (s.stream == nullptr) return;
  // Standard error is only flushed, because the rest of the process still writes through it.
  if (s.stream == stderr) {
    std::fflush(stderr);
  } else {
    std::fclose(s.stream);
  }
  s.stream = nullptr;
}

// Returns the entry's id, which the messages about the failure name.
std::string report_logfile_error(const std::string& path) {
  fc_eid_t id{};
  print_errlog(__FILE__, __LINE__, kFileVersion, TS_LOGFILE_ER, 1, id, nullptr, 1, 100, path.c_str());
  // The file opened but could not become standard error: said on the old one.
  if (g_stderr_failed)
    std::fprintf(stderr, getmsg_pulsar_daemon(847), pulsar_log_ctx().progname.c_str(), path.c_str(), id);
  return std::string(id, strnlen(id, sizeof id));
}

// With a limit of 5000, a log wraps at 5000 lines if the logging thread runs or no group change is
// under way; otherwise it waits until 15000. With allowed at 0 it does not wrap at any length.
bool log_need_wrap(int allowed, int lines) {
  if (allowed == 0 || lines < max_log_length.load()) return false;
  log_group_changes_fn fn = g_group_changes.load();
  int busy = fn ? fn() : 0;
  if (logging_thread_on.load() || busy == 0) return true;
  return lines >= 3 * max_log_length.load();
}

void serv_top_of_log();
void user_top_of_log();

// Moves the current file to ".bak" and starts a new one. Lock held.
void wrap_log(log_state& s) {
  // A hard link keeps the old data under the new name. link fails when an older ".bak" exists, so
  // that one is removed and the link tried again. The log's own name must be gone before the file
  // is reopened, because O_TRUNC would otherwise empty the file that ".bak" shares.
  std::string bak = s.path + ".bak";
  if (s.stream) std::fflush(s.stream);
  if (::link(s.path.c_str(), bak.c_str()) != 0) {
    ::unlink(bak.c_str());
    (void)::link(s.path.c_str(), bak.c_str());
  }
  ::unlink(s.path.c_str());
  (void)::chmod(bak.c_str(), 0644);
  s.total_lines += s.lines_in_log;
  s.lines_in_log = 0;
  // Standard error stays attached to the old file until open_log_stream replaces its descriptor,
  // so it can still carry the failure message below. While stream is null, write_locked drops
  // text.
  if (s.stream != stderr) close_log_stream(s);
  s.stream = nullptr;
  std::FILE* f = open_log_stream(s.path, s.is_service);
  if (f == nullptr) {
    int e = errno;
    // A service log failure is told on standard error, while a user log failure can still be told
    // in the service log. Either one ends the process.
    if (s.is_service) {
      std::fprintf(stderr, "Unable to open logfile %s: %s\n", s.path.c_str(), std::strerror(e));
      report_logfile_error(s.path);
    } else {
      const std::string id = report_logfile_error(s.path);
      print_imsg(848, pulsar_log_ctx().progname.c_str(), s.path.c_str(), id.c_str());
    }
    std::exit(1);
  }
  s.stream = f;
  if (s.is_service)
    serv_top_of_log();
  else
    user_top_of_log();
}

// Accounts n lines written into the log (the caller wrote them). Lock held.
void lines_added(log_state& s, int n) {
  // For the user log a count of 0 goes on, so its text is still flushed and the wrap test still
  // made.
  if (s.is_service && n <= 0) return;
  if (s.stream == nullptr) return;
  // fputs may only have filled the buffer; the flush shows whether the system took the text, for
  // instance when the disk is full.
  if (std::fflush(s.stream) == 0 && !std::ferror(s.stream)) {
    s.lines_in_log += n;
    // If earlier failures lost 3 lines, the first good write is followed by a notice that says 3;
    // they then move to the total and the count restarts at 0.
    if (s.lines_lost > 0) {
      char buf[512];
      std::snprintf(buf, sizeof buf, "%s: 2523-380 ** Approximately %d write attempts failed on file %s previously.\n",
                    pulsar_log_ctx().progname.c_str(), s.lines_lost, s.path.c_str());
      std::fputs(buf, s.stream);
      std::fflush(s.stream);
      s.lines_in_log += lines_of_msg(381);
      s.total_lines_lost += s.lines_lost;
      s.lines_lost = 0;
    }
  } else {
    s.lines_lost += n;
    std::clearerr(s.stream);
  }
  // Tested after the write, so one text is not split between two files, and a file can run past
  // the limit.
  if (log_need_wrap(s.wrap, s.lines_in_log)) wrap_log(s);
}

void write_locked(log_state& s, const char* text, int lines) {
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.stream == nullptr) return;
  if (std::fputs(text, s.stream) < 0) {
    s.lines_lost += lines > 0 ? lines : 0;
    std::clearerr(s.stream);
    return;
  }
  lines_added(s, lines);
}

void serv_top_of_log() {
  log_state& s = g_serv;
  int saved = s.wrap;
  // Opening lines are counted like others; with wrapping left on, a low limit could start another
  // wrap from inside this one.
  s.wrap = 0;
  ++s.file_serial;
  // Losses not yet reported in the old file are added first, so that message 851 includes them.
  s.total_lines_lost += s.lines_lost;
  s.lines_lost = 0;
  const pulsar_log_context& c = pulsar_log_ctx();
  pulsar_imsg(851, s.file_serial, s.total_lines, s.total_lines_lost);
  pulsar_imsg(849, c.progname.c_str(), log_current_offset());
  if (log_prologue_fn fn = g_prologue.load()) fn();
  pulsar_imsg(852);
  s.wrap = saved;
  if (s.stream) std::fflush(s.stream);
}

void user_top_of_log() {
  log_state& s = g_user;
  int saved = s.wrap;
  s.wrap = 0;
  ++s.file_serial;
  pulsar_imsg(846, s.path.c_str());
  // print_error writes to both logs, so the service log also records the start of a new user log
  // file.
  print_error("user_log_open_success", 851, s.file_serial, s.total_lines, s.total_lines_lost);
  s.wrap = saved;
}

std::string log_directory() {
  const char* d = std::getenv("HB_LOGDIR");
  if (d == nullptr || *d == '\0') return "/var/ha/log/";
  std::string dir = d;
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

// tm_mon counts from 0, hence the added 1: 5 March, 07:08:09 and 45678 microseconds give "03/05
// 07:08:09.045:".
std::string log_time_stamp(const timeval* tv) {
  timeval now;
  if (tv == nullptr) {
    now = {0, 0};
    GET_TIME_OF_DAY(now);
    tv = &now;
  }
  struct tm tm;
  time_t t = tv->tv_sec;
  localtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d:%02d.%03d:", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec, static_cast<int>(tv->tv_usec / 1000));
  return buf;
}

int log_open(const char* group_name, bool spname_flag, const char* spname, const char* msglocale,
             const log_open_options& options) {
  // Kept beyond this call because each later wrap reopens the service log by the same choice.
  g_redirect = options.redirect_std_streams;
  const pulsar_log_context& c = pulsar_log_ctx();

  // 1. The catalog named after the program: "pulsard" gives "pulsar.cat".
  std::string cat = kPulsarCatalogName;
  const std::string& prog = c.progname;
  if (!prog.empty() && prog.back() == 'd') cat = prog.substr(0, prog.size() - 1) + ".cat";
  (void)getmsg_pulsar_daemon_catfile(cat.c_str());

  // 2, 3. Directory and names from the local time now.
  std::string dir = log_directory();
  timeval now{0, 0};
  GET_TIME_OF_DAY(now);
  struct tm tm;
  time_t t = now.tv_sec;
  localtime_r(&t, &tm);
  char base[256];
  // On the 5th at 07:08:09, group "pulsar" with domain "dom" gives "pulsar.05.070809.dom" for the
  // service log and, without a locale, "pulsar.05.070809.dom.C" for the user log.
  std::snprintf(base, sizeof base, "%s.%02d.%02d%02d%02d", group_name ? group_name : "pulsar", tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  std::string serv_path = dir + base;
  if (spname_flag && spname && *spname) serv_path += std::string(".") + spname;
  std::string user_path = serv_path + "." + (msglocale && *msglocale ? msglocale : "C");

  // 4. The service log.
  {
    std::lock_guard<std::recursive_mutex> lock(g_serv.mutex);
    close_log_stream(g_serv);
    g_serv.path = serv_path;
    g_serv.is_service = true;
    g_serv.stream = open_log_stream(serv_path, true);
    if (g_serv.stream == nullptr) {
      int e = errno;
      // When the file opened but standard error could not be moved, report_logfile_error prints
      // its own message, so the one below is left out.
      const bool opened = g_stderr_failed;
      report_logfile_error(serv_path);
      if (!opened) std::fprintf(stderr, "Unable to open logfile %s: %s\n", serv_path.c_str(), std::strerror(e));
      return 1;
    }
    // Wrapping stays off while the opening lines are written. This file has serial 1, and the
    // first wrap makes it 2.
    g_serv.wrap = 0;
    g_serv.file_serial = 1;
    g_serv.lines_in_log = g_serv.lines_lost = g_serv.total_lines = g_serv.total_lines_lost = 0;
  }

  // 5. Catalog diagnostic, title line, catalog versions.
  getmsg_pulsar_daemon_diag(12, g_serv.stream);
  pulsar_imsg(849, c.progname.c_str(), log_current_offset());
  pulsar_imsg(850, getmsg_pulsar_daemon_def(501), getmsg_pulsar_daemon(501));
  g_serv.wrap = 1;

  // 6. The user log.
  {
    std::lock_guard<std::recursive_mutex> lock(g_user.mutex);
    close_log_stream(g_user);
    g_user.path = user_path;
    g_user.is_service = false;
    g_user.stream = open_log_stream(user_path, false);
    if (g_user.stream == nullptr) {
      const std::string id = report_logfile_error(user_path);
      print_imsg(848, c.progname.c_str(), user_path.c_str(), id.c_str());
      return 1;
    }
    g_user.wrap = 0;
    g_user.file_serial = 1;
    g_user.lines_in_log = g_user.lines_lost = g_user.total_lines = g_user.total_lines_lost = 0;
  }

  // 7. A catalog of another version of the daemon is refused.
  if (std::strcmp(getmsg_pulsar_daemon_def(501), getmsg_pulsar_daemon(501)) != 0) {
    ccst_printf("MsgCatMisMatch", "Fatal! Message catalog version doesn't match code version. Exit.\n");
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "Fatal! Message catalog version doesn't match code version.\nCheck if your message catalog file "
                  "%s comes with the %s program. Exit.\n",
                  cat.c_str(), c.progname.c_str());
    user_log_write(buf, 2);
    report_logfile_error(user_path);
    return 1;
  }

  // 8. The title line into both logs.
  print_error("user_log_open_success", 849, c.progname.c_str(), log_current_offset());
  g_user.wrap = 1;
  return 0;
}

void log_close() {
  {
    std::lock_guard<std::recursive_mutex> lock(g_serv.mutex);
    if (g_serv.stream == stderr) {
      std::fflush(stderr);
      g_serv.stream = nullptr;
    } else {
      close_log_stream(g_serv);
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(g_user.mutex);
    close_log_stream(g_user);
  }
  pulsar_catalog_use_builtin();
}

void serv_log_write(const char* text, int lines) { write_locked(g_serv, text, lines); }
void user_log_write(const char* text, int lines) { write_locked(g_user, text, lines); }

void print_msg_to_serv_log(const char* text) { write_locked(g_serv, text, number_of_lines_in_message(text)); }
void print_msg_to_user_log(const char* text) { write_locked(g_user, text, number_of_lines_in_message(text)); }

void log_count_lost_lines(int which_log, int n) {
  if (n <= 0) return;
  log_state& s = which_log == 2 ? g_user : g_serv;
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  s.lines_lost += n;
}

void log_sync_files() {
  for (log_state* s : {&g_serv, &g_user}) {
    // The two locks are held one after the other, not together. The stream's buffer is emptied
    // first, because fsync covers only what the system already has.
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    if (s->stream) {
      std::fflush(s->stream);
      (void)::fsync(::fileno(s->stream));
    }
  }
}

void set_service_prologue_part(log_prologue_fn fn) { g_prologue.store(fn); }
void set_log_group_change_count(log_group_changes_fn fn) { g_group_changes.store(fn); }

std::string serv_log_path() {
  std::lock_guard<std::recursive_mutex> lock(g_serv.mutex);
  return g_serv.path;
}
std::string user_log_path() {
  std::lock_guard<std::recursive_mutex> lock(g_user.mutex);
  return g_user.path;
}
int serv_log_file_serial() {
  std::lock_guard<std::recursive_mutex> lock(g_serv.mutex);
  return g_serv.file_serial;
}
int user_log_file_serial() {
  std::lock_guard<std::recursive_mutex> lock(g_user.mutex);
  return g_user.file_serial;
}
int serv_lines_in_log() {
  std::lock_guard<std::recursive_mutex> lock(g_serv.mutex);
  return g_serv.lines_in_log;
}
