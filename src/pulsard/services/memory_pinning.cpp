/*
 * Locks parts of the daemon's address space into memory as a set of flags asks: program text, data
 * and heap, shared libraries and thread stacks. pulsar_pin_init must run first, since it finds the
 * page size, the program's segments and the heap start that the rest relies on. pulsar_pinning
 * then applies a flag set from scratch, and the allocation hook extends the lock to data allocated
 * later through pulsar_pin_new_data. Stacks take their own path: pulsar_pin_warmup_stack prepares
 * an area and pulsar_pin_stack locks it. pulsar_pin_lock serializes pinning and guards the record
 * of how far the heap is pinned.
 */
#include "pulsard/services/memory_pinning.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "hb_common/util/hb_time.h"
#include "pulsard/services/thread_table.h"
#include "hb_common/util/counted_alloc.h"
#include "hb_common/util/timer.h"

namespace {

constexpr const char* kMaps = "/proc/self/maps";
constexpr std::size_t kMainWarmup = 0x40000;   // 256 KB
constexpr std::size_t kThreadWarmup = 0x4000;  // 16 KB

struct segment {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};

std::mutex pulsar_pin_lock;
// Atomic because pulsar_pin_new_data and pulsar_pin_stack read it without taking the lock.
std::atomic<int> pulsar_pin_flags{0};
// Start address of the last heap page covered so far; 0 means no such page is known, and the next
// heap block then starts from its own page.
std::uintptr_t curr_pinned_page = 0;  // under the lock
// The latest allocated block that lay outside the break heap, kept for pulsar_pin_mem_status.
std::atomic<std::uintptr_t> pulsar_pin_large_alloc_addr{0};
unsigned long page_size = 4096;
unsigned long page_mask = ~4095UL;
// The page size of the real machine, which can exceed page_size under x86 emulation; it widens the
// stack margins in pulsar_pin_warmup_stack.
unsigned long phy_page_size = 4096;
std::uintptr_t heap_start = 0;  // start of the break heap, 0 when unknown
std::string program_path;
segment prog_text, prog_data;   // the program's executable and writable load segments
Timer* keep_warm_timer = nullptr;
void (*keep_warm_touch)() = nullptr;
bool keep_warm_started = false;

const char* prog() { return pulsar_log_ctx().progname.c_str(); }

void report_call(const char* call, long rc, int err) {
  pulsar_imsg(739, prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__), call, rc,
              static_cast<long>(err));
}

// With 4096-byte pages 0x12345 becomes 0x12000.
std::uintptr_t page_of(std::uintptr_t a) { return a & page_mask; }

std::uintptr_t current_break() { return reinterpret_cast<std::uintptr_t>(::sbrk(0)); }

// Rounds the start down and leaves the end alone, since mlock covers each page the range touches:
// 0x1234 to 0x3000 locks 0x2000 bytes from 0x1000. An empty or reversed range counts as success,
// so segments that were not found need no check by the caller.
int lock_range(std::uintptr_t start, std::uintptr_t end) {
  if (end <= start) return 0;
  std::uintptr_t s = page_of(start);
  if (::mlock(reinterpret_cast<void*>(s), end - s) != 0) {
    report_call("mlock", -1, errno);
    return -1;
  }
  return 0;
}

int find_program_segments(dl_phdr_info* info, std::size_t, void*) {
  // The first object reported is the program itself.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    // Program headers hold link-time addresses; dlpi_addr adds the offset at which the program was
    // loaded.
    std::uintptr_t s = info->dlpi_addr + ph.p_vaddr, e = s + ph.p_memsz;
    // Executable wins over writable, and segments that are neither are skipped on the next line
    // before target is used.
    segment& target = (ph.p_flags & PF_X) ? prog_text : ((ph.p_flags & PF_W) ? prog_data : prog_text);
    if (!(ph.p_flags & PF_X) && !(ph.p_flags & PF_W)) continue;
    // Several segments of one kind merge into a single span from the lowest start to the highest
    // end.
    if (target.start == 0 || s < target.start) target.start = s;
    if (e > target.end) target.end = e;
  }
  // A nonzero result ends dl_iterate_phdr, so the libraries that follow are not mixed into the
  // program's segments.
  return 1;
}

