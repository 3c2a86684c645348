/*
 * Reads a mount table into a list of entries: the whole file is loaded first, cut into lines, and
 * each line split into fields. Lines that are too long or malformed are dropped singly, so one bad
 * line does not cost the rest. The entries own copies of their texts and outlive the buffer.
 */
#include "volmond/fsinfo/mount_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace volmon {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decodes a backslash with three octal digits: "\040" is 0*64 + 4*8 + 0 = 32, a space. A first
    // digit of at most 3 keeps the result within 255; other backslashes are copied as they stand.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' &&
        s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool number(std::string_view s, int* out) {
  std::string t(s);
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(t.c_str(), &end, 10);
  // Refuses empty text, trailing characters and values beyond ±2147483647, so the cast to int
  // below loses nothing.
  if (end == t.c_str() || *end || errno || v < -2147483647 || v > 2147483647) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

std::optional<MountLine> parse_mount_line(std::string_view line) {
  std::vector<std::string_view> f;
  std::size_t i = 0;
  while (i < line.size() && f.size() < 7) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    f.push_back(line.substr(start, i - start));
  }
  // Fields are never empty, so looking at the first character is valid once four are known to
  // exist.
  if (f.size() < 4 || f[0][0] == '#') return std::nullopt;
  // The dump and pass fields may be left out of a table line; they are 0 then
  // (as mount and fsck read the file), so such a line still names its file
  // system.
  MountLine m;
  if (f.size() > 4 && !number(f[4], &m.dump)) return std::nullopt;
  if (f.size() > 5 && !number(f[5], &m.pass)) return std::nullopt;
  m.device = unescape(f[0]);
  m.dir = unescape(f[1]);
  m.type = std::string(f[2]);
  m.options = std::string(f[3]);
  m.raw = std::string(line);
  return m;
}

std::vector<MountLine> parse_mount_table(std::string_view text, std::size_t maxLine) {
  std::vector<MountLine> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // An overlong line is skipped whole; cutting it could yield a wrong directory or option.
    if (line.size() > maxLine) continue;
    if (auto m = parse_mount_line(line)) out.push_back(std::move(*m));
  }
  return out;
}

bool read_small_file(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  out->clear();
  char buf[8192];
  for (;;) {
    // Reads until the end without asking for the file's size, because files under /proc commonly
    // report 0.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // Stops before the text would exceed 4 MiB (4194304 bytes), and returns what was read up to
    // then.
    if (out->size() + static_cast<std::size_t>(n) > (4u << 20)) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool read_mount_table(const std::string& path, std::size_t maxLine, std::vector<MountLine>* out) {
  std::string text;
  // On failure *out keeps its old content, so callers must look at the result first.
  if (!read_small_file(path, &text)) return false;
  *out = parse_mount_table(text, maxLine);
  return true;
}

bool has_text(const std::string& options, const char* option) { return options.find(option) != std::string::npos; }

}  // namespace volmon
