/*
 * Formats log lines on the calling thread and passes them through a queue to one log thread, which
 * writes the file, so callers do not wait for the disk. When the file grows too large, the log
 * thread rotates it and begins a new one with a short header. If the thread could not be started
 * or has ended, callers write their lines directly. An empty string in the queue is the end mark;
 * real lines start with a time and are never empty.
 */
#include "netmon/runtime/nim_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "netmon/runtime/daemon_link.h"
#include "netmon/runtime/log_rotation.h"
#include "netmon/runtime/standard_thread.h"

std::atomic<nim_log*> nim_log_p{nullptr};

namespace {

// Set only on the log thread: a line logged there is written directly instead of joining the queue
// that the thread itself empties.
thread_local bool on_log_thread = false;

void local_time(const timeval& tv, tm& out) {
  time_t s = tv.tv_sec;
  localtime_r(&s, &out);
}

}  // namespace

void nim_logf(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Before the log exists, only levels up to 2 are shown, on stderr.
  if (nim_log* l = nim_log_p.load()) {
    l->vlog(level, format, args);
  } else if (level <= 2) {
    std::vfprintf(stderr, format, args);
  }
  va_end(args);
}

nim_log::nim_log(const std::string& filename, int level) : log_filename_(filename) {
  log_level_.store(level);
  start_time_ = std::time(nullptr);
  // The file is opened before the thread starts, so the two never work on it at once.
  open_file(true);
  if (create_standard_thread(&log_thread_id_, &nim_log::thread_main, this, kLogThreadStack)) {
    thread_running_.store(true);
  }
}

void nim_log::stop() {
  // Also makes a repeated call harmless: once the thread is done it is not joined again.
  if (!thread_running_.load() || thread_done_.load()) return;
  char* end = static_cast<char*>(std::calloc(1, 1));
  // Queued behind the pending lines, so those are handled first.
  log_queue_.queueElement(end);
  // Waits at most about 2 s (20 times 100 ms) and joins only a finished thread, so a stalled disk
  // cannot block termination.
  for (int i = 0; i < 20 && !thread_done_.load(); ++i) usleep(100 * 1000);
  if (thread_done_.load()) pthread_join(log_thread_id_, nullptr);
}

nim_log::~nim_log() {
  stop();
  // A log thread that did not drain in time still owns the file: leave it open.
  if (!thread_done_.load() && thread_running_.load()) {
    pthread_detach(log_thread_id_);
    return;
  }
  if (fp_ != nullptr && !fp_is_stdout_) std::fclose(fp_);
  fp_ = nullptr;
}

void nim_log::set_wrap_description(bool open, const std::string& address, const std::string& netmon_status) {
  // Called from outside the log thread, which reads these three fields when it writes the header
  // of a new file.
  std::lock_guard<std::mutex> lock(wrap_mutex_);
  wrap_open_ = open;
  wrap_address_ = address;
  wrap_netmon_ = netmon_status;
}

void nim_log::open_file(bool at_start) {
  if (at_start) {
    struct stat st;
    // A file left by an earlier run is moved to generation 1 before the open below truncates it.
    // Anything but a regular file, such as a device, is not renamed.
    if (!log_filename_.empty() && ::stat(log_filename_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) wrap_check(true);
  }
  if (fp_ != nullptr && !fp_is_stdout_) std::fclose(fp_);
  fp_ = nullptr;
  fp_is_stdout_ = false;
  const int fd = log_filename_.empty() ? -1
                                      : ::open(log_filename_.c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (f == nullptr && fd >= 0) ::close(fd);
  if (f == nullptr) {
    fp_ = stdout;
    fp_is_stdout_ = true;
    return;
  }
  // The mode given to open applies only to a new file and is reduced by the umask; this sets it in
  // both cases.
  fchmod(fileno(f), 0644);
  // Text still buffered goes to the old destination before the descriptors change.
  std::fflush(stdout);
  std::fflush(stderr);
  // Output printed directly to stdout or stderr also lands in the log. This is repeated after each
  // rotation, as the descriptors would otherwise stay on the renamed file.
  dup2(fileno(f), STDOUT_FILENO);
  dup2(fileno(f), STDERR_FILENO);
  fp_ = f;
}

void nim_log::wrap_check(bool at_start) {
  auto report = [this](const std::string& file, const char* why) {
    // Written by this thread at once: the rotation runs on the log thread (or at
    // start-up before it exists).
    char line[kNimLogLineMax + 1];
    std::snprintf(line, sizeof line, "Cannot rename log file %s: %s\n", file.c_str(), why);
    if (fp_ != nullptr) {
      std::fputs(line, fp_);
      std::fflush(fp_);
    } else {
      std::fputs(line, stderr);
    }
  };
  rotate_log_generations(log_filename_, report);
  // At start-up open_file is the caller and goes on to open the file itself.
  if (at_start) return;
  open_file(false);
  ++incarnation_number_;
  tm st;
  localtime_r(&start_time_, &st);
  std::fprintf(fp_, "LOG FILE HAS WRAPPED. INCARNATION %d\n", incarnation_number_);
  std::fprintf(fp_, "Pid %d. NIM started at %02d/%02d %02d:%02d:%02d.\n", static_cast<int>(getpid()), st.tm_mon + 1,
               st.tm_mday, st.tm_hour, st.tm_min, st.tm_sec);
  {
    std::lock_guard<std::mutex> lock(wrap_mutex_);
    if (wrap_open_) {
      std::fprintf(fp_, "Device/address open: %s.\n", wrap_address_.c_str());
      std::fprintf(fp_, "Last netmon status: %s.\n", wrap_netmon_.c_str());
    } else {
      std::fprintf(fp_, "Device/address CLOSED.\n");
    }
  }
  std::fprintf(fp_, "---------------------.\n");
  std::fflush(fp_);
}

void nim_log::write_line(const char* line) {
  if (fp_ == nullptr) return;
  std::fputs(line, fp_);
  std::fflush(fp_);
  // Standard output is not a file of this log, so it is never rotated.
  if (fp_is_stdout_) return;
  long size = std::ftell(fp_);
  // Checked after the write, so a file may pass the limit by its last line. The header is written
  // with fprintf, not through this method, and cannot start another rotation.
  if (size > kNimLogWrapSize) wrap_check(false);
}

void nim_log::vlog(int level, const char* format, va_list args) {
  // Higher levels mean more detail; a suppressed line costs no formatting.
  if (level > log_level_.load()) return;
  char line[kNimLogLineMax + 2];
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm t;
  local_time(tv, t);
  int ms = static_cast<int>(tv.tv_usec / 1000);
  int n;
  // Above level 3 the date is left out of the prefix.
  if (log_level_.load() > 3) {
    n = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d: ", t.tm_hour, t.tm_min, t.tm_sec, ms);
  } else {
    n = std::snprintf(line, sizeof line, "%02d/%02d %02d:%02d:%02d.%03d: ", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                      t.tm_min, t.tm_sec, ms);
  }
  // A count below zero means the queue's own bookkeeping broke: every line says so,
  // and the daemon is told once (its own log line comes back here, already told).
  bool report_queue_fault = false;
  if (log_queue_.numElements() < 0) {
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "[ LOG Q negative ] ");
    // The exchange returns the old value, so just one thread sees false and reports the fault.
    report_queue_fault = !queue_fault_reported_.exchange(true);
  }
  va_list copy;
  // Formatting uses up a copy; the caller's list stays intact for its own va_end.
  va_copy(copy, args);
  std::vsnprintf(line + n, sizeof line - 1 - static_cast<std::size_t>(n), format, copy);
  va_end(copy);
  line[kNimLogLineMax] = '\0';
  std::size_t len = std::strlen(line);
  // A line cut short still ends its line in the file.
  if (len == kNimLogLineMax && line[len - 1] != '\n') line[len - 1] = '\n';
  if (on_log_thread) {
    write_line(line);
  } else if (!thread_running_.load() || thread_done_.load()) {
    FILE* out = fp_ != nullptr ? fp_ : stderr;
    std::fputs(line, out);
    std::fflush(out);
  } else if (char* copy_line = static_cast<char*>(std::malloc(len + 1)); copy_line != nullptr) {
    // The log thread takes over this copy and frees it. If malloc fails, the line is dropped.
    std::memcpy(copy_line, line, len + 1);
    log_queue_.queueElement(copy_line);
  }
  if (report_queue_fault)
    send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_INTERNAL, 0, 0, "Log queue has negative size");
}

