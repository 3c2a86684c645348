/*
 * Runs the slow security-library calls on one detached thread and brings their results back to the
 * control loop. A request travels through g_requests to dsec_dispatch, which handles one at a time
 * in queue order; its answer travels through g_answers, with a pipe as wake-up, to
 * dsec_get_response, which looks the session up again, stores identity and context and calls
 * dsec_answer_sink. dsec_enable_security has to come first: it creates the thread, and its request
 * obtains the server token that the later requests use. While a client authenticates, its security
 * context passes from session to request to answer, with one owner at a time.
 */
#include "tavd/sec/sec_thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "proto/tav_client/response_records.h"
#include "proto/wire/byte_order.h"
#include "tavd/alloc/memory.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/counters.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"

void (*dsec_answer_sink)(log_conn_cb*, const dsec_answer&) = nullptr;

namespace {

// More than the 100 KB the thread's own frames need: the security library's
// mechanisms (host keys, hashing) run on this stack too.
constexpr std::size_t kThreadStack = 262144;

// In an authenticate request, ctx and fd belong to the request: process_authent keeps or ends the
// one and closes the other. data is a copy, so the caller may free its group as soon as the
// request is queued.
struct Request {
  int kind;
  std::uint16_t index;
  std::uint32_t seq;
  std::uint16_t version;
  sec_context_t ctx;
  std::uint32_t code, id;
  int fd;  // our own duplicate of the session's socket (authenticate), or -1
  bool remote;
  std::vector<std::uint8_t> data;
};

// Members without an initializer are zeroed by the Answer a{} form the producers use. A plain
// Answer a, as in dsec_get_response, must be assigned before it is read.
struct Answer {
  int kind;
  std::uint16_t index;
  std::uint32_t seq;
  sec_context_t ctx;  // the context to keep, or 0
  std::uint32_t code, id;
  std::string network, mapped;
  bool has_identity = false;
  std::uint32_t error;
  int rc;
  std::string function;
  std::vector<std::uint8_t> data;
};

// Request queue: the main thread appends, the security thread takes.
pthread_mutex_t g_req_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_req_cond;
std::deque<Request> g_requests;

// Answer queue: the security thread appends, the main thread takes.
std::mutex g_ans_mutex;
std::deque<Answer> g_answers;
int g_pipe[2] = {-1, -1};
// Wake-ups sent so far, written as the pipe's payload and discarded by the reader. It is touched
// on the security thread alone, so it can be read after g_ans_mutex is released.
std::uint32_t g_pipe_words = 0;

// Set by process_enable_security and read by the other handlers, which run on the same thread, so
// it needs no lock.
sec_token_t g_server_token = 0;

[[noreturn]] void fail_call(const char* call, int e) {
  log_syscall_err(TAVD_HERE, call, e);
  tavd_exit(1);
}

// Writes to the pipe only when the queue turns from empty to non-empty, because one wake-up makes
// the main thread take everything queued. If A and B are queued before the loop gets there, A
// writes a word and B writes none.
void dsec_enqueue_response(Answer a) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(g_ans_mutex);
    was_empty = g_answers.empty();
    g_answers.push_back(std::move(a));
    count(CNT_SEC_ENQ_RSP);
    if (was_empty) ++g_pipe_words;
  }
  // The write comes after the lock is released, so the main thread does not wait for g_ans_mutex
  // during a system call.
  if (was_empty) {
    std::uint32_t w = g_pipe_words;
    count(CNT_SEC_WAKE_MAIN);
    if (::write(g_pipe[1], &w, sizeof w) != static_cast<ssize_t>(sizeof w))
      log_assert(TAVD_HERE, errno, 0, "write");
  }
}

void process_enable_security() {
  TAVD_ASSERT(g_server_token == 0, static_cast<long>(g_server_token), 0, "server token exists");
  int rc = sec_start(64, &g_server_token);
  if (rc != 0) log_assert(TAVD_HERE, rc, 0, "sec_start");
  rc = sec_login_as_service(g_server_token, "kztav");
  if (rc != 0) log_assert(TAVD_HERE, rc, 0, "sec_login_as_service");
  Answer a{};
  a.kind = DSEC_ANS_ENABLED;
  dsec_enqueue_response(std::move(a));
}

void renew_identity() {
  int rc = sec_renew_identity(g_server_token, 300);
  if (rc != 0) log_assert(TAVD_HERE, rc, 0, "sec_renew_identity");
}

