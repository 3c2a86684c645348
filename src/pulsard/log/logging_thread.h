// The logging thread: it takes file writes and error-log calls off pulsard's other
// threads, through the shared log queue (hb_common/util/log_queue.h).
//
// Texts travel as pieces of at most 99 characters; an error-log request travels as
// the pointer to its record, which the logging thread writes and releases. The main
// thread never waits on the queue's lock: what it cannot hand over at once waits in
// its private queue and goes in before its next piece (and at every main-loop round,
// flush_private_log_queue). "HB_NO_LOGGING_THREAD" set to "YES" keeps every thread
// writing the files itself.
#pragma once

#include "hb_common/util/log_queue.h"

// Starts the logging thread (once, at start-up, on the main thread, which it records
// as the main thread). Creation failures are reported and end the daemon with exit
// code 8.
void log_thread_init();

// Stops the logging thread (with a disk sync when sync_flag is set) and waits up to
// 2 s for the queues to drain; afterwards every thread writes the files itself. The
// thread is not joined. Any thread.
void log_thread_terminate(bool sync_flag);

// Hands text (any length; cut into pieces) to the logging thread as element type
// which_log (1 service log, 2 user log). The private queue is used on the main
// thread. False when a piece was refused (the rest is not sent).
bool enqueue_msg_in_shared_queue(const char* text, int which_log);

// Hands an error-log request record (allocated with new) to the logging thread,
// which writes and deletes it. False when it was refused (the caller keeps it).
struct errlog_log_thread;
bool enqueue_errlog_request(errlog_log_thread* request);

// Moves the main thread's private queue into the shared queue (main thread, every
// main-loop round).
void flush_private_log_queue();

// Whether the caller is the thread that started the logging thread.
bool am_i_the_main_thread();
// Whether the caller is the logging thread.
bool am_i_the_logging_thread();

// The shared queue and the main thread's private queue (created at start-up).
extern log_msg_shared_queue* log_msg_shared_queue_ptr;
extern log_msg_queue* main_thread_private_log_queue_ptr;

// Called first by the logging thread with its thread kind (2), for thread set-up
// (signal mask, priority, thread table); installed by start-up, may be null.
using log_thread_setup_fn = void (*)(int kind);
void set_log_thread_setup(log_thread_setup_fn fn);
// Called by the logging thread as it ends (thread table removal); may be null.
using log_thread_teardown_fn = void (*)();
void set_log_thread_teardown(log_thread_teardown_fn fn);
