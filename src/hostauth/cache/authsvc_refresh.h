// Asking the running authentication daemon to reload its trusted host list
// cache, after the list file was changed.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Finds the daemon's process through the subsystem controller's status query
// of subsystem "authsvc" and sends it SIGHUP when it is active; nothing when
// it is not, or the controller cannot tell. Blocks while the controller
// answers; any thread.
void sec_authsvc_refresh(void);

namespace hostauth {

// The process id of an active subsystem in a status reply of `length` bytes
// (header of 118 bytes, then records of 100 bytes: 16-bit type 17 for a
// subsystem, 16-bit status 1 for active, the process id as decimal text from
// byte 4); 0 when no active subsystem record with a usable id is there.
pid_t active_pid_in_status(const unsigned char *reply, std::size_t length);

}  // namespace hostauth
