// The host metric groups and the interface statistics over /proc and utmp.
#include "platform/kz_metrics/kz_metrics.h"

#include <fcntl.h>
#include <net/if.h>
#include <paths.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_metrics/metrics_parse.h"

namespace {

using namespace kzmetrics;

constexpr std::uint32_t kFilled = 0x4d544731;  // marks a buffer a fetch filled

struct MemoryGroup {
  std::uint32_t filled;
  std::int64_t total_ram_kib, total_swap_kib, free_swap_kib, total_pages, free_pages;
};
struct PagingCpuGroup {
  std::uint32_t filled;
  std::int64_t pgpgin, pgpgout, pswpin, pswpout;
  mt_cpu_times cpu;
};
struct UsersGroup {
  std::uint32_t filled;
  std::uint32_t users;
};
struct LoadGroup {
  std::uint32_t filled;
  double one, five, fifteen;
};

struct NddStat {
  char name[IFNAMSIZ + 1];
  std::uint32_t link_type;
  std::uint64_t handle;
  std::uint64_t ibytes, ipackets, ierrors, idrops, obytes, opackets, oerrors, odrops, ofifo;
};

std::atomic<int> g_inits{0};

bool read_file(const char* path, std::string* out, std::size_t limit = 4u << 20) {
  int fd;
  do fd = ::open(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  out->clear();
  char buf[8192];
  while (out->size() < limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

template <class G>
const G* group(void** buffers, int g) {
  if (!buffers || !buffers[g]) return nullptr;
  const G* p = static_cast<const G*>(buffers[g]);
  return p->filled == kFilled ? p : nullptr;
}

int fill_memory(MemoryGroup* g) {
  std::string text;
  if (!read_file("/proc/meminfo", &text)) return -1;
  MemInfo m;
  if (!parse_meminfo(text, &m)) {
    errno = EIO;
    return -1;
  }
  long page = ::sysconf(_SC_PAGESIZE);
  std::int64_t page_kib = page > 0 ? page / 1024 : 4;
  if (page_kib <= 0) page_kib = 1;
  g->total_ram_kib = m.mem_total_kib;
  g->total_swap_kib = m.swap_total_kib;
  g->free_swap_kib = m.swap_free_kib;
  g->total_pages = m.mem_total_kib / page_kib;
  g->free_pages = m.mem_free_kib / page_kib;
  g->filled = kFilled;
  return 0;
}

int fill_paging_cpu(PagingCpuGroup* g) {
  std::string text;
  if (!read_file("/proc/vmstat", &text)) return -1;
  VmCounts v;
  parse_vmstat(text, &v);
  if (!read_file("/proc/stat", &text)) return -1;
  CpuTimes c;
  if (!parse_stat_cpu(text, &c)) {
    errno = EIO;
    return -1;
  }
  g->pgpgin = v.pgpgin;
  g->pgpgout = v.pgpgout;
  g->pswpin = v.pswpin;
  g->pswpout = v.pswpout;
  g->cpu = mt_cpu_times{c.idle, c.user, c.kernel, c.wait};
  g->filled = kFilled;
  return 0;
}

int fill_users(UsersGroup* g) {
  std::string data;
  // No utmp file (a system without logins): nobody is logged in.
  if (!read_file(_PATH_UTMP, &data, 16u << 20) && errno != ENOENT) return -1;
  g->users = count_utmp_users(data.data(), data.size());
  g->filled = kFilled;
  return 0;
}

int fill_load(LoadGroup* g) {
  std::string text;
  if (!read_file("/proc/loadavg", &text)) return -1;
  LoadAverages l;
  if (!parse_loadavg(text, &l)) {
    errno = EIO;
    return -1;
  }
  g->one = l.one;
  g->five = l.five;
  g->fifteen = l.fifteen;
  g->filled = kFilled;
  return 0;
}

// A datagram socket of the calling thread's namespace for the interface ioctls.
class IoctlSocket {
 public:
  IoctlSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  ~IoctlSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Index and link type of `name`; false when the interface is gone.
  bool describe(const std::string& name, std::uint64_t* index, std::uint32_t* type) const {
    ifreq r{};
    if (name.size() >= sizeof r.ifr_name) return false;
    std::memcpy(r.ifr_name, name.data(), name.size());
    if (::ioctl(fd_, SIOCGIFINDEX, &r) != 0) return false;
    *index = static_cast<std::uint64_t>(r.ifr_ifindex);
    ifreq h{};
    std::memcpy(h.ifr_name, name.data(), name.size());
    *type = ::ioctl(fd_, SIOCGIFHWADDR, &h) == 0 ? h.ifr_hwaddr.sa_family : 0;
    return true;
  }
  bool name_of(std::uint64_t index, std::string* name) const {
    ifreq r{};
    if (index == 0 || index > 0x7fffffff) return false;
    r.ifr_ifindex = static_cast<int>(index);
    if (::ioctl(fd_, SIOCGIFNAME, &r) != 0) return false;
    r.ifr_name[sizeof r.ifr_name - 1] = 0;
    *name = r.ifr_name;
    return true;
  }

 private:
  int fd_;
};

void fill_record(const NetDevRow& row, std::uint64_t handle, std::uint32_t type, NddStat* s) {
  std::memset(s, 0, sizeof *s);
  std::size_t n = row.name.size() < IFNAMSIZ ? row.name.size() : IFNAMSIZ;
  std::memcpy(s->name, row.name.data(), n);
  s->handle = handle;
  s->link_type = type;
  s->ibytes = row.rx_bytes;
  s->ipackets = row.rx_packets;
  s->ierrors = row.rx_errs;
  s->idrops = row.rx_drop;
  s->obytes = row.tx_bytes;
  s->opackets = row.tx_packets;
  s->oerrors = row.tx_errs;
  s->odrops = row.tx_drop;
  s->ofifo = row.tx_fifo;
}

// The calling thread's namespace: /proc/net follows the process's first
// thread, which may sit in another namespace.
bool read_net_dev(std::vector<NetDevRow>* rows) {
  std::string text;
  if (!read_file("/proc/thread-self/net/dev", &text) && (errno != ENOENT || !read_file("/proc/net/dev", &text)))
    return false;
  if (!parse_net_dev(text, rows)) {
    errno = EIO;
    return false;
  }
  return true;
}

NddStat* at(void* records, int i) { return static_cast<NddStat*>(records) + i; }

}  // namespace

int mt_init(void) {
  ++g_inits;
  return 0;
}

int mt_term(void) {
  if (g_inits.load() > 0) --g_inits;
  return 0;
}

std::int64_t mt_get_boottime(void) {
  std::string text;
  std::int64_t v = 0;
  if (!read_file("/proc/stat", &text) || !parse_stat_btime(text, &v)) return 0;
  return v;
}

int mt_get_datagroup_size(int group) {
  switch (group) {
    case MT_GROUP_MEMORY: return sizeof(MemoryGroup);
    case MT_GROUP_PAGING_CPU: return sizeof(PagingCpuGroup);
    case MT_GROUP_USERS: return sizeof(UsersGroup);
    case MT_GROUP_LOAD: return sizeof(LoadGroup);
    default: return 0;
  }
}

int mt_get_datagroup(int group, void** buffers) {
  if (!buffers || group < 0 || group >= MT_NUM_GROUPS || !buffers[group]) {
    errno = EINVAL;
    return -1;
  }
  void* b = buffers[group];
  std::memset(b, 0, static_cast<std::size_t>(mt_get_datagroup_size(group)));
  switch (group) {
    case MT_GROUP_MEMORY: return fill_memory(static_cast<MemoryGroup*>(b));
    case MT_GROUP_PAGING_CPU: return fill_paging_cpu(static_cast<PagingCpuGroup*>(b));
    case MT_GROUP_USERS: return fill_users(static_cast<UsersGroup*>(b));
    default: return fill_load(static_cast<LoadGroup*>(b));
  }
}

#define MT_VALUE(type, fn, G, g, expr) \
  type fn(void** buffers) {            \
    const G* p = group<G>(buffers, g); \
    return p ? (expr) : 0;             \
  }
MT_VALUE(std::int64_t, mt_get_total_ram, MemoryGroup, MT_GROUP_MEMORY, p->total_ram_kib)
MT_VALUE(std::int64_t, mt_get_total_swap, MemoryGroup, MT_GROUP_MEMORY, p->total_swap_kib)
MT_VALUE(std::int64_t, mt_get_free_swap, MemoryGroup, MT_GROUP_MEMORY, p->free_swap_kib)
MT_VALUE(std::int64_t, mt_get_total_pages, MemoryGroup, MT_GROUP_MEMORY, p->total_pages)
MT_VALUE(std::int64_t, mt_get_free_pages, MemoryGroup, MT_GROUP_MEMORY, p->free_pages)
MT_VALUE(std::int64_t, mt_get_pagein_count, PagingCpuGroup, MT_GROUP_PAGING_CPU, p->pgpgin)
MT_VALUE(std::int64_t, mt_get_pageout_count, PagingCpuGroup, MT_GROUP_PAGING_CPU, p->pgpgout)
MT_VALUE(std::int64_t, mt_get_pgsp_pagein_count, PagingCpuGroup, MT_GROUP_PAGING_CPU, p->pswpin)
MT_VALUE(std::int64_t, mt_get_pgsp_pageout_count, PagingCpuGroup, MT_GROUP_PAGING_CPU, p->pswpout)
MT_VALUE(std::uint32_t, mt_get_num_users, UsersGroup, MT_GROUP_USERS, p->users)
MT_VALUE(double, mt_get_load_avg_1, LoadGroup, MT_GROUP_LOAD, p->one)
MT_VALUE(double, mt_get_load_avg_5, LoadGroup, MT_GROUP_LOAD, p->five)
MT_VALUE(double, mt_get_load_avg_15, LoadGroup, MT_GROUP_LOAD, p->fifteen)
#undef MT_VALUE

int mt_get_total_cputimes(void** buffers, mt_cpu_times* times) {
  if (!times) {
    errno = EINVAL;
    return -1;
  }
  const PagingCpuGroup* p = group<PagingCpuGroup>(buffers, MT_GROUP_PAGING_CPU);
  *times = p ? p->cpu : mt_cpu_times{};
  return p ? 0 : -1;
}

int mt_get_num_nddstats(int* count) {
  if (!count) {
    errno = EINVAL;
    return -1;
  }
  std::vector<NetDevRow> rows;
  if (!read_net_dev(&rows)) return -1;
  *count = static_cast<int>(rows.size());
  return 0;
}

int mt_get_nddstat_size(void) { return sizeof(NddStat); }

int mt_get_nddstats(void* records, int capacity, int* count) {
  if (!count || capacity < 0 || (capacity > 0 && !records)) {
    errno = EINVAL;
    return -1;
  }
  std::vector<NetDevRow> rows;
  if (!read_net_dev(&rows)) return -1;
  IoctlSocket sock;
  if (!sock.ok()) return -1;
  int n = 0;
  for (const NetDevRow& row : rows) {
    std::uint64_t index = 0;
    std::uint32_t type = 0;
    if (!sock.describe(row.name, &index, &type)) continue;  // gone since the listing
    if (n < capacity) fill_record(row, index, type, at(records, n));
    ++n;
  }
  *count = n;
  return 0;
}

const char* mt_get_nddstat_name(void* records, int i) { return records && i >= 0 ? at(records, i)->name : ""; }
std::uint64_t mt_get_nddstat_handle(void* records, int i) { return records && i >= 0 ? at(records, i)->handle : 0; }
std::uint32_t mt_get_nddstat_linktype(void* records, int i) {
  return records && i >= 0 ? at(records, i)->link_type : 0;
}

int mt_get_nddstat(void* record, std::uint64_t handle) {
  if (!record) {
    errno = EINVAL;
    return -1;
  }
  IoctlSocket sock;
  if (!sock.ok()) return -1;
  std::string name;
  if (!sock.name_of(handle, &name)) {
    errno = ENODEV;
    return -1;
  }
  std::vector<NetDevRow> rows;
  if (!read_net_dev(&rows)) return -1;
  for (const NetDevRow& row : rows) {
    if (row.name != name) continue;
    std::uint64_t index = 0;
    std::uint32_t type = 0;
    if (!sock.describe(row.name, &index, &type) || index != handle) break;
    fill_record(row, index, type, static_cast<NddStat*>(record));
    return 0;
  }
  errno = ENODEV;
  return -1;
}

#define MT_COUNTER(fn, field) \
  std::uint64_t fn(void* record) { return record ? static_cast<NddStat*>(record)->field : 0; }
MT_COUNTER(mt_get_nddstat_ierrors, ierrors)
MT_COUNTER(mt_get_nddstat_ipackets_drop, idrops)
MT_COUNTER(mt_get_nddstat_opackets_drop, odrops)
MT_COUNTER(mt_get_nddstat_oerrors, oerrors)
MT_COUNTER(mt_get_nddstat_xmitque_ovf, ofifo)
MT_COUNTER(mt_get_nddstat_ibytes, ibytes)
MT_COUNTER(mt_get_nddstat_ipackets, ipackets)
MT_COUNTER(mt_get_nddstat_obytes, obytes)
MT_COUNTER(mt_get_nddstat_opackets, opackets)
#undef MT_COUNTER
