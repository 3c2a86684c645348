#include "authsvcd/server/request_queue.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/base/threads.h"
#include "authsvcd/log/errlog.h"
#include "authsvcd/log/trace.h"
#include "authsvcd/server/worker_pool.h"
#include "hostauth/common/byte_order.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cu/cu_time.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/envelope_codec.h"
#include "proto/cas/envelope_format.h"

using namespace cas;

cas_rqueue CAS_RQUEUE{};

namespace {

void free_body(sec_buffer_desc *body) { cas__release_buffer(body); }

void close_socket(int sock, const char *kind) {
  if (sock < 0) return;
  if (shutdown(sock, SHUT_RDWR) != 0 && errno != ENOTCONN && unexpected_on())
    tracef(kTraceErrors, "shutdown of a %s failed: errno %d", kind, errno);
  close(sock);
}

timespec deadline_in(int seconds) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += seconds;
  return ts;
}

bool perf7() { return trace_level(kTracePerf) == 7; }

// Queued and in-service requests of each user other than root.
struct UserCount {
  std::uint32_t queued = 0;
  int serving = 0;
};
std::unordered_map<uid_t, UserCount> g_users;

void forget_if_idle(uid_t uid) {
  auto it = g_users.find(uid);
  if (it != g_users.end() && it->second.queued == 0 && it->second.serving == 0) g_users.erase(it);
}

int pool_max() { return CAS_THPOOL.max > 0 ? CAS_THPOOL.max : 1; }

// May this queued request be taken now?
bool may_serve(const cas_request &r) {
  if (r.uid == 0) return true;
  if (static_cast<int>(CAS_RQUEUE.others_serving) >= cas__others_worker_share()) return false;
  auto it = g_users.find(r.uid);
  return it == g_users.end() || it->second.serving < cas__user_worker_share();
}

// The request a worker takes next: root's oldest, else the oldest of a user
// below its share of workers.
cas_request *next_request() {
  if (CAS_RQUEUE.root_queued > 0)
    for (cas_request *r = CAS_RQUEUE.oldest; r != nullptr; r = r->next)
      if (r->uid == 0) return r;
  if (CAS_RQUEUE.others_queued == 0 || static_cast<int>(CAS_RQUEUE.others_serving) >= cas__others_worker_share())
    return nullptr;
  for (cas_request *r = CAS_RQUEUE.oldest; r != nullptr; r = r->next)
    if (may_serve(*r)) return r;
  return nullptr;
}

// Into the in-service list, counted against its user's share until
// cas__cleanup_request gives the share back: the one place that counts, for
// requests taken by workers and those the listener serves alike.
void put_in_service(cas_request *r) {
  r->state = kRequestInService;
  r->prev = nullptr;
  r->next = CAS_RQUEUE.active;
  if (CAS_RQUEUE.active != nullptr) CAS_RQUEUE.active->prev = r;
  CAS_RQUEUE.active = r;
  CAS_RQUEUE.in_service++;
  if (r->uid != 0) {
    CAS_RQUEUE.others_serving++;
    g_users[r->uid].serving++;
  }
}

void unlink_queued(cas_request *r) {
  if (r->prev != nullptr)
    r->prev->next = r->next;
  else
    CAS_RQUEUE.oldest = r->next;
  if (r->next != nullptr)
    r->next->prev = r->prev;
  else
    CAS_RQUEUE.newest = r->prev;
  r->prev = r->next = nullptr;
}

}  // namespace

std::uint32_t cas__user_queue_share() { return CAS_RQUEUE.size >= 16 ? CAS_RQUEUE.size / 16 : 1; }

std::uint32_t cas__others_queue_share() {
  const std::uint32_t reserve = CAS_RQUEUE.size >= 16 ? CAS_RQUEUE.size / 8 : CAS_RQUEUE.size > 1 ? 1 : 0;
  return CAS_RQUEUE.size - reserve;
}

int cas__user_worker_share() { return pool_max() >= 4 ? pool_max() / 4 : 1; }

int cas__others_worker_share() { return pool_max() > 1 ? pool_max() - 1 : 1; }

