#include "tavd/cci/cci.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/signature_blocks.h"
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/memory.h"
#include "tavd/alloc/misc.h"
#include "tavd/base/paths.h"
#include "tavd/base/test_settings.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/counters.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/limits/client_limits.h"
#include "tavd/log/log.h"
#include "tavd/sched/sched.h"
#include "tavd/sec/sec_thread.h"
#include "tavd/trace/tracing.h"

int cci_unix_listener = -1;
int daemon_server_socket = -1;
std::uint32_t cci_remote_clients = 0;
int (*cci_group_handler)(log_conn_cb*, std::uint8_t*, std::uint32_t) = nullptr;
unsigned (*cci_session_state)(const log_conn_cb*) = nullptr;

namespace {

constexpr int kSocketBuffer = 32768;
constexpr std::uint16_t kFirstSigBuffer = 64;
constexpr int kBindRetries = 12;
constexpr double kBindRetryDelay = 10.0;
constexpr unsigned kEstablished = 7;

int g_pending_tcp = -1;  // the TCP socket made and waiting for a bind retry
int g_bind_attempts = 0;

log_conn_cb* session_of(std::uintptr_t arg) { return reinterpret_cast<log_conn_cb*>(arg); }

// A client's own set-up takes milliseconds, but a remote one waits on the
// authentication daemons of both nodes, which may be slow on a loaded node;
// a connection that idles in set-up past this holds a descriptor nobody has
// vouched for. The set-up places of unknown addresses are shared fairly
// (client_limits.h), so a flood does not need a short limit to leave room.
constexpr long kSetupTimeout = 60;

// Tests shorten it (the test setting "KZ_TAV_SETUP_TIMEOUT").
int setup_timeout() { return static_cast<int>(tavd_test_settings::number("KZ_TAV_SETUP_TIMEOUT", kSetupTimeout)); }

std::int64_t now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The session hooks of the stream reader.
int on_first(void* p, const std::uint8_t* bytes, std::size_t length) {
  auto* s = static_cast<log_conn_cb*>(p);
  if ((s->lccb_flags & LCCB_SIGNING) && dsec_verify_message(s, 0) != 0) {
    tavd_trace(TRC_CCI, 0, 0, "cci: first signature of a group from session %u does not verify\n", s->lccb_index);
    return -1;
  }
  int needs = 0;
  if (kz_pmsg_chk_conv_1(bytes, length, &needs) != 0) return -1;
  s->lccb_needs_conversion = needs != 0;
  return 0;
}

int on_complete(void* p, std::uint8_t* bytes, std::size_t length) {
  auto* s = static_cast<log_conn_cb*>(p);
  if (s->lccb_needs_conversion && kz_pmsg_conv_grp_hdr_1(bytes, length) != 0) return -1;
  if ((s->lccb_flags & LCCB_SIGNING) && dsec_verify_message(s, 1) != 0) {
    tavd_trace(TRC_CCI, 0, 0, "cci: second signature of a group from session %u does not verify\n", s->lccb_index);
    return -1;
  }
  if (s->lccb_needs_conversion && kz_pmsg_conv_cmds_1(bytes, length) != 0) return -1;
  return 0;
}

const stream_session_ops kClientOps = {on_first, on_complete};

// Makes room for `need` bytes of signature blocks.
void sig_room(log_conn_cb* s, std::size_t need) {
  if (need <= s->sig_buf_size) return;
  s->sig_buf = static_cast<std::uint8_t*>(tavd_realloc(s->sig_buf, need));
  s->sig_buf_size = static_cast<std::uint16_t>(need);
}

// 1 both blocks are in, 0 wait, -1 error, -2 the client ended the connection
// before the blocks of another group began (a signing session's normal end).
int read_signatures(log_conn_cb* s) {
  if (s->sig_state == SIG_EXPECT) {
    s->sig_state = SIG_FIRST_HEAD;
    s->sig_step_read = 0;
    s->sig_total_read = 0;
  }
  for (;;) {
    std::size_t step;
    switch (s->sig_state) {
      case SIG_FIRST_HEAD: step = tavp::kSigBlockHeadSize; break;
      case SIG_FIRST_BODY: step = s->sig_len1 + tavp::kSigBlockHeadSize; break;
      default: step = s->sig_len2; break;
    }
    std::size_t missing = step - s->sig_step_read;
    if (missing > 0) {
      ssize_t got = ::read(s->lccb_fd, s->sig_buf + s->sig_total_read, missing);
      if (got == 0) return s->sig_total_read == 0 ? -2 : -1;
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
      }
      s->sig_step_read = static_cast<std::uint16_t>(s->sig_step_read + got);
      s->sig_total_read += static_cast<std::uint32_t>(got);
      if (static_cast<std::size_t>(got) < missing) return 0;
    }
    s->sig_step_read = 0;
    if (s->sig_state == SIG_FIRST_HEAD) {
      int n = tavp::decode_sig_block_head(s->sig_buf, tavp::kSigFirstMark);
      if (n < 0) return -1;
      s->sig_len1 = static_cast<std::uint16_t>(n);
      sig_room(s, n + 2 * tavp::kSigBlockHeadSize);
      s->sig_state = SIG_FIRST_BODY;
    } else if (s->sig_state == SIG_FIRST_BODY) {
      s->sig_second_off = static_cast<std::uint16_t>(tavp::kSigBlockHeadSize + s->sig_len1);
      int m = tavp::decode_sig_block_head(s->sig_buf + s->sig_second_off, tavp::kSigSecondMark);
      if (m < 0) return -1;
      s->sig_len2 = static_cast<std::uint16_t>(m);
      sig_room(s, s->sig_len1 + m + 2 * tavp::kSigBlockHeadSize);
      s->sig_state = SIG_SECOND_BODY;
    } else {
      if (msg_trace_open()) dump_msg_bytes(s->sig_buf, s->sig_total_read, 4, s->lccb_client_pid);
      return 1;
    }
  }
}

