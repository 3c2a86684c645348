// Connections to the resource managers: announcement, lock test, connect and
// retries, sending the queued messages, reading the managers' streams, clean-up
// and the failing of what a lost connection leaves.
#include "tavd/rmconn/rm_conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/rm_paths.h"
#include "tavd/alloc/memory.h"
#include "tavd/alloc/pools.h"
#include "tavd/base/paths.h"
#include "tavd/cdef/cdb.h"
#include "proto/cdef/mdef_reader.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/core/counters.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/response/response.h"
#include "tavd/sched/sched.h"
#include "tavd/shm/shm.h"

// Carries each resource manager from its announcement or lock test through connection, message
// exchange and loss. An announcement, a lock found held or a retry leads to connect_to_rm; once
// connected, the queue functions append transmit blocks and put the manager on command_queue,
// whose turn runs rm_command_step and then tav_send_cmd. Incoming streams go from
// tav_read_resmon_soc to parse_rsp_msg. A loss ends in tav_connect_clean, which calls
// process_disconnect to empty the queue and report to these hooks before it closes the socket. The
// flags in rm_conn are what the steps coordinate by, so the order in which they are set and
// cleared matters.
rm_hooks_t rm_hooks;

namespace {

constexpr int kMsgSyscall = 35, kMsgTooManyFds = 36, kMsgIncompleteId = 44, kMsgBadId = 45, kMsgNoConnect = 46;
constexpr int kHighestFd = 254;
// The listening socket is open to every process that may write it (mode
// 0660, not root alone): an announcement is a name, and one that claims a
// longer stream is refused rather than buffered to its claimed length.
constexpr std::uint32_t kMaxIdentification = 4096;
constexpr int kMaxPendingIdentifications = 32;

// One accepted connection on the listening socket until its announcement is read.
struct pending_conn {
  int fd = -1;
  stream_in in;
};
// Raised in tav_accept_Unix_conn and lowered in close_pending. The two must stay balanced: a count
// that only grew would reach kMaxPendingIdentifications and every later announcement would be
// refused.
int g_pending = 0;
int g_listen_fd = -1;

// A manager that answered the last commands within this long is looked at
// again for that long after the next ones before the daemon sleeps: its
// answer then finds the daemon awake instead of waking it.
constexpr std::uint32_t kReplySpinUs = 50;

void syscall_err(const char* call, int e) { log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgSyscall, call, e, std::strerror(e)); }

void close_pending(pending_conn* p) {
  // The descriptor leaves the read select before it is closed, because the system may give the
  // same number to the next socket opened while the old callback is still registered for it.
  free_read_select(p->fd);
  ::close(p->fd);
  free_stream_in(&p->in);
  delete p;
  --g_pending;
}

// Read callback of an accepted connection; it may run several times until the announcement is
// complete. The connection serves for one announcement only and is closed whatever the outcome:
// the daemon then connects to the manager's own socket.
void get_rmID(std::uintptr_t arg) {
  auto* p = reinterpret_cast<pending_conn*>(arg);
  int r = read_stream_soc(p->fd, &p->in, 8, kMaxIdentification, nullptr, nullptr, 10, 0);
  // The announcement is not complete yet: the connection and its partial input are kept for the
  // next call.
  if (r == 0) return;
  if (r < 0) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgIncompleteId);
    close_pending(p);
    return;
  }
  const std::uint8_t* s = p->in.buf;
  std::uint32_t n = p->in.count;
  rmp::StreamInfo info;
  // Stays -1 while the announcement is acceptable; otherwise it holds the number logged with the
  // refusal, either the offending value or 0 where no single value is to blame. A word of 40 at
  // offset 16, for example, logs 40, while a name without a manager logs 0. The checks run in this
  // order because the later ones rely on the byte order and message found by the earlier ones.
  int bad = -1;
  std::string name;
  if (n < 16) bad = 0;
  else if (s[4] != rmp::kStreamVersion) bad = s[4];
  else if (rmp::read_stream_header(s, n, &info) != rmp::kStreamOk || info.count < 1) bad = 0;
  else if (load_u32(s + 16, info.order) != 24) bad = static_cast<int>(load_u32(s + 16, info.order));
  else {
    rmp::View m;
    std::uint8_t kind = 0;
    int rc = rmp::stream_message(s, info, 0, &m, &kind);
    if (rc) bad = 0;
    else if (kind != rmp::kNotification) bad = kind;
    else if (m.u16(4) != rmp::kNotIdentification) bad = m.u16(4);
    else if (!rmp::read_identification(m, &name)) bad = 0;
  }
  int id = bad < 0 ? cdbi_get_rm_id(name.c_str()) : -1;
  if (bad < 0 && id < 0) bad = 0;
  // This frees the buffer that the message view pointed into, so only the copied name and the id
  // may be used from here on.
  close_pending(p);
  if (bad >= 0) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgBadId, bad);
    return;
  }
  rsrc_mgr_ctrl* rm = rsrc_mgr_ctrl_ptrs[static_cast<std::size_t>(id)];
  // A manager without a definition or class key is left alone, and the announcement is dropped
  // without a log entry.
  if (!rm->has_definition || !rm->rm_classkey) return;
  tavd_trace(TRC_RMCTRL, 0, 1, "rmctrl: %s announced itself\n", rm->rm_name.c_str());
  // A manager that announces itself listens now: a connection waiting for its
  // retry is tried again at once.
  if (rm->conn_fd < 0 || (rm_state(rm)->flags & (RMC_CONNECTING | RMC_CONNECTED)) == RMC_CONNECTING)
    connect_to_rm(rm);
  else ++rm_state(rm)->pending_idents;
}

