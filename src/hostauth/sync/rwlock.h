// Reader-writer lock of the trusted host list cache: one mutex, two
// conditions, writers preferred, with promotion of a held read lock to a
// write lock and demotion back. Every wait is cancellation-safe: a thread
// cancelled while waiting leaves the counters as if it had never asked.
// The lock serves the threads of one process.
#pragma once

#include <pthread.h>

struct sec_rwlock_s {
  pthread_mutex_t mutex;   // guards count and writers
  pthread_cond_t r_cond;   // readers wait here
  pthread_cond_t w_cond;   // writers wait here
  int count;               // readers holding it (>0), 0 free, -1 a writer holds it
  int writers;             // threads waiting for write access
};
typedef struct sec_rwlock_s sec_rwlock_desc;
typedef struct sec_rwlock_s *sec_rwlock_t;

// Initialises a plain mutex with default attributes; the caller owns it.
void sec__simple_init(pthread_mutex_t *l);

// Initialises an unused lock (counters 0); call once before any other use.
void sec__lock_init(sec_rwlock_t l);

// Destroys a lock nobody holds or waits for, then zeroes it.
void sec__lock_destroy(sec_rwlock_t l);

// Takes shared access; blocks while a writer holds the lock or waits for it.
// A thread must not take it twice while a writer may be waiting.
void sec__lock_read(sec_rwlock_t l);

// Gives up the caller's shared access; never blocks on other holders.
void sec__unlock_read(sec_rwlock_t l);

// Takes exclusive access; blocks until no reader or writer holds the lock.
void sec__lock_write(sec_rwlock_t l);

// Gives up exclusive access: wakes one waiting writer, else every reader.
void sec__unlock_write(sec_rwlock_t l);

// Takes exclusive access only if the lock is free now: 0, else -1 (no wait).
int sec__trylock_write(sec_rwlock_t l);

// Turns the caller's shared access into exclusive access; blocks. The share is
// given up first, so another writer may run before the caller gets the lock.
void sec__lock_promote(sec_rwlock_t l);

// Turns the caller's exclusive access into shared access; blocks while a
// waiting writer goes first.
void sec__lock_demote(sec_rwlock_t l);
