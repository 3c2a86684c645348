/*
 * Reads process facts from /proc and turns them into Process records. read_process takes most
 * fields from the stat file and the user ids from status, and both list_processes and
 * still_running are built on it. A process can end at any moment between two reads, so a vanished
 * one is reported apart from a real error. Clock rate and boot time are looked up once and then
 * kept, because parse_stat needs both to turn start ticks into seconds.
 */
#include "platform/proc_info/proc_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace procinfo {

namespace {

// Reads a whole /proc file (at most `limit` bytes). errno from open or read.
bool read_file(const char* path, std::string* out, std::size_t limit = 1u << 20) {
  int fd;
  do fd = ::open(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Cleared only after a successful open, so a failed open leaves the caller's old text in place.
  out->clear();
  char buf[4096];
  while (out->size() < limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, and callers decide between gone and error by its value.
      int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    // The end is found by a read of 0 bytes, as /proc files commonly report a size of 0.
    if (n == 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string pid_path(pid_t pid, const char* leaf) {
  char b[64];
  std::snprintf(b, sizeof b, "/proc/%d/%s", static_cast<int>(pid), leaf);
  return b;
}

// ENOENT comes from opening a path whose process has already ended, ESRCH from reading a file that
// was opened while it still lived.
bool gone_errno(int e) { return e == ENOENT || e == ESRCH; }

// The next unsigned number after blanks; false at the end or on a non-number.
bool next_number(std::string_view& s, unsigned long long* v) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  s.remove_prefix(i);
  if (s.empty()) return false;
  // Some fields (tty_nr of a few kernels, priorities) may be negative.
  bool neg = s[0] == '-';
  std::size_t start = neg ? 1 : 0;
  unsigned long long x = 0;
  auto r = std::from_chars(s.data() + start, s.data() + s.size(), x);
  if (r.ec != std::errc() || r.ptr == s.data() + start) return false;
  *v = neg ? static_cast<unsigned long long>(-static_cast<long long>(x)) : x;
  // Consumes the number only, so the next call starts at the separator. On failure the leading
  // blanks are already gone from s.
  s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
  return true;
}

}  // namespace

bool parse_stat(std::string_view text, Process* out) {
  // The command name may itself hold blanks and parentheses, so it runs from the first "(" to the
  // last ")". In "12 (a) b) S 1" the name is "a) b" and the state is S.
  std::size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  unsigned long long pid = 0;
  std::string_view head = text.substr(0, open);
  if (!next_number(head, &pid)) return false;
  std::string_view comm = text.substr(open + 1, close - open - 1);
  // Cuts the name to leave room for the terminating zero.
  std::size_t n = comm.size() < kCommSize - 1 ? comm.size() : kCommSize - 1;
  std::memcpy(out->comm, comm.data(), n);
  out->comm[n] = 0;
  std::string_view rest = text.substr(close + 1);
  while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  if (rest.empty()) return false;
  char state = rest[0];
  rest.remove_prefix(1);
  // After the state: ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
  // cmajflt utime stime cutime cstime priority nice num_threads itrealvalue
  // starttime.
  unsigned long long f[19];
  // All 19 numbers must parse before the numeric fields and state are stored; comm is already
  // written by then.
  for (auto& x : f)
    if (!next_number(rest, &x)) return false;
  out->pid = static_cast<pid_t>(pid);
  out->state = state;
  out->ppid = static_cast<pid_t>(f[0]);
  out->pgrp = static_cast<pid_t>(f[1]);
  out->sid = static_cast<pid_t>(f[2]);
  out->tty = static_cast<dev_t>(f[3]);
  out->flags = static_cast<unsigned long>(f[5]);
  out->start_ticks = f[18];
  long hz = ticks_per_second();
  // Whole seconds, rounded down: 12345 ticks at 100 per second add 123 to the boot time.
  out->start_time = boot_time() + static_cast<std::int64_t>(f[18] / static_cast<unsigned long long>(hz));
  return true;
}

bool parse_status_uids(std::string_view text, Process* out) {
  // The newline in the pattern ties the match to the start of a line. The branch below covers a
  // text that opens with the field.
  std::size_t at = text.rfind("\nUid:");
  if (at == std::string_view::npos) {
    if (text.substr(0, 4) != "Uid:") return false;
    at = 0;
  } else {
    at += 1;
  }
  std::string_view s = text.substr(at + 4);
  while (!s.empty() && (s[0] == '\t' || s[0] == ' ')) s.remove_prefix(1);
  unsigned long long id[3];
  // next_number skips blanks but not tabs, so the tabs between ids are removed here. The first
  // three are real, effective and saved.
  for (auto& x : id) {
    while (!s.empty() && s[0] == '\t') s.remove_prefix(1);
    if (!next_number(s, &x)) return false;
  }
  out->ruid = static_cast<uid_t>(id[0]);
  out->euid = static_cast<uid_t>(id[1]);
  out->suid = static_cast<uid_t>(id[2]);
  return true;
}

// Each zero byte ends one argument, so "ls\0-l\0" gives two and "a\0\0b" keeps the empty one in
// the middle. A last argument without a zero byte is kept too.
std::vector<std::string> split_cmdline(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t end = text.find('\0');
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(0, end));
    text.remove_prefix(end < text.size() ? end + 1 : end);
  }
  return out;
}

long ticks_per_second() {
  static const long hz = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? v : 100;
  }();
  return hz;
}

