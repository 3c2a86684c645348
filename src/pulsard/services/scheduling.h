// pulsard's threads under the round-robin real-time class at a fixed priority (the
// machines list's TS_FixedPriority), so that a busy node does not starve the daemon
// into missing heartbeats: the heartbeating thread runs 7 above the base, the logging
// thread 5 below it, every other thread at the base, all within 1..80. Without a
// fixed priority (-1) the daemon runs in the normal time-sharing class.
//
// Requests come from the main thread; each thread applies its own priority at its
// start (thread_tunable_init).
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <cstddef>

// The fixed priority in force, -1 for none.
int pulsar_sched_base_prio();

// No fixed priority. Start-up, main thread.
void pulsar_sched_init();

// The priority of a thread of kind under base (clamped to 1..80).
int pulsar_sched_thread_priority(int base_prio, int thread_type);

// The system call, for the calling thread when pid is 0.
int pulsar_sched_setscheduler(pid_t pid, int policy, const sched_param* param);

// Makes base the fixed priority (-1: none) for the calling thread and every thread in
// the thread table: the round-robin class at each thread's priority, or back to the
// normal class. Failures are logged (message 739). Main thread.
void pulsar_sched_setprio(int base_prio);

// Applies the priority in force to the n threads of the arrays (tids and types
// needed): minus the number of failures; nothing (0) without a fixed priority. Any
// thread.
int pulsar_sched_setprio_thread(int n, pthread_t* tids, int* types, void** starts, std::size_t* sizes);