int cas__request_queue_init() {
  CAS_RQUEUE = cas_rqueue{};
  pthread_cond_t *conds[] = {&CAS_RQUEUE.work, &CAS_RQUEUE.room, &CAS_RQUEUE.dispatch, &CAS_RQUEUE.ready};
  int made = 0;  // conditions initialised so far
  // A failed step takes back what the earlier ones made.
  auto undo = [&]() {
    for (int i = 0; i < made; i++) pthread_cond_destroy(conds[i]);
    pthread_mutex_destroy(&CAS_RQUEUE.lock);
  };
  int rc = pthread_mutex_init(&CAS_RQUEUE.lock, nullptr);
  if (rc != 0) {
    FEB(ERRID_KZS_THRDI_ER, "pthread_mutex_init", "pthread_mutex_t", &CAS_RQUEUE.lock, sizeof CAS_RQUEUE.lock);
    return fail_logged(103, kMsgThread, "pthread_mutex_init", rc);
  }
  for (pthread_cond_t *c : conds) {
    rc = pthread_cond_init(c, nullptr);
    if (rc != 0) {
      FEB(ERRID_KZS_THRDI_ER, "pthread_cond_init", "pthread_cond_t", c, sizeof *c);
      undo();
      return fail_logged(103, kMsgThread, "pthread_cond_init", rc);
    }
    made++;
  }
  // A size of 0 (also a value without digits) is the default: a ring of no slots
  // would answer every client busy for the daemon's whole life. A negative size is
  // a ring no host can give: it fails as such an allocation does (not asked of the
  // allocator, which could take it on credit).
  CAS_RQUEUE.size = static_cast<std::uint32_t>(cas__rqueue_size != 0 ? cas__rqueue_size : 1024);
  CAS_RQUEUE.slots = cas__rqueue_size < 0 ? nullptr
                                          : static_cast<cas_request *>(std::calloc(CAS_RQUEUE.size, sizeof(cas_request)));
  if (CAS_RQUEUE.slots == nullptr) {
    FEB(ERRID_KZS_QUE_ER, "cas__request_queue_init", static_cast<std::int32_t>(CAS_RQUEUE.size * sizeof(cas_request)));
    undo();
    return fail_logged(6, kMsgNoMemory, __FILE__, __LINE__);
  }
  for (std::uint32_t i = 0; i < CAS_RQUEUE.size; i++) {
    CAS_RQUEUE.slots[i].sock = -1;
    CAS_RQUEUE.slots[i].next = i + 1 < CAS_RQUEUE.size ? &CAS_RQUEUE.slots[i + 1] : nullptr;
  }
  CAS_RQUEUE.free_slots = &CAS_RQUEUE.slots[0];
  g_users.clear();
  return 0;
}

int cas__start_dispatcher_thread() {
  pthread_mutex_lock(&CAS_RQUEUE.lock);
  pthread_t tid;
  int rc = start_detached(cas__rqueue_dispatcher, nullptr, &tid);
  const char *call = "pthread_create";
  if (rc != 0) {
    pthread_mutex_unlock(&CAS_RQUEUE.lock);
    FEB(ERRID_KZS_THRD_ER, call, rc, "cas__start_dispatcher_thread");
    return fail_logged(103, kMsgThread, call, rc);
  }
  CAS_RQUEUE.ndispatchers++;
  disp_thread.tid = tid;
  disp_thread.state = ACTIVE;
  pthread_mutex_unlock(&CAS_RQUEUE.lock);
  return 0;
}

void cas__send_busy(int sock) {
  cas_xdata busy{};
  busy.xd_words[kWordMagic] = kEnvelopeMagic;
  busy.xd_words[kWordVersion] = kEnvelopeVersion;
  busy.xd_words[kWordStatus] = kStatusBusy;
  sec_buffer_desc body{};
  if (cas__marshal_xdata(&busy, &body) == 0) {
    // A fresh socket's buffer holds 40 bytes; never wait for a client here.
    cas__send_data(sock, &body, 1);
    cas__release_buffer(&body);
  }
}

int cas__queue_request(int sock, int kind, uid_t uid, gid_t gid, pid_t client_pid, sec_buffer_desc *body) {
  return cas__queue_or_take_request(sock, kind, uid, gid, client_pid, body, false, nullptr);
}