// Parses one maps line: its range, permissions and path ("" for anonymous).
bool parse_maps_line(const char* buf, std::uintptr_t& start, std::uintptr_t& end, char perms[5], std::string& path) {
  if (buf == nullptr) return false;
  const char* p = buf;
  // Reads a hexadecimal number and steps over the character that must follow it: "7f00-" with stop
  // '-' gives 0x7f00. The loop takes up to 17 digits so that a number too long for 64 bits, which
  // hold 16, is seen and refused.
  auto hex = [&](std::uintptr_t& v, char stop) {
    int digits = 0;
    v = 0;
    for (; digits < 17; ++p, ++digits) {
      char c = *p;
      int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1));
      if (d < 0) break;
      v = v * 16 + static_cast<std::uintptr_t>(d);
    }
    if (digits == 0 || digits > 16 || *p != stop) return false;
    ++p;
    return true;
  };
  std::uintptr_t offset = 0, major = 0, minor = 0;
  if (!hex(start, '-') || !hex(end, ' ')) return false;
  const char* allowed[4] = {"r-", "w-", "x-", "ps-"};
  for (int i = 0; i < 4; ++i) {
    // The end of the string is tested first because strchr would also match the terminating zero.
    if (*p == '\0' || std::strchr(allowed[i], *p) == nullptr) return false;
    perms[i] = *p++;
  }
  perms[4] = '\0';
  if (*p++ != ' ') return false;
  if (!hex(offset, ' ') || !hex(major, ':') || !hex(minor, ' ')) return false;
  // The inode is decimal, unlike the fields before it, and its value is skipped; what matters is
  // that it is there and ends properly.
  int digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (digits == 0 || (*p != ' ' && *p != '\n' && *p != '\0')) return false;
  while (*p == ' ') ++p;
  path.assign(p);
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  // The results are already filled in when an empty range is refused here, so callers must check
  // the return value before using them.
  return end > start;
}

// Reads the memory map and calls fn(kind, start, len) for every shared-library
// segment; stops at the first line that does not parse.
template <typename F>
void for_each_shlib_segment(F&& fn) {
  std::ifstream in(kMaps);
  std::string line;
  for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
    void* start = nullptr;
    std::size_t len = 0;
    // getline removed the newline; it is put back so that the parser sees the line as it stands in
    // the map.
    line += '\n';
    int kind = pulsar_pin_shlib_seg_type(line.c_str(), &start, &len);
    if (kind < 0) break;
    if (kind > 0) fn(kind, start, len);
  }
}

// The start of the heap mapping, from the memory map (0 when there is none yet).
std::uintptr_t read_heap_start() {
  std::ifstream in(kMaps);
  std::string line;
  for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
    std::uintptr_t s, e;
    char perms[5];
    std::string path;
    // The kernel labels the break heap "[heap]"; a line that does not parse is passed over here
    // rather than ending the search.
    if (parse_maps_line(line.c_str(), s, e, perms, path) && path == "[heap]") return s;
  }
  return 0;
}

// The size in KB (rounded up) of the mapping holding address.
unsigned long mapping_kb_holding(std::uintptr_t address) {
  std::ifstream in(kMaps);
  std::string line;
  for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
    std::uintptr_t s, e;
    char perms[5];
    std::string path;
    // The end address is exclusive, so an address equal to it belongs to the next mapping.
    if (parse_maps_line(line.c_str(), s, e, perms, path) && address >= s && address < e)
      return static_cast<unsigned long>((e - s + 1023) / 1024);
  }
  return 0;
}

// Rounds up: 1 and 1024 bytes give 1, 1025 gives 2.
unsigned long kb(std::uintptr_t bytes) { return static_cast<unsigned long>((bytes + 1023) / 1024); }

// Compares with the break at the time of the call, so heap growth needs no bookkeeping. While
// heap_start is 0 each block counts as lying outside the heap.
bool in_heap(std::uintptr_t a) {
  std::uintptr_t hs = heap_start;
  return hs != 0 && a >= hs && a < current_break();
}

void new_data_hook(void* block, int size) {
  // Non-positive sizes are dropped, since a negative int would turn into a huge length in the
  // conversion.
  if (size > 0) pulsar_pin_new_data(block, static_cast<std::size_t>(size));
}

}  // namespace

