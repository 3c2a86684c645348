#include "tavd/shm/shm.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "proto/rm_stream/rm_paths.h"
#include "proto/rm_stream/shm_layout.h"
#include "tavd/alloc/misc.h"
#include "tavd/base/paths.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"

seg_ctrl* seg_ctrl_list = nullptr;
shm_hooks_t shm_hooks;

namespace {

constexpr int kMsgSyscall = 35, kMsgDirError = 41;

struct mgr_shm {
  seg_ctrl* seg = nullptr;
  std::size_t size = 0;
};
std::vector<mgr_shm> g_mgr;

mgr_shm& info(const rsrc_mgr_ctrl* rm) {
  if (rm->rm_ID >= g_mgr.size()) g_mgr.resize(rm->rm_ID + 1u);
  return g_mgr[rm->rm_ID];
}

std::size_t page_size() {
  if (tavd_page_size > 0) return static_cast<std::size_t>(tavd_page_size);
  long p = ::sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<std::size_t>(p) : 4096;
}

void syscall_err(const char* call, int e) { log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgSyscall, call, e, std::strerror(e)); }

std::string key_file(const rsrc_mgr_ctrl* rm) { return rmp::rm_shm_key_file(tavd_paths::lck_dir(), rm->rm_name); }

void list_append(seg_ctrl* s) {
  if (!seg_ctrl_list) {
    s->next = s->prev = s;
    seg_ctrl_list = s;
    return;
  }
  seg_ctrl* last = seg_ctrl_list->prev;
  s->next = seg_ctrl_list;
  s->prev = last;
  last->next = s;
  seg_ctrl_list->prev = s;
}

void list_remove(seg_ctrl* s) {
  if (s->next == s) {
    seg_ctrl_list = nullptr;
  } else {
    s->prev->next = s->next;
    s->next->prev = s->prev;
    if (seg_ctrl_list == s) seg_ctrl_list = s->next;
  }
  s->next = s->prev = nullptr;
}

void rmid(int id) {
  if (::shmctl(id, IPC_RMID, nullptr) != 0 && errno != EINVAL) syscall_err("shmctl(IPC_RMID)", errno);
}

void unlink_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) syscall_err("unlink", errno);
}

seg_ctrl* adopt(rsrc_mgr_ctrl* rm, int id, const std::uint8_t* base, std::size_t size) {
  auto* s = new seg_ctrl;
  s->id = id;
  s->rm = rm;
  s->base = base;
  s->size = size;
  list_append(s);
  info(rm).seg = s;
  return s;
}

void key_file_error(int e, const std::string& path) {
  log_entry(TAVD_EL_SHM_KEY, TAVD_HERE, {e, path.substr(0, 79).c_str()});
}

}  // namespace

seg_ctrl* shm_seg_of(const rsrc_mgr_ctrl* rm) { return info(rm).seg; }
std::size_t shm_seg_size(const rsrc_mgr_ctrl* rm) { return info(rm).size; }

std::size_t shm_increment() {
  return static_cast<std::size_t>(shm_alloc_size > 0 ? shm_alloc_size : 32) * page_size();
}

int mk_key_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    key_file_error(errno, path);
    return -1;
  }
  ::fchmod(fd, 0600);
  ssize_t n = ::write(fd, text.data(), text.size());
  if (n != static_cast<ssize_t>(text.size())) {
    syscall_err("write", n < 0 ? errno : EIO);
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  ::close(fd);
  return 0;
}

