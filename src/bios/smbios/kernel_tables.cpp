/*
 * Reads two files of a directory whole into memory, each under its own size limit, and returns
 * both or neither, so a caller never holds an entry point without its table.
 */
#include "bios/smbios/kernel_tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace smbios {

namespace {
bool slurp(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  std::uint8_t buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // Checked before the insert, so out never grows past limit; a file of exactly limit bytes
    // still passes.
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      ok = false;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return ok && !out.empty();
}
}  // namespace

std::optional<KernelTables> read_kernel_tables(const std::string& dir) {
  KernelTables t;
  if (!slurp(dir + "/smbios_entry_point", 64, t.entry)) return std::nullopt;
  if (!slurp(dir + "/DMI", kMaxTableSize, t.table)) return std::nullopt;
  return t;
}

}  // namespace smbios