void tav_accept_Unix_conn(std::uintptr_t arg) {
  int fd = ::accept4(static_cast<int>(arg), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // These results mean that there is nothing to accept now; the listening socket stays
    // registered and the next readiness calls again.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) syscall_err("accept", errno);
    return;
  }
  // Announcements not yet read are refused like a descriptor over the limit:
  // a process that connects and stays silent would otherwise take a descriptor
  // each time until the managers' own connections found none.
  if (fd > kHighestFd || g_pending >= kMaxPendingIdentifications) {
    count(CNT_TAV_REJECTS);
    log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgTooManyFds, "R(from)");
    ::close(fd);
    return;
  }
  // Owned by the read callback from here on: get_rmID gets it as its argument and releases it
  // through close_pending.
  auto* p = new pending_conn;
  p->fd = fd;
  ++g_pending;
  add_read_select(fd, get_rmID, reinterpret_cast<std::uintptr_t>(p));
}

void retry_connect_to_rm(std::uintptr_t a, std::uintptr_t) {
  auto* rm = reinterpret_cast<rsrc_mgr_ctrl*>(a);
  rm_conn* c = rm_state(rm);
  // Cleared before the attempt, or schedule_retry would take the retry now running for one still
  // to come and schedule no further one. A scheduled retry is not withdrawn when the connection is
  // made or given up meanwhile; the RMC_CONNECTING test makes it do nothing then.
  c->flags &= ~RMC_RETRY_SCHEDULED;
  if (c->flags & RMC_CONNECTING) connect_to_rm(rm);
}

void schedule_retry(rsrc_mgr_ctrl* rm, double delay) {
  rm_conn* c = rm_state(rm);
  if (c->flags & RMC_RETRY_SCHEDULED) return;
  c->flags |= RMC_RETRY_SCHEDULED;
  sched_action(retry_connect_to_rm, reinterpret_cast<std::uintptr_t>(rm), delay);
}

void close_socket(rsrc_mgr_ctrl* rm) {
  if (rm->conn_fd < 0) return;
  if (in_read_select(rm->conn_fd)) free_read_select(rm->conn_fd);
  if (in_write_select(rm->conn_fd)) free_write_select(rm->conn_fd);
  ::close(rm->conn_fd);
  rm->conn_fd = -1;
}

void tav_read_resmon_soc(std::uintptr_t arg);
void tav_send_stalled_cmd(std::uintptr_t arg) { tav_send_cmd(reinterpret_cast<rsrc_mgr_ctrl*>(arg), 1); }

// Adds the low three bits of the daemon flags to the base code: flags of 0x15 contribute 0x5.
std::uint32_t cluster_config_code() { return rmp::kClusterConfigBase | (tavd_flags & 0x7); }

void queue_bind_RCCP_to_rm(rsrc_mgr_ctrl* rm, const std::vector<std::uint16_t>& classes) {
  rmp::Bytes shared(daemon_locale_info, daemon_locale_info + daemon_locale_info_len);
  rmp::Bytes g = rmp::make_bind_rccp_group(shared, classes);
  tav_queue_message(rm, g);
}