int shm_get_shm_seg(rsrc_mgr_ctrl* rm, int id) {
  mgr_shm& m = info(rm);
  if (id >= 0) {
    if (!m.seg) return -1;
    if (m.seg->id == id) return 0;
    tavd_trace(TRC_SHM, 0, 1, "shm: %s reports segment %d, the daemon holds %d\n", rm->rm_name.c_str(), id, m.seg->id);
    shm_del_shm_seg(m.seg, 0);
    return -1;
  }
  if (m.seg) return 0;
  std::size_t size = m.size ? m.size : shm_increment();
  int sid = ::shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0660);
  if (sid < 0) {
    syscall_err("shmget", errno);
    return -1;
  }
  std::string path = key_file(rm);
  if (path.empty() || mk_key_file(path, std::to_string(sid) + " " + std::to_string(size) + "\n") != 0) {
    rmid(sid);
    return -1;
  }
  void* rw = ::shmat(sid, nullptr, 0);
  if (rw == reinterpret_cast<void*>(-1)) {
    syscall_err("shmat", errno);
    unlink_file(path);
    rmid(sid);
    return -1;
  }
  rmp::shm::stamp_header(static_cast<std::uint8_t*>(rw), page_size(), cluster_id, rm->rm_name);
  ::shmdt(rw);
  void* ro = ::shmat(sid, nullptr, SHM_RDONLY);
  if (ro == reinterpret_cast<void*>(-1)) {
    syscall_err("shmat", errno);
    unlink_file(path);
    rmid(sid);
    return -1;
  }
  m.size = size;
  adopt(rm, sid, static_cast<const std::uint8_t*>(ro), size);
  tavd_trace(TRC_SHM, 0, 2, "shm: segment %d of %zu bytes for %s\n", sid, size, rm->rm_name.c_str());
  return 0;
}

void shm_del_shm_seg(seg_ctrl* s, int keep_size) {
  TAVD_ASSERT(s && s->eye == kEyeSeg, s ? s->eye : 0, 0, "shm_del_shm_seg");
  if (s->base) ::shmdt(s->base);
  rmid(s->id);
  std::string path = key_file(s->rm);
  if (!path.empty()) {
    if (keep_size) mk_key_file(path, "-1 " + std::to_string(info(s->rm).size) + "\n");
    else unlink_file(path);
  }
  mgr_shm& m = info(s->rm);
  if (m.seg == s) m.seg = nullptr;
  list_remove(s);
  s->eye = 0;
  delete s;
}

void shm_update_seg_size(rsrc_mgr_ctrl* rm) {
  mgr_shm& m = info(rm);
  m.size = (m.size ? m.size : shm_increment()) + shm_increment();
  tavd_trace(TRC_SHM, 0, 3, "shm: the next segment of %s has %zu bytes\n", rm->rm_name.c_str(), m.size);
}

void shm_reclaim_shm_segs() {
  const std::string& dir = tavd_paths::lck_dir();
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    int e = errno;
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgDirError, "opendir", dir.c_str(), e, std::strerror(e));
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 5 && n.compare(0, 2, "RM") == 0 && n.compare(n.size() - 3, 3, "SHM") == 0) names.push_back(n);
    errno = 0;
  }
  if (errno) {
    int e = errno;
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgDirError, "readdir", dir.c_str(), e, std::strerror(e));
  }
  ::closedir(d);
  std::size_t page = page_size();
  for (const std::string& n : names) {
    std::string name = n.substr(2, n.size() - 5), path = dir + "/" + n;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    char buf[32] = {};
    ssize_t got = -1;
    if (fd < 0) {
      key_file_error(errno, path);
    } else {
      got = ::read(fd, buf, 31);
      if (got <= 0) syscall_err("read", got < 0 ? errno : 0);
      ::close(fd);
    }
    if (got <= 0) {
      unlink_file(path);
      continue;
    }
    char* end = nullptr;
    long id = std::strtol(buf, &end, 10);
    long size = 0;
    if (end != buf && *end == ' ') size = std::strtol(end + 1, nullptr, 10);
    if (end == buf) id = -1;
    int rm_id = cdbi_get_rm_id(name.c_str());
    rsrc_mgr_ctrl* rm = rm_id >= 0 ? rsrc_mgr_ctrl_ptrs[static_cast<std::size_t>(rm_id)] : nullptr;
    // The manager's next segment takes the size the file gives, whatever comes
    // next (a negative one, which no segment has, is none: one increment).
    if (rm) info(rm).size = size > 0 ? static_cast<std::size_t>(size) : 0;
    if (id < 0 || id > 0x7FFFFFFF) {
      unlink_file(path);
      continue;
    }
    struct shmid_ds ds {};
    if (::shmctl(static_cast<int>(id), IPC_STAT, &ds) != 0) {
      unlink_file(path);
      continue;
    }
    if (ds.shm_perm.uid != ::geteuid() || ds.shm_perm.gid != ::getegid() || ds.shm_segsz < page || ds.shm_nattch > 1) {
      unlink_file(path);
      continue;
    }
    void* a = ::shmat(static_cast<int>(id), nullptr, SHM_RDONLY);
    if (a == reinterpret_cast<void*>(-1)) {
      if (errno != EINVAL) syscall_err("shmat", errno);
      unlink_file(path);
      continue;
    }
    if (!rmp::shm::check_header(static_cast<const std::uint8_t*>(a), page, cluster_id, name)) {
      ::shmdt(a);
      unlink_file(path);
      continue;
    }
    if (!rm) {
      ::shmdt(a);
      rmid(static_cast<int>(id));
      unlink_file(path);
      continue;
    }
    adopt(rm, static_cast<int>(id), static_cast<const std::uint8_t*>(a), ds.shm_segsz);
    info(rm).size = ds.shm_segsz;
    tavd_trace(TRC_SHM, 0, 4, "shm: adopted segment %ld of %s\n", id, name.c_str());
  }
}