// A client whose next group followed its last answers within this long is
// looked at again for that long after its next answers before the daemon
// sleeps: a client sending one request after another then finds the daemon
// awake instead of waking it.
constexpr std::uint32_t kNextGroupSpinUs = 30;

// Answers (or events) were written whole. Output again with no group read
// since is a client that listens rather than asks: no looking for it.
void answered(log_conn_cb* s) {
  if (s->lccb_next_group.since_ns) s->lccb_next_group.fast = 0;
  dispatch_due_now(&s->lccb_next_group, kNextGroupSpinUs);
}

void send_rsp_cb(std::uintptr_t arg) { cci_send_rsp(session_of(arg)); }

void accept_unix(std::uintptr_t listener) {
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  common_accept(fd, 'U');
}

void accept_internet(std::uintptr_t listener) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = ::accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  log_conn_cb* s = common_accept(fd, 'I');
  if (!s) return;
  s->lccb_flags |= LCCB_REMOTE;
  s->lccb_ipaddr = peer.sin_addr.s_addr;
  ++cci_remote_clients;
}

void bind_retry(std::uintptr_t, std::uintptr_t) { cci_make_Internet_server(1); }

void give_up_tcp(int fd, const char* call, int e) {
  log_syscall_err(TAVD_HERE, call, e);
  if (fd >= 0) ::close(fd);
  if (fd == g_pending_tcp) g_pending_tcp = -1;
  daemon_server_socket = -1;
  tavd_flags &= ~TAVD_F_TCP;
}

bool g_sweep_pending = false;

void setup_sweep(std::uintptr_t, std::uintptr_t);

// One sweep is due at a time, when the oldest session still in set-up reaches
// its time-out: each is closed at its own deadline, not up to a sweep period
// after it.
void sweep_at(std::int64_t due, std::int64_t now) {
  if (g_sweep_pending) return;
  g_sweep_pending = true;
  double delay = static_cast<double>(due - now) / 1000.0;
  sched_action(setup_sweep, 0, delay < 0.01 ? 0.01 : delay);
}