// Whether a transmit block is still on the manager's queue.
bool queued(const rm_conn* c, const xmit_cb* x) {
  for (const xmit_cb* q = c->xmit.head; q; q = q->next)
    if (q == x) return true;
  return false;
}

}  // namespace

rm_conn* rm_state(rsrc_mgr_ctrl* rm) {
  // The two flags taken from the definition are copied only when the state is made, so a later
  // change of rm_flags does not reach an existing state. The state outlives connections; counters
  // and flags carry over from one to the next.
  if (!rm->rm_state) {
    auto* c = new rm_conn;
    if (rm->rm_flags & RM_F_COUNTERS) c->flags |= RMC_COUNTERS;
    if (rm->rm_flags & RM_F_GLOBAL) c->flags |= RMC_PER_CLUSTER;
    rm->rm_state = c;
  }
  return static_cast<rm_conn*>(rm->rm_state);
}

void tav_make_Unix_server() {
  g_listen_fd = make_Unix_server(rmp::daemon_rm_socket(tavd_paths::soc_dir()).c_str(), tav_accept_Unix_conn, 0660);
}

int check_rm_lock(rsrc_mgr_ctrl* rm) {
  std::string path = rmp::rm_lock_file(tavd_paths::lck_dir(), rm->rm_name);
  if (path.empty()) return 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) syscall_err("open", errno);
    return 0;
  }
  struct flock lk {};
  // F_GETLK sets no lock. It asks whether a write lock on the first four bytes would be possible,
  // and overwrites lk with a lock that stands in the way, or sets l_type to F_UNLCK when there is
  // none.
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 4;
  int rc = ::fcntl(fd, F_GETLK, &lk);
  // Kept before the close, which may change errno.
  int e = errno;
  ::close(fd);
  if (rc != 0) {
    syscall_err("fcntl", e);
    return -1;
  }
  // A running manager holds a write lock; a read lock (all a process that may
  // only read the file can take) is nobody's manager.
  return lk.l_type == F_WRLCK ? 1 : 0;
}

void tav_check_locks(int id, int pass) {
  // With this value there is no manager to look at. A negative id means all managers, otherwise
  // just the one named.
  if (CDB_max_rm_id == 0xFFFF) return;
  int from = id < 0 ? 0 : id, to = id < 0 ? CDB_max_rm_id : id;
  for (int i = from; i <= to && i < static_cast<int>(rsrc_mgr_ctrl_ptrs.size()); ++i) {
    rsrc_mgr_ctrl* rm = rsrc_mgr_ctrl_ptrs[static_cast<std::size_t>(i)];
    if (!rm || !rm->has_definition || !rm->rm_classkey) continue;
    // Pass 1 considers only managers that have a condition file and do not carry kAutoStart yet.
    // When the file exists, and the daemon has joined if the manager asks for that, the manager
    // gets kAutoStart and goes on to the lock test below; otherwise it is passed over.
    if (pass == 1) {
      if (rm->rm_condition_name.empty() || (rm->rm_props & kz::cdef::kAutoStart)) continue;
      if (::access(rm->rm_condition_name.c_str(), F_OK) != 0) continue;
      if ((rm->rm_props & kz::cdef::kStartOnline) && !(tavd_flags & TAVD_F_JOINED)) continue;
      rm->rm_props |= kz::cdef::kAutoStart;
    }
    if (check_rm_lock(rm) == 1) {
      connect_to_rm(rm);
      continue;
    }
    // The segment of a manager still connected is the connection's own (its
    // lock may show it gone before its socket does): its clean-up removes it.
    if (rm->conn_fd < 0)
      if (seg_ctrl* s = shm_seg_of(rm)) shm_del_shm_seg(s, 0);
    if (rm->rm_props & kz::cdef::kAutoStart) tav_start_rm(rm);
  }
}

