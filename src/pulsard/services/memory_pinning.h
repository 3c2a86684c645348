// Locking pulsard's memory into RAM, so that a paged-out daemon does not miss its
// heartbeats: program text, program data with the heap, thread stacks, and the
// shared libraries' text and data, as the machines list asks (bit 1 text, bit 2
// data, bit 4 stacks; 7 locks all present and future memory).
//
// The layout is read from the running process as a 64-bit process has it: the
// program's own segments from its program headers, the heap from its start to the
// current break, shared-library segments from the memory map (file-backed mappings
// of other files than the program; guard areas without access are skipped), and
// allocations outside the heap count as mapped allocations. New heap memory is locked
// as the allocator hands it out while data pinning is on.
//
// Pinning requests and the data-pinning bookkeeping are serialised by one lock; the
// lock calls for new data run outside it. Requests come from the main thread; the
// allocator's calls from any thread.
#pragma once

#include <pthread.h>

#include <cstddef>

class Timer;

inline constexpr int kPinText = 1;
inline constexpr int kPinData = 2;
inline constexpr int kPinStack = 4;
inline constexpr int kPinAll = 7;

// Start-up: the pinning state, the page sizes, and the keep-warm round (the first call
// only schedules the next on timer, every 5 s; timer may be null: no keep-warm).
// Installs the allocator hook. Main thread, before other threads.
void pulsar_pin_init(Timer* timer = nullptr);

// The action of the keep-warm round: touch what must stay in memory (the published
// node connectivity table). May be null. Main thread.
void pulsar_pin_set_keep_warm_action(void (*touch)());

// Applies a pinning request: everything is unlocked first, then locked again as the
// bits ask; bits other than 1, 2, 4 are reported (message 252) and applied all the
// same. Failed locks are logged (message 739). Main thread.
void pulsar_pinning(int pin_flags);

// Reserves the calling thread's stack area for its kind (256 KB for the main thread,
// 16 KB for others) and touches it, so its pages exist; start and len receive it
// (start null when it cannot be reserved). The main thread's soft stack and
// locked-memory limits are raised when they are too small. Calling thread.
void pulsar_pin_warmup_stack(int thread_type, void** stack_start, std::size_t* len);

// With stack pinning on, locks each of the n stack areas: minus the number of
// failures (0 when all were locked or pinning is off). Any thread.
int pulsar_pin_stack(int n, pthread_t* tids, int* types, void** starts, std::size_t* sizes);

// Classifies one line of the process memory map: -1 for no line or one that does
// not parse, 1 a shared-library text segment ("r-xp"), 2 another shared-library
// segment, 0 any other valid line; start and len receive the segment.
int pulsar_pin_shlib_seg_type(const char* buf, void** start, std::size_t* len);

// The allocator's hook for every new block. Any thread.
void pulsar_pin_new_data(void* start, std::size_t len);

// The request in force and the sizes in KB (rounded up) of the program text, its
// static data (data and uninitialised data) and the dynamic data (the heap plus the
// mapping of the last mapped allocation); null pointers are skipped. Any thread.
void pulsar_pin_mem_status(int* flags, unsigned long* text, unsigned long* static_data, unsigned long* dynamic_data);

// No effect on this platform (kept for the refresh child and shared-memory set-up).
void pulsar_pin_set_unlimited_stack();
int pin_shm_segment(char* addr, int len);

// The keep-warm timer function (argument unused).
void pin_keep_warm(void*);

// For tests and dumps: the last heap page already locked (0 none) and the page size.
unsigned long pulsar_pin_curr_pinned_page();
unsigned long pulsar_pin_page_size();