// Closes sessions that have not finished their set-up in time.
void setup_sweep(std::uintptr_t, std::uintptr_t) {
  g_sweep_pending = false;
  std::int64_t now = now_ms();
  int limit = setup_timeout();
  std::int64_t limit_ms = 1000ll * limit, next = -1;
  for (std::uint32_t i = 0; i < cci_session_slots(); ++i) {
    log_conn_cb* s = cci_session_at(static_cast<std::uint16_t>(i));
    if (!s || !cci_session_state || cci_session_state(s) >= kEstablished) continue;
    std::int64_t due = s->lccb_started + limit_ms;
    if (now < due) {
      if (next < 0 || due < next) next = due;
      continue;
    }
    tavd_trace(TRC_CCI, 0, 0, "cci: session %u did not finish its set-up in %d seconds; closed\n", s->lccb_index,
               limit);
    count(CNT_CCI_REJECTS);
    close_client_conn(s);
  }
  if (next >= 0) sweep_at(next, now);
}

}  // namespace

log_conn_cb* cci_session_at(std::uint16_t index) {
  auto* s = static_cast<log_conn_cb*>(get_ptr_for_index(idxctrl_log_conn_cb, index));
  return s && s->eye == kEyeLccb && s->lccb_fd >= 0 ? s : nullptr;
}

std::uint32_t cci_session_slots() { return idxctrl_log_conn_cb ? idxctrl_log_conn_cb->highest + 1 : 0; }

void cci_make_Unix_server() {
  cci_unix_listener = make_Unix_server(tavd_paths::client_socket().c_str(), accept_unix, 0666);
}

void cci_make_Internet_server(int retry) {
  int fd;
  if (!retry) {
    if (daemon_server_socket >= 0 || g_pending_tcp >= 0) return;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      give_up_tcp(-1, "socket", errno);
      return;
    }
    // Sessions of the daemon that ended linger in TIME_WAIT on the port: a
    // restarted daemon binds at once instead of after some of its 10-second
    // retries. A port another listener holds still fails the bind.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    g_pending_tcp = fd;
    g_bind_attempts = kBindRetries;
  } else {
    fd = g_pending_tcp;
    if (fd < 0) return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = daemon_tcp_port;
  // Every local address; a test's daemon, beside the node's own on the same
  // host, takes one address of its own (the test setting "KZ_TAV_TCP_ADDRESS").
  a.sin_addr.s_addr = tavd_test_settings::ipv4("KZ_TAV_TCP_ADDRESS", htonl(INADDR_ANY));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno == EADDRINUSE && g_bind_attempts > 0) {
      --g_bind_attempts;
      tavd_trace(TRC_CCI, 0, 0, "retry bind to Internet socket in 10 seconds\n");
      sched_action(bind_retry, 0, kBindRetryDelay);
      return;
    }
    give_up_tcp(fd, "bind", errno);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::listen(fd, 128) != 0) {
    give_up_tcp(fd, "listen", errno);
    return;
  }
  g_pending_tcp = -1;
  daemon_server_socket = fd;
  add_read_select(fd, accept_internet, static_cast<std::uintptr_t>(fd));
  tavd_trace(TRC_CCI, 0, 0, "cci: Established client server socket in Internet domain (0x%08x,%d)\n",
             ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
}

void cci_rm_Internet_server() {
  if (g_pending_tcp >= 0) {
    ::close(g_pending_tcp);
    g_pending_tcp = -1;
  }
  if (daemon_server_socket >= 0) {
    if (in_read_select(daemon_server_socket)) free_read_select(daemon_server_socket);
    ::close(daemon_server_socket);
  }
  daemon_server_socket = -1;
  tavd_flags &= ~TAVD_F_TCP;
}