namespace {

// A check of credentials may resolve the host names they carry and so wait
// out a name server's time-out. Any local user can have this host sign
// credentials naming a host of its choice: served by the listener, a check
// of such credentials would stop every accept meanwhile, root's too, as
// often as the user likes. Other users' checks therefore always go to a
// worker; root's, whose credentials come from trusted hosts, may be served
// here.
bool may_stall_the_listener(uid_t uid, const sec_buffer_desc *body) {
  if (uid == 0) return false;
  if (body == nullptr || body->value == nullptr || body->length < static_cast<kz_int32_t>(kEnvelopeHeaderBytes))
    return false;
  const auto *words = static_cast<const unsigned char *>(body->value);
  const std::uint32_t request = hostauth::load_be32(words + 4 * kWordRequest);
  return request == kRequestAuthenticate || request == kRequestAuthAcquire;
}

}  // namespace

int cas__queue_or_take_request(int sock, int kind, uid_t uid, gid_t gid, pid_t client_pid, sec_buffer_desc *body,
                               bool may_take, cas_request **taken) {
  if (taken != nullptr) *taken = nullptr;
  pthread_mutex_lock(&CAS_RQUEUE.lock);
  if (may_take && taken != nullptr && cas__dispatch_ready() && CAS_RQUEUE.queued == 0 && CAS_RQUEUE.in_service == 0 &&
      !cas__stopping.load() && !may_stall_the_listener(uid, body)) {
    cas_request probe{};
    probe.uid = uid;
    if (may_serve(probe)) {
      auto *r = static_cast<cas_request *>(std::calloc(1, sizeof(cas_request)));
      if (r != nullptr) {
        r->seqno = ++CAS_RQUEUE.counter;
        r->enqtime = std::time(nullptr);
        if (trace_level(kTracePerf) != 0) r->counter = cu_get_ctr_1();
        r->sock = sock;
        r->kind = kind;
        r->uid = uid;
        r->gid = gid;
        r->client_pid = client_pid;
        r->body = *body;
        *body = sec_buffer_desc{};
        put_in_service(r);
        pthread_mutex_unlock(&CAS_RQUEUE.lock);
        if (perf7()) tracef(kTracePerf, "request %u served by the listener", r->seqno);
        *taken = r;
        return 0;
      }
    }
  }
  const char *refusal = nullptr;
  if (CAS_RQUEUE.queued == CAS_RQUEUE.size || CAS_RQUEUE.free_slots == nullptr)
    refusal = "queue full";
  else if (uid != 0 && CAS_RQUEUE.others_queued >= cas__others_queue_share())
    refusal = "the room left is root's";
  else if (uid != 0 && g_users[uid].queued >= cas__user_queue_share())
    refusal = "the user has its share of the queue";
  if (refusal != nullptr) {
    if (uid != 0) forget_if_idle(uid);
    const std::uint32_t waiting = CAS_RQUEUE.queued;
    pthread_mutex_unlock(&CAS_RQUEUE.lock);
    cas__send_busy(sock);
    if (perf7() || (uid != 0 && unexpected_on()))
      tracef(kTracePerf, "request of uid %d answered busy (%s, %u waiting)", static_cast<int>(uid), refusal, waiting);
    // The result of a wait for room that ran out: the caller closes.
    return fail(102, kMsgTimedOut);
  }
  cas_request *slot = CAS_RQUEUE.free_slots;
  CAS_RQUEUE.free_slots = slot->next;
  *slot = cas_request{};
  slot->seqno = ++CAS_RQUEUE.counter;
  slot->enqtime = std::time(nullptr);
  if (trace_level(kTracePerf) != 0) slot->counter = cu_get_ctr_1();
  slot->sock = sock;
  slot->kind = kind;
  slot->uid = uid;
  slot->gid = gid;
  slot->client_pid = client_pid;
  slot->body = *body;
  *body = sec_buffer_desc{};
  slot->state = kRequestQueued;
  slot->prev = CAS_RQUEUE.newest;
  if (CAS_RQUEUE.newest != nullptr)
    CAS_RQUEUE.newest->next = slot;
  else
    CAS_RQUEUE.oldest = slot;
  CAS_RQUEUE.newest = slot;
  CAS_RQUEUE.queued++;
  if (uid == 0) {
    CAS_RQUEUE.root_queued++;
  } else {
    CAS_RQUEUE.others_queued++;
    g_users[uid].queued++;
  }
  if (perf7()) tracef(kTracePerf, "request %u queued (%u waiting)", slot->seqno, CAS_RQUEUE.queued);
  // An idle worker takes it straight away; the dispatcher only when the pool
  // may have to grow.
  pthread_mutex_lock(&CAS_THPOOL.lock);
  const bool idle = CAS_THPOOL.idle > 0;
  pthread_mutex_unlock(&CAS_THPOOL.lock);
  const bool wake = may_serve(*slot);
  pthread_mutex_unlock(&CAS_RQUEUE.lock);
  // Signalled after the lock is released, so the woken worker does not
  // block on it at once.
  if (wake) pthread_cond_signal(&CAS_RQUEUE.work);
  if (!idle) pthread_cond_signal(&CAS_RQUEUE.dispatch);
  return 0;
}

