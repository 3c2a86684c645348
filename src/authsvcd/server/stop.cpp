#include "authsvcd/server/stop.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/base/cas_thread.h"
#include "authsvcd/log/errlog.h"
#include "authsvcd/log/trace.h"
#include "authsvcd/server/listener.h"
#include "authsvcd/server/request_queue.h"
#include "authsvcd/server/worker_pool.h"
#include "platform/kz_tr/tr.h"

using namespace cas;

namespace {

bool all_ended() {
  for (cas_thread *t = CAS_THPOOL.idle_list; t != nullptr; t = t->next)
    if (!t->ended.load()) return false;
  for (cas_thread *t = CAS_THPOOL.active_list; t != nullptr; t = t->next)
    if (!t->ended.load()) return false;
  return (main_thread.state != ACTIVE || main_thread.ended.load()) &&
         (CAS_RQUEUE.ndispatchers == 0 || disp_thread.ended.load());
}

// Traced for each thread the stop ends, where a cancellation would be traced.
void trace_told(const char *name, const cas_thread &t) {
  if (info_on()) tracef(kTraceInfo, "stop: %s thread %lu told to end", name, static_cast<unsigned long>(t.tid));
}

// Traced for each thread still running when the waits are over.
void trace_forced(const char *name, const cas_thread &t) {
  if (info_on() && !t.ended.load())
    tracef(kTraceInfo, "stop: %s thread %lu ended by force", name, static_cast<unsigned long>(t.tid));
}

}  // namespace

// The threads are told to stop (the stop flag, their conditions broadcast,
// their sockets shut down) rather than cancelled one by one: a cancellation
// unwinds the C++ frames of whatever a thread was doing, and may leave a
// lock, a key's wiping or a line of the trace or the error log half done.
// What stays of the stop is the same: no request is answered after it, the
// server socket and its file are gone, and the process ends within half a
// second with every thread.
void cas__server_cleanup(int) {
  // Start-up ends within moments, or fails and ends the process itself.
  for (int i = 0; i < 500 && !cas__started.load(); i++) usleep(10 * 1000);
  FEB(ERRID_CASD_DN_IN);
  cas__stopping.store(true);
  cas__wake_listener();

  pthread_mutex_lock(&CAS_RQUEUE.lock);
  cas__close_all_requests();
  cas__close_unix_server();
  cas__clean_client_udsockets();
  // Idle workers, the dispatcher and anyone waiting for readiness see the stop.
  pthread_cond_broadcast(&CAS_RQUEUE.work);
  pthread_cond_broadcast(&CAS_RQUEUE.dispatch);
  pthread_cond_broadcast(&CAS_RQUEUE.ready);
  if (main_thread.state == ACTIVE) trace_told("listener", main_thread);
  if (CAS_RQUEUE.ndispatchers != 0) trace_told("dispatcher", disp_thread);
  pthread_mutex_unlock(&CAS_RQUEUE.lock);

  pthread_mutex_lock(&CAS_THPOOL.lock);
  for (int wait = 0; wait < 10 && !all_ended(); wait++) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 50 * 1000 * 1000;
    if (until.tv_nsec >= 1000000000) {
      until.tv_sec++;
      until.tv_nsec -= 1000000000;
    }
    pthread_cond_timedwait(&CAS_THPOOL.ended, &CAS_THPOOL.lock, &until);
  }
  if (!all_ended()) {
    for (cas_thread *t = CAS_THPOOL.idle_list; t != nullptr; t = t->next) trace_forced("idle worker", *t);
    for (cas_thread *t = CAS_THPOOL.active_list; t != nullptr; t = t->next) trace_forced("active worker", *t);
    if (main_thread.state == ACTIVE) trace_forced("listener", main_thread);
    if (CAS_RQUEUE.ndispatchers != 0) trace_forced("dispatcher", disp_thread);
  }
  pthread_mutex_unlock(&CAS_THPOOL.lock);
  cas__trace_exit();
  tr_flush_1();
  // The process ends here, with every thread that has not ended yet.
  _exit(stop_exit_code.load());
}
