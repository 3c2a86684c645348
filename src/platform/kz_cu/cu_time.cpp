/*
 * Reads the system clocks and sizes thread stacks. The monotonic reading depends on a process-wide
 * offset that the first call fixes; counter readings become durations through the rate record and
 * the conversion function.
 */
#include "platform/kz_cu/cu_time.h"

#include <mutex>
#include <unistd.h>

#include "platform/kz_cu/cu_codes.h"

namespace {

std::once_flag g_anchor_once;
std::int64_t g_offset_ns = 0;  // wall clock minus monotonic clock at the first reading

std::int64_t ns_of(const struct timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int cu_get_monotonic_time_1(struct timeval* tv) {
  if (!tv) return CU_ERR_INVALID;
  // Concurrent first callers wait here until the offset is stored, so all threads use the same
  // one. With monotonic 100 s and wall clock 5000 s the offset is 4900 s, and a reading at
  // monotonic 107 s gives 5007 s even if the wall clock was set back.
  std::call_once(g_anchor_once, [] {
    struct timespec mono, real;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    g_offset_ns = ns_of(real) - ns_of(mono);
  });
  struct timespec mono;
  clock_gettime(CLOCK_MONOTONIC, &mono);
  std::int64_t ns = ns_of(mono) + g_offset_ns;
  tv->tv_sec = static_cast<time_t>(ns / 1000000000);
  tv->tv_usec = static_cast<suseconds_t>((ns % 1000000000) / 1000);
  return CU_SUCCESS;
}

int cu_get_current_time_1(struct timespec* ts) {
  if (!ts) return CU_ERR_INVALID;
  clock_gettime(CLOCK_REALTIME, ts);
  return CU_SUCCESS;
}

std::uint64_t cu_get_ctr_1(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<std::uint64_t>(ns_of(ts));
}

int cu_get_procspeed_1(cu_timeinfo_t* info) {
  if (!info) return CU_ERR_INVALID;
  info->cu_ticks_per_second = 1000000000ull;
  return CU_SUCCESS;
}

int cu_cvt_time_1(std::uint64_t counts, const cu_timeinfo_t* info, struct timespec* out) {
  if (!info || !out || info->cu_ticks_per_second == 0) return CU_ERR_INVALID;
  std::uint64_t rate = info->cu_ticks_per_second;
  out->tv_sec = static_cast<time_t>(counts / rate);
  // The remainder times 1000000000 can exceed 64 bits at high rates, hence the 128-bit product. 10
  // counts at rate 4 give 2 s and 500000000 ns.
  out->tv_nsec = static_cast<long>(static_cast<unsigned __int128>(counts % rate) * 1000000000u / rate);
  return CU_SUCCESS;
}

std::size_t cu_pick_thread_stacksize_1(std::size_t size) {
  constexpr std::size_t kMin = 65536;
  long page = sysconf(_SC_PAGESIZE);
  std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
  long stack_min = sysconf(_SC_THREAD_STACK_MIN);
  std::size_t s = size < kMin ? kMin : size;
  if (stack_min > 0 && s < static_cast<std::size_t>(stack_min)) s = static_cast<std::size_t>(stack_min);
  // With 4096-byte pages, 70000 becomes 18 pages, 73728 bytes.
  return (s + p - 1) / p * p;
}