// Both the first attempt and the retries come here. RMC_CONNECTING stays set from the first
// attempt until the connection is made or given up, so finding it set means that this is a repeat.
void connect_to_rm(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  if (c->flags & RMC_CONNECTED) return;
  if (c->flags & RMC_CONNECTING) {
    // A repeat goes on only while the manager holds its lock; without one nobody would answer the
    // socket. A lock test that failed (-1) ends the retries as well.
    if (check_rm_lock(rm) < 1) {
      close_socket(rm);
      c->flags &= ~RMC_CONNECTING;
      tavd_trace(TRC_RMCTRL, 0, 2, "rmctrl: %s released its lock: no more retries\n", rm->rm_name.c_str());
      process_disconnect(rm, 0);
      rm_gone(rm);
      return;
    }
  } else {
    c->flags |= RMC_CONNECTING;
    c->attempts = 0;
  }
  // The manager still has a turn on command_queue, or a write wait, from before. The attempt is
  // put off until that has run, and it is not counted in attempts.
  if (c->flags & (RMC_ON_CMD_QUEUE | RMC_WRITE_PENDING)) {
    schedule_retry(rm, 0.5);
    return;
  }
  ++c->attempts;
  if (rm->conn_fd < 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      syscall_err("socket", errno);
      c->flags &= ~RMC_CONNECTING;
      process_disconnect(rm, 0);
      return;
    }
    if (fd > kHighestFd) {
      count(CNT_TAV_REJECTS);
      log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgTooManyFds, "R(to)");
      ::close(fd);
      // The count was raised above, so attempts 1 to 4 are followed by the short delay and the
      // fifth and later ones by the long one. Nothing is failed here: RMC_CONNECTING stays set and
      // the retry picks the work up.
      schedule_retry(rm, c->attempts < 5 ? 2.0 : 60.0);
      return;
    }
    rm->conn_fd = fd;
  }
  std::string path = rmp::rm_socket(tavd_paths::soc_dir(), rm->rm_name);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Kept when the path is empty or would not fit with its terminating zero: connect is then not
  // called, and the attempt ends in the logged failure below instead of a retry.
  int rc = -1, e = ENAMETOOLONG;
  if (!path.empty() && path.size() < sizeof a.sun_path) {
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    rc = ::connect(rm->conn_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    e = errno;
  }
  if (rc == 0) {
    c->flags = static_cast<std::uint16_t>((c->flags & ~RMC_CONNECTING) | RMC_CONNECTED | RMC_STARTED_ONCE);
    ++c->connects;
    rm_connected_to(rm);
    // The socket was created blocking so that connect gives its result at once; from here on it
    // must not block, since reads and writes run in the main thread.
    int on = 1;
    ::ioctl(rm->conn_fd, FIONBIO, &on);
    add_read_select(rm->conn_fd, tav_read_resmon_soc, reinterpret_cast<std::uintptr_t>(rm));
    // The queue has to be empty here so that the client ID is the first message queued on the new
    // connection.
    TAVD_ASSERT(!c->xmit.head, rm->rm_ID, 0, "messages queued for a manager before it is connected");
    queue_client_ID_to_rm(rm);
    if (rm->rm_props & kz::cdef::kReqClCfgStat) tav_queue_error_to_rm(rm, rmp::kErrKindClusterConfig, cluster_config_code());
    tavd_trace(TRC_RMCTRL, 0, 3, "rmctrl: connected to %s\n", rm->rm_name.c_str());
    // Arms process_disconnect again; without this the next loss would be skipped as one already
    // handled.
    c->flags &= ~RMC_DISCONNECT_DONE;
    // process_disconnect sets this for attempts given up as well as for lost connections, so the
    // hook can also run for a manager never connected before.
    if (c->lost) {
      c->lost = false;
      if (rm_hooks.connected) rm_hooks.connected(rm);
    }
    return;
  }
  // The manager has not made its socket yet or does not listen on it yet, so the open descriptor
  // is kept for the next attempt. Any other error gives up.
  if (e == ENOENT || e == ECONNREFUSED) {
    schedule_retry(rm, c->attempts < 5 ? 2.0 : 60.0);
    return;
  }
  log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgNoConnect, rm->rm_name.c_str(), e, std::strerror(e));
  close_socket(rm);
  c->flags &= ~RMC_CONNECTING;
  process_disconnect(rm, 0);
}

void rm_queue_for_send(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  // Already waiting for its turn, or the write-ready callback will send what is queued. This keeps
  // a manager from standing on command_queue twice.
  if (c->flags & (RMC_ON_CMD_QUEUE | RMC_WRITE_PENDING)) return;
  c->flags |= RMC_ON_CMD_QUEUE;
  command_queue.push_back(rm);
}

