// The per-manager class database files written after every load.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "proto/cdef/rm_cdb.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdef_paths.h"
#include "tavd/core/trace_points.h"

namespace {

// Written whole to a temporary file, synced, then renamed over the old one; the old
// file stays when anything fails.
void write_rm_cdb(const rsrc_mgr_ctrl* m) {
  // The timestamp, the manager's class key and its class entries are gathered in memory and
  // encoded in full before any file is touched.
  kz::cdef::RmCdb db;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  db.ts_sec = static_cast<std::uint32_t>(tv.tv_sec);
  db.ts_usec = static_cast<std::uint32_t>(tv.tv_usec);
  db.rm_key = m->rm_classkey;
  // Entries follow the order of the sorted class list, so that list must be current before this
  // runs; a class missing from it is missing from the file.
  for (const rsrc_class_ctrl* c : sorted_rsrc_class_ctrl_ptrs) {
    if (c->rm != m) continue;
    db.classes.push_back({c->def.class_id, c->def.name, c->cdef_checksum, c->dsect_length,
                          static_cast<std::uint16_t>(c->flags & CLASS_F_ADDED_HERE ? 1 : 0)});
  }
  // A manager that serves no class gets no file, and one written for it earlier stays as it was.
  if (db.classes.empty()) return;
  std::vector<std::uint8_t> bytes = kz::cdef::encode_rm_cdb(db);
  std::string path = cdef_paths::rm_cdb(m->rm_name);
  std::string tmp = path + "." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    ::unlink(tmp.c_str());  // left by an earlier daemon of the same pid
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    tavd_trace(TRC_CONFIG, 0, 40, "cfgdata: cannot create %s: %d\n", tmp.c_str(), errno);
    return;
  }
  ::fchmod(fd, 0644);
  std::size_t done = 0;
  bool ok = true;
  // write may take fewer bytes than asked, so each pass continues from done. A result of zero
  // counts as failure, since repeating it could loop forever.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  ok = ok && ::fdatasync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even after an earlier
  // failure.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    tavd_trace(TRC_CONFIG, 0, 41, "cfgdata: cannot write %s: %d\n", path.c_str(), errno);
    ::unlink(tmp.c_str());
  }
}

}  // namespace

void mk_rm_cdbs(std::uint16_t class_id) {
  if (class_id != kNoClass) {
    // An id past the table, an empty slot or a class without a local manager leads to no write.
    const rsrc_class_ctrl* c = class_id < rsrc_class_ctrl_ptrs.size() ? rsrc_class_ctrl_ptrs[class_id] : nullptr;
    if (c && c->rm) write_rm_cdb(c->rm);
    return;
  }
  if (CDB_max_rm_id == 0xFFFF) return;
  // The maximum is itself a valid id: with a maximum of 2, slots 0, 1 and 2 are tried.
  for (std::size_t i = 0; i <= CDB_max_rm_id && i < rsrc_mgr_ctrl_ptrs.size(); ++i)
    if (rsrc_mgr_ctrl_ptrs[i]) write_rm_cdb(rsrc_mgr_ctrl_ptrs[i]);
}
