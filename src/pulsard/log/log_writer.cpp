/*
 * Builds finished log lines from numbered messages, formats or ready text, then writes them to the
 * log files or queues them for the logging thread. should_send_log_message_to_sh_Q makes that
 * choice in the error, trace and text functions; print_imsg, print_imsg_log_thread and
 * print_info_routine each have a fixed route. Queued lines are cut to a fixed size, direct ones
 * are not. Numbered messages take the built-in wording for the service log and the catalog's for
 * the user log, under one time stamp.
 */
#include "pulsard/log/log_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_files.h"
#include "pulsard/log/logging_thread.h"
#include "hb_common/util/hb_time.h"

namespace {

// Formats of this length or more are replaced by a short notice before queueing. Queued texts are
// cut to the same size, except error lines, which have the second limit.
constexpr std::size_t kQueuedMessageMax = 1700;
constexpr std::size_t kQueuedErrorMax = 2047;

// The first pass works on a copy because vsnprintf uses up its list and a long text needs a second
// pass. A result of 600 characters does not fit in 512, so a buffer of 601 is filled and then
// resized to 600 to drop the terminator. A formatting error gives an empty string.
std::string vformat(const char* fmt, va_list ap) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

void cut(std::string& s, std::size_t max) {
  if (s.size() > max) s.resize(max);
}

std::mutex g_prefix_mutex;
int g_max_prefix = 30;
int g_shorter_max_prefix = 0;
int g_num_lines = 200;

}  // namespace

// The logging thread itself gets false, so its own messages go straight to the files and not back
// into the queue.
bool should_send_log_message_to_sh_Q() { return logging_thread_on.load() && !am_i_the_logging_thread(); }

// Returns a buffer of the calling thread, overwritten by that thread's next call. Offset 0 and
// function "main" give 13 characters, padded to 16 as a multiple of 8 and then to the shared
// column width, 30 at first. The cap of 49 leaves room for the terminator.
const char* get_prefix(const char* function) {
  thread_local char prefix[50];
  std::lock_guard<std::mutex> lock(g_prefix_mutex);
  char buf[256];
  int len = std::snprintf(buf, sizeof buf, "(%ld) - %s() ", log_current_offset(), function ? function : "");
  if (len < 0) len = 0;
  if (len > 49) len = 49;
  std::string p(buf, static_cast<std::size_t>(len));
  while (p.size() % 8 != 0 && p.size() < 49) p += ' ';
  int L = static_cast<int>(p.size());
  // The column narrows only after 200 calls in a row stayed below its width, and then to the width
  // remembered in g_shorter_max_prefix.
  if (L < g_max_prefix) {
    if (L > g_shorter_max_prefix) g_shorter_max_prefix = L;
    if (--g_num_lines == 0) {
      g_num_lines = 200;
      g_max_prefix = g_shorter_max_prefix;
      g_shorter_max_prefix = 0;
    }
  } else {
    g_num_lines = 200;
  }
  // A longer prefix widens the column at once: 32 after 30 sets the width to 32 and remembers 30,
  // so the next narrowing does not go below 30.
  if (L > g_max_prefix) {
    g_shorter_max_prefix = g_max_prefix;
    g_max_prefix = L;
  }
  while (static_cast<int>(p.size()) < g_max_prefix && p.size() < 49) p += ' ';
  std::snprintf(prefix, sizeof prefix, "%s", p.c_str());
  return prefix;
}

// Writes at once, whether or not the logging thread runs, and tests no level itself.
int print_imsg(int n, ...) {
  timeval now{0, 0};
  GET_TIME_OF_DAY(now);
  std::string ts = need_timestamp_in_message(n) ? log_time_stamp(&now) : std::string();
  va_list ap;
  va_start(ap, n);
  std::string text = ts + vformat(getmsg_pulsar_daemon_def(n), ap);
  va_end(ap);
  serv_log_write(text.c_str(), lines_of_msg(n));
  if (need_info_message_in_user_log(n)) {
    // The first vformat used up the list, so it is started again for the catalog's text.
    va_start(ap, n);
    std::string user = ts + vformat(getmsg_pulsar_daemon(n), ap);
    va_end(ap);
    user_log_write(user.c_str(), lines_of_msg(n));
  }
  return 0;
}