void tav_queue_message(rsrc_mgr_ctrl* rm, const rmp::Bytes& m) {
  rm_conn* c = rm_state(rm);
  xmit_cb* x = alloc_xcb(&c->xmit, 1, {static_cast<std::uint32_t>(m.size())});
  x->kind = XCB_RM_MESSAGE;
  x->owner = rm;
  // The message is copied into the block, so the caller's bytes need not outlive the call.
  std::memcpy(x->slots[0].addr, m.data(), m.size());
  x->slots[0].length = static_cast<std::uint32_t>(m.size());
  x->used = 1;
  x->total = static_cast<std::uint32_t>(m.size());
  rm_queue_for_send(rm);
}

void tav_queue_command_xcb(rsrc_mgr_ctrl* rm, xmit_cb* x) {
  rm_conn* c = rm_state(rm);
  TAVD_ASSERT(x->flags & XCB_REUSABLE, x->kind, 0, "a command block the manager layer would free");
  x->next = nullptr;
  // A reusable block may have been written before; its progress starts again from zero for this
  // sending.
  x->sent = 0;
  xcb_list_append(&c->xmit, x);
  rm_queue_for_send(rm);
}

void queue_client_ID_to_rm(rsrc_mgr_ctrl* rm) { tav_queue_message(rm, rmp::make_client_id()); }
void tav_queue_shmseg_ID_to_rm(rsrc_mgr_ctrl* rm, int id) {
  tav_queue_message(rm, rmp::make_shmseg_id(static_cast<std::uint32_t>(id)));
}
void tav_queue_error_to_rm(rsrc_mgr_ctrl* rm, std::uint32_t kind, std::uint32_t code) {
  tav_queue_message(rm, rmp::make_error(kind, code));
}
void tav_queue_recov_cmplt_to_rm(rsrc_mgr_ctrl* rm, std::uint16_t class_id) {
  tav_queue_message(rm, rmp::make_recovery_complete(class_id));
}
void tav_queue_msg_to_rm(rsrc_mgr_ctrl* rm, std::uint32_t type, std::uint32_t word, const rmp::Bytes& data) {
  tav_queue_message(rm, rmp::make_tav_message(rmp::kNotMessageToRm, type, word, data));
}

// Keeps each class once, in the order of first request. The list is sent by tav_send_cmd once the
// manager is ready and is dropped by process_disconnect.
void rm_add_pending_bind(rsrc_mgr_ctrl* rm, std::uint16_t class_id) {
  rm_conn* c = rm_state(rm);
  for (std::uint16_t id : c->pending_binds)
    if (id == class_id) return;
  c->pending_binds.push_back(class_id);
}

void rm_stall(rsrc_mgr_ctrl* rm, routing_elem* e) {
  rm_conn* c = rm_state(rm);
  e->next = nullptr;
  if (c->stalled_tail) c->stalled_tail->next = e;
  else c->stalled_head = e;
  c->stalled_tail = e;
}

routing_elem* rm_take_stalled(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  routing_elem* list = c->stalled_head;
  // The whole chain now belongs to the caller, and a command stalled while it is worked through
  // starts a new list.
  c->stalled_head = c->stalled_tail = nullptr;
  return list;
}