void process_rec_meths(Request& r) {
  renew_identity();
  sec_buffer_s in{static_cast<std::int32_t>(r.data.size()), r.data.data()}, out{};
  int rc = sec_reconcile_auth_methods(g_server_token, r.remote ? SEC_F_REMOTE : SEC_F_LOCAL, &in, &out);
  Answer a{};
  a.kind = DSEC_ANS_METHODS;
  a.index = r.index;
  a.seq = r.seq;
  a.code = r.code;
  a.id = r.id;
  a.rc = rc;
  a.function = "sec_reconcile_auth_methods";
  // Having no method in common is an expected outcome and goes back to the client as an error;
  // other failures go to log_assert.
  if (rc == SEC_E_NOCOMMON) {
    a.error = tavp::kErrSecurityFunction;
  } else if (rc != 0) {
    log_assert(TAVD_HERE, rc, 0, "sec_reconcile_auth_methods");
  } else if (out.value) {
    // Copied because the library's buffer is released before the answer is queued.
    const auto* p = static_cast<const std::uint8_t*>(out.value);
    a.data.assign(p, p + out.length);
  }
  if (int brc = sec_release_buffer(&out); brc != 0) log_assert(TAVD_HERE, brc, 0, "sec_release_buffer");
  dsec_enqueue_response(std::move(a));
}

// Performs one step of the authentication exchange. Without a context it sets one up on the
// duplicated socket; later steps continue with the context the request brought. SEC_S_CONTINUE
// keeps the context for the client's next token, 0 also yields the identity, and any other code
// ends the context and becomes one of two client errors.
void process_authent(Request& r) {
  renew_identity();
  Answer a{};
  a.kind = DSEC_ANS_AUTH;
  a.index = r.index;
  a.seq = r.seq;
  a.code = r.code;
  a.id = r.id;
  sec_context_t ctx = r.ctx;
  int rc = 0;
  if (!ctx) {
    rc = sec_setup_socket(g_server_token, r.fd, SEC_F_SOCKET | (r.remote ? SEC_F_REMOTE : SEC_F_LOCAL), &ctx);
    a.function = "sec_setup_socket";
  }
  sec_buffer_s out{};
  if (rc == 0) {
    sec_buffer_s in{static_cast<std::int32_t>(r.data.size()), r.data.data()};
    rc = sec_receive_sec_context(ctx, &in, &out);
    a.function = "sec_receive_sec_context";
    // Folded into SEC_E_REFUSED so that the client gets kErrNotAuthenticated below instead of
    // kErrSecurityFunction.
    if (rc == 3) rc = SEC_E_REFUSED;
  }
  // The duplicate serves this one step and is closed on success and failure alike. Requests that
  // came with a context carry -1.
  if (r.fd >= 0) ::close(r.fd);
  if (rc == 0) {
    char *net = nullptr, *mapped = nullptr;
    int irc = sec_get_client_identity(ctx, &net, &mapped);
    if (irc == 0 && net) {
      a.network = net;
      a.mapped = mapped ? mapped : "";
      a.has_identity = true;
    } else if (irc == SEC_E_REFUSED && !net && !mapped) {
      // No identity at all: an unauthenticated client, for the ACLs to judge
      // ("*" never grants it anything).
      a.network = kUnauthenticatedIdentity;
      a.has_identity = true;
    } else {
      log_assert(TAVD_HERE, irc, 0, "sec_get_client_identity");
    }
    std::free(net);
    std::free(mapped);
  }
  a.rc = rc;
  a.error = (rc == 0 || rc == SEC_S_CONTINUE) ? 0
            : rc == SEC_E_REFUSED               ? tavp::kErrNotAuthenticated
                                                : tavp::kErrSecurityFunction;
  // A finished context is worth keeping from version 0x12 on, where the protection check and
  // signing still use it. For version 0x11 a result of 0 ends it here, and the answer carries ctx
  // 0.
  bool keep = rc == SEC_S_CONTINUE || (rc == 0 && r.version >= 0x12);
  if (out.value) {
    const auto* p = static_cast<const std::uint8_t*>(out.value);
    a.data.assign(p, p + out.length);
  }
  if (int brc = sec_release_buffer(&out); brc != 0) log_assert(TAVD_HERE, brc, 0, "sec_release_buffer");
  // The request owns the context (the session gave it up when it asked), so
  // ending it here leaves no session holding it.
  if (keep) {
    a.ctx = ctx;
  } else if (ctx) {
    int erc = sec_end_context(ctx);
    if (erc != 0) log_assert(TAVD_HERE, erc, 0, "sec_end_context");
  }
  dsec_enqueue_response(std::move(a));
}