void pulsar_pin_init(Timer* timer) {
  {
    std::lock_guard<std::mutex> l(pulsar_pin_lock);
    std::ifstream maps(kMaps);
    // An unreadable map is reported but does not stop the set-up; the heap start then falls back
    // to the current break below.
    if (!maps) pulsar_imsg(266, prog(), kMaps, kMaps);
    long ps = ::sysconf(_SC_PAGESIZE);
    page_size = ps > 0 ? static_cast<unsigned long>(ps) : 4096;
    phy_page_size = page_size;
    // Works because page sizes are powers of two: 4096 gives a mask that clears the low 12 bits.
    page_mask = ~(page_size - 1);
    utsname u{};
    // Matches i386 to i686; the second character is not compared.
    if (::uname(&u) == 0 && u.machine[0] == 'i' && u.machine[2] == '8' && u.machine[3] == '6') {
      // An x86 program on an IA-64 machine sees 16 KB real pages.
      std::ifstream cpu("/proc/cpuinfo");
      std::string l1, l2, l3;
      std::getline(cpu, l1);
      std::getline(cpu, l2);
      std::getline(cpu, l3);
      std::istringstream w(l3);
      std::string a, colon, arch;
      if ((w >> a >> colon >> arch) && a == "arch" && colon == ":" && arch == "IA-64") phy_page_size = 16384;
    }
    ccst_printf("pulsar_pin_init", "System reports CPU is %s, page size %luKB, real page size %luKB\n", u.machine,
                page_size / 1024, phy_page_size / 1024);
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink writes no terminating zero, so the length it returned is used.
    // pulsar_pin_shlib_seg_type compares this path to tell the program's own mappings from
    // libraries; left empty, it would let the program pass as one.
    program_path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : "";
    // Cleared before the walk because find_program_segments widens what is there and would
    // otherwise keep the spans of an earlier call.
    prog_text = prog_data = segment{};
    dl_iterate_phdr(find_program_segments, nullptr);
    heap_start = read_heap_start();
    // Without a heap mapping yet, the break is where the heap will begin to grow.
    if (heap_start == 0) heap_start = current_break();
    curr_pinned_page = 0;
    keep_warm_timer = timer;
    keep_warm_started = false;
  }
  // Installed after the page size and heap start are set, because the hook leads to
  // pulsar_pin_new_data, which uses both.
  set_pin_new_data_hook(new_data_hook);
  // This first call runs no touch action; it marks the cycle as started and schedules the next
  // one.
  pin_keep_warm(nullptr);
}

void pulsar_pin_set_keep_warm_action(void (*touch)()) { keep_warm_touch = touch; }

// Reschedules itself 5 s ahead on each run, so one call keeps the cycle going. Without a timer
// nothing is scheduled, and without a touch action the runs do no work.
void pin_keep_warm(void*) {
  if (keep_warm_started && keep_warm_touch) keep_warm_touch();
  keep_warm_started = true;
  if (keep_warm_timer) {
    timeval now;
    GET_MONOTONIC_TIME(now);
    keep_warm_timer->delta_schedule(pin_keep_warm, nullptr, now, timeval{5, 0});
  }
}

namespace {

// Everything but the stacks; pulsar_pin_lock held.
void pin_locked(int flags) {
  // Stored before any locking: pulsar_pin_stack reads these flags again when pulsar_pinning goes
  // through the threads afterwards.
  pulsar_pin_flags = flags;
  (void)::munlockall();
  // munlockall has just dropped the earlier locks, stacks included, so the heap record starts over
  // and the new flags fully replace the old ones.
  curr_pinned_page = 0;
  // kPinAll is made of several bits, so the whole mask is compared; a test for nonzero would take
  // this branch for a single bit as well.
  if ((flags & kPinAll) == kPinAll) {
    rlimit r{};
    // Raising the soft limit as far as the hard limit needs no privilege and gives mlockall the
    // most room it can get.
    if (::getrlimit(RLIMIT_MEMLOCK, &r) == 0 && r.rlim_cur != r.rlim_max) {
      r.rlim_cur = r.rlim_max;
      (void)::setrlimit(RLIMIT_MEMLOCK, &r);
    }
    if (::mlockall(MCL_FUTURE) == 0) {
      curr_pinned_page = page_of(current_break() - 1);
    } else {
      report_call("mlockall", -1, errno);
      curr_pinned_page = 0;
    }
    return;
  }
  if (flags & kPinText) (void)lock_range(prog_text.start, prog_text.end);
  if (flags & kPinData) {
    bool ok = lock_range(prog_data.start, prog_data.end) == 0;
    std::uintptr_t brk = current_break();
    // The lock call stands before "&& ok" so that the heap is tried even when the static data
    // failed.
    if (heap_start != 0 && brk > heap_start) ok = lock_range(heap_start, brk) == 0 && ok;
    // The break is an exclusive end, hence the minus one: with a break of 0x5000 the last page is
    // 0x4000. After a failure 0 is recorded, so the next heap block is locked from its own page
    // instead of counting on earlier ones.
    curr_pinned_page = ok ? page_of(brk - 1) : 0;
  }
  if (flags & (kPinText | kPinData)) {
    for_each_shlib_segment([&](int kind, void* start, std::size_t len) {
      // Kind 1 is executable library code and follows the text flag; kind 2, the remaining library
      // segments, follows the data flag.
      if ((kind == 1 && (flags & kPinText)) || (kind == 2 && (flags & kPinData))) {
        std::uintptr_t s = reinterpret_cast<std::uintptr_t>(start);
        (void)lock_range(s, s + len);
      }
    });
  }
}

}  // namespace