void tav_send_cmd(rsrc_mgr_ctrl* rm, int from_write_ready) {
  rm_conn* c = rm_state(rm);
  if (rm->conn_fd < 0) return;
  if (c->flags & RMC_WRITE_PENDING) {
    free_write_select(rm->conn_fd);
    c->flags &= ~RMC_WRITE_PENDING;
  }
  // Binds wait until the segment notification has come, and join the queue before the stream
  // header is built so that they travel in this stream. Swapping the list out leaves it empty for
  // classes added later.
  if ((c->flags & RMC_READY) && !c->pending_binds.empty() && !(c->flags & RMC_DROPPING)) {
    std::vector<std::uint16_t> classes;
    classes.swap(c->pending_binds);
    queue_bind_RCCP_to_rm(rm, classes);
  }
  make_msg_stream_hdr(rm);
  // Writing takes finished blocks off the queue, so the reusable ones are noted first; those
  // missing from the queue afterwards have been written. Other blocks may not be kept this way, as
  // they are freed once sent.
  std::vector<xmit_cb*> commands;
  for (xmit_cb* x = c->xmit.head; x; x = x->next)
    if (x->flags & XCB_REUSABLE) commands.push_back(x);
  int r = write_stream_soc(rm->conn_fd, &c->xmit, rm->rm_ID);
  bool sent = false;
  for (xmit_cb* x : commands)
    if (!queued(c, x)) {
      sent = true;
      if (rm_hooks.command_sent) rm_hooks.command_sent(x);
    }
  if (sent) dispatch_due_now(&c->reply, kReplySpinUs);
  if (r > 0) {
    // The stream now partly written ends with this block. Blocks queued later come after it and
    // get a header of their own from make_msg_stream_hdr.
    c->in_flight = c->xmit.tail;
    c->flags |= RMC_WRITE_PENDING;
    add_write_select(rm->conn_fd, tav_send_stalled_cmd, reinterpret_cast<std::uintptr_t>(rm));
    return;
  }
  c->in_flight = nullptr;
  // A failed write is handled like a requested drop, so the clean-up below runs in this same call.
  if (r < 0) c->flags |= RMC_DROPPING;
  // A close asked for while the socket blocked waits for the queue to drain,
  // so that what was queued before it still reaches the manager;
  // once drained it is done here, with no later pass needed to see it.
  if (c->flags & (RMC_DROPPING | RMC_CLOSE_REQUESTED)) {
    tav_connect_clean(rm);
    tavd_flags |= TAVD_F_WORK_DUE;
    return;
  }
  // Commands are held back only while the socket blocks: a queue drained on a
  // plain pass frees them as well, or they would wait for a write-ready call
  // that is no longer asked for.
  (void)from_write_ready;
  if (c->stalled_head && rm_hooks.drained) rm_hooks.drained(rm);
}

void rm_command_step(void* manager) {
  auto* rm = static_cast<rsrc_mgr_ctrl*>(manager);
  rm_conn* c = rm_state(rm);
  // Cleared first, so that a message queued during this turn can put the manager back on
  // command_queue.
  c->flags &= ~RMC_ON_CMD_QUEUE;
  // With the socket blocked the close waits for the write-ready call (tav_send_cmd).
  if ((c->flags & RMC_CLOSE_REQUESTED) && !(c->flags & RMC_WRITE_PENDING)) {
    if (rm->conn_fd >= 0) tav_connect_clean(rm);
    else c->flags &= ~RMC_CLOSE_REQUESTED;
    return;
  }
  if (!(c->flags & RMC_WRITE_PENDING)) tav_send_cmd(rm, 0);
}

namespace {

void tav_read_resmon_soc(std::uintptr_t arg) {
  auto* rm = reinterpret_cast<rsrc_mgr_ctrl*>(arg);
  rm_conn* c = rm_state(rm);
  // A stream longer than any the protocol allows ends the connection: the
  // manager lies about what it sends.
  dispatch_due_came(&c->reply, kReplySpinUs);
  int r = read_stream_soc(rm->conn_fd, &c->in, 8, rmp::kMaxStreamLength, nullptr, nullptr, 10, rm->rm_ID, true);
  // One read may bring several streams: the ones it brought whole are served
  // before the next wait, which would not report them; nothing more is read.
  while (r == 1) {
    std::uint32_t n = 0;
    // The stream is taken out of the input state and is freed below after parsing, whatever the
    // result.
    std::uint8_t* buf = stream_take(&c->in, &n);
    // Once the connection is being dropped, input is still read, so that its end is noticed, but
    // it is no longer parsed.
    if (!(c->flags & RMC_DROPPING)) {
      int rc = parse_rsp_msg(rm, buf, n);
      if (rc) {
        // The rejection is queued before the flag is set: the send step writes it to the manager
        // and then closes the connection.
        tav_queue_error_to_rm(rm, rmp::kErrKindRejected, rmp::rejection_code_sent(rc));
        c->flags |= RMC_DROPPING;
      }
    }
    tavd_free(buf);
    // A handler may have cleaned up the connection, which also freed the input state that the loop
    // would go on reading.
    if (rm->conn_fd < 0) return;
    r = next_stream_message(&c->in, 8, rmp::kMaxStreamLength, nullptr, nullptr, 10, rm->rm_ID);
  }
  if (r < 0) {
    tavd_trace(TRC_RMCTRL, 0, 4, "rmctrl: %s: connection ended or stream refused\n", rm->rm_name.c_str());
    tav_connect_clean(rm);
  }
}

}  // namespace