int print_imsg_log_thread(int n, ...) {
  timeval now{0, 0};
  GET_TIME_OF_DAY(now);
  std::string ts = need_timestamp_in_message(n) ? log_time_stamp(&now) : std::string();
  va_list ap;
  const char* d = getmsg_pulsar_daemon_def(n);
  std::string text = ts;
  if (std::strlen(d) >= kQueuedMessageMax) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Message id %d (entry in catalog is too long)\n", n);
    text += buf;
  } else {
    va_start(ap, n);
    text += vformat(d, ap);
    va_end(ap);
  }
  // The check above covers only the format; arguments can still make the expanded text too long.
  cut(text, kQueuedMessageMax);
  (void)enqueue_msg_in_shared_queue(text.c_str(), LOG_ELEM_SERVICE_TEXT);
  if (need_info_message_in_user_log(n)) {
    const char* c = getmsg_pulsar_daemon(n);
    std::string user = ts;
    if (std::strlen(c) >= kQueuedMessageMax) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "Message id %d (entry in catalog is too long)\n", n);
      user += buf;
    } else {
      va_start(ap, n);
      user += vformat(c, ap);
      va_end(ap);
    }
    cut(user, kQueuedMessageMax);
    (void)enqueue_msg_in_shared_queue(user.c_str(), LOG_ELEM_USER_TEXT);
  }
  return 0;
}

namespace {

// Error message n into both logs: the service log line with the time stamp and the
// reporting function, the user log line with the time stamp; fill(text) formats one
// of the message's two texts (built-in for the service log, the catalog's for the
// user log). Queued while the logging thread runs and the caller is not it.
template <typename Fill>
void write_error(const char* function, int n, Fill&& fill) {
  timeval now{0, 0};
  GET_TIME_OF_DAY(now);
  const std::string ts = log_time_stamp(&now);
  const char* name = function ? function : "";
  const char* d = getmsg_pulsar_daemon_def(n);
  const char* c = getmsg_pulsar_daemon(n);
  // Either branch runs fill twice, once for each wording, so fill must be repeatable.
  if (!should_send_log_message_to_sh_Q()) {
    std::string serv = ts + " " + name + " " + fill(d);
    serv_log_write(serv.c_str(), lines_of_msg(n));
    std::string user = ts + fill(c);
    user_log_write(user.c_str(), lines_of_msg(n));
    return;
  }
  auto build = [&](const char* fmt, bool with_name) {
    std::string t = ts;
    if (with_name) t += std::string(" ") + name + " ";
    if (std::strlen(fmt) >= kQueuedMessageMax) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "Error id %d (entry in catalog is too long)\n", n);
      t += buf;
    } else {
      t += fill(fmt);
    }
    cut(t, kQueuedErrorMax);
    return t;
  };
  const std::string serv = build(d, true);
  const std::string user = build(c, false);
  (void)enqueue_msg_in_shared_queue(serv.c_str(), LOG_ELEM_SERVICE_TEXT);
  (void)enqueue_msg_in_shared_queue(user.c_str(), LOG_ELEM_USER_TEXT);
}

// Whether message n has a text of its own (not the neutral line of an unused number).
bool has_own_text(int n) {
  // The range test keeps numbers outside the catalog from being looked up. The phrase searched for
  // marks the neutral line, so a real message must not contain it.
  if (n < 1 || n > kPulsarMessageCount) return false;
  return std::strstr(getmsg_pulsar_daemon_def(n), "pulsard message ") == nullptr;
}

}  // namespace

int print_error(const char* function, int n, ...) {
  va_list ap;
  va_start(ap, n);
  write_error(function, n, [&](const char* fmt) {
    // write_error calls this once for each log, so each call needs a fresh copy of the list.
    va_list aq;
    va_copy(aq, ap);
    std::string t = vformat(fmt, aq);
    va_end(aq);
    return t;
  });
  va_end(ap);
  return 0;
}