void pulsar_pinning(int flags) {
  // Unknown bits are reported, yet the call goes on with the flags as given.
  if (flags & ~kPinAll)
    print_error("pulsar_pinning", 252, prog(), log_current_offset(), __FILE__, __LINE__, flags, kPinAll);
  {
    std::lock_guard<std::mutex> l(pulsar_pin_lock);
    pin_locked(flags);
  }
  // The stacks are locked after the lock is released; everything is locked already.
  if ((flags & kPinStack) && (flags & kPinAll) != kPinAll) (void)pulsar_ttab_for_all(pulsar_pin_stack);
}

// Makes stack pages exist before they are needed and reports where they lie. The area belongs to
// this call's frame, so after the return the address serves to lock the pages, not to hold data.
// The call must run on the thread whose stack is meant; thread_type 0 is the main thread and takes
// the larger area.
void pulsar_pin_warmup_stack(int thread_type, void** stack_start, std::size_t* len) {
  std::size_t size = thread_type == 0 ? kMainWarmup : kThreadWarmup;
  // Cleared at the start so that an early return leaves null and 0, a pair pulsar_pin_stack skips.
  if (stack_start) *stack_start = nullptr;
  if (len) *len = 0;
  if (thread_type == 0) {
    // How much stack the main thread already uses: from its top to here.
    std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t top = here;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      std::size_t sz = 0;
      // The stack grows downwards, so its top is the base plus the size.
      if (pthread_attr_getstack(&attr, &base, &sz) == 0) top = reinterpret_cast<std::uintptr_t>(base) + sz;
      pthread_attr_destroy(&attr);
    }
    // Stack in use, the area, one real page and 1 KB spare: with 8 KB in use and 4 KB pages that
    // is 8192 + 262144 + 4096 + 1024 = 275456 bytes.
    rlim_t need = static_cast<rlim_t>((top > here ? top - here : 0) + size + phy_page_size + 1024);
    rlimit r{};
    if (::getrlimit(RLIMIT_STACK, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < need) {
      // The soft limit rises to what is needed, or to the hard limit when that is lower, so the
      // call cannot fail for asking beyond it.
      r.rlim_cur = r.rlim_max == RLIM_INFINITY || r.rlim_max >= need ? need : r.rlim_max;
      (void)::setrlimit(RLIMIT_STACK, &r);
    }
    if (::getrlimit(RLIMIT_MEMLOCK, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < kMainWarmup) {
      r.rlim_cur = r.rlim_max == RLIM_INFINITY || r.rlim_max >= kMainWarmup ? kMainWarmup : r.rlim_max;
      (void)::setrlimit(RLIMIT_MEMLOCK, &r);
    }
  }
  // Rounds up to a multiple of 16, 100 becoming 112; the two sizes in use are multiples already.
  size = (size + 15) & ~static_cast<std::size_t>(15);
  // An area the stack cannot hold would overrun it rather than fail: the room left
  // below this frame is checked first (a page spare for the calls that follow).
  {
    const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t bottom = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      std::size_t sz = 0;
      if (pthread_attr_getstack(&attr, &base, &sz) == 0) bottom = reinterpret_cast<std::uintptr_t>(base);
      pthread_attr_destroy(&attr);
    }
    // A bottom of 0 means the bounds are unknown and the check is skipped. The comparison with
    // bottom comes first because the unsigned difference would wrap. For 16 KB and 4 KB pages,
    // 16384 + 8192 = 24576 bytes must be left.
    if (bottom != 0 && (here <= bottom || here - bottom < size + 2 * phy_page_size)) {
      ccst_printf("pulsar_pin_warmup_stack", "Cannot allocate %d KB stack. Program may crash without trace.\n",
                  static_cast<int>((size + 1023) / 1024));
      return;
    }
  }
  // The area lies on this thread's stack below the caller; touching it makes its pages.
  volatile char* area = static_cast<volatile char*>(__builtin_alloca(size));
  // A step of 64 bytes is far below a page, so no page is missed, and volatile keeps the compiler
  // from dropping the writes.
  for (std::size_t i = 0; i < size; i += 64) area[i] = 0;
  area[size - 1] = 0;
  if (stack_start) *stack_start = const_cast<char*>(area);
  if (len) *len = size;
}

