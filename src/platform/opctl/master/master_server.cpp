/*
 * Supervises daemons from one poll loop that serves signals, a listening socket, a reply socket
 * and client connections. A root caller's packet is decoded in dispatch and goes to a handler,
 * which answers at once or parks the connection in busy until daemons have replied. Requests to a
 * daemon wait in its Subsys queue, leave one at a time through pump, and are matched to replies by
 * a token in the header. Child exits and timers work on the same state: they end requests, respawn
 * daemons and turn overdue stops into SIGKILL. init has to succeed before run, which uses the
 * descriptors and table it sets up.
 */
#include "platform/opctl/master/master_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>

#include "platform/opctl/client_msg.h"
#include "platform/opctl/master/defs_store.h"
#include "platform/opctl/master/launcher.h"
#include "platform/opctl/master/master_log.h"
#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_settings.h"

namespace opctl {

namespace {

using Clock = std::chrono::steady_clock;

// A root connection holds one of these slots from accept until its request packet arrives, it
// hangs up, or request_wait runs out.
constexpr size_t kMaxWaitingConns = 64;
// Connections taken from the listen queue in one pass of the loop.
constexpr int kAcceptsPerPass = 256;
// Refused connections are logged at most this often, with a count of the rest.
constexpr auto kRefusalLogInterval = std::chrono::seconds(10);

// One caller waiting for daemons' answers (a stop of a group waits for several).
struct ClientOp {
  int fd = -1;  // -1 once answered or gone
  // Counts the daemon requests still open for this caller, plus one hold a stop handler keeps
  // while it is still asking targets. The answer goes out when it drops to zero.
  int outstanding = 0;
  // One code for the whole operation. A later failure replaces it only while it is zero or a code
  // that stop_code_accepted lists, so the first serious failure is what the caller sees.
  int rc = 0;
  std::vector<uint8_t> final_body;
};

struct DaemonReq {
  std::shared_ptr<ClientOp> op;   // null: nobody waits (stops at shutdown)
  std::vector<uint8_t> datagram;  // opctlreq and data text
  bool is_stop = false;
  uint32_t token = 0;
  // Set when the request is handed to the daemon and moved on by each partial answer, so time
  // spent waiting in the queue does not count.
  Clock::time_point deadline;
};

// pid is above zero exactly while state is not inoperative: start_one sets both and child_ended
// clears both. Code that signals pid relies on this, because kill with pid 0 would hit the
// master's own process group.
struct Subsys {
  SubsystemDef def;
  int state = OPCTL_ST_INOPERATIVE;
  pid_t pid = 0;
  int chan_fd = -1;
  int msq_id = -1;
  std::deque<DaemonReq> queue;  // the front is in flight when in_flight
  // True while the front request is with the daemon. tokens holds an entry for that request for
  // just as long.
  bool in_flight = false;
  bool kill_armed = false;
  Clock::time_point kill_at;
  // The stop the master asked of the running process (-1 when none), so that
  // its end reads as that stop and not as a failure.
  int stop_asked = -1;
  int stop_signal = 0;  // the signal the stop sent, for a signals channel
  std::string last_end;  // how the last process ended, for the status
  // A definition with respawn: the texts of the last start, the start due
  // after an end nobody asked for, and when the recent ones were made.
  std::string start_env, start_args;
  bool respawn_due = false;
  Clock::time_point respawn_at;
  // Holds automatic starts only; a start asked for by a caller is not recorded here and does not
  // clear the list.
  std::deque<Clock::time_point> respawns;
};

// A daemon that keeps ending soon after each start is not started again for
// ever: at most kRespawnLimit starts within kRespawnWindow, kRespawnDelay
// after its end.
constexpr int kRespawnLimit = 5;
constexpr std::chrono::minutes kRespawnWindow{10};
constexpr std::chrono::seconds kRespawnDelay{1};

// A root caller's connection whose request has not arrived yet.
struct WaitingConn {
  int fd;
  pid_t pid;
  Clock::time_point since;
};

// The status entries that did not fit in a caller's reply, held under a random number the caller
// sends back for the next page.
struct Cursor {
  std::vector<statcode> rest;
  Clock::time_point expires;
};

// Lists the outcomes of a stop that weigh less than others. When several targets are stopped for
// one caller, a code from this list gives way to a later failure outside it.
bool stop_code_accepted(int rc) {
  return rc == 0 || rc == OPCTL_ENOTACTIVE || rc == OPCTL_ENOPID || rc == OPCTL_ENOMEMBER ||
         rc == OPCTL_EDIED || rc == OPCTL_ECHANNEL || rc == OPCTL_ESTOPPING;
}

const char* state_word(int st) {
  switch (st) {
    case OPCTL_ST_ACTIVE: return "active";
    case OPCTL_ST_STOPPING: return "stopping";
    default: return "inoperative";
  }
}


}  // namespace

struct MasterServer::Impl {
  int listen_fd = -1;
  int reply_fd = -1;
  int sig_fd = -1;
  std::string reply_path;
  std::map<std::string, Subsys> subs;
  std::vector<WaitingConn> waiting;
  // A connection is here from new_op until it is answered or hangs up; run polls these for hangup
  // only.
  std::map<int, std::shared_ptr<ClientOp>> busy;  // client fd -> its operation
  std::map<int32_t, Cursor> cursors;
  std::map<uint32_t, std::string> tokens;  // in-flight token -> subsystem
  // Zero is skipped when the counter wraps.
  uint32_t next_token = 1;
  std::mt19937 rng{std::random_device{}()};
  bool shutting_down = false;
  Clock::time_point shutdown_deadline;
  std::chrono::seconds reply_timeout{60}, cancel_grace{10}, cursor_ttl{60};
  // How long an accepted connection may take to send its request.
  std::chrono::seconds request_wait{5};