// Only asks for the close. It is carried out in a later step of the control loop, so a caller
// working on this manager's stream keeps its socket and buffers until it returns.
void tav_close_immediate(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  if (!(c->flags & RMC_CONNECTED) || (c->flags & RMC_DROPPING)) return;
  c->flags |= RMC_CLOSE_REQUESTED;
  rm_queue_for_send(rm);
}

void tav_connect_clean(rsrc_mgr_ctrl* rm) {
  rm_conn* c = rm_state(rm);
  // Reached from the read and write paths and from a close request alike: a
  // loss one of them has handled already leaves nothing to clean.
  if (rm->conn_fd < 0) return;
  // RMC_ON_CMD_QUEUE and RMC_RETRY_SCHEDULED are left set, because the queue entry and the
  // scheduled action still exist and clear their flags themselves.
  c->flags &= ~(RMC_CONNECTED | RMC_READY | RMC_DROPPING | RMC_CLOSE_REQUESTED | RMC_CONNECTING);
  int damaged = 0;
  if (seg_ctrl* s = shm_seg_of(rm)) {
    // Read before the segment is deleted; the disconnected hook is told whether it was damaged.
    damaged = s->flags & SEG_F_UNUSABLE;
    shm_del_shm_seg(s, 1);
  }
  free_stream_in(&c->in);
  process_disconnect(rm, damaged);
  if (c->flags & RMC_WRITE_PENDING) c->flags &= ~RMC_WRITE_PENDING;
  close_socket(rm);
  tavd_trace(TRC_RMCTRL, 0, 5, "rmctrl: connection to %s closed\n", rm->rm_name.c_str());
  // An announcement that came while the old connection still stood was only counted by get_rmID.
  // One is used up here to connect at once, in place of the restart handling in rm_after_loss.
  if (c->pending_idents) {
    --c->pending_idents;
    connect_to_rm(rm);
    return;
  }
  rm_after_loss(rm);
}

void process_disconnect(rsrc_mgr_ctrl* rm, int damaged) {
  rm_conn* c = rm_state(rm);
  // Repeated failures between two connections come here again; the manager's pending work is
  // failed only the first time.
  if (c->flags & RMC_DISCONNECT_DONE) return;
  c->flags |= RMC_DISCONNECT_DONE;
  c->lost = true;
  std::vector<xmit_cb*> commands;
  // The queue is emptied completely before a hook runs, so hooks that queue or inspect messages do
  // not meet half-removed blocks. Reusable blocks belong to their commands and are only detached;
  // the others are freed.
  while (xmit_cb* x = c->xmit.head) {
    c->xmit.head = x->next;
    x->next = nullptr;
    if (x->flags & XCB_REUSABLE) {
      x->sent = 0;
      commands.push_back(x);
    } else {
      free_xcb(x);
    }
  }
  c->xmit.tail = nullptr;
  c->in_flight = nullptr;
  c->pending_binds.clear();
  // Owners are told for dropped blocks just as for written ones, since either way the block is no
  // longer in use by the queue.
  if (rm_hooks.command_sent)
    for (xmit_cb* x : commands) rm_hooks.command_sent(x);
  if (rm_hooks.disconnected) rm_hooks.disconnected(rm, damaged);
  // Runs last, so that answers the hooks made while failing commands are completed too.
  mcp_complete_response_queue();
}

void tav_send_clcfg_status() {
  for (rsrc_mgr_ctrl* rm = rsrc_mgr_spec_prop_list; rm; rm = rm->next_spec_prop)
    if ((rm->rm_props & kz::cdef::kReqClCfgStat) && (rm_state(rm)->flags & RMC_CONNECTED))
      tav_queue_error_to_rm(rm, rmp::kErrKindClusterConfig, cluster_config_code());
}

