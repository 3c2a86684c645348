#include "authsvcd/server/worker_pool.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/log/errlog.h"
#include "authsvcd/log/trace.h"
#include "authsvcd/server/listener.h"
#include "authsvcd/server/registry.h"
#include "authsvcd/server/request_queue.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_time.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/envelope_codec.h"

using namespace cas;

cas_thpool CAS_THPOOL{};

namespace {

const char *service_label(std::uint32_t id) {
  return id == kServiceHba ? "HBA Service" : id == kServiceCas ? "CAS Service" : "Unknown Service";
}

const char *request_label(std::uint32_t id) {
  switch (id) {
    case kRequestAcquire: return "HBA Acquire";
    case kRequestAuthenticate: return "HBA Authent";
    case kRequestAuthAcquire: return "HBA AcqAuthent";
    case kRequestCasSetup: return "CAS Setup";
    default: return "Unknown Request";
  }
}

bool perf7() { return trace_level(kTracePerf) == 7; }

void unlink_from(cas_thread **head, cas_thread *t) {
  if (t->prev != nullptr)
    t->prev->next = t->next;
  else if (*head == t)
    *head = t->next;
  if (t->next != nullptr) t->next->prev = t->prev;
  t->prev = t->next = nullptr;
}

void push(cas_thread **head, cas_thread *t) {
  t->prev = nullptr;
  t->next = *head;
  if (*head != nullptr) (*head)->prev = t;
  *head = t;
}

// Starts the record's thread detached. 0; or the failing call's result with
// *call naming it ("pthread_create" or "pthread_detach"). When only the
// detach failed the thread runs: *started is then true, and the caller must
// leave the record to it (a KILLED record ends its thread, which frees it).
int start_thread(cas_thread *record, const char **call, bool *started) {
  *call = "pthread_create";
  *started = false;
  pthread_attr_t attr;
  bool have_attr = pthread_attr_init(&attr) == 0;
  if (!have_attr) {
    trace_error("pthread_attr_init", 103);
    cas__thread_stack_size = 0;
  }
  if (have_attr) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (cas__thread_stack_size > 0 &&
        pthread_attr_setstacksize(&attr, cu_pick_thread_stacksize_1(static_cast<std::size_t>(cas__thread_stack_size))) != 0) {
      if (unexpected_on()) tracef(kTraceErrors, "worker stack size %d cannot be used", cas__thread_stack_size);
      cas__thread_stack_size = 0;
    }
  }
  record->ended.store(false);
  int rc = pthread_create(&record->tid, have_attr ? &attr : nullptr, cas__worker_routine, record);
  if (have_attr) pthread_attr_destroy(&attr);
  if (rc == 0 && !have_attr) {
    *started = true;
    rc = pthread_detach(record->tid);
    if (rc != 0) *call = "pthread_detach";
  }
  return rc;
}

// A record whose thread could not be started (or detached) leaves the pool
// and is released once: here when no thread runs on it, else by that thread
// as it ends (it finds itself KILLED at its first look, the caller holding
// the pool lock meanwhile).
int give_up_start(cas_thread *record, const char *call, bool started, int rc) {
  cas__rem_wthread_from_ipool(record);
  if (started)
    pthread_cond_broadcast(&CAS_RQUEUE.work);
  else
    delete record;
  return fail(103, kMsgThread, call, rc);
}

}  // namespace

