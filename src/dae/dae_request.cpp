// Reading one controller request and dispatching it to the program's callbacks.
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dae/dae_internal.h"

namespace {

dae_profile& P = dae_prof__INTERNAL__;

// The type word of a queue message, then the largest request and a terminator.
struct RequestBuffer {
  long mtype;
  unsigned char data[OPCTL_MAX_DATAGRAM + 1];
};
RequestBuffer g_req;

// Reads one request into g_req.data; its length, or -1 when there was none
// or it was dropped.
ssize_t read_request() {
  const dae_channel_state& ch = dae_chan__INTERNAL__;
  if (ch.kind == DAE_CHAN_SOCK) {
    iovec iov{g_req.data, OPCTL_MAX_DATAGRAM};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred))];
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    ssize_t n;
    do {
      n = ::recvmsg(ch.fd, &mh, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    ucred who{};
    if (cred) std::memcpy(&who, cred, sizeof who);
    // Anyone who can reach the socket could otherwise stop or trace the
    // daemon: only the controller that started it is served.
    if (!cred || who.uid != 0 || who.pid != ch.controller) {
      dae_trace__INTERNAL__("dropped a controller request from pid %d uid %d: not the subsystem controller (pid %d)",
                            cred ? static_cast<int>(who.pid) : -1, cred ? static_cast<int>(who.uid) : -1,
                            static_cast<int>(ch.controller));
      return -1;
    }
    // The controller's requests are never longer; a cut one would hand a
    // callback a data text its sender did not write.
    if (mh.msg_flags & MSG_TRUNC) {
      dae_trace__INTERNAL__("dropped a controller request longer than %d bytes", OPCTL_MAX_DATAGRAM);
      return -1;
    }
    return n;
  }
  if (ch.kind == DAE_CHAN_MSQ) {
    ssize_t n;
    do {
      n = ::msgrcv(ch.fd, &g_req, OPCTL_MAX_DATAGRAM, P.msq_type, IPC_NOWAIT | MSG_NOERROR);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    msqid_ds ds{};
    if (::msgctl(ch.fd, IPC_STAT, &ds) != 0 || ds.msg_perm.uid != 0 || (ds.msg_perm.mode & 0002) ||
        ds.msg_lspid != ch.controller) {
      dae_trace__INTERNAL__("dropped a controller request from the queue: not sent by the subsystem controller");
      return -1;
    }
    return n;
  }
  return -1;
}

void final_reply(int handle, const subreq& req, int rc, const std::string& text) {
  opctlrep rep{};
  rep.hdr.cont = OPCTL_CONT_FINAL;
  rep.reply.rtncode = static_cast<int16_t>(rc);
  rep.reply.objtype = req.object;
  std::memcpy(rep.reply.objname, req.objname, sizeof rep.reply.objname);
  rep.reply.objname[sizeof rep.reply.objname - 1] = '\0';
  std::snprintf(rep.reply.rtnmsg, sizeof rep.reply.rtnmsg, "%s", text.c_str());
  opctlsrpy(handle, &rep, OPCTL_REP_FIXED + static_cast<int>(std::strlen(rep.reply.rtnmsg)), 0);
}

// Runs a callback with the output open and answers with what it wrote.
template <typename F>
void with_output(int handle, const subreq& req, bool status, F call) {
  dae_output_open__INTERNAL__(handle, status);
  call();
  const dae_error_output err = dae_output_close__INTERNAL__();
  final_reply(handle, req, err.reported ? -1 : 0, err.text);
}

void serve(int handle, const subreq& req, const void* data, int length) {
  const dae_req_sock& cb = P.req;
  int action = req.action;
  if (action == 0) return final_reply(handle, req, OPCTL_EUNSUPP, "");
  bool known = action == OPCTL_ACT_STOP || action == OPCTL_ACT_STATUS || action == OPCTL_ACT_TRACE ||
               action == OPCTL_ACT_REFRESH || action >= OPCTL_ACT_FIRST_OTHER;
  if (!known) return final_reply(handle, req, OPCTL_EACTION, "");
  if (req.object != OPCTL_OBJ_SUBSYS) return final_reply(handle, req, OPCTL_EUNSUPP, "");
  switch (action) {
    case OPCTL_ACT_STOP: {
      if (req.parm1 != OPCTL_STOP_NORMAL && req.parm1 != OPCTL_STOP_FORCED)
        return final_reply(handle, req, OPCTL_EACTION, "");
      // Acknowledged first: the callback may end the process.
      final_reply(handle, req, 0, "");
      void (*stop)() = req.parm1 == OPCTL_STOP_NORMAL ? cb.dae_stop_normal : cb.dae_stop_forced;
      if (!stop) std::exit(0);
      stop();
      return;
    }
    case OPCTL_ACT_STATUS:
      if (req.parm1 != 1 || !cb.dae_long_status) return final_reply(handle, req, OPCTL_EUNSUPP, "");
      return with_output(handle, req, true, [&] { cb.dae_long_status(); });
    case OPCTL_ACT_TRACE:
      if (req.parm2 == 1) {
        if (!cb.dae_trace_begin) return final_reply(handle, req, OPCTL_EUNSUPP, "");
        return with_output(handle, req, false, [&] { cb.dae_trace_begin(req.parm1 == 1 ? 1 : 0); });
      }
      if (req.parm2 == 0) {
        if (!cb.dae_trace_end) return final_reply(handle, req, OPCTL_EUNSUPP, "");
        return with_output(handle, req, false, [&] { cb.dae_trace_end(); });
      }
      return final_reply(handle, req, OPCTL_EACTION, "");
    case OPCTL_ACT_REFRESH:
      if (!cb.dae_refresh) return final_reply(handle, req, OPCTL_EUNSUPP, "");
      return with_output(handle, req, false, [&] { cb.dae_refresh(); });
    default: {
      if (!cb.dae_other_req) return final_reply(handle, req, OPCTL_EUNSUPP, "");
      dae_output_open__INTERNAL__(handle, false);
      int rc = cb.dae_other_req(req.action, req.parm1, req.parm2, data, length);
      const dae_error_output err = dae_output_close__INTERNAL__();
      if (rc != 0) return final_reply(handle, req, OPCTL_EUNSUPP, "");
      return final_reply(handle, req, err.reported ? -1 : 0, err.text);
    }
  }
}

}  // namespace