log_conn_cb* common_accept(int fd, char type) {
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      tavd_trace(TRC_CCI, 0, 0, "cci: accept %c: nothing waiting\n", type);
    else
      log_err(LOG_DEST_STDERR, TAVD_HERE, 35, "accept", errno, std::strerror(errno));
    return nullptr;
  }
  if (fd >= kAcceptFdLimit) {
    count(CNT_CCI_REJECTS);
    log_err(LOG_DEST_STDERR, TAVD_HERE, 36, "C");
    ::close(fd);
    return nullptr;
  }
  client_owner owner = client_owner_of(fd, type);
  std::uint32_t replaced = kNoSession;
  if (client_admit(owner, fd, kAcceptFdLimit, &replaced) != client_admission::admitted) {
    count(CNT_CCI_REJECTS);
    ::close(fd);
    return nullptr;
  }
  // The set-up places of unknown addresses are full: the oldest of the source
  // that holds most of them makes room.
  if (replaced != kNoSession)
    if (log_conn_cb* old = cci_session_at(static_cast<std::uint16_t>(replaced))) {
      tavd_trace(TRC_CCI, 0, 0, "cci: session %u still in set-up gives its place to a connection on descriptor %d\n",
                 old->lccb_index, fd);
      count(CNT_CCI_REJECTS);
      close_client_conn(old);
    }
  int size = kSocketBuffer;
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
    log_syscall_err(TAVD_HERE, "setsockopt", errno);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  auto* s = static_cast<log_conn_cb*>(tavd_malloc_clear(sizeof(log_conn_cb)));
  s->eye = kEyeLccb;
  count(CNT_LCCB_CREATED);
  s->lccb_index = save_ptr_get_index(&idxctrl_log_conn_cb, s);
  s->lccb_fd = fd;
  s->lccb_seq = next_unique_seq();
  s->lccb_expected_seq = 1;
  s->lccb_session_state = 1;
  s->sig_state = SIG_NONE;
  s->sig_buf = static_cast<std::uint8_t*>(tavd_malloc(kFirstSigBuffer));
  s->sig_buf_size = kFirstSigBuffer;
  s->lccb_domain = -1;
  s->lccb_started = now_ms();
  sweep_at(s->lccb_started + 1000ll * setup_timeout(), s->lccb_started);
  s->lccb_usage = client_usage_attach(owner, s->lccb_index);
  if (type == 'U') {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
      s->lccb_have_peer_cred = true;
      s->lccb_peer_uid = cred.uid;
      s->lccb_peer_gid = cred.gid;
    }
  }
  add_read_select(fd, cci_read_client_soc, reinterpret_cast<std::uintptr_t>(s));
  tavd_trace(TRC_CCI, 0, 0, "cci: accepted connection %c on descriptor %d as session %u\n", type, fd, s->lccb_index);
  return s;
}

void cci_read_client_soc(std::uintptr_t arg) {
  log_conn_cb* s = session_of(arg);
  dispatch_due_came(&s->lccb_next_group, kNextGroupSpinUs);
  if (s->sig_state != SIG_NONE) {
    int r = read_signatures(s);
    if (r == 0) return;
    if (r == -2) {
      tavd_trace(TRC_CCI, 0, 0, "cci: session %u: connection ended by the client\n", s->lccb_index);
      close_client_conn(s);
      return;
    }
    if (r < 0) {
      tavd_trace(TRC_CCI, 0, 0, "cci: session %u: bad or broken signature blocks\n", s->lccb_index);
      close_client_conn(s);
      return;
    }
    s->sig_state = SIG_NONE;
  }
  // Groups are read ahead (a small one in one read) except on a signing
  // session, whose signature blocks come between them.
  const std::uint32_t most = client_usage_root(s->lccb_usage) ? 0xFFFFFFFFu : kMaxClientGroup;
  int r = read_stream_soc(s->lccb_fd, &s->lccb_in, tavp::kGroupFirstRead, most, s, &kClientOps, 4,
                          s->lccb_client_pid, !(s->lccb_flags & LCCB_SIGNING));
  // The groups that read brought whole are served before the next wait, which
  // would not report them; nothing more is read for them.
  while (r == 1) {
    std::uint32_t length = 0;
    std::uint8_t* group = stream_take(&s->lccb_in, &length);
    if (s->lccb_flags & LCCB_CLOSE_AFTER_RSP) {
      tavd_free(group);
      free_stream_in(&s->lccb_in);
      client_input_now(s->lccb_usage, 0);
      return;
    }
    int rc = cci_group_handler ? cci_group_handler(s, group, length) : (tavd_free(group), -1);
    if (rc < 0) {
      close_client_conn(s);
      return;
    }
    if (s->lccb_flags & LCCB_SIGNING) {
      // Bytes sent before the answer that turned signing on can be neither a
      // group nor the signature blocks of one: the client broke the protocol.
      if (s->lccb_in.count > 0) {
        tavd_trace(TRC_CCI, 0, 0, "cci: session %u: input ahead of the signing it negotiated\n", s->lccb_index);
        close_client_conn(s);
        return;
      }
      // The handler has freed the group: what it held is given back.
      client_input_now(s->lccb_usage, 0);
      s->sig_state = SIG_EXPECT;
      return;
    }
    r = next_stream_message(&s->lccb_in, tavp::kGroupFirstRead, most, s, &kClientOps, 4,
                            s->lccb_client_pid);
  }
  if (r < 0) {
    tavd_trace(TRC_CCI, 0, 0, "cci: session %u: connection ended or group refused\n", s->lccb_index);
    close_client_conn(s);
    return;
  }
  // What is held of a group still coming in (none, as a rule) takes its share
  // of what the user may buffer.
  if (!client_input_now(s->lccb_usage, s->lccb_in.size)) close_client_conn(s);
}