bool cas__request_available() { return next_request() != nullptr; }

int cas__dequeue_request(cas_request **request) {
  cas_request *slot = next_request();
  if (slot == nullptr) return 16;
  auto *r = static_cast<cas_request *>(std::calloc(1, sizeof(cas_request)));
  if (r == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  unlink_queued(slot);
  *r = *slot;
  CAS_RQUEUE.queued--;
  if (r->uid == 0) {
    CAS_RQUEUE.root_queued--;
  } else {
    CAS_RQUEUE.others_queued--;
    g_users[r->uid].queued--;
  }
  put_in_service(r);
  *slot = cas_request{};
  slot->sock = -1;
  slot->next = CAS_RQUEUE.free_slots;
  CAS_RQUEUE.free_slots = slot;
  if (perf7()) tracef(kTracePerf, "request %u taken", r->seqno);
  *request = r;
  return 0;
}

void cas__cleanup_request(cas_request *request) {
  if (request == nullptr) return;
  if (request->prev != nullptr)
    request->prev->next = request->next;
  else if (CAS_RQUEUE.active == request)
    CAS_RQUEUE.active = request->next;
  if (request->next != nullptr) request->next->prev = request->prev;
  CAS_RQUEUE.in_service--;
  if (request->uid != 0) {
    CAS_RQUEUE.others_serving--;
    auto it = g_users.find(request->uid);
    if (it != g_users.end()) {
      it->second.serving--;
      forget_if_idle(request->uid);
    }
    // A request held back by this user's share may be taken now.
    if (CAS_RQUEUE.others_queued > 0) pthread_cond_signal(&CAS_RQUEUE.work);
  }
  if (request->sock >= 0) close(request->sock);
  free_body(&request->body);
  explicit_bzero(request, sizeof *request);
  std::free(request);
}

void cas__set_seeded() {
  pthread_mutex_lock(&CAS_RQUEUE.lock);
  CAS_RQUEUE.seeded = 1;
  pthread_cond_broadcast(&CAS_RQUEUE.ready);
  pthread_cond_broadcast(&CAS_RQUEUE.work);  // requests queued meanwhile
  pthread_mutex_unlock(&CAS_RQUEUE.lock);
}

void cas__set_keys_state(int state) {
  pthread_mutex_lock(&CAS_RQUEUE.lock);
  CAS_RQUEUE.keys = state;
  pthread_cond_broadcast(&CAS_RQUEUE.ready);
  pthread_cond_broadcast(&CAS_RQUEUE.work);
  pthread_mutex_unlock(&CAS_RQUEUE.lock);
}

bool cas__dispatch_ready() { return CAS_RQUEUE.seeded == 1 && CAS_RQUEUE.keys == 1; }

void cas__close_all_requests() {
  // A request in service is only shut down: its worker may be sending on the
  // descriptor without the queue lock. Closed here, the number could be reused
  // at once (the directory the stop opens next, another client's connection)
  // and take the reply; the worker's own clean-up closes it.
  for (cas_request *r = CAS_RQUEUE.active; r != nullptr; r = r->next)
    if (r->sock >= 0 && shutdown(r->sock, SHUT_RDWR) != 0 && errno != ENOTCONN && unexpected_on())
      tracef(kTraceErrors, "shutdown of a %s failed: errno %d", "active request", errno);
  for (cas_request *r = CAS_RQUEUE.oldest; r != nullptr; r = r->next) {
    close_socket(r->sock, "pending request");
    r->sock = -1;
  }
}

namespace {

// Pool lock held: take idle workers out while there are more than `keep`
// idle ones and more workers than the minimum.
void shrink(int keep) {
  while (CAS_THPOOL.idle > keep && CAS_THPOOL.count > CAS_THPOOL.min && CAS_THPOOL.idle_list != nullptr)
    cas__destroy_worker_thread(CAS_THPOOL.idle_list);
}

void replace_vanished() {
  for (cas_thread *t = CAS_THPOOL.idle_list; t != nullptr;) {
    cas_thread *next = t->next;
    if (t->ended.load()) {
      int rc = cas__replace_worker_thread(t);
      if (rc != 0) trace_error("cas__replace_worker_thread", rc);
    }
    t = next;
  }
}

bool oldest_waits_long(std::time_t now) {
  return CAS_RQUEUE.oldest != nullptr && CAS_RQUEUE.oldest->enqtime + 2 < now;
}

void grow_if_needed() {
  pthread_mutex_lock(&CAS_THPOOL.lock);
  if (CAS_THPOOL.idle == 0 && CAS_THPOOL.count < CAS_THPOOL.max) {
    cas_thread *t = nullptr;
    int rc = cas__create_worker_thread(&t);
    if (rc != 0)
      trace_error("cas__create_worker_thread", rc);
    else if (perf7())
      tracef(kTracePerf, "worker created (%d in the pool)", CAS_THPOOL.count);
  }
  pthread_mutex_unlock(&CAS_THPOOL.lock);
}

}  // namespace

void *cas__rqueue_dispatcher(void *) {
  pthread_mutex_lock(&CAS_RQUEUE.lock);
  while ((CAS_RQUEUE.seeded == 0 || CAS_RQUEUE.keys == 0) && !cas__stopping.load())
    pthread_cond_wait(&CAS_RQUEUE.ready, &CAS_RQUEUE.lock);
  if (CAS_RQUEUE.keys == 2 && !cas__stopping.load()) {
    pthread_mutex_unlock(&CAS_RQUEUE.lock);
    // The host keys or the list cannot be used: stop in order, answer nothing.
    stop_exit_code.store(kExitKeySetupFailed);
    if (sig_thread.state == ACTIVE)
      pthread_kill(sig_thread.tid, SIGUSR1);
    else
      kill(getpid(), SIGUSR1);
    cas__thread_cleanup(&disp_thread);
    return nullptr;
  }
  if (info_on()) tracef(kTraceInfo, "dispatching: random generator seeded, host keys and trusted host list ready");
  while (!cas__stopping.load()) {
    std::uint32_t q = CAS_RQUEUE.queued;
    int wait_seconds = 10;
    if (q > 0) {
      // Root does not wait for the pool to grow slowly.
      if (q > 4 || CAS_RQUEUE.root_queued > 0 || oldest_waits_long(std::time(nullptr))) grow_if_needed();
      pthread_cond_signal(&CAS_RQUEUE.work);
      wait_seconds = 2;
    }
    timespec until = deadline_in(wait_seconds);
    int rc = pthread_cond_timedwait(&CAS_RQUEUE.dispatch, &CAS_RQUEUE.lock, &until);
    if (cas__stopping.load()) break;
    q = CAS_RQUEUE.queued;
    if (q == 0) {
      pthread_mutex_lock(&CAS_THPOOL.lock);
      shrink(0);
      if (rc == ETIMEDOUT) replace_vanished();
      pthread_mutex_unlock(&CAS_THPOOL.lock);
    } else if (q <= 4 && !oldest_waits_long(std::time(nullptr) + 1)) {
      pthread_mutex_lock(&CAS_THPOOL.lock);
      shrink(static_cast<int>(q));
      pthread_mutex_unlock(&CAS_THPOOL.lock);
    }
  }
  pthread_mutex_unlock(&CAS_RQUEUE.lock);
  cas__thread_cleanup(&disp_thread);
  return nullptr;
}
