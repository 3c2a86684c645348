// Time, processor counter and thread stack sizes.
//
// Decisions taken for this stand-in:
// - The monotonic clock is CLOCK_MONOTONIC shifted once per process so that its first
//   reading equals the wall clock: values read as seconds and microseconds since the
//   epoch, and never go back when the wall clock is set.
// - The counter is CLOCK_MONOTONIC_RAW in nanoseconds; the processor-speed record says
//   1000000000 counts a second.
// - Thread stacks are at least 65536 bytes (the C library needs more than the 32768
//   some callers ask for), rounded up to whole pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>
#include <time.h>

typedef struct {
  std::uint64_t cu_ticks_per_second;
} cu_timeinfo_t;

// Monotonic time as seconds/microseconds since the epoch (see above). Returns 0, or
// CU_ERR_INVALID for a null pointer. Any thread; never blocks.
int cu_get_monotonic_time_1(struct timeval* tv);

// The wall clock. Returns 0, or CU_ERR_INVALID. Any thread.
int cu_get_current_time_1(struct timespec* ts);

// A high-resolution 64-bit counter. Any thread.
std::uint64_t cu_get_ctr_1(void);

// The counter's rate. Returns 0, or CU_ERR_INVALID. Any thread.
int cu_get_procspeed_1(cu_timeinfo_t* info);

// Converts a counter difference into seconds and nanoseconds. Returns 0, or
// CU_ERR_INVALID for null pointers or a zero rate. Any thread.
int cu_cvt_time_1(std::uint64_t counts, const cu_timeinfo_t* info, struct timespec* out);

// A stack size for a new thread that is at least `size` (see above). Any thread.
std::size_t cu_pick_thread_stacksize_1(std::size_t size);