// The segment stays attached, so an attach can no longer fail on it: the
// kernel's record tells instead whether the manager removed it (gone, or
// marked for removal once the last process detaches). Nothing is left for an
// unexpected attach error to stop the daemon on.
bool shm_seg_gone(seg_ctrl* seg) {
  if (seg->flags & SEG_F_UNUSABLE) return true;
  struct shmid_ds ds {};
  bool gone = ::shmctl(seg->id, IPC_STAT, &ds) != 0 ? errno == EINVAL || errno == EIDRM : (ds.shm_perm.mode & SHM_DEST);
  if (!gone) return false;
  seg->flags |= SEG_F_UNUSABLE;
  if (shm_hooks.close_immediate) shm_hooks.close_immediate(seg->rm);
  return true;
}

void shm_chk_shm_segs() {
  if (!seg_ctrl_list) return;
  std::vector<seg_ctrl*> all;
  seg_ctrl* s = seg_ctrl_list;
  do {
    all.push_back(s);
    s = s->next;
  } while (s != seg_ctrl_list);
  std::size_t page = page_size();
  for (seg_ctrl* seg : all) {
    if (seg->flags & SEG_F_UNUSABLE) continue;
    if (shm_seg_gone(seg)) continue;
    if (rmp::shm::check_header(seg->base, page, cluster_id, seg->rm->rm_name)) continue;
    seg->flags |= SEG_F_UNUSABLE;
    std::string file = "rzdump.RM" + seg->rm->rm_name + "." + std::to_string(static_cast<long>(std::time(nullptr)));
    std::string path = tavd_paths::run_dir() + "/" + file;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      log_entry(TAVD_EL_SHM_DUMP, TAVD_HERE, {errno, file.substr(0, 79).c_str()});
    } else {
      if (::write(fd, seg->base, page) != static_cast<ssize_t>(page)) syscall_err("write", errno);
      ::close(fd);
      log_entry(TAVD_EL_SHM_ERROR, TAVD_HERE, {seg->id, file.substr(0, 79).c_str()});
    }
  }
}

bool shm_slot_ok(const seg_ctrl* seg, std::uint64_t offset, std::uint32_t type) {
  return seg && seg->base && rmp::shm::slot_ok(seg->size, page_size(), offset, type);
}

std::uint64_t shm_read_value(const seg_ctrl* seg, std::uint64_t offset, std::uint32_t type) {
  return rmp::shm::load_value(seg->base, offset, type);
}

void shm_reset_for_testing() {
  while (seg_ctrl_list) {
    seg_ctrl* s = seg_ctrl_list;
    if (s->base) ::shmdt(s->base);
    list_remove(s);
    delete s;
  }
  g_mgr.clear();
}