  // ---- answers to callers
  static bool send_answer(int fd, AnswerKind kind, int rc, int cont, const std::vector<uint8_t>& body) {
    ClientAnswer ans;
    ans.kind = kind;
    ans.rc = rc;
    ans.cont = cont;
    ans.body = body;
    std::vector<uint8_t> msg = encode_answer(ans);
    ssize_t n;
    do {
      // MSG_DONTWAIT keeps a caller that does not read from stalling the loop for everyone else,
      // and MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
      n = ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(msg.size());
  }

  // Ends the connection: the result of the send is ignored because the descriptor is closed either
  // way. The number may be reused at once, so a caller must not touch fd afterwards.
  static void finish(int fd, int rc, int cont = 0, const std::vector<uint8_t>& body = {}) {
    send_answer(fd, AnswerKind::kFinal, rc, cont, body);
    ::close(fd);
  }

  void op_done(const std::shared_ptr<ClientOp>& op) {
    if (op->fd < 0) return;
    // Leaves busy before the close, so that a reused descriptor number cannot meet the old entry.
    busy.erase(op->fd);
    finish(op->fd, op->rc, 0, op->final_body);
    op->fd = -1;
  }

  std::shared_ptr<ClientOp> new_op(int fd) {
    auto op = std::make_shared<ClientOp>();
    op->fd = fd;
    busy[fd] = op;
    return op;
  }

  // ---- daemon requests
  void complete_front(Subsys& s, int rc, const std::vector<uint8_t>& body) {
    // The request is moved out before the pop, since it is still needed below for its token and
    // its caller.
    DaemonReq r = std::move(s.queue.front());
    s.queue.pop_front();
    // A request that could not be delivered has a token number but was not entered in tokens, so
    // there is nothing to erase for it.
    if (s.in_flight) tokens.erase(r.token);
    s.in_flight = false;
    // A refused or undeliverable stop puts a live daemon back to active. A timeout leaves it
    // stopping, and OPCTL_EDIED comes from child_ended, where there is no process left to be
    // active.
    if (r.is_stop && rc != 0 && rc != OPCTL_ETIMEOUT && rc != OPCTL_EDIED && s.pid > 0) {
      s.state = OPCTL_ST_ACTIVE;
      log_line("subsystem %s refused the stop request (%d); it stays active", s.def.name.c_str(), rc);
    }
    if (r.op) {
      // For example, with rc at OPCTL_ENOTACTIVE a following OPCTL_ESEND replaces it, but a still
      // later OPCTL_EDIED does not replace OPCTL_ESEND.
      if (rc != 0 && (r.op->rc == 0 || stop_code_accepted(r.op->rc))) r.op->rc = rc;
      if (!body.empty()) r.op->final_body = body;
      if (--r.op->outstanding <= 0) op_done(r.op);
    }
  }

  void pump(Subsys& s) {
    // Stops after the first successful delivery, because in_flight is then set. Failed deliveries
    // are answered with their code and the loop goes on, so a broken channel empties the queue
    // instead of leaving callers hanging.
    while (!s.in_flight && !s.queue.empty()) {
      DaemonReq& r = s.queue.front();
      r.token = next_token++;
      if (next_token == 0) next_token = 1;
      auto* req = reinterpret_cast<opctlreq*>(r.datagram.data());
      // The header is filled here and not in make_datagram because the token exists only from this
      // moment.
      std::memset(&req->hdr, 0, sizeof req->hdr);
      req->hdr.retaddr.sun_family = AF_UNIX;
      // The daemon sends its answer to this path. The copy includes the terminating NUL; init has
      // refused a path that would not fit.
      std::memcpy(req->hdr.retaddr.sun_path, reply_path.c_str(), reply_path.size() + 1);
      // The daemon has to return these pad bytes unchanged in its reply header, since
      // handle_packet reads the token from the same place.
      std::memcpy(req->hdr.pad, &r.token, sizeof r.token);
      req->hdr.dversion = OPCTL_DVERSION;
      int rc = deliver(s, r.datagram);
      if (rc != 0) {
        log_line("cannot hand a request to subsystem %s (%s)", s.def.name.c_str(), opctl_strerror(rc));
        complete_front(s, rc, {});
        continue;
      }
      s.in_flight = true;
      r.deadline = Clock::now() + reply_timeout;
      tokens[r.token] = s.def.name;
    }
  }

  // Returns 0 when the whole datagram was handed over, otherwise an OPCTL code. It does not wait:
  // a full socket buffer or message queue gives OPCTL_EAGAIN, which pump passes to the caller
  // without a retry.
  int deliver(Subsys& s, const std::vector<uint8_t>& dgram) {
    if (s.def.channel == OPCTL_CHAN_SOCKET && s.chan_fd >= 0) {
      ssize_t n;
      do {
        n = ::send(s.chan_fd, dgram.data(), dgram.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n == static_cast<ssize_t>(dgram.size())) return 0;
      return (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? OPCTL_EAGAIN : OPCTL_ESEND;
    }
    if (s.def.channel == OPCTL_CHAN_MSGQUEUE && s.msq_id >= 0) {
      struct {
        long mtype;
        char text[OPCTL_MAX_DATAGRAM];
      } msg;
      msg.mtype = s.def.msq_type;
      std::memcpy(msg.text, dgram.data(), dgram.size());
      int rc;
      do {
        // The size given to msgsnd covers the text only, not the mtype field in front of it.
        rc = ::msgsnd(s.msq_id, &msg, dgram.size(), IPC_NOWAIT);
      } while (rc < 0 && errno == EINTR);
      if (rc == 0) return 0;
      return errno == EAGAIN ? OPCTL_EAGAIN : OPCTL_ESEND;
    }
    // Reached for a signals channel, and for a socket or queue channel whose descriptor or id is
    // not open.
    return OPCTL_ECHANNEL;
  }

  void enqueue(Subsys& s, const std::shared_ptr<ClientOp>& op, std::vector<uint8_t> dgram, bool is_stop) {
    DaemonReq r;
    r.op = op;
    r.datagram = std::move(dgram);
    r.is_stop = is_stop;
    // Counted before pump runs, because pump can fail to deliver and complete the request within
    // this very call, which counts it down again.
    if (op) op->outstanding++;
    s.queue.push_back(std::move(r));
    pump(s);
  }

  static std::vector<uint8_t> make_datagram(const Subsys& s, const subreq& sr, const uint8_t* data, size_t len) {
    std::vector<uint8_t> d(OPCTL_REQ_SIZE + len, 0);
    auto* req = reinterpret_cast<opctlreq*>(d.data());
    req->req = sr;
    // A caller may leave the object name empty; the daemon then gets the subsystem's own name.
    if (req->req.objname[0] == '\0')
      std::memcpy(req->req.objname, s.def.name.c_str(), s.def.name.size() + 1);
    // The name bytes may come straight from a caller's request, so the last byte is forced to NUL
    // whatever was sent.
    req->req.objname[sizeof req->req.objname - 1] = '\0';
    if (len) std::memcpy(d.data() + OPCTL_REQ_SIZE, data, len);
    return d;
  }

  // ---- child processes
  int start_one(Subsys& s, const std::string& env, const std::string& args) {
    Launched l;
    std::string why;
    int rc = launch_subsystem(s.def, env, args, &l, &why);
    if (rc != 0) {
      log_line("cannot start subsystem %s: %s", s.def.name.c_str(), why.c_str());
      return rc;
    }
    s.pid = l.pid;
    // Kept for respawn, which repeats the last start with the same environment and argument texts.
    s.start_env = env;
    s.start_args = args;
    s.respawn_due = false;
    // From here the Subsys owns the channel: child_ended closes the descriptor and removes the
    // message queue.
    s.chan_fd = l.channel_fd;
    s.msq_id = l.msq_id;
    s.state = OPCTL_ST_ACTIVE;
    s.kill_armed = false;
    s.stop_asked = -1;
    s.stop_signal = 0;
    s.last_end.clear();
    log_line("started subsystem %s as pid %d", s.def.name.c_str(), static_cast<int>(s.pid));
    return static_cast<int>(s.pid);
  }

  static const char* stop_kind(int type) {
    switch (type) {
      case OPCTL_STOP_NORMAL: return "normal stop";
      case OPCTL_STOP_FORCED: return "forced stop";
      default: return "cancel stop";
    }
  }

  void child_ended(Subsys& s, int status) {
    // An end after a stop the master asked for is that stop, whatever exit
    // status the daemon gives it; a signal other than the one the stop sent
    // (an abort, the kill after the grace period) is reported as such.
    bool asked = s.stop_asked >= 0 &&
                 (WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == s.stop_signal));
    std::string how;
    if (WIFEXITED(status)) how = "exit status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) how = "signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
      log_line("subsystem %s (pid %d) ended with exit status %d%s%s", s.def.name.c_str(), static_cast<int>(s.pid),
               WEXITSTATUS(status), asked ? " after a " : "", asked ? stop_kind(s.stop_asked) : "");
    else if (WIFSIGNALED(status))
      log_line("subsystem %s (pid %d) ended by signal %d%s%s", s.def.name.c_str(), static_cast<int>(s.pid),
               WTERMSIG(status), asked ? " after a " : "", asked ? stop_kind(s.stop_asked) : "");
    // Gives a text such as "normal stop (exit status 0)" for an end that was asked for, or just
    // "signal 11" for one that was not. on_status shows it while no process runs.
    s.last_end = asked ? std::string(stop_kind(s.stop_asked)) + " (" + how + ")" : how;
    // Comes after last_end is set, because schedule_respawn may add to that text.
    if (!asked && s.def.respawn && !shutting_down) schedule_respawn(s);
    s.stop_asked = -1;
    s.stop_signal = 0;
    s.state = OPCTL_ST_INOPERATIVE;
    s.pid = 0;
    s.kill_armed = false;
    if (s.chan_fd >= 0) ::close(s.chan_fd);
    s.chan_fd = -1;
    // A System V queue outlives the processes that use it, so it has to be removed explicitly;
    // messages still in it go with it.
    if (s.msq_id >= 0) ::msgctl(s.msq_id, IPC_RMID, nullptr);
    s.msq_id = -1;
    while (!s.queue.empty()) complete_front(s, OPCTL_EDIED, {});
  }

  // Either sets a start that on_timers will carry out, or gives up when the window is full. With
  // automatic starts at minutes 0, 1, 2, 3 and 4, an end at minute 5 finds five in the window and
  // is not followed by a start. At minute 10.5 the first would have dropped out, leaving four, and
  // a start would be due.
  void schedule_respawn(Subsys& s) {
    auto now = Clock::now();
    while (!s.respawns.empty() && now - s.respawns.front() > kRespawnWindow) s.respawns.pop_front();
    if (static_cast<int>(s.respawns.size()) >= kRespawnLimit) {
      log_alert("subsystem %s ended unasked %d times within %lld minutes: not started again; its output is in "
                "%s/%s.out: once the cause is mended, start it with: opctl start %s",
                s.def.name.c_str(), kRespawnLimit, static_cast<long long>(kRespawnWindow.count()),
                subsystem_log_dir().c_str(), s.def.name.c_str(), s.def.name.c_str());
      s.last_end += ", not restarted";
      return;
    }
    s.respawn_due = true;
    s.respawn_at = now + kRespawnDelay;
  }

  void respawn(Subsys& s) {
    // Cleared before the launch, so a launch that fails is not tried again on each timer pass.
    s.respawn_due = false;
    // Recorded before the outcome is known, so a failed launch uses up one of the allowed starts
    // too.
    s.respawns.push_back(Clock::now());
    log_line("subsystem %s ended unasked: started again (%zu of %d within %lld minutes)", s.def.name.c_str(),
             s.respawns.size(), kRespawnLimit, static_cast<long long>(kRespawnWindow.count()));
    std::string env = s.start_env, args = s.start_args;
    start_one(s, env, args);
  }

  void reap() {
    // A daemon's last answer is sent before it ends: take it before the end.
    on_reply_packet();
    // Several exits can be reported by a single SIGCHLD, so children are collected until waitpid
    // has no more to give.
    for (int i = 0; i < 4096; ++i) {
      int status = 0;
      pid_t pid = ::waitpid(-1, &status, WNOHANG);
      // Zero means that the remaining children still run, and a negative value that there are none
      // left to wait for.
      if (pid <= 0) return;
      for (auto& [name, s] : subs)
        if (s.pid == pid) child_ended(s, status);
    }
  }

  void arm_kill(Subsys& s) {
    // on_timers sends SIGKILL once kill_at has passed, unless child_ended or a new start clears
    // the flag first.
    s.kill_armed = true;
    s.kill_at = Clock::now() + cancel_grace;
  }

  // ---- stops
  // Starts the stop of one subsystem; returns a code when it is answered at
  // once, or 1 when op will be completed by the daemon's answer.
  int stop_one(Subsys& s, int type, const std::shared_ptr<ClientOp>& op) {
    // A stop of a subsystem waiting to be started again keeps it stopped.
    s.respawn_due = false;
    // Past this check a process exists, so pid can be signalled.
    if (s.state == OPCTL_ST_INOPERATIVE) return OPCTL_ENOTACTIVE;
    if (type == OPCTL_STOP_CANCEL) {
      // Recorded for child_ended, which compares the way the process ended with the stop type and
      // signal noted here.
      s.stop_asked = type;
      s.stop_signal = SIGTERM;
      ::kill(s.pid, SIGTERM);
      s.state = OPCTL_ST_STOPPING;
      // A repeated cancel sends SIGTERM again but does not push back a SIGKILL that is already
      // due.
      if (!s.kill_armed) arm_kill(s);
      log_line("cancel stop of subsystem %s (pid %d): SIGTERM sent", s.def.name.c_str(), static_cast<int>(s.pid));
      return 0;
    }
    // Checked after the cancel branch, so a daemon that is slow over a normal or forced stop can
    // still be cancelled.
    if (s.state == OPCTL_ST_STOPPING) return OPCTL_ESTOPPING;
    s.state = OPCTL_ST_STOPPING;
    s.stop_asked = type;
    if (s.def.channel == OPCTL_CHAN_SIGNALS) {
      int sig = type == OPCTL_STOP_FORCED ? s.def.sig_forced : s.def.sig_normal;
      s.stop_signal = sig;
      ::kill(s.pid, sig);
      log_line("%s stop of subsystem %s: signal %d sent", type == OPCTL_STOP_FORCED ? "forced" : "normal",
               s.def.name.c_str(), sig);
      // A signals channel has no way to answer, so the caller is told at once; the state stays
      // stopping until the process ends.
      return 0;
    }
    subreq sr{};
    sr.object = OPCTL_OBJ_SUBSYS;
    sr.action = OPCTL_ACT_STOP;
    sr.parm1 = static_cast<int16_t>(type);
    log_line("%s stop of subsystem %s requested", type == OPCTL_STOP_FORCED ? "forced" : "normal",
             s.def.name.c_str());
    enqueue(s, op, make_datagram(s, sr, nullptr, 0), true);
    // Returned even if enqueue has already completed the request with a delivery error. In that
    // case complete_front has put the code into op, and the handler must not overwrite it.
    return 1;
  }

  // ---- resolving targets
  int resolve(const ClientRequest& req, std::vector<Subsys*>* out, bool allow_all) {
    out->clear();
    if (!req.name.empty() && req.name[0] == '\x01') {
      // A leading byte 1 marks the rest of the name as a group: "\x01net" selects the subsystems
      // whose group is "net". An empty group name selects nothing, not the subsystems without a
      // group.
      std::string group = req.name.substr(1);
      for (auto& [n, s] : subs)
        if (!group.empty() && s.def.group == group) out->push_back(&s);
      return 0;
    }
    if (!req.name.empty()) {
      auto it = subs.find(req.name);
      if (it == subs.end()) return OPCTL_ENOSUBSYS;
      // With both a name and a pid given they have to agree, so a request meant for an earlier
      // process does not reach its successor.
      if (req.pid != 0 && it->second.pid != req.pid) return OPCTL_ENOPID;
      out->push_back(&it->second);
      return 0;
    }
    if (req.pid != 0) {
      for (auto& [n, s] : subs)
        if (s.pid == req.pid) out->push_back(&s);
      return out->empty() ? OPCTL_ENOPID : 0;
    }
    if (!allow_all) return OPCTL_EBADREQ;
    for (auto& [n, s] : subs) out->push_back(&s);
    return 0;
  }

  static bool is_group(const ClientRequest& req) { return !req.name.empty() && req.name[0] == '\x01'; }

  // ---- request handlers (each answers fd or hands it to an operation)
  void on_status(int fd, const ClientRequest& req) {
    size_t room = req.reply_room > OPCTL_HDR_SIZE ? static_cast<size_t>(req.reply_room - OPCTL_HDR_SIZE) : 0;
    size_t per_page = std::min<size_t>(room / OPCTL_STATCODE_SIZE, OPCTL_STATREP_MAX);
    if (per_page == 0) return finish(fd, OPCTL_ESMALL);
    std::vector<statcode> entries;
    if (req.cont != OPCTL_CONT_NEW && req.cont != 0) {
      auto it = cursors.find(req.cont);
      if (it == cursors.end()) return finish(fd, OPCTL_EAGAIN);
      entries = std::move(it->second.rest);
      // A continuation number works once; the rest, if any remains, is stored below under a new
      // one. The later pages show the states as they were at the first request.
      cursors.erase(it);
    } else {
      std::vector<Subsys*> targets;
      int rc = resolve(req, &targets, true);
      if (rc != 0) return finish(fd, rc);
      statcode head{};
      head.objtype = OPCTL_OBJ_HEADING;
      std::snprintf(head.objname, sizeof head.objname, "Subsystem");
      std::snprintf(head.objtext, sizeof head.objtext, "PID PID Group Status");
      entries.push_back(head);
      for (Subsys* s : targets) {
        statcode e{};
        e.objtype = OPCTL_OBJ_SUBSYS;
        e.status = static_cast<int16_t>(s->state);
        std::snprintf(e.objname, sizeof e.objname, "%s", s->def.name.c_str());
        // After the state word, how the last process ended while none runs.
        std::string end = s->state == OPCTL_ST_INOPERATIVE && !s->last_end.empty() ? " " + s->last_end : "";
        // A subsystem without a group whose last process was stopped normally reads "0 0 -
        // inoperative normal stop (exit status 0)".
        std::snprintf(e.objtext, sizeof e.objtext, "%d %d %s %s%s", static_cast<int>(s->pid),
                      static_cast<int>(s->pid), s->def.group.empty() ? "-" : s->def.group.c_str(),
                      state_word(s->state), end.c_str());
        entries.push_back(e);
      }
    }
    size_t n = std::min(per_page, entries.size());
    std::vector<uint8_t> body(n * OPCTL_STATCODE_SIZE);
    // The entries are copied as raw memory, so this relies on statcode being exactly
    // OPCTL_STATCODE_SIZE bytes long.
    std::memcpy(body.data(), entries.data(), body.size());
    int cont = 0;
    if (n < entries.size()) {
      do {
        // The mask keeps the number from being negative. Zero and OPCTL_CONT_NEW are drawn again
        // because they mean a new listing, and numbers in use because they would overwrite another
        // caller's rest.
        cont = static_cast<int32_t>(rng() & 0x7fffffff);
      } while (cont == 0 || cont == OPCTL_CONT_NEW || cursors.count(cont));
      Cursor c;
      c.rest.assign(entries.begin() + static_cast<long>(n), entries.end());
      c.expires = Clock::now() + cursor_ttl;
      cursors[cont] = std::move(c);
    }
    finish(fd, 0, cont, body);
  }

  void on_stop(int fd, const ClientRequest& req) {
    if (req.stop_type < OPCTL_STOP_NORMAL || req.stop_type > OPCTL_STOP_CANCEL) return finish(fd, OPCTL_EBADREQ);
    std::vector<Subsys*> targets;
    int rc = resolve(req, &targets, false);
    if (rc != 0) return finish(fd, rc);
    auto op = new_op(fd);
    op->outstanding = 1;  // held until every target was asked
    bool any_active = false;
    for (Subsys* s : targets) {
      // For a group, members that are not active are passed over and do not make the stop fail,
      // except that a cancel also reaches members already stopping. A start that was due for a
      // skipped member is still called off.
      if (is_group(req) && s->state != OPCTL_ST_ACTIVE &&
          !(req.stop_type == OPCTL_STOP_CANCEL && s->state == OPCTL_ST_STOPPING)) {
        s->respawn_due = false;
        continue;
      }
      any_active = true;
      int r = stop_one(*s, req.stop_type, op);
      // A return of 1 means the daemon's answer will supply the code, and 0 means the stop is
      // under way.
      if (r != 1 && r != 0 && (op->rc == 0 || stop_code_accepted(op->rc))) op->rc = r;
    }
    if (is_group(req) && !any_active) op->rc = OPCTL_ENOMEMBER;
    // Drops the hold. If no daemon request is open, the caller is answered here, otherwise by the
    // last complete_front.
    if (--op->outstanding <= 0) op_done(op);
  }

  // The body holds two NUL-terminated texts, the environment and then the arguments. For
  // "A=1\0-v\0" env_len is 3, the second text starts at offset 4 and is 2 bytes long. A body
  // missing either terminator is refused.
  void on_start(int fd, const ClientRequest& req) {
    const uint8_t* b = req.body.data();
    size_t len = req.body.size();
    const void* z1 = len ? std::memchr(b, 0, len) : nullptr;
    if (!z1) return finish(fd, OPCTL_EBADREQ);
    size_t env_len = static_cast<const uint8_t*>(z1) - b;
    const void* z2 = std::memchr(b + env_len + 1, 0, len - env_len - 1);
    if (!z2) return finish(fd, OPCTL_EBADREQ);
    std::string env(reinterpret_cast<const char*>(b), env_len);
    std::string args(reinterpret_cast<const char*>(b + env_len + 1), static_cast<const uint8_t*>(z2) - (b + env_len + 1));
    std::vector<Subsys*> targets;
    int rc = resolve(req, &targets, false);
    if (rc != 0) return finish(fd, rc);
    if (!is_group(req)) {
      Subsys& s = *targets.front();
      if (s.state == OPCTL_ST_ACTIVE) return finish(fd, OPCTL_EALREADY);
      if (s.state == OPCTL_ST_STOPPING) return finish(fd, OPCTL_ESTOPPING);
      // A single start answers with the pid on success, whereas a group start answers with 0.
      return finish(fd, start_one(s, env, args));
    }
    if (targets.empty()) return finish(fd, OPCTL_ENOMEMBER);
    // Stays at this value if no member was inoperative. One successful start turns it into 0, and
    // a failure replaces either and is not hidden by later successes.
    int result = OPCTL_EALREADY;
    for (Subsys* s : targets) {
      if (s->state != OPCTL_ST_INOPERATIVE) continue;
      int r = start_one(*s, env, args);
      if (r < 0)
        result = r;
      else if (result == OPCTL_EALREADY)
        result = 0;
    }
    finish(fd, result);
  }

  void on_request(int fd, const ClientRequest& req) {
    if (req.body.size() < sizeof(subreq) || req.body.size() > static_cast<size_t>(OPCTL_MAX_SUBREQ))
      return finish(fd, OPCTL_EBADREQ);
    // A request of this kind goes to exactly one daemon, so groups and requests without a target
    // are refused.
    if (is_group(req) || (req.name.empty() && req.pid == 0)) return finish(fd, OPCTL_EBADREQ);
    std::vector<Subsys*> targets;
    int rc = resolve(req, &targets, false);
    if (rc != 0) return finish(fd, rc);
    Subsys& s = *targets.front();
    // Copied out of the byte buffer, which is not a subreq object and gives no promise about
    // alignment.
    subreq sr;
    std::memcpy(&sr, req.body.data(), sizeof sr);
    // A stop sent as a plain request goes through stop_one like any other, so the state, the stop
    // asked for and the kill timer stay in step with it.
    if (sr.action == OPCTL_ACT_STOP) {
      if (sr.parm1 != OPCTL_STOP_NORMAL && sr.parm1 != OPCTL_STOP_FORCED) return finish(fd, OPCTL_EBADREQ);
      auto op = new_op(fd);
      op->outstanding = 1;
      int r = stop_one(s, sr.parm1, op);
      if (r != 1) op->rc = r;
      if (--op->outstanding <= 0) op_done(op);
      return;
    }
    // Bit 0 of the flags asks for a stopped subsystem to be started first, with empty environment
    // and argument texts. The request is then queued on the new channel.
    if (s.state == OPCTL_ST_INOPERATIVE && (req.flags & 1)) {
      int r = start_one(s, "", "");
      if (r < 0) return finish(fd, r);
    }
    if (s.state == OPCTL_ST_INOPERATIVE) return finish(fd, OPCTL_ENOTACTIVE);
    if (s.state == OPCTL_ST_STOPPING) return finish(fd, OPCTL_ESTOPPING);
    if (s.def.channel == OPCTL_CHAN_SIGNALS) return finish(fd, OPCTL_ECHANNEL);
    auto op = new_op(fd);
    enqueue(s, op, make_datagram(s, sr, req.body.data() + sizeof sr, req.body.size() - sizeof sr), false);
  }

  std::vector<SubsystemDef> all_defs() const {
    std::vector<SubsystemDef> v;
    for (const auto& [n, s] : subs) v.push_back(s.def);
    return v;
  }

  void on_define(int fd, const ClientRequest& req) {
    SubsystemDef def;
    std::string why;
    if (req.body.size() != kDefRecordSize || !decode_def(req.body.data(), &def, &why)) return finish(fd, OPCTL_EBADDEF);
    if (subs.count(def.name)) return finish(fd, OPCTL_EEXISTS);
    Subsys s;
    s.def = def;
    // Entered before saving, because all_defs builds the file's contents from subs. A failed save
    // takes the entry out again, so memory and file stay in agreement.
    subs[def.name] = std::move(s);
    if (!save_defs(defs_file(), all_defs(), &why)) {
      subs.erase(def.name);
      log_line("cannot save the definition of %s: %s", def.name.c_str(), why.c_str());
      return finish(fd, OPCTL_EDEFSFILE);
    }
    log_line("defined subsystem %s (%s)", def.name.c_str(), def.path.c_str());
    finish(fd, 0);
  }

  void on_remove(int fd, const ClientRequest& req) {
    auto it = subs.find(req.name);
    if (it == subs.end()) return finish(fd, OPCTL_ENOSUBSYS);
    if (it->second.state != OPCTL_ST_INOPERATIVE) return finish(fd, OPCTL_EACTIVE);
    // The whole Subsys is set aside, so a failed save can put it back with its last end and
    // respawn history.
    Subsys keep = std::move(it->second);
    subs.erase(it);
    std::string why;
    if (!save_defs(defs_file(), all_defs(), &why)) {
      subs[keep.def.name] = std::move(keep);
      log_line("cannot save the removal of %s: %s", req.name.c_str(), why.c_str());
      return finish(fd, OPCTL_EDEFSFILE);
    }
    log_line("removed subsystem %s", req.name.c_str());
    finish(fd, 0);
  }

  void on_list(int fd, const ClientRequest& req) {
    if (!req.name.empty() && !subs.count(req.name)) return finish(fd, OPCTL_ENOSUBSYS);
    for (const auto& [n, s] : subs) {
      if (!req.name.empty() && n != req.name) continue;
      std::vector<uint8_t> rec(kDefRecordSize);
      encode_def(s.def, rec.data());
      // Each definition is a packet of its own, and the closing answer from finish marks the end
      // of the list. A caller that cannot take a packet is dropped instead of being waited for.
      if (!send_answer(fd, AnswerKind::kInfo, 0, 0, rec)) {
        ::close(fd);
        return;
      }
    }
    finish(fd, 0);
  }

  void begin_shutdown() {
    if (shutting_down) return;
    shutting_down = true;
    log_line("master stopping: stopping every subsystem");
    for (auto& [n, s] : subs) {
      if (s.state == OPCTL_ST_INOPERATIVE) continue;
      // Without an op nobody waits for the daemon's answer; the loop watches for the process to
      // end instead.
      if (s.state == OPCTL_ST_ACTIVE) stop_one(s, OPCTL_STOP_NORMAL, nullptr);
      // Also covers daemons that were already stopping, so every one still running has a SIGKILL
      // due.
      if (!s.kill_armed) arm_kill(s);
    }
    // Two seconds more than the grace period leave time for the SIGKILL and the reaping. With a
    // grace of 10 s the kills fall due at 10 s and the loop gives up at 12 s.
    shutdown_deadline = Clock::now() + cancel_grace + std::chrono::seconds(2);
  }

  // Takes over fd: each path below either closes it through finish or leaves it in busy with an
  // operation.
  void dispatch(int fd, pid_t pid, const uint8_t* data, size_t len) {
    ClientRequest req;
    std::string why;
    if (!decode_request(data, len, &req, &why)) {
      log_line("dropped a malformed request from pid %d: %s", static_cast<int>(pid), why.c_str());
      return finish(fd, OPCTL_EBADREQ);
    }
    if (shutting_down) return finish(fd, OPCTL_ENOMASTER);
    switch (req.command) {
      case Command::kPing: return finish(fd, 0);
      case Command::kStatus: return on_status(fd, req);
      case Command::kStop: return on_stop(fd, req);
      case Command::kStart: return on_start(fd, req);
      case Command::kRequest: return on_request(fd, req);
      case Command::kDefine: return on_define(fd, req);
      case Command::kRemove: return on_remove(fd, req);
      case Command::kList: return on_list(fd, req);
      case Command::kShutdown:
        // Answered before the stops begin, so the caller learns that the shutdown was accepted,
        // not that it is complete.
        finish(fd, 0);
        return begin_shutdown();
    }
    log_line("dropped a request with unknown command %d from pid %d", static_cast<int>(req.command),
             static_cast<int>(pid));
    finish(fd, OPCTL_EBADREQ);
  }

  // ---- sockets
  // Only root is served: anyone else is answered and let go before the
  // connection takes a slot, so other users cannot crowd root out. A root
  // caller finding every slot taken is told the master is busy.
  void on_accept() {
    for (int i = 0; i < kAcceptsPerPass; ++i) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // Usually the listen queue is empty; whatever remains is reported by the next poll.
      if (fd < 0) return;
      ucred cred{};
      socklen_t cl = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0) {
        ::close(fd);
        continue;
      }
      if (cred.uid != 0) {
        note_refusal(refused_users, "connections of users other than root", cred);
        finish(fd, OPCTL_EPERM);
        continue;
      }
      if (waiting.size() >= kMaxWaitingConns) {
        note_refusal(refused_busy, "root connections while every request slot was taken", cred);
        finish(fd, OPCTL_EBUSY);
        continue;
      }
      waiting.push_back({fd, cred.pid, Clock::now()});
    }
  }

