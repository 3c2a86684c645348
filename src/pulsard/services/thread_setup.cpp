/*
 * Creates threads with the daemon's attributes and holds the steps a thread runs on itself at its
 * start. create_daemon_thread does not call thread_tunable_init, so fn has to do it. Registering
 * in the thread table is what lets later table-wide changes reach the thread.
 */
#include "pulsard/services/thread_setup.h"

#include <byteswap.h>

#include <cerrno>
#include <cstdint>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/services/memory_pinning.h"
#include "pulsard/services/scheduling.h"
#include "pulsard/services/signals.h"
#include "pulsard/services/thread_table.h"

namespace {

const char* prog() { return pulsar_log_ctx().progname.c_str(); }

// Message 739 carries the code twice, as result and as error number; message 738 carries it once.
void report(const char* call, int rc, bool with_errno) {
  if (with_errno)
    pulsar_imsg(739, prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__), call, static_cast<long>(rc),
                static_cast<long>(rc));
  else
    pulsar_imsg(738, prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__), call, static_cast<long>(rc));
}

}  // namespace

void set_stack_size(pthread_attr_t* attributes, unsigned size) {
  std::size_t current = 0;
  int rc = pthread_attr_getstacksize(attributes, &current);
  if (rc != 0) {
    report("pthread_attr_getstacksize", rc, true);
    return;
  }
  // With a current size of 8388608, a request for 32768 is applied, while one for 16384 leaves the
  // size alone.
  if (current > size && size >= 16385) {
    rc = pthread_attr_setstacksize(attributes, size);
    if (rc != 0) report("pthread_attr_setstacksize", rc, true);
  }
}

void thread_tunable_init(int thread_type) {
  // The main thread is left out because signal_init has already given it this mask.
  if (thread_type != 0) thread_set_defl_mask();
  void* stack = nullptr;
  std::size_t size = 0;
  // Comes first because it fills in stack and size, which the pinning and the table entry use.
  pulsar_pin_warmup_stack(thread_type, &stack, &size);
  pthread_t self = pthread_self();
  (void)pulsar_pin_stack(1, &self, &thread_type, &stack, &size);
  (void)pulsar_sched_setprio_thread(1, &self, &thread_type, &stack, &size);
  (void)pulsar_ttab_add(self, thread_type, stack, size);
}

bool create_daemon_thread(pthread_t* tid, void* (*fn)(void*), void* arg, unsigned stack_size, bool joinable) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    report("pthread_attr_init", rc, false);
    return false;
  }
  // A failed attribute call is only reported; the thread is still created, with that attribute
  // unchanged.
  if ((rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM)) != 0) report("pthread_attr_setscope", rc, false);
  if ((rc = pthread_attr_setdetachstate(&attr, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED)) != 0)
    report("pthread_attr_setdetachstate", rc, false);
  // A request for a larger stack than the default is honoured too (the helper only shrinks).
  std::size_t current = 0;
  (void)pthread_attr_getstacksize(&attr, &current);
  if (stack_size > current)
    (void)pthread_attr_setstacksize(&attr, stack_size);
  else
    set_stack_size(&attr, stack_size);
  // This result alone decides success. The attributes can be destroyed straight afterwards, as a
  // created thread no longer depends on them.
  rc = pthread_create(tid, &attr, fn, arg);
  bool ok = rc == 0;
  if (!ok) report("pthread_create", rc, false);
  if ((rc = pthread_attr_destroy(&attr)) != 0) report("pthread_attr_destroy", rc, false);
  return ok;
}

void bswap_timeval(timeval* t) {
  // Each field is cut to 32 bits, swapped and sign-extended: 1 becomes 16777216, and 0x80 becomes
  // -2147483648.
  auto s = static_cast<std::uint32_t>(t->tv_sec);
  auto u = static_cast<std::uint32_t>(t->tv_usec);
  t->tv_sec = static_cast<std::int32_t>(bswap_32(s));
  t->tv_usec = static_cast<std::int32_t>(bswap_32(u));
}
