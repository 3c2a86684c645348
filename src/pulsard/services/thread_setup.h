// Creating and starting pulsard's threads the same way everywhere.
//
// Every thread is created with explicit scheduling, system contention scope and a
// small stack, and begins with thread_tunable_init: its signal mask and its entry in
// the thread table. (Real-time priority and stack pinning are applied here once the
// scheduling settings come in.)
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <functional>

inline constexpr unsigned kThreadStackSize = 32768;

// Sets the attribute's stack size to size only when the current one is larger and
// size is at least 16385 bytes; a failing query or setting writes message 739.
void set_stack_size(pthread_attr_t* attributes, unsigned size);

// Per-thread start-up, run first by every thread of the daemon with its kind (0 for
// the main thread): signal mask and thread-table entry.
void thread_tunable_init(int thread_type);

// Creates a joinable thread running fn(arg) with the daemon's attributes (stack of
// stack_size bytes). True on success; failures write message 738 with the call's name.
bool create_daemon_thread(pthread_t* tid, void* (*fn)(void*), void* arg, unsigned stack_size = kThreadStackSize,
                          bool joinable = true);

// Swaps the byte order of both 32-bit words of a time value in place.
void bswap_timeval(timeval* t);