void* dsec_dispatch(void*) {
  for (;;) {
    int rc = pthread_mutex_lock(&g_req_mutex);
    if (rc != 0) fail_call("pthread_mutex_lock", rc);
    // The loop tests the queue again after each wait, since a condition wait may return without a
    // signal.
    while (g_requests.empty()) {
      rc = pthread_cond_wait(&g_req_cond, &g_req_mutex);
      if (rc != 0) fail_call("pthread_cond_wait", rc);
    }
    Request r = std::move(g_requests.front());
    g_requests.pop_front();
    count(CNT_SEC_DEQ_REQ);
    // Released before the work starts, so the main thread can queue further requests while a slow
    // library call runs.
    pthread_mutex_unlock(&g_req_mutex);
    switch (r.kind) {
      case DSEC_REQ_ENABLE: process_enable_security(); break;
      case DSEC_REQ_METHODS: process_rec_meths(r); break;
      default: process_authent(r); break;
    }
  }
  return nullptr;
}

// Signals only on the change from empty to non-empty. That is enough with a single consumer, which
// looks at the queue again before it waits.
void dsec_enqueue_request(Request r) {
  TAVD_ASSERT(tavd_flags & TAVD_F_SEC_THREAD, 0, 0, "security thread not running");
  int rc = pthread_mutex_lock(&g_req_mutex);
  if (rc != 0) fail_call("pthread_mutex_lock", rc);
  bool was_empty = g_requests.empty();
  g_requests.push_back(std::move(r));
  count(CNT_SEC_ENQ_REQ);
  if (was_empty) {
    count(CNT_SEC_WAKE_SEC);
    rc = pthread_cond_signal(&g_req_cond);
    if (rc != 0) fail_call("pthread_cond_signal", rc);
  }
  pthread_mutex_unlock(&g_req_mutex);
}

// Copies out of the session what the thread will need, so the thread has no pointer to it. seq
// guards against a reused index: an answer for index 5, seq 8 is dropped if slot 5 now holds seq
// 9.
Request request_for(int kind, log_conn_cb* s, std::uint32_t code, std::uint32_t id, const std::uint8_t* data,
                    std::uint32_t length) {
  Request r{};
  r.kind = kind;
  r.index = s->lccb_index;
  r.seq = s->lccb_seq;
  r.version = s->lccb_version;
  r.ctx = s->lccb_sec_ctx;
  r.code = code;
  r.id = id;
  r.fd = -1;
  r.remote = (s->lccb_flags & LCCB_REMOTE) != 0;
  if (data && length) r.data.assign(data, data + length);
  return r;
}

// Empties the pipe first and the queue second. In the opposite order, an answer queued between the
// two steps would have its wake-up swallowed, and later answers would write none because the queue
// was no longer empty.
void dsec_get_response(std::uintptr_t) {
  char buf[256];
  for (;;) {
    ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    log_assert(TAVD_HERE, static_cast<long>(n), errno, "read");
  }
  for (;;) {
    Answer a;
    {
      // Held just long enough to take one answer, so the security thread can append while the sink
      // runs.
      std::lock_guard<std::mutex> lock(g_ans_mutex);
      if (g_answers.empty()) break;
      a = std::move(g_answers.front());
      g_answers.pop_front();
      count(CNT_SEC_DEQ_RSP);
    }
    if (a.kind == DSEC_ANS_ENABLED) continue;
    log_conn_cb* s = lccb_lookup(a.index, a.seq);
    if (!s) {
      count(CNT_SEC_MISSED);
      tavd_trace(TRC_SEC, 0, 0, "sec: answer %d for a closed session (index %u, seq %u) dropped\n", a.kind, a.index,
                 a.seq);
      // The closed session could not end this context, because dsec_auth had taken it away; the
      // answer is its last owner.
      if (a.ctx) {
        int erc = sec_end_context(a.ctx);
        if (erc != 0) log_assert(TAVD_HERE, erc, 0, "sec_end_context");
      }
      continue;
    }
    // Cleared before the sink runs, so the session accepts the client's next command again.
    s->lccb_flags &= ~LCCB_SEC_PENDING;
    if (a.kind == DSEC_ANS_AUTH && a.error == 0) {
      if (a.rc == 0 && a.has_identity) {
        tavd_free(s->lccb_identity);
        std::vector<std::uint8_t> rec = make_identity_record(a.network, a.mapped);
        s->lccb_identity = static_cast<std::uint8_t*>(tavd_malloc(rec.size()));
        std::memcpy(s->lccb_identity, rec.data(), rec.size());
        s->lccb_identity_len = static_cast<std::uint32_t>(rec.size());
      }
      // Stored for a continuing exchange too, so that the next dsec_auth can pass the context on.
      // It is 0 when the thread ended the context.
      s->lccb_sec_ctx = a.ctx;
      if (a.ctx) s->lccb_methods = static_cast<std::uint32_t>(sec_context_mechanism(a.ctx));
    }
    // advance is false in one case: an authenticate answer without error whose rc is not 0, which
    // is SEC_S_CONTINUE. The session then stays in its authentication state.
    dsec_answer d{a.kind, a.code, a.id, std::move(a.data), a.error, a.rc, a.function,
                  !(a.kind == DSEC_ANS_AUTH && a.error == 0 && a.rc != 0)};
    if (dsec_answer_sink) dsec_answer_sink(s, d);
  }
}