  // A flood of refused connections leaves a few log lines, not one each.
  struct RefusalLog {
    Clock::time_point last{};
    unsigned long unlogged = 0;
  };
  RefusalLog refused_users, refused_busy;

  // The first refusal is logged at once. If 40 more follow within 10 s they are only counted, and
  // one arriving at 12 s writes "refused 40 further ... in the last 12 s" before its own line.
  // Separate counters keep one kind of refusal from hiding the other.
  static void note_refusal(RefusalLog& log, const char* what, const ucred& cred) {
    auto now = Clock::now();
    if (log.last != Clock::time_point{} && now - log.last < kRefusalLogInterval) {
      ++log.unlogged;
      return;
    }
    if (log.unlogged)
      log_line("refused %lu further %s in the last %lld s", log.unlogged, what,
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - log.last).count()));
    log_line("refused a connection from pid %d uid %d: %s", static_cast<int>(cred.pid), static_cast<int>(cred.uid),
             cred.uid != 0 ? "not root" : "busy");
    log.last = now;
    log.unlogged = 0;
  }

  void on_conn_readable(size_t index) {
    // Copied and taken out of the list first: dispatch may close the descriptor, and the slot is
    // free from here on.
    WaitingConn c = waiting[index];
    waiting.erase(waiting.begin() + static_cast<long>(index));
    // One byte more than the largest message, so that an oversized packet arrives longer than the
    // limit instead of being cut to look like a full-sized one.
    std::vector<uint8_t> buf(kMaxClientMsg + 1);
    ssize_t n;
    do {
      n = ::recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // Covers a caller that hung up without sending anything. The request has to come as one
    // packet, as there is no second read.
    if (n <= 0) {
      ::close(c.fd);
      return;
    }
    dispatch(c.fd, c.pid, buf.data(), static_cast<size_t>(n));
  }

  void on_reply_packet() {
    // Bounded so that a talkative daemon cannot hold up the loop; packets left over make the next
    // poll return at once.
    for (int i = 0; i < 64; ++i) {
      uint8_t buf[OPCTL_STATREP_BYTES + 64];
      alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred))];
      iovec iov{buf, sizeof buf};
      msghdr mh{};
      mh.msg_iov = &iov;
      mh.msg_iovlen = 1;
      mh.msg_control = ctl;
      mh.msg_controllen = sizeof ctl;
      ssize_t n = ::recvmsg(reply_fd, &mh, MSG_DONTWAIT);
      if (n < 0) return;
      ucred cred{};
      bool have_cred = false;
      for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
          std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
          have_cred = true;
        }
      }
      handle_packet(buf, static_cast<size_t>(n), (mh.msg_flags & MSG_TRUNC) != 0, have_cred, cred);
    }
  }

  void handle_packet(const uint8_t* buf, size_t n, bool truncated, bool have_cred, const ucred& cred) {
    if (truncated || n < static_cast<size_t>(OPCTL_HDR_SIZE)) {
      log_line("dropped a reply packet of %zu bytes%s", n, truncated ? " (too long)" : "");
      return;
    }
    opctlhdr hdr;
    std::memcpy(&hdr, buf, sizeof hdr);
    uint32_t token;
    std::memcpy(&token, hdr.pad, sizeof token);
    auto t = tokens.find(token);
    // Also where a late answer ends up after its request timed out, since complete_front has
    // erased the token.
    if (t == tokens.end()) {
      log_line("dropped a reply packet with no open request (pid %d)", have_cred ? static_cast<int>(cred.pid) : -1);
      return;
    }
    Subsys& s = subs[t->second];
    // A matching token is not enough: the kernel's credentials must name root and the very process
    // now running for this subsystem.
    if (!have_cred || cred.uid != 0 || cred.pid != s.pid) {
      log_line("dropped a reply for subsystem %s from pid %d uid %d: not the subsystem's process",
               s.def.name.c_str(), have_cred ? static_cast<int>(cred.pid) : -1,
               have_cred ? static_cast<int>(cred.uid) : -1);
      return;
    }
    std::vector<uint8_t> pkt(buf, buf + n);
    // A known token means in_flight is set, so the queue is not empty and its front is the request
    // being answered.
    DaemonReq& r = s.queue.front();
    if (hdr.cont == OPCTL_CONT_INFO || hdr.cont == OPCTL_CONT_STATUS) {
      bool ok = hdr.cont == OPCTL_CONT_INFO
                    ? n <= static_cast<size_t>(OPCTL_REP_SIZE)
                    : (n - OPCTL_HDR_SIZE) % OPCTL_STATCODE_SIZE == 0 && n <= static_cast<size_t>(OPCTL_STATREP_BYTES);
      if (!ok) {
        log_line("dropped a malformed reply packet of %zu bytes from subsystem %s", n, s.def.name.c_str());
        // The request stays open after a malformed packet; a proper answer may still come before
        // the deadline.
        return;
      }
      r.deadline = Clock::now() + reply_timeout;  // an answering daemon is not stuck
      if (r.op && r.op->fd >= 0 &&
          !send_answer(r.op->fd, hdr.cont == OPCTL_CONT_INFO ? AnswerKind::kInfo : AnswerKind::kStatus, 0, 0, pkt)) {
        // The caller is gone, but the request stays at the front of the queue, because the daemon
        // is still working on it and the next one must wait for its end.
        busy.erase(r.op->fd);
        ::close(r.op->fd);
        r.op->fd = -1;
      }
      return;
    }
    if (hdr.cont != OPCTL_CONT_FINAL || n < static_cast<size_t>(OPCTL_REP_FIXED) || n > static_cast<size_t>(OPCTL_REP_SIZE)) {
      log_line("dropped a malformed reply packet of %zu bytes from subsystem %s", n, s.def.name.c_str());
      return;
    }
    // Zeroed first, since a final packet may be shorter than the full struct and its missing tail
    // then reads as zeros.
    opctlrep rep{};
    std::memcpy(&rep, buf, n);
    complete_front(s, rep.reply.rtncode, pkt);
    // The daemon is free again, so the next queued request goes out now.
    pump(s);
  }

  void on_busy_hangup(int fd) {
    auto it = busy.find(fd);
    if (it == busy.end()) return;
    // The operation itself lives on through the queued requests that share it; -1 tells op_done
    // and handle_packet that nobody is listening.
    it->second->fd = -1;
    busy.erase(it);
    ::close(fd);
  }

  void on_timers() {
    auto now = Clock::now();
    for (auto& [n, s] : subs) {
      // Only the request in flight has a running deadline; those behind it get theirs when they
      // are sent.
      if (s.in_flight && now >= s.queue.front().deadline) {
        log_line("subsystem %s did not answer a request in %lld s", s.def.name.c_str(),
                 static_cast<long long>(reply_timeout.count()));
        complete_front(s, OPCTL_ETIMEOUT, {});
        pump(s);
      }
      if (s.respawn_due && now >= s.respawn_at && s.state == OPCTL_ST_INOPERATIVE && !shutting_down) respawn(s);
      if (s.kill_armed && now >= s.kill_at && s.pid > 0) {
        log_line("subsystem %s (pid %d) still runs: SIGKILL", s.def.name.c_str(), static_cast<int>(s.pid));
        ::kill(s.pid, SIGKILL);
        // One SIGKILL is enough; the state changes when reap collects the process.
        s.kill_armed = false;
      }
    }
    for (auto it = cursors.begin(); it != cursors.end();)
      it = now >= it->second.expires ? cursors.erase(it) : std::next(it);
    for (size_t i = 0; i < waiting.size();) {
      if (now - waiting[i].since > request_wait) {
        ::close(waiting[i].fd);
        waiting.erase(waiting.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }

  bool anything_running() const {
    for (const auto& [n, s] : subs)
      if (s.pid > 0) return true;
    return false;
  }

  // Returns a bound, non-blocking descriptor, or -1 with the reason in why and nothing left open.
  int bind_socket(int type, const std::string& path, mode_t mode, std::string* why) {
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      *why = std::string("socket: ") + std::strerror(errno);
      return -1;
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
      *why = "socket path too long: " + path;
      ::close(fd);
      return -1;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    // A socket file left by an earlier run would make bind fail, which is why the path was
    // unlinked above. chmod sets the mode exactly, whereas bind alone applies the umask.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::chmod(path.c_str(), mode) != 0) {
      *why = "cannot bind " + path + ": " + std::strerror(errno);
      ::close(fd);
      return -1;
    }
    return fd;
  }
};

bool MasterServer::init(std::vector<SubsystemDef> defs, std::string* why) {
  impl_ = new Impl;
  Impl& m = *impl_;
  m.reply_timeout = std::chrono::seconds(seconds_setting("OPCTL_REPLY_TIMEOUT", 60));
  m.cancel_grace = std::chrono::seconds(seconds_setting("OPCTL_CANCEL_GRACE", 10));
  m.cursor_ttl = std::chrono::seconds(seconds_setting("OPCTL_CURSOR_TTL", 60));
  m.request_wait = std::chrono::seconds(seconds_setting("OPCTL_REQUEST_WAIT", 5));
  // The lowest bit is set so that the first token cannot be zero, and the random start makes a
  // stray answer to an earlier master unlikely to match.
  m.next_token = static_cast<uint32_t>(m.rng()) | 1;
  for (SubsystemDef& d : defs) {
    Subsys s;
    s.def = std::move(d);
    std::string name = s.def.name;
    m.subs[name] = std::move(s);
  }
  // Anyone may connect and is told at once why a refusal came; only root is served.
  m.listen_fd = m.bind_socket(SOCK_SEQPACKET, master_socket_path(), 0666, why);
  if (m.listen_fd < 0) return false;
  if (::listen(m.listen_fd, 64) != 0) {
    *why = std::string("listen: ") + std::strerror(errno);
    return false;
  }
  m.reply_path = reply_socket_path();
  // Checked against the field in the request header, not only against sockaddr_un, because pump
  // copies the path there without a check of its own.
  if (m.reply_path.size() >= sizeof(opctl_retaddr::sun_path)) {
    *why = "reply socket path too long: " + m.reply_path;
    return false;
  }
  m.reply_fd = m.bind_socket(SOCK_DGRAM, m.reply_path, 0600, why);
  if (m.reply_fd < 0) return false;
  // With SO_PASSCRED the kernel attaches the sender's credentials to each packet. Without it
  // handle_packet would drop every reply.
  int one = 1;
  int big = 1 << 20;
  ::setsockopt(m.reply_fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
  ::setsockopt(m.reply_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGCHLD);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGINT);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  // The signals had to be blocked first; otherwise their default actions would run instead of
  // their arriving on this descriptor.
  m.sig_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (m.sig_fd < 0) {
    *why = std::string("signalfd: ") + std::strerror(errno);
    return false;
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  return true;
}

int MasterServer::run() {
  Impl& m = *impl_;
  log_line("master ready with %zu subsystem definitions", m.subs.size());
  for (;;) {
    if (m.shutting_down && (!m.anything_running() || Clock::now() >= m.shutdown_deadline)) break;
    std::vector<pollfd> fds;
    fds.push_back({m.sig_fd, POLLIN, 0});
    fds.push_back({m.listen_fd, POLLIN, 0});
    fds.push_back({m.reply_fd, POLLIN, 0});
    // first_wait and first_busy mark where each kind of connection starts in fds, which is rebuilt
    // on every pass.
    size_t first_wait = fds.size();
    for (const WaitingConn& c : m.waiting) fds.push_back({c.fd, POLLIN, 0});
    size_t first_busy = fds.size();
    // No POLLIN here: a waiting caller has nothing more to say, and unread data would make poll
    // return again and again.
    for (const auto& [fd, op] : m.busy) fds.push_back({fd, POLLRDHUP, 0});
    // The timeout of 200 ms makes on_timers run even when nothing happens, so timers can be late
    // by about that much.
    int n = ::poll(fds.data(), fds.size(), 200);
    if (n < 0 && errno != EINTR) {
      log_line("poll failed: %s", std::strerror(errno));
      break;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo si;
      while (::read(m.sig_fd, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) m.begin_shutdown();
      }
      m.reap();
    }
    if (fds[2].revents & POLLIN) m.on_reply_packet();
    // Descriptors are collected before any is handled, because the handlers change busy and
    // waiting, and positions in fds would no longer match them.
    std::vector<int> hung;
    for (size_t i = first_busy; i < fds.size(); ++i)
      if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) hung.push_back(fds[i].fd);
    for (int fd : hung) m.on_busy_hangup(fd);
    std::vector<int> ready;
    for (size_t i = first_wait; i < first_busy; ++i)
      if (fds[i].revents) ready.push_back(fds[i].fd);
    // Looked up again by number, since each request handled shifts the positions in waiting.
    for (int fd : ready) {
      for (size_t k = 0; k < m.waiting.size(); ++k)
        if (m.waiting[k].fd == fd) {
          m.on_conn_readable(k);
          break;
        }
    }
    // Accepting comes after the lists above are done with, so a new connection that gets a number
    // closed in this pass is not mistaken for the old one.
    if (fds[1].revents & POLLIN) m.on_accept();
    m.on_timers();
  }
  for (auto& [n, s] : m.subs)
    if (s.pid > 0) ::kill(s.pid, SIGKILL);
  // Waits up to about a second, 20 rounds of 50 ms, for the killed processes to be collected, so
  // that child_ended can still remove their message queues.
  for (int i = 0; i < 20 && m.anything_running(); ++i) {
    ::usleep(50000);
    m.reap();
  }
  ::unlink(master_socket_path().c_str());
  ::unlink(m.reply_path.c_str());
  log_line("master stopped");
  return 0;
}

}  // namespace opctl