// A given manager gets the status whatever it asked for; without one it goes to the connected
// managers that asked for it. A given address limits the report to that address of one node.
void tav_send_ip_status(std::uint16_t node, const std::uint32_t* address, rsrc_mgr_ctrl* rm) {
  if (!rm && !(tavd_flags & TAVD_F_RM_IP_STAT)) return;
  TAVD_ASSERT(!address || node != kNoNode, node, 0, "one address of every node");
  const cluster_domain& d = cluster_domain_info[DOMAIN_MGMT];
  // kNoNode covers all numbers from 1: with by_number of size 4 these are nodes 1, 2 and 3. An
  // empty table gives last 0, so the loop does not run.
  std::size_t first = node == kNoNode ? 1 : node, last = node == kNoNode ? (d.by_number.empty() ? 0 : d.by_number.size() - 1) : node;
  for (std::size_t n = first; n <= last && n < d.by_number.size(); ++n) {
    const dcfg_entry* e = d.by_number[n];
    if (!e || n == node_number_DD) continue;
    dcfg_addresses* a = dcfg_node_addresses(DOMAIN_MGMT, static_cast<std::uint16_t>(n));
    std::vector<rmp::IpAddressStatus> list;
    // A node without address data is still reported, with an empty list.
    for (std::size_t i = 0; a && i < a->addresses.size(); ++i) {
      if (address && a->addresses[i] != *address) continue;
      char text[INET_ADDRSTRLEN] = {};
      in_addr ia{};
      ia.s_addr = a->addresses[i];
      ::inet_ntop(AF_INET, &ia, text, sizeof text);
      list.push_back({(a->status[i] & 0x1) != 0, text});
    }
    rmp::Bytes data = rmp::make_ip_status(e->node_id, list);
    if (rm) {
      tav_queue_msg_to_rm(rm, rmp::kMsgIpStatus, 0, data);
      continue;
    }
    for (rsrc_mgr_ctrl* m = rsrc_mgr_spec_prop_list; m; m = m->next_spec_prop)
      if ((m->rm_props & kz::cdef::kReqIPStat) && (rm_state(m)->flags & RMC_CONNECTED))
        tav_queue_msg_to_rm(m, rmp::kMsgIpStatus, 0, data);
  }
}

void tav_send_node_status(int domain, std::uint16_t node, rsrc_mgr_ctrl* rm) {
  if (!rm && !(tavd_flags & TAVD_F_RM_NODE_STAT)) return;
  if (domain < 0 || domain >= DOMAIN_COUNT) return;
  // Both tables are indexed by the domain number, so their order must follow the DOMAIN_
  // constants, and a new domain needs an entry in each.
  static const std::uint32_t types[] = {rmp::kMsgPeerNodeStatus, rmp::kMsgManagedNodeStatus, rmp::kMsgMcpNodeStatus};
  static const std::uint16_t props[] = {kz::cdef::kReqPeerNodeStat, kz::cdef::kReqManagedNodeStat, kz::cdef::kReqMCPNodeStat};
  // The daemon's own node is left out of the report. 0 means that the domain has no own number to
  // leave out.
  std::uint32_t own = domain == DOMAIN_PEER ? static_cast<std::uint32_t>(node_number_SR) : domain == DOMAIN_MGMT ? node_number_DD : 0;
  const cluster_domain& d = cluster_domain_info[domain];
  std::size_t first = node == kNoNode ? 1 : node, last = node == kNoNode ? (d.by_number.empty() ? 0 : d.by_number.size() - 1) : node;
  for (std::size_t n = first; n <= last && n < d.by_number.size(); ++n) {
    const dcfg_entry* e = d.by_number[n];
    if (!e || (own && n == own)) continue;
    rmp::Bytes data = rmp::make_node_status(e->node_id, e->status & 0x1);
    if (rm) {
      tav_queue_msg_to_rm(rm, types[domain], 0, data);
      continue;
    }
    for (rsrc_mgr_ctrl* m = rsrc_mgr_spec_prop_list; m; m = m->next_spec_prop)
      if ((m->rm_props & props[domain]) && (rm_state(m)->flags & RMC_CONNECTED)) tav_queue_msg_to_rm(m, types[domain], 0, data);
  }
}

void rm_reset_for_testing() {
  for (rsrc_mgr_ctrl* rm : rsrc_mgr_ctrl_ptrs) {
    // The pointer is tested directly, since rm_state would create a state for a manager that has
    // none.
    if (!rm || !rm->rm_state) continue;
    close_socket(rm);
    rm_conn* c = rm_state(rm);
    free_xcb_list(&c->xmit);
    free_stream_in(&c->in);
    delete c;
    rm->rm_state = nullptr;
  }
  if (g_listen_fd >= 0) {
    free_read_select(g_listen_fd);
    ::close(g_listen_fd);
    g_listen_fd = -1;
  }
}