// Has the shape pulsar_ttab_for_all calls, with one array entry per thread. Returns 0 or minus the
// number of stacks that could not be locked: one failure among three gives -1, and the others are
// still locked.
int pulsar_pin_stack(int n, pthread_t*, int*, void** starts, std::size_t* sizes) {
  if (!(pulsar_pin_flags.load() & kPinStack) || starts == nullptr || sizes == nullptr) return 0;
  int failures = 0;
  for (int i = 0; i < n; ++i) {
    if (starts[i] == nullptr || sizes[i] == 0) continue;
    std::uintptr_t s = reinterpret_cast<std::uintptr_t>(starts[i]);
    if (lock_range(s, s + sizes[i]) != 0) ++failures;
  }
  return -failures;
}

// Returns -1 for a line that does not parse, 0 for a mapping that is no library segment, 1 for
// library code and 2 for other library segments. The range is filled in for 0 as well, but left
// untouched for -1.
int pulsar_pin_shlib_seg_type(const char* buf, void** start, std::size_t* len) {
  std::uintptr_t s = 0, e = 0;
  char perms[5];
  std::string path;
  if (!parse_maps_line(buf, s, e, perms, path)) return -1;
  if (start) *start = reinterpret_cast<void*>(s);
  if (len) *len = e - s;
  // Shared libraries: file-backed mappings of other files than the program.
  if (path.empty() || path[0] != '/' || path == program_path) return 0;
  if (std::strcmp(perms, "---p") == 0) return 0;  // a guard area holds nothing to lock
  // For a library, "r-xp" gives 1, while "r--p" and "rw-p" give 2.
  return std::strcmp(perms, "r-xp") == 0 ? 1 : 2;
}

// Runs for each block the allocation hook passes on, so it leaves without the lock when data
// pinning is off or kPinAll is in force.
void pulsar_pin_new_data(void* start, std::size_t len) {
  const int flags = pulsar_pin_flags.load(std::memory_order_relaxed);
  const std::uintptr_t s = reinterpret_cast<std::uintptr_t>(start);
  const bool heap = in_heap(s);
  // Recorded before the flags are tested, so the status covers large blocks even when nothing is
  // pinned.
  if (!heap) pulsar_pin_large_alloc_addr.store(s, std::memory_order_relaxed);
  if ((flags & kPinAll) == kPinAll || !(flags & kPinData) || len == 0) return;
  std::uintptr_t from = 0, to = 0;
  {
    std::lock_guard<std::mutex> l(pulsar_pin_lock);
    if (heap) {
      std::uintptr_t last = page_of(s + len - 1);
      // A heap block that ends within the pages already covered needs no system call; from and to
      // then stay 0.
      if (last > curr_pinned_page) {
        // Starts after the last covered page, which also takes in heap the break passed over in
        // between. With 4 KB pages, a record of 0x5000 and a block of 0x1200 bytes at 0x5f00, the
        // last byte is 0x70ff, so 0x6000 to 0x8000 is locked and 0x7000 recorded.
        from = curr_pinned_page ? curr_pinned_page + page_size : page_of(s);
        to = last + page_size;
        curr_pinned_page = last;
      }
    } else {
      from = s;
      to = s + len;
    }
  }
  // mlock runs after the mutex is released, so other threads' allocations do not wait for it.
  if (to > from) (void)lock_range(from, to);
}

// Sizes are in KB, and a null pointer leaves that figure out. Text and static data come from the
// spans found at set-up, while dynamic data is measured anew on each call.
void pulsar_pin_mem_status(int* flags, unsigned long* text, unsigned long* static_data,
                           unsigned long* dynamic_data) {
  if (flags) *flags = pulsar_pin_flags.load();
  if (text) *text = kb(prog_text.end - prog_text.start);
  if (static_data) *static_data = kb(prog_data.end - prog_data.start);
  if (dynamic_data) {
    std::uintptr_t brk = current_break();
    unsigned long d = heap_start != 0 && brk > heap_start ? kb(brk - heap_start) : 0;
    // Adds the whole mapping around the latest block outside the heap, or 0 if that address is no
    // longer mapped; earlier such blocks are not counted.
    if (std::uintptr_t a = pulsar_pin_large_alloc_addr.load()) d += mapping_kb_holding(a);
    *dynamic_data = d;
  }
}

void pulsar_pin_set_unlimited_stack() {}

int pin_shm_segment(char*, int) { return 0; }

unsigned long pulsar_pin_curr_pinned_page() {
  // The record is a plain integer, so even a read needs the lock.
  std::lock_guard<std::mutex> l(pulsar_pin_lock);
  return static_cast<unsigned long>(curr_pinned_page);
}

unsigned long pulsar_pin_page_size() { return page_size; }
