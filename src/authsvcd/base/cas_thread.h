// The daemon's thread records: one per thread (listener, signal thread,
// dispatcher, seeder, key set-up thread, each worker), linked into the worker
// pool's lists through their first two fields.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

enum cas_thread_state : std::uint32_t {
  KILLED = 0,     // out of the pool; the record is freed when the thread ends
  IDLE = 1,
  ACTIVE = 2,
  CANCELLED = 4,  // the thread has ended
};

struct cas_thread {
  cas_thread *prev;
  cas_thread *next;
  std::uint32_t state;
  pthread_t tid;
  std::atomic<bool> ended;  // set by the thread itself as it ends
};

// The static records (workers' records are allocated by the pool).
extern cas_thread main_thread, sig_thread, disp_thread, rseeder_thread, keyfer_thread;

// "KILLED", "IDLE", "ACTIVE", "CANCELLED", or "[???]".
const char *cas__thread_state_name(std::uint32_t state);