void cci_send_rsp(log_conn_cb* s) {
  if (s->lccb_flags & LCCB_CLOSED_ON_RSP_Q) {
    s->eye = 0;
    tavd_free(s);
    count(CNT_LCCB_FREED);
    return;
  }
  if (s->lccb_fd >= 0 && in_write_select(s->lccb_fd)) free_write_select(s->lccb_fd);
  // Answers past the connection's share were not kept: the client loses them
  // with the connection.
  if (client_usage_over(s->lccb_usage)) {
    close_client_conn(s);
    return;
  }
  std::size_t written = 0;
  int r = write_stream_soc(s->lccb_fd, &s->lccb_send_list, s->lccb_client_pid, &written);
  client_output_gone(s->lccb_usage, written);
  if (r < 0) {
    close_client_conn(s);
  } else if (r == 0) {
    delayed_rsp_remove(s);
    if (s->lccb_flags & LCCB_CLOSE_AFTER_RSP) close_client_conn(s);
    else answered(s);
  } else {
    delayed_rsp_add(s);
    add_write_select(s->lccb_fd, send_rsp_cb, reinterpret_cast<std::uintptr_t>(s));
  }
}

void close_client_conn(log_conn_cb* s) {
  if (tavd_services.reg_unreg_event_all) tavd_services.reg_unreg_event_all(s);
  if (tavd_services.mcp_ignore_rsps) {
    tavd_services.mcp_ignore_rsps(s);
  } else {
    for (ctb_list* l : {&s->lccb_reg_ctbs, &s->lccb_ctbs})
      while (cmd_trkng_blk* c = l->head) {
        ctb_list_remove(l, c);
        c->ctb_session = nullptr;
      }
  }
  tavd_free(s->lccb_identity);
  s->lccb_identity = nullptr;
  dsec_free_context(s);
  std::free(s->lccb_client_string);
  s->lccb_client_string = nullptr;
  tavd_free(s->lccb_locale_info);
  s->lccb_locale_info = nullptr;
  tavd_free(s->sig_buf);
  s->sig_buf = nullptr;
  free_stream_in(&s->lccb_in);
  delayed_rsp_remove(s);
  free_xcb_list(&s->lccb_send_list);
  if (s->lccb_open_rsp) {
    free_xcb(s->lccb_open_rsp);
    s->lccb_open_rsp = nullptr;
  }
  if (s->lccb_flags & LCCB_REMOTE) --cci_remote_clients;
  client_usage_detach(s->lccb_usage);
  s->lccb_usage = nullptr;
  remove_ptr_for_index(&idxctrl_log_conn_cb, s->lccb_index);
  int fd = s->lccb_fd;
  delete s->lccb_node_name;
  s->lccb_node_name = nullptr;
  tavd_trace(TRC_CCI, 0, 0, "cci: session %u on descriptor %d closed\n", s->lccb_index, fd);
  if (s->lccb_flags & LCCB_ON_RSP_QUEUE) {
    // The send step frees it; its descriptor number may be reused before then.
    s->lccb_flags |= LCCB_CLOSED_ON_RSP_Q;
    s->lccb_fd = -1;
  } else {
    s->eye = 0;
    tavd_free(s);
    count(CNT_LCCB_FREED);
  }
  if (fd >= 0) {
    free_write_select(fd);
    // Out of the waiting set before the descriptor goes.
    if (in_read_select(fd)) free_read_select(fd);
    ::close(fd);
  }
}
