// The worker pool: between the configured minimum and maximum of workers,
// each idle (waiting on the queue's work condition) or active (serving one
// request). The dispatcher grows and shrinks it; a removed worker is marked
// KILLED and woken, and ends at its next wait; its record is freed as it ends.
// Every field is guarded by the pool lock, taken only alone or after the
// queue lock.
#pragma once

#include <pthread.h>

#include "authsvcd/base/cas_thread.h"

struct cas_thpool {
  pthread_mutex_t lock;
  pthread_cond_t ended;   // signalled by every thread that ends
  int max;
  int min;
  int count;              // workers in the pool (idle and active)
  int nended;             // threads ended since the count was last reset
  int idle;
  cas_thread *active_list;
  cas_thread *idle_list;
};

extern cas_thpool CAS_THPOOL;

// 0 or 103. A maximum of 0 becomes 10; a minimum of 0 or above the maximum 1.
int cas__thread_pool_init();
// The minimum number of workers: 0, or the failure (103 when none started).
int cas__start_worker_threads();

// Pool lock held.
int cas__create_worker_thread(cas_thread **record);
void cas__destroy_worker_thread(cas_thread *record);
int cas__replace_worker_thread(cas_thread *record);
void cas__add_wthread_to_ipool(cas_thread *record);
void cas__rem_wthread_from_ipool(cas_thread *record);
void cas__move_wthread_to_apool(cas_thread *record);
void cas__move_wthread_to_ipool(cas_thread *record);

void *cas__worker_routine(void *record);

struct cas_request;
// Reads, answers and forgets one request in service (no lock held); its
// record is left for cas__cleanup_request. Any thread.
void cas__serve_request(cas_request *request);

// Records that the calling thread ends (workers, the dispatcher, the
// listener): counts it, sets or frees its record, signals the pool.
void cas__thread_cleanup(cas_thread *record);
