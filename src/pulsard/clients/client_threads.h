// Starting the threads of the client sockets.
//
// Every thread is created joinable with explicit scheduling, system scope and a
// 32768-byte stack, and runs the daemon's start hook first (thread table entry,
// fixed real-time priority, signal mask) and its end hook last (removal from the
// thread table). Failures of the scheduling and scope settings are only logged.
#pragma once

#include <pthread.h>

enum ClientThreadKind : int {
  kClientSendThread = 4,
  kClientReceiveThread = 5,
  kClientAcceptThread = 6,
};

inline constexpr int kClientThreadStackSize = 32768;

// start(kind) runs first on every new thread, end() last. Install both once at
// start-up, before the listener is created; null hooks do nothing.
using client_thread_start_fn = void (*)(int kind);
using client_thread_end_fn = void (*)();
void set_client_thread_hooks(client_thread_start_fn start, client_thread_end_fn end);

enum class ThreadStartFailure { kNone, kAttributes, kCreate };

// Starts body(arg) on a new thread of the given kind; 0 on success, else the error
// number with failure saying whether the attributes or the creation failed (nothing
// runs then). Any thread.
int start_client_thread(pthread_t& id, int kind, void* (*body)(void*), void* arg, ThreadStartFailure& failure);

// Runs the start and end hooks around a thread body; used by the thread bodies.
void client_thread_begin(int kind);
void client_thread_end();
