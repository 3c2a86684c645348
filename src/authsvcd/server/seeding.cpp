/*
 * Seeds the shared random generator once on a detached thread, then sets the seeded word that the
 * request dispatcher waits for. Callers draw bytes under the same mutex the seeder holds.
 * Separately, a signal action starts a detached thread that reloads the trusted host list cache,
 * so the signal thread goes straight back to waiting.
 */
#include "authsvcd/server/seeding.h"

#include <pthread.h>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/base/cas_thread.h"
#include "authsvcd/base/threads.h"
#include "authsvcd/log/trace.h"
#include "authsvcd/server/request_queue.h"
#include "hostauth/cache/thl_cache.h"
#include "platform/kz_cu/cu_time.h"
#include "proto/cas/cas_messages.h"

using namespace cas;

NiBO_prng_t CAS_PRNGSTATE{};

namespace {

pthread_mutex_t g_prng = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

int cas__start_randseeder_thread() {
  pthread_t tid;
  int rc = start_detached(cas__random_seeder, nullptr, &tid);
  if (rc != 0) return fail(103, kMsgThread, "pthread_create", rc);
  rseeder_thread.tid = tid;
  rseeder_thread.state = ACTIVE;
  if (trace_level(kTraceInfo) != 0)
    tracef(kTraceInfo, "PRNG seeder thread 0x%lx started", static_cast<unsigned long>(tid));
  return 0;
}

void *cas__random_seeder(void *) {
  const std::uint64_t t0 = cu_get_ctr_1();
  pthread_mutex_lock(&g_prng);
  NiBO_seedPrng(&CAS_PRNGSTATE, nullptr, 16);
  pthread_mutex_unlock(&g_prng);
  // Called after g_prng is released, so the queue lock taken inside is never nested in it. This
  // wakes the dispatcher and any workers with requests already queued.
  cas__set_seeded();
  const int perf = trace_level(kTracePerf);
  if (perf >= 1 && perf <= 3) tracef(kTracePerf, "seeding took %s", elapsed_since(t0).c_str());
  rseeder_thread.state = CANCELLED;
  return nullptr;
}

void cas__random_generator(std::size_t count, unsigned char *buffer) {
  if (count == 0) return;
  pthread_mutex_lock(&g_prng);
  // The whole draw happens under one hold of the mutex, so two callers cannot advance the same
  // state at once and receive overlapping output.
  NiBO_prng(&CAS_PRNGSTATE, buffer, count);
  pthread_mutex_unlock(&g_prng);
}

void cas__refresh_handler(int signal) {
  if (info_on()) tracef(kTraceInfo, "signal %d: reloading the trusted host list cache", signal);
  pthread_t tid;
  int rc = start_detached(cas__cacher_routine, nullptr, &tid);
  // A signal action has no caller to report to, so a failed start is only traced and the cache
  // stays as it was.
  if (rc != 0) {
    fail(103, kMsgThread, "pthread_create", rc);
    trace_error("cas__refresh_handler", 103);
  }
}

void *cas__cacher_routine(void *) {
  sec_thlcache_t cache = cas__hba_thl_cache;
  sec__lock_read(&cache->stc_mutex);
  // A reload within the second of the last one keeps both stamps; it always
  // builds a new tree, though.
  const std::uint32_t tstamp = cache->stc_tstamp, rstamp = cache->stc_rstamp;
  // Kept only to compare addresses after the reload; it is not dereferenced, since the reload may
  // have replaced the tree.
  const void *tree = cache->stc_cache;
  int rc = sec__get_thl_cache(cache);
  if (rc != 0) trace_error("sec__get_thl_cache", rc);
  if (info_detail())
    tracef(kTraceInfo, "trusted host list cache %s", tstamp != cache->stc_tstamp || rstamp != cache->stc_rstamp || tree != cache->stc_cache
                                                         ? "reloaded"
                                                         : "unchanged");
  sec__unlock_read(&cache->stc_mutex);
  return nullptr;
}
