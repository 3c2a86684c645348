// Process-wide values of the daemon: its identity, the first-failure id
// buffer, the trusted host list cache, and the stop flag every loop watches.
// Written during start-up (single-threaded) unless stated otherwise.
#pragma once

#include <sys/types.h>

#include <atomic>

#include "hostauth/cache/thl_cache.h"
#include "platform/kz_ffdc/ffdc.h"

extern pid_t pid;
extern const char *progname;  // the text after the last "/" of argv[0]
extern int bootstrap;         // -b options seen
// First-failure id of the calling thread's last error-log entry (one buffer per
// thread, so entries written at once never mix their ids).
extern thread_local fc_eid_t fid;

// The daemon's trusted host list cache (set up by the key set-up).
extern sec_thlcache_t cas__hba_thl_cache;

// Set once the orderly stop has begun; any thread may read it.
extern std::atomic<bool> cas__stopping;
// Set by the main thread once start-up is complete (the server socket
// listens); the orderly stop waits for it, so a stop asked for early (a key
// set-up that failed at once) does not pull the socket from under start-up.
extern std::atomic<bool> cas__started;

namespace cas {

// Exit codes of the daemon beyond the start-up table: an orderly stop
// without fault, and a stop because the host keys or trusted host list could
// not be set up. The latter is not 0: a daemon that could never serve would
// otherwise end as if stopped on request, and the controller and an
// administrator would take the failure for success.
constexpr int kExitStopped = 0;
constexpr int kExitKeySetupFailed = 16;

// The exit code the orderly stop ends the process with.
extern std::atomic<int> stop_exit_code;

}  // namespace cas
