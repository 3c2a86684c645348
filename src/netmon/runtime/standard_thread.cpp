/*
 * Creates threads that take over the scheduling of whichever thread calls first. That thread's
 * policy and priority are read once into two file variables and reused for later threads, so a
 * change of priority after the first call is not followed.
 */
#include "netmon/runtime/standard_thread.h"

#include <sched.h>

#include <algorithm>
#include <mutex>

#include "netmon/runtime/nim_log.h"

namespace {

std::once_flag main_sched_once;
int main_policy = SCHED_OTHER;
int main_priority = 0;

void read_main_scheduling() {
  sched_param param{};
  int rc = pthread_getschedparam(pthread_self(), &main_policy, &param);
  if (rc != 0) {
    nim_logf(1, "pthread_getschedparam() failed with errno %d\n", rc);
    // Priority 0 makes create_standard_thread() leave the scheduling attributes at their defaults.
    main_priority = 0;
    return;
  }
  main_priority = param.sched_priority;
  nim_logf(2, "Main thread: priority %d policy: %d\n", main_priority, main_policy);
}

}  // namespace

bool create_standard_thread(pthread_t* id, void* (*function)(void*), void* argument, std::size_t stack_size) {
  std::call_once(main_sched_once, read_main_scheduling);
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    nim_logf(1, "Cannot initialize thread attributes: error %d.\n", rc);
    return false;
  }
  if ((rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM)) != 0)
    nim_logf(1, "Cannot set thread scope: error %d.\n", rc);
  // A request for 24576 or 98304 bytes becomes 262144. If the size is refused, creation goes on
  // with the default stack.
  if ((rc = pthread_attr_setstacksize(&attr, std::max(stack_size, kMinimumThreadStack))) != 0)
    nim_logf(1, "Cannot set thread stack: error %d.\n", rc);
  if (main_priority != 0) {
    nim_logf(2, "Creating thread with: priority %d policy: %d\n", main_priority, main_policy);
    sched_param param{};
    param.sched_priority = main_priority;
    // Without explicit scheduling, the policy and priority set next would be ignored and the
    // creating thread's inherited.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, main_policy);
    pthread_attr_setschedparam(&attr, &param);
  }
  rc = pthread_create(id, &attr, function, argument);
  // Kept apart because rc is reused for the destroy call, whose failure must not hide a running
  // thread.
  bool ok = rc == 0;
  if (!ok) nim_logf(1, "Cannot create thread: error %d.\n", rc);
  if ((rc = pthread_attr_destroy(&attr)) != 0) nim_logf(1, "Cannot destroy thread attributes: error %d.\n", rc);
  return ok;
}
