// Writing pulsard's numbered messages and trace lines.
//
// Message n is formatted with the caller's arguments, which start, for nearly every
// message, with the program name (const char*) and a network offset (long): the
// texts are positional printf formats ("%1$s[%2$ld]: ..."), so every argument must
// have the type its conversion names. The service log gets the built-in text, the
// user log the catalog's. While the logging thread runs, every other thread hands its
// lines to it (logging_thread.h); the main thread never waits for a lock or a file
// there. All functions may be called from any thread.
#pragma once

#include <atomic>

#include "pulsard/log/log_context.h"
#include "pulsard/log/message_catalog.h"
#include "hb_common/util/message_levels.h"
#include "hb_common/util/msg_args.h"

// Informational message n on the calling thread: time stamp (unless the message is a
// fragment) and built-in text into the service log; 602 and 687 also into the user log.
// Writes whatever the level; returns 0.
int print_imsg(int n, ...);

// The same handed to the logging thread (texts cut at 1700 characters).
int print_imsg_log_thread(int n, ...);

// Error message n (a "2523-" text) into both logs whatever the level: the service log
// line holds the time stamp, the reporting function's name and the message. Queued
// while the logging thread runs and the caller is not it. Returns 0.
int print_error(const char* function, int n, ...);

// One trace line in the service log: time stamp, " - ", the aligned prefix
// "(offset) - function() " and the formatted text. Queued like messages.
int ccst_printf(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The same on the calling thread, only while print_info_flag is set; an empty
// function name writes the formatted text alone.
int print_info_routine(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line already formatted (the protocol engine's messages) written as message n: an
// informational one under the level rule (n 0: only at the long level), queued or
// direct like the others; the caller's text has no "program[offset]: " prefix, which
// is added here.
void print_imsg_text(int n, long offset, const char* text);
// The same for an error message: both logs, whatever the level.
void print_error_text(const char* function, int n, long offset, const char* text);
// Error message n filled in from its arguments (those after the program name and the
// offset): the built-in text into the service log, the catalog's into the user log.
// text, the caller's own rendering, stands in when n has no text of its own.
void print_error_args(const char* function, int n, long offset, const char* text, const msg_args& args);
// A formatted trace line ("function" as in ccst_printf).
void print_trace_text(const char* function, const char* text);

// The aligned trace-line prefix for a function name (see the service log's layout).
const char* get_prefix(const char* function);

// True while the logging thread runs and the caller is not the logging thread.
bool should_send_log_message_to_sh_Q();

// The usual way to write informational message n: nothing when its level is above
// print_info_level, else queued or written on this thread as the logging state asks.
template <typename... A>
void pulsar_imsg(int n, A... args) {
  if (!message_is_logged(n, print_info_level.load(std::memory_order_relaxed))) return;
  if (should_send_log_message_to_sh_Q())
    print_imsg_log_thread(n, args...);
  else
    print_imsg(n, args...);
}