void cas__serve_request(cas_request *request) {
  cu_set_no_error_1();
  cas_xdata in{}, out{};
  sec_buffer_desc answer{};
  if (cas__unmarshal_xdata(&request->body, &in) != 0) {
    // Not an envelope: no reply, the connection is closed.
    trace_error("cas__unmarshal_xdata", 7);
    return;
  }
  if (info_on())
    tracef(kTraceInfo, "request %u: service 0x%08x (%s), request 0x%08x (%s), client uid %d pid %d", request->seqno,
           in.xd_words[kWordService], service_label(in.xd_words[kWordService]), in.xd_words[kWordRequest],
           request_label(in.xd_words[kWordRequest]), static_cast<int>(request->uid),
           static_cast<int>(request->client_pid));
  std::memcpy(out.xd_words, in.xd_words, sizeof out.xd_words);
  out.xd_words[kWordStatus] = 0;
  cas_handler_t handler = nullptr;
  if (cas__select_service_handler(&out, &handler) == 0 && handler != nullptr) {
    sec_buffer_desc req_payload{static_cast<kz_int32_t>(in.xd_length), in.xd_payload};
    sec_buffer_desc rep_payload{};
    const std::uint64_t t0 = cu_get_ctr_1();
    handler(request, &req_payload, &rep_payload, &out);
    if (trace_level(kTracePerf) == 1)
      tracef(kTracePerf, "request %u: handler took %s", request->seqno, elapsed_since(t0).c_str());
    out.xd_length = static_cast<std::uint32_t>(rep_payload.length);
    out.xd_payload = static_cast<unsigned char *>(rep_payload.value);
  }
  if (cas__marshal_xdata(&out, &answer) == 0) {
    // Bounded like the request: a client of a user other than root that does
    // not read its answer holds this worker for kOtherFrameSeconds at most.
    // A reply that cannot be sent is not reported further: the client left.
    (void)cas__send_data(request->sock, &answer, frame_seconds(request->uid) * 1000);
  }
  cas__release_buffer(&answer);
  cas__release_xdata(&out);
  cas__release_xdata(&in);
}

int cas__thread_pool_init() {
  CAS_THPOOL = cas_thpool{};
  int rc = pthread_mutex_init(&CAS_THPOOL.lock, nullptr);
  if (rc != 0) {
    FEB(ERRID_KZS_THRDI_ER, "pthread_mutex_init", "pthread_mutex_t", &CAS_THPOOL.lock, sizeof CAS_THPOOL.lock);
    return fail_logged(103, kMsgThread, "pthread_mutex_init", rc);
  }
  rc = pthread_cond_init(&CAS_THPOOL.ended, nullptr);
  if (rc != 0) {
    FEB(ERRID_KZS_THRDI_ER, "pthread_cond_init", "pthread_cond_t", &CAS_THPOOL.ended, sizeof CAS_THPOOL.ended);
    return fail_logged(103, kMsgThread, "pthread_cond_init", rc);
  }
  if (cas__thpool_max == 0) cas__thpool_max = 10;
  if (cas__thpool_min == 0 || cas__thpool_min > cas__thpool_max) cas__thpool_min = 1;
  CAS_THPOOL.max = cas__thpool_max;
  CAS_THPOOL.min = cas__thpool_min;
  return 0;
}

int cas__start_worker_threads() {
  pthread_mutex_lock(&CAS_THPOOL.lock);
  int rc = 0;
  for (int i = 0; i < CAS_THPOOL.min && rc == 0; i++) {
    cas_thread *t = nullptr;
    rc = cas__create_worker_thread(&t);
  }
  const int count = CAS_THPOOL.count;
  pthread_mutex_unlock(&CAS_THPOOL.lock);
  if (count == 0) {
    FEB(ERRID_KZS_THRD_ER, "pthread_create", rc, "cas__start_worker_threads");
    return fail_logged(103, kMsgNoWorkers);
  }
  return rc;
}

