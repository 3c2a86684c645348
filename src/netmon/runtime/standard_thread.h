// Thread creation for the module's threads.
//
// Every thread gets system contention scope and, when the main thread runs at a
// fixed priority, the main thread's policy and priority, so that no module thread
// runs behind the one it serves. Failures are logged and otherwise left to the
// caller.
#pragma once

#include <pthread.h>

#include <cstddef>

// The sizes the threads ask for. Each is raised to kMinimumThreadStack: the module's
// frames (formatted logging, name resolution for netmon.cf) need more than the
// historical 24 KB on a 64-bit build.
inline constexpr std::size_t kHealthThreadStack = 98304;
inline constexpr std::size_t kLogThreadStack = 24576;
inline constexpr std::size_t kCommandThreadStack = 24576;
inline constexpr std::size_t kSendThreadStack = 24576;
inline constexpr std::size_t kReceiveThreadStack = 24576;
inline constexpr std::size_t kMinimumThreadStack = 256 * 1024;

// Creates a joinable thread running function(argument); true when it runs. The
// first call reads and logs the main thread's scheduling, so the main thread should
// make it. Any thread.
bool create_standard_thread(pthread_t* id, void* (*function)(void*), void* argument, std::size_t stack_size);
