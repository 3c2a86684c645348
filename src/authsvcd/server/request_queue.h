// The request queue between the listener and the workers, the two readiness
// words through which the seeder and the key set-up thread open dispatching,
// and the dispatcher that sizes the pool.
//
// The listener queues a connection only once its whole request frame has
// arrived (listener.h), so a request in the queue never waits on its client.
// A full queue is answered busy at once: the listener never waits for room.
// It is the only thread that accepts, so waiting there (up to 30 seconds)
// would keep every other client, root's too, in the backlog meanwhile; the
// client sees the same busy status (109) either way, only sooner.
// A queued request wakes an idle worker itself; the dispatcher is woken only
// when no worker is idle, to grow the pool.
//
// Every user but root has a bounded share (kernel credentials of the
// connection): all of them together may fill the queue only up to the room
// kept for root, one of them at most 1/16 of it, and their requests take at
// most all workers but one, one user at most a quarter of them. Root's
// requests are taken first; the others in arrival order, skipping a user
// that has its share of workers already. So no local user, nor all of them
// together, can keep root waiting behind their requests.
//
// Lock order: the queue lock, then the pool lock (worker_pool.h), never the
// other way round. Every field is guarded by the queue lock.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "hostauth/common/sec_buffer.h"

constexpr std::uint32_t kRequestQueued = 1;
constexpr std::uint32_t kRequestInService = 2;
constexpr int kConnectionLocal = 1;

// A queued or in-service request. While queued, prev and next link it into
// the queue in arrival order; in service, into the in-service list.
struct cas_request {
  cas_request *prev;
  cas_request *next;
  std::uint32_t state;
  std::uint32_t seqno;      // arrival order, first request 1
  std::time_t enqtime;      // seconds since the epoch
  std::uint64_t counter;    // high-resolution counter at enqueue (Perf tracing)
  int sock;                 // -1 in an empty slot
  int kind;                 // kConnectionLocal
  uid_t uid;                // the client's kernel credentials (SO_PEERCRED)
  gid_t gid;
  pid_t client_pid;
  sec_buffer_desc body;     // the request frame's body, owned
};

struct cas_rqueue {
  pthread_mutex_t lock;
  pthread_cond_t work;      // workers wait here; the dispatcher signals
  pthread_cond_t room;      // signalled as a worker takes a request
  pthread_cond_t dispatch;  // wakes the dispatcher
  pthread_cond_t ready;     // signalled by the seeder and the key set-up thread
  int ndispatchers;
  int seeded;               // 1 once the generator is seeded
  int keys;                 // 0 not known, 1 ready, 2 key set-up failed
  std::uint32_t size;
  std::uint32_t counter;
  std::uint32_t queued;
  std::uint32_t in_service;
  std::uint32_t root_queued;     // queued requests of root
  std::uint32_t others_queued;   // and of every other user
  std::uint32_t others_serving;  // in service for users other than root
  cas_request *slots;            // size records; free ones are chained by next
  cas_request *free_slots;
  cas_request *oldest;           // the queue, oldest first
  cas_request *newest;
  cas_request *active;           // head of the in-service list
};

// The shares of a user other than root (request_queue.cpp keeps the counts).
std::uint32_t cas__user_queue_share();    // queued requests of one user
std::uint32_t cas__others_queue_share();  // queued requests of all of them
int cas__user_worker_share();             // requests in service of one user
int cas__others_worker_share();           // and of all of them

extern cas_rqueue CAS_RQUEUE;

// The queue of cas__rqueue_size slots. 0, 6 or 103.
int cas__request_queue_init();
// 0 or 103.
int cas__start_dispatcher_thread();
void *cas__rqueue_dispatcher(void *);

// Listener side: queues a connection whose frame body has arrived (the queue
// takes over the socket and the body). 0; or 102 (2649-008) when the queue is full, or
// the user has its share of it (the client has then been answered busy, and
// the caller closes the socket and frees the body). Never blocks beyond the
// queue lock.
int cas__queue_request(int sock, int kind, uid_t uid, gid_t gid, pid_t client_pid, sec_buffer_desc *body);

// Listener side: as cas__queue_request, except that a request arriving while
// the daemon is otherwise idle (dispatching open, nothing queued, nothing in
// service) that may be served now is not queued: it is put in service and
// handed back in *taken for the listener to serve itself, which spares the
// hand-off to a worker. Only when may_take is true; *taken is null otherwise.
int cas__queue_or_take_request(int sock, int kind, uid_t uid, gid_t gid, pid_t client_pid, sec_buffer_desc *body,
                               bool may_take, cas_request **taken);

// Worker side, queue lock held: whether a queued request may be taken now
// (one of root's, or one of a user below its share of workers).
bool cas__request_available();
// Worker side, queue lock held: the next request by the order above moves to
// the in-service list. 0; 6 (it then stays queued); 16 when none may be
// taken now.
int cas__dequeue_request(cas_request **request);
// Worker side, queue lock held: out of the in-service list, socket closed,
// body and record wiped and freed. Null is ignored.
void cas__cleanup_request(cas_request *request);

// The readiness words (each takes the queue lock).
void cas__set_seeded();
void cas__set_keys_state(int state);  // 1 ready, 2 failed
// True when both words say ready (queue lock held).
bool cas__dispatch_ready();

// Sends the busy reply (status 109, no payload) without waiting.
void cas__send_busy(int sock);

// Closes every queued request's socket and shuts down those in service (the
// orderly stop; queue lock held).
void cas__close_all_requests();