int cas__create_worker_thread(cas_thread **record) {
  auto *t = new (std::nothrow) cas_thread{};
  if (t == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  // In the pool before it runs, so the thread finds its record listed.
  cas__add_wthread_to_ipool(t);
  const char *call = nullptr;
  bool started = false;
  int rc = start_thread(t, &call, &started);
  if (rc != 0) return give_up_start(t, call, started, rc);
  if (record != nullptr) *record = t;
  return 0;
}

void cas__destroy_worker_thread(cas_thread *record) {
  if (record == nullptr || record->state != IDLE) return;
  cas__rem_wthread_from_ipool(record);  // state KILLED: it ends at its next wake-up
  pthread_cond_broadcast(&CAS_RQUEUE.work);
  if (perf7()) tracef(kTracePerf, "worker removed (%d in the pool)", CAS_THPOOL.count);
}

int cas__replace_worker_thread(cas_thread *record) {
  if (record == nullptr || record->state != IDLE) return 0;
  const char *call = nullptr;
  bool started = false;
  int rc = start_thread(record, &call, &started);
  if (rc != 0) return give_up_start(record, call, started, rc);
  if (perf7()) tracef(kTracePerf, "worker replaced");
  return 0;
}

void cas__add_wthread_to_ipool(cas_thread *record) {
  if (record == nullptr) return;
  push(&CAS_THPOOL.idle_list, record);
  record->state = IDLE;
  CAS_THPOOL.count++;
  CAS_THPOOL.idle++;
}

void cas__rem_wthread_from_ipool(cas_thread *record) {
  if (record == nullptr || record->state != IDLE) return;
  unlink_from(&CAS_THPOOL.idle_list, record);
  CAS_THPOOL.count--;
  CAS_THPOOL.idle--;
  record->state = KILLED;
}

void cas__move_wthread_to_apool(cas_thread *record) {
  if (record == nullptr || record->state != IDLE) return;
  unlink_from(&CAS_THPOOL.idle_list, record);
  push(&CAS_THPOOL.active_list, record);
  CAS_THPOOL.idle--;
  record->state = ACTIVE;
}

void cas__move_wthread_to_ipool(cas_thread *record) {
  if (record == nullptr || record->state != ACTIVE) return;
  unlink_from(&CAS_THPOOL.active_list, record);
  push(&CAS_THPOOL.idle_list, record);
  CAS_THPOOL.idle++;
  record->state = IDLE;
}

void *cas__worker_routine(void *arg) {
  auto *self = static_cast<cas_thread *>(arg);
  pthread_mutex_lock(&CAS_RQUEUE.lock);
  for (;;) {
    if (self->state == KILLED || cas__stopping.load()) break;
    // Nothing to take (or only requests of users that have their share of
    // workers): wait for a new request or a finished one. The dispatcher
    // is not told: it shrinks the pool when its own wait times out.
    if (!cas__dispatch_ready() || !cas__request_available()) {
      pthread_cond_wait(&CAS_RQUEUE.work, &CAS_RQUEUE.lock);
      continue;
    }
    pthread_mutex_lock(&CAS_THPOOL.lock);
    cas__move_wthread_to_apool(self);
    pthread_mutex_unlock(&CAS_THPOOL.lock);
    cas_request *request = nullptr;
    int rc = cas__dequeue_request(&request);
    if (rc != 0) {
      if (rc != 16) trace_error("cas__dequeue_request", rc);
      pthread_mutex_lock(&CAS_THPOOL.lock);
      cas__move_wthread_to_ipool(self);
      pthread_mutex_unlock(&CAS_THPOOL.lock);
      if (rc == 6) pthread_cond_wait(&CAS_RQUEUE.work, &CAS_RQUEUE.lock);  // not again at once
      continue;
    }
    pthread_cond_signal(&CAS_RQUEUE.room);
    pthread_mutex_unlock(&CAS_RQUEUE.lock);

    cas__serve_request(request);

    pthread_mutex_lock(&CAS_RQUEUE.lock);
    cas__cleanup_request(request);
    pthread_mutex_lock(&CAS_THPOOL.lock);
    cas__move_wthread_to_ipool(self);
    pthread_mutex_unlock(&CAS_THPOOL.lock);
  }
  pthread_mutex_unlock(&CAS_RQUEUE.lock);
  cas__thread_cleanup(self);
  return nullptr;
}

void cas__thread_cleanup(cas_thread *record) {
  if (info_detail()) tracef(kTraceInfo, "thread ends in state %s", cas__thread_state_name(record->state));
  pthread_mutex_lock(&CAS_THPOOL.lock);
  if (record != &main_thread && record != &disp_thread) CAS_THPOOL.nended++;
  record->ended.store(true);
  if (record->state == KILLED) {
    delete record;
  } else {
    record->state = CANCELLED;
  }
  pthread_cond_broadcast(&CAS_THPOOL.ended);
  pthread_mutex_unlock(&CAS_THPOOL.lock);
}