// Stays 0 if /proc/stat can't be read or has no btime line. call_once makes the first result
// final, also across threads.
std::int64_t boot_time() {
  static std::once_flag once;
  static std::int64_t value = 0;
  std::call_once(once, [] {
    std::string stat;
    if (!read_file("/proc/stat", &stat)) return;
    std::size_t at = stat.find("\nbtime ");
    if (at != std::string::npos) value = std::strtoll(stat.c_str() + at + 7, nullptr, 10);
  });
  return value;
}

Lookup read_process(pid_t pid, Process* out) {
  *out = Process{};
  if (pid <= 0) return Lookup::gone;
  std::string text;
  if (!read_file(pid_path(pid, "stat").c_str(), &text)) return gone_errno(errno) ? Lookup::gone : Lookup::error;
  if (!parse_stat(text, out)) {
    *out = Process{};
    // A parse failure sets no errno of its own, so one is supplied for the caller.
    errno = EIO;
    return Lookup::error;
  }
  // The ids come from a second file: a process that ends in between is gone.
  if (!read_file(pid_path(pid, "status").c_str(), &text)) {
    if (gone_errno(errno)) {
      *out = Process{};
      return Lookup::gone;
    }
    return Lookup::error;
  }
  parse_status_uids(text, out);
  return Lookup::found;
}

bool list_processes(std::vector<Process>* out) {
  out->clear();
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  while (struct dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (*n < '1' || *n > '9') continue;
    char* end = nullptr;
    long pid = std::strtol(n, &end, 10);
    // Rejects names with anything after the digits.
    if (*end || pid <= 0) continue;
    Process p;
    // Processes that end during the scan, or can't be read, are left out without failing the whole
    // list.
    if (read_process(static_cast<pid_t>(pid), &p) == Lookup::found) out->push_back(p);
  }
  ::closedir(d);
  return true;
}

bool read_cmdline(pid_t pid, std::string* out) {
  if (pid <= 0 || !read_file(pid_path(pid, "cmdline").c_str(), out, 1u << 22)) {
    errno = ESRCH;
    return false;
  }
  return true;
}

bool read_args(pid_t pid, std::vector<std::string>* out) {
  std::string raw;
  if (!read_cmdline(pid, &raw)) return false;
  *out = split_cmdline(raw);
  return true;
}

// A pid can be reused, so the start ticks must match as well: the same pid with other ticks is a
// different process.
bool still_running(pid_t pid, std::uint64_t start_ticks) {
  Process p;
  Lookup l = read_process(pid, &p);
  if (l == Lookup::error) return true;  // cannot tell: not taken for ended
  return l == Lookup::found && !p.ended() && p.start_ticks == start_ticks;
}

}  // namespace procinfo