void dae_OPCTL_req() {
  int saved = errno;
  // Serving a request reports nothing into a caller's error detail (the one given
  // at set-up is a local of it, long gone).
  dae_detail_init__INTERNAL__(nullptr, "dae_OPCTL_req");
  if (!dae_process_is_the_daemon() || dae_chan__INTERNAL__.kind < DAE_CHAN_MSQ) {
    errno = saved;
    return;
  }
  ssize_t n = read_request();
  if (n < 0) {
    errno = saved;
    return;
  }
  if (n < OPCTL_REQ_SIZE) {
    errno = saved;
    return;
  }
  opctlreq req;
  std::memcpy(&req, g_req.data, sizeof req);
  int handle = opctlrrqs(&req);
  // A request the controller's library gives no reply handle for cannot be
  // answered: serving it would reply to no one.
  if (handle <= 0) {
    errno = saved;
    return;
  }
  int length = static_cast<int>(n) - OPCTL_REQ_SIZE;
  g_req.data[n] = '\0';
  serve(handle, req.req, length > 0 ? g_req.data + OPCTL_REQ_SIZE : nullptr, length);
  errno = saved;
}

char* dae_subsysname() {
  int saved = errno;
  if (!dae_process_is_the_daemon()) return nullptr;
  alignas(8) char buf[4096];
  auto* rep = reinterpret_cast<statrep*>(buf);
  int cont = OPCTL_CONT_NEW;
  int seen = 0;
  char* name = nullptr;
  for (int attempts = 0; attempts < 10 && !name; ++attempts) {
    short len = sizeof buf;
    int rc = opctlstat("", "", static_cast<int>(::getpid()), &len, rep, &cont);
    if (rc == OPCTL_EAGAIN) {
      cont = OPCTL_CONT_NEW;
      seen = 0;
      continue;
    }
    if (rc != 0) break;
    int n = (len - OPCTL_HDR_SIZE) / OPCTL_STATCODE_SIZE;
    for (int i = 0; i < n && !name; ++i, ++seen) {
      if (seen != 1) continue;
      statcode e;
      std::memcpy(&e, buf + OPCTL_HDR_SIZE + i * OPCTL_STATCODE_SIZE, sizeof e);
      e.objname[sizeof e.objname - 1] = '\0';
      const char* p = e.objname;
      while (*p == ' ') ++p;
      size_t w = std::strcspn(p, " ");
      if (w > 29) w = 29;
      name = static_cast<char*>(std::calloc(30, 1));
      if (name) std::memcpy(name, p, w);
    }
    if (cont == 0) break;
  }
  errno = saved;
  return name;
}
