// The one orderly way out of the daemon, and the self-stop through the
// subsystem controller that precedes it in a peer domain.
//
// In a peer domain run by the domain manager the controller must see the
// daemon stop rather than die, or it would count a failure: while it still
// serves the controller, exitTheDaemon asks the controller to stop this very
// subsystem (on a short-lived second thread, since that request completes
// only once the daemon has answered the stop request it causes) and answers
// the controller's requests on the calling thread meanwhile, for at most
// about 15 seconds.
#pragma once

// Ends the process with `code` (exit routines run, so the trace stream is
// flushed). Dispatch thread; does not return.
[[noreturn]] void exitTheDaemon(int code);

// Starts fn on a new joinable thread (null argument) with the stack size the
// platform picks for 32 KiB; its id goes to *tid. 0 or the thread library's
// error.
int startMiniThread(unsigned long* tid, void* (*fn)(void*));

// The self-stop thread: asks the controller to stop daemon_name, up to 10
// attempts 50 ms apart, until a stop condition is set, the connection is
// gone, or the controller says the stop is done or already in progress.
// Touches nothing but the atomic stop state. Returns null.
void* stubSelfStopOPCTL(void*);

// The calling thread's half: serves controller requests for up to 150 waits
// of 100 ms, until a stop condition is set or the connection is gone.
void* stubHandleOPCTL(void*);