// The pipe and the condition variable must exist before the thread starts, since it uses both. The
// flag is set last because dsec_enqueue_request asserts on it.
void make_sec_thread() {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) fail_call("pipe", errno);
  TAVD_ASSERT(g_pipe[0] < kTavdMaxFds, g_pipe[0], kTavdMaxFds, "security pipe");
  // Non-blocking on the read end, so that the draining loop in dsec_get_response ends with EAGAIN
  // instead of stopping the control loop.
  if (::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) | O_NONBLOCK) != 0) fail_call("fcntl", errno);
  add_read_select(g_pipe[0], dsec_get_response, 0);
  int rc = pthread_cond_init(&g_req_cond, nullptr);
  if (rc != 0) fail_call("pthread_cond_init", rc);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_t t;
  rc = pthread_create(&t, &attr, dsec_dispatch, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail_call("pthread_create", rc);
  pthread_detach(t);
  tavd_flags |= TAVD_F_SEC_THREAD;
}

}  // namespace

void dsec_enable_security() {
  if (!(tavd_flags & TAVD_F_SEC_THREAD)) make_sec_thread();
  Request r{};
  r.kind = DSEC_REQ_ENABLE;
  r.fd = -1;
  dsec_enqueue_request(std::move(r));
}

void dsec_reconcile_methods(log_conn_cb* s, std::uint32_t code, std::uint32_t id, const std::uint8_t* methods,
                            std::uint32_t length) {
  count(CNT_SEC_RECONCILE);
  s->lccb_flags |= LCCB_SEC_PENDING;
  dsec_enqueue_request(request_for(DSEC_REQ_METHODS, s, code, id, methods, length));
}

void dsec_auth(log_conn_cb* s, std::uint32_t code, std::uint32_t id, const std::uint8_t* token, std::uint32_t length) {
  count(CNT_SEC_AUTHENT);
  Request r = request_for(DSEC_REQ_AUTH, s, code, id, token, length);
  // The thread works on its own descriptor: should the session close meanwhile
  // and its number be reused, the thread still looks at this connection.
  if (!s->lccb_sec_ctx) {
    // Asks for a number from kTavdMaxFds up, which leaves the lower ones to descriptors the loop
    // has to watch; if none is to be had, any number will do.
    r.fd = ::fcntl(s->lccb_fd, F_DUPFD_CLOEXEC, kTavdMaxFds);
    if (r.fd < 0) r.fd = ::fcntl(s->lccb_fd, F_DUPFD_CLOEXEC, 0);
  }
  // The context travels with the request and comes back in the answer only
  // when it is kept: a round that fails ends it on the security thread, and a
  // session that still held it would end it a second time when it closes.
  s->lccb_sec_ctx = 0;
  s->lccb_flags |= LCCB_SEC_PENDING;
  dsec_enqueue_request(std::move(r));
}

void dsec_free_context(log_conn_cb* s) {
  if (!s->lccb_sec_ctx) return;
  int rc = sec_end_context(s->lccb_sec_ctx);
  if (rc != 0) log_assert(TAVD_HERE, rc, 0, "sec_end_context");
  s->lccb_sec_ctx = 0;
}

std::uint32_t dsec_check_protect(log_conn_cb* s, const char** function, int* rc) {
  std::uint32_t value = 0;
  *function = "sec_get_ctx_attribute";
  *rc = sec_get_ctx_attribute(s->lccb_sec_ctx, SEC_ATTR_PROTECTION, &value);
  if (*rc != 0) return tavp::kErrSecurityFunction;
  // Sets the flag but does not clear it; protection_check does that once signing is switched on.
  if (value & SEC_ATTR_PROTECT) s->lccb_flags |= LCCB_PROTECT_ASKED;
  return 0;
}
