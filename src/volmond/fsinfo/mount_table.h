// Lines of the file system table ("/etc/fstab") and of the mount tables
// ("/etc/mtab", "/proc/mounts"): device, mount point, type, options, dump
// frequency and pass number, separated by blanks. The two numbers may be left
// out (0, as fstab(5) says); a line whose numbers are not numbers, or that has
// fewer than four fields, or whose device begins with "#", is skipped, and so
// is a line longer than the reader's bound. Octal escapes of the kernel's
// lists ("\040" for a blank) are decoded in the device and mount point.
//
// Pure functions over text; read_mount_table reads a whole file first (at
// most 4 MiB). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace volmon {

struct MountLine {
  std::string device, dir, type, options;
  int dump = 0, pass = 0;
  std::string raw;  // the line as it stands in the file, without its line end
};

// The fields of one line, or nothing when the line does not count.
std::optional<MountLine> parse_mount_line(std::string_view line);
// Every counting line of `text`; lines longer than `maxLine` are skipped.
std::vector<MountLine> parse_mount_table(std::string_view text, std::size_t maxLine);
// The lines of a file; false when it cannot be read.
bool read_mount_table(const std::string& path, std::size_t maxLine, std::vector<MountLine>* out);
// Whether `options` (comma-separated) holds `option` as a substring, the way
// the harvest tests them ("rw", "nodev", ...).
bool has_text(const std::string& options, const char* option);
// The whole file (at most 4 MiB); false when it cannot be read.
bool read_small_file(const std::string& path, std::string* out);

}  // namespace volmon