void print_error_args(const char* function, int n, long offset, const char* text, const msg_args& args) {
  // A number without its own text has no places for the arguments, so the caller's ready text is
  // logged instead.
  if (!has_own_text(n)) {
    print_error_text(function, n, offset, text);
    return;
  }
  msg_args all;
  all.reserve(args.size() + 2);
  // Program name and offset go before the caller's values, so two arguments become four.
  all.push_back(msg_arg::text(pulsar_log_ctx().progname.c_str()));
  all.push_back(msg_arg::number(offset));
  all.insert(all.end(), args.begin(), args.end());
  write_error(function, n, [&](const char* fmt) {
    std::string t = format_msg(fmt, all);
    if (t.empty() || t.back() != '\n') t += '\n';
    return t;
  });
}

int ccst_printf(const char* function, const char* format, ...) {
  std::string text = log_time_stamp() + " - " + get_prefix(function);
  va_list ap;
  va_start(ap, format);
  text += vformat(format, ap);
  va_end(ap);
  if (should_send_log_message_to_sh_Q()) {
    cut(text, kQueuedMessageMax);
    (void)enqueue_msg_in_shared_queue(text.c_str(), LOG_ELEM_SERVICE_TEXT);
  } else {
    serv_log_write(text.c_str(), 1);
  }
  return 0;
}

int print_info_routine(const char* function, const char* format, ...) {
  if (!print_info_flag.load()) return 0;
  va_list ap;
  va_start(ap, format);
  std::string body = vformat(format, ap);
  va_end(ap);
  // Without a function name the body is written as it is, with no time stamp or prefix.
  std::string text = (function == nullptr || *function == '\0')
                         ? body
                         : log_time_stamp() + " - " + get_prefix(function) + body;
  serv_log_write(text.c_str(), 1);
  return 0;
}

void print_imsg_text(int n, long offset, const char* text) {
  // Number 0 and numbers outside the table count as LONG_INFO, so they appear only when that level
  // is in force.
  int level = n == 0 ? LONG_INFO : (n >= 1 && n < kMsgLevelEntries ? msglvl[n] : LONG_INFO);
  if (level > print_info_level.load(std::memory_order_relaxed)) return;
  char head[160];
  std::snprintf(head, sizeof head, "%s[%ld]: ", pulsar_log_ctx().progname.c_str(), offset);
  // text is joined on and not used as a format, so percent signs stay as they are and the 160
  // bytes of head do not limit it.
  std::string line = log_time_stamp() + head + (text ? text : "");
  if (!line.empty() && line.back() != '\n') line += '\n';
  if (should_send_log_message_to_sh_Q()) {
    cut(line, kQueuedMessageMax);
    (void)enqueue_msg_in_shared_queue(line.c_str(), LOG_ELEM_SERVICE_TEXT);
  } else {
    serv_log_write(line.c_str(), number_of_lines_in_message(line.c_str()));
  }
}

void print_error_text(const char* function, int n, long offset, const char* text) {
  (void)n;
  char head[160];
  std::snprintf(head, sizeof head, "%s[%ld]: ", pulsar_log_ctx().progname.c_str(), offset);
  std::string ts = log_time_stamp();
  std::string body = std::string(head) + (text ? text : "");
  if (!body.empty() && body.back() != '\n') body += '\n';
  std::string serv = ts + " " + (function ? function : "") + " " + body;
  std::string user = ts + body;
  if (should_send_log_message_to_sh_Q()) {
    cut(serv, kQueuedErrorMax);
    cut(user, kQueuedErrorMax);
    (void)enqueue_msg_in_shared_queue(serv.c_str(), LOG_ELEM_SERVICE_TEXT);
    (void)enqueue_msg_in_shared_queue(user.c_str(), LOG_ELEM_USER_TEXT);
  } else {
    // Ready text can hold several lines, so its line feeds are counted and not looked up by
    // message number.
    serv_log_write(serv.c_str(), number_of_lines_in_message(serv.c_str()));
    user_log_write(user.c_str(), number_of_lines_in_message(user.c_str()));
  }
}

void print_trace_text(const char* function, const char* text) {
  // A null text leaves just the stamp and prefix, which still end with a line feed.
  std::string line = log_time_stamp() + " - " + get_prefix(function) + (text ? text : "");
  if (!line.empty() && line.back() != '\n') line += '\n';
  if (should_send_log_message_to_sh_Q()) {
    cut(line, kQueuedMessageMax);
    (void)enqueue_msg_in_shared_queue(line.c_str(), LOG_ELEM_SERVICE_TEXT);
  } else {
    serv_log_write(line.c_str(), 1);
  }
}