void nim_log::log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(level, format, args);
  va_end(args);
}

void nim_log::dump_mem(const void* start, int length, int level, bool print_address) {
  // The level is tested here as well as in log, to avoid formatting rows nobody will see.
  if (level > log_level_.load() || start == nullptr || length <= 0) return;
  const auto* p = static_cast<const unsigned char*>(start);
  // Each row shows 16 bytes as four groups of four, then as text. The longest row has 65
  // characters, well within the buffer.
  for (int off = 0; off < length; off += 16) {
    char text[160];
    int n = 0;
    if (print_address)
      n += std::snprintf(text + n, sizeof text - n, "%08X ",
                         static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p + off)));
    for (int g = 0; g < 4; ++g) {
      n += std::snprintf(text + n, sizeof text - n, " ");
      for (int b = 0; b < 4; ++b) {
        int i = off + g * 4 + b;
        // Missing bytes become blanks so that the text column lines up: of 20 bytes, the second
        // row shows 4 and pads 12.
        n += i < length ? std::snprintf(text + n, sizeof text - n, "%02X", p[i])
                        : std::snprintf(text + n, sizeof text - n, "  ");
      }
    }
    n += std::snprintf(text + n, sizeof text - n, " |");
    for (int i = off; i < off + 16 && i < length; ++i)
      n += std::snprintf(text + n, sizeof text - n, "%c", (p[i] >= 0x20 && p[i] < 0x7F) ? p[i] : '.');
    std::snprintf(text + n, sizeof text - n, "|\n");
    log(level, "%s", text);
  }
}

void* nim_log::thread_main(void* self_ptr) {
  auto* self = static_cast<nim_log*>(self_ptr);
  on_log_thread = true;
  for (;;) {
    void* element = nullptr;
    self->log_queue_.dequeElement(&element);
    char* line = static_cast<char*>(element);
    if (line == nullptr || line[0] == '\0') {
      std::free(line);
      break;
    }
    // The backlog is measured after taking this line out. At the limit or above, the line is
    // discarded unwritten, so the oldest lines are lost while the thread catches up.
    if (self->log_queue_.numElements() >= kNimLogQueueLimit) {
      ++self->skipped_;
    } else {
      // The first line written after a gap is preceded by one note with the number lost.
      if (self->skipped_ > 0) {
        timeval tv;
        gettimeofday(&tv, nullptr);
        tm t;
        local_time(tv, t);
        char note[96];
        std::snprintf(note, sizeof note, "%02d/%02d %02d:%02d:%02d: %ld MESSAGES SKIPPED\n", t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, self->skipped_);
        self->write_line(note);
        self->skipped_ = 0;
      }
      self->write_line(line);
    }
    std::free(line);
  }
  if (self->fp_ != nullptr) std::fflush(self->fp_);
  // Set after the last flush, since stop and the destructor take it to mean that the thread no
  // longer uses the file.
  self->thread_done_.store(true);
  return nullptr;
}
