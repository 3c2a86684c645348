// The control loop's descriptor tables: one read and one write callback per
// descriptor number 0 to 255, with the argument each is called with, and the
// descriptor sets passed to select(). Main thread only.
//
// A part that serves descriptor fd registers it here; descriptors must stay
// below 256 (select's set size is checked at registration).
#pragma once

#include <signal.h>
#include <sys/select.h>

#include <cstdint>

inline constexpr int kTavdMaxFds = 256;

typedef void (*soc_callback_t)(std::uintptr_t arg);

struct soc_call_entry {
  std::uintptr_t arg;
  soc_callback_t callback;
};

extern soc_call_entry soc_call_tbl[kTavdMaxFds];
extern soc_call_entry wsoc_call_tbl[kTavdMaxFds];
extern fd_set read_select_mask;
extern fd_set write_select_mask;
extern int highest_fd;
extern int num_wfds;

// Only traces "main: null_func(0x%08x)" with its argument (category "init").
void null_func(std::uintptr_t arg);
// Puts every entry back to {its number, null_func}; empties both sets.
void init_dispatch_tables();

// Serves fd for reading with callback(arg); fd must be 0..255 (assertion).
void add_read_select(int fd, soc_callback_t callback, std::uintptr_t arg);
// The descriptor must be in the read set (assertion): removed, its callback
// becomes null_func, and highest_fd drops to the next lower descriptor with a
// callback when fd was the highest.
void free_read_select(int fd);
// Serves fd for writing (counted in num_wfds); a second add is ignored.
void add_write_select(int fd, soc_callback_t callback, std::uintptr_t arg);
// Takes fd out of the write set when it is there.
void free_write_select(int fd);
bool in_write_select(int fd);
bool in_read_select(int fd);

// The control loop's waiting set: from dispatch_wait_start() on (the loop
// calls it once), every change of the two sets above is kept in an epoll set
// as well, so that a wait costs the ready descriptors only, not the
// registration of every descriptor anew. dispatch_wait() waits with `mask` as
// the thread's signal mask and fills the sets of ready descriptors (a read
// set entry also for a hang-up or an error, a write set entry also for an
// error, as select() reports them) for the descriptors still registered:
// the number of entries, or -1 with errno (EINTR). When a descriptor cannot
// be watched that way (a regular file) or the epoll set cannot be made, it
// waits in pselect() over the sets instead, from then on.
void dispatch_wait_start();
int dispatch_wait(fd_set* ready_read, fd_set* ready_write, bool use_write, const sigset_t* mask);

// A reply is due on a connection the loop serves (a command went to a
// manager) and such replies came within `us` microseconds of late: the next
// dispatch_wait() looks again for up to that long before it sleeps, so that
// the reply finds the daemon awake and costs no wake-up. The looking is
// bounded by a budget of processor time (a quarter of the time that passes,
// at most 2 ms banked), and a daemon with nothing due never looks.
void dispatch_spin_before_wait(std::uint32_t us);
// The monotonic clock in nanoseconds, for timing what is due.
std::int64_t dispatch_clock_ns();

// Whether the input due on one connection came within `us` of late: due is
// called as it becomes due (the first call since the last input counts; a
// spin before the next wait is asked for while it came that fast), came as
// input is read. Zeroed memory is a tracker with nothing due.
struct dispatch_due {
  std::int64_t since_ns = 0;  // 0: nothing due
  std::uint8_t fast = 0;      // of the last times, how many came that fast
};
void dispatch_due_now(dispatch_due* d, std::uint32_t us);
void dispatch_due_came(dispatch_due* d, std::uint32_t us);
