// Starting the daemon's own short-lived and service threads, detached.
#pragma once

#include <pthread.h>

namespace cas {

// Starts body(arg) on a new detached thread with default attributes; the
// result of pthread_create (0 on success).
int start_detached(void *(*body)(void *), void *arg, pthread_t *tid);

}  // namespace cas
