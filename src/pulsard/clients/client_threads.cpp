/*
 * Creates the client threads with a chosen stack size and keeps the hooks that run at a thread's
 * start and end. An error comes back as the return value, with failure telling whether the
 * attributes or the creation caused it.
 */
#include "pulsard/clients/client_threads.h"

#include <atomic>
#include <cerrno>
#include <climits>

#include "pulsard/clients/client_log.h"

namespace {

std::atomic<client_thread_start_fn> g_start{nullptr};
std::atomic<client_thread_end_fn> g_end{nullptr};

void log_attr_failure(const char* call, int rc) {
  // The pthread calls return their error instead of setting errno, so rc is given for both values.
  client_log(ClientLogType::kInfo, 739, "File %s, Line %d call to %s returned %d with errno=%d", __FILE__, __LINE__,
             call, rc, rc);
}

}  // namespace

void set_client_thread_hooks(client_thread_start_fn start, client_thread_end_fn end) {
  g_start.store(start);
  g_end.store(end);
}

void client_thread_begin(int kind) {
  // Loaded once into fn, so a hook cleared meanwhile cannot become null between the test and the
  // call.
  if (auto fn = g_start.load()) fn(kind);
}

void client_thread_end() {
  if (auto fn = g_end.load()) fn();
}

int start_client_thread(pthread_t& id, int kind, void* (*body)(void*), void* arg, ThreadStartFailure& failure) {
  (void)kind;
  failure = ThreadStartFailure::kNone;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    failure = ThreadStartFailure::kAttributes;
    return rc;
  }
  // Raised to the system minimum when smaller, since pthread_attr_setstacksize() rejects less.
  std::size_t stack = kClientThreadStackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : kClientThreadStackSize;
  rc = pthread_attr_setstacksize(&attr, stack);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    failure = ThreadStartFailure::kAttributes;
    return rc;
  }
  // The start hook gives the thread its fixed priority; the policy set here is only
  // the one it starts with.
  if ((rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED)) != 0)
    log_attr_failure("pthread_attr_setinheritsched", rc);
  // Unlike a stack size failure, one here or in the call before is only logged, and the thread is
  // still created.
  if ((rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM)) != 0) log_attr_failure("pthread_attr_setscope", rc);
  rc = pthread_create(&id, &attr, body, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) failure = ThreadStartFailure::kCreate;
  return rc;
}
