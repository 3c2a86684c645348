#include "tavd/rmconn/rm_dump.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

#include "tavd/base/paths.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/trace_points.h"
#include "tavd/rmconn/rm_conn.h"

namespace {

void remove_dump(rsrc_mgr_ctrl* rm, std::size_t at) {
  rm_conn* c = rm_state(rm);
  const rm_dump_file& d = c->dumps[at];
  // Only a file this daemon made: the name came from it, O_EXCL made it new.
  if (::unlink(d.path.c_str()) != 0)
    tavd_trace(TRC_RMCTRL, 0, 48, "rmctrl: old dump %s of %s not removed\n", d.path.c_str(), rm->rm_name.c_str());
  c->dump_bytes -= d.bytes;
  c->dumps.erase(c->dumps.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

std::string rm_dump_stream(rsrc_mgr_ctrl* rm, const std::uint8_t* p, std::size_t n) {
  rm_conn* c = rm_state(rm);
  if (n > kMaxRmDumpBytes) n = kMaxRmDumpBytes;
  // The first dump stays while later ones make room among themselves; it goes
  // only when the new one would not fit beside it.
  while (!c->dumps.empty() && (c->dumps.size() >= kMaxRmDumps || c->dump_bytes + n > kMaxRmDumpBytes))
    remove_dump(rm, c->dumps.size() > 1 ? 1 : 0);
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  char name[64];
  std::snprintf(name, sizeof name, "rmpe.%ld.%06ld", static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
  std::string path = tavd_paths::log_dir() + "/" + name;
  // A new file every time: an existing one (or a link put there) is never written.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
  if (fd < 0) return path;  // a dump that cannot be made is left out; the message names its path
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
  c->dumps.push_back(rm_dump_file{path, done});
  c->dump_bytes += done;
  return path;
}
