// The classic controller calls over the master exchange.
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"

using opctl::AnswerKind;
using opctl::ClientAnswer;
using opctl::ClientRequest;
using opctl::Command;

namespace {

// Compares text only: no address is looked up and case counts, so another alias of this machine is
// taken as remote.
bool local_host(const char* host) {
  if (host == nullptr || host[0] == '\0' || std::strcmp(host, "localhost") == 0) return true;
  char self[256] = {};
  if (::gethostname(self, sizeof self - 1) == 0 && std::strcmp(self, host) == 0) return true;
  return false;
}

// Names reach the master as given, limited to a group byte and 29 characters;
// 0 or OPCTL_ENAMELONG.
int take_name(const char* name, std::string* out) {
  out->clear();
  if (name == nullptr) return 0;
  // The longest legal name is 30 bytes, the group byte plus 29, so reading at most 31 is enough
  // for check_name to see that a name is too long.
  out->assign(name, ::strnlen(name, OPCTL_NAME_MAX + 2));
  return opctl::check_name(*out);
}

}  // namespace

static_assert(OPCTL_NAME_MAX == 29, "the text for OPCTL_ENAMELONG names the limit");

const char* opctl_strerror(int rc) {
  switch (rc) {
    case OPCTL_OK: return "success";
    case OPCTL_ENOMASTER: return "the subsystem controller is not running";
    case OPCTL_EPERM: return "only root may send requests to the subsystem controller";
    case OPCTL_EBADREQ: return "malformed request";
    case OPCTL_ENOTACTIVE: return "the subsystem is not active";
    case OPCTL_ENOSUBSYS: return "no such subsystem is defined";
    case OPCTL_ENOPID: return "no subsystem runs with that process id";
    case OPCTL_EBADDEF: return "invalid subsystem definition";
    case OPCTL_EDEFSFILE: return "the definitions file could not be written";
    case OPCTL_EEXISTS: return "a subsystem of that name is already defined";
    case OPCTL_ESTART: return "the subsystem's program could not be started";
    case OPCTL_ETIMEOUT: return "the subsystem did not answer in time";
    case OPCTL_ESMALL: return "the reply buffer is too small";
    case OPCTL_EACTIVE: return "the subsystem is active";
    case OPCTL_ENOMEMBER: return "no member of the group is in a suitable state";
    case OPCTL_EDIED: return "the subsystem ended before it answered";
    case OPCTL_EHOST: return "only the local host is served";
    case OPCTL_ESEND: return "the request could not be handed to the subsystem";
    case OPCTL_ENAMELONG: return "the subsystem name is too long (at most 29 characters)";
    case OPCTL_EBUSY: return "the subsystem controller is busy with other callers; try again";
    case OPCTL_EALREADY: return "the subsystem is already active";
    case OPCTL_ECHANNEL: return "the subsystem's channel does not carry this request";
    case OPCTL_ESTOPPING: return "the subsystem is already stopping";
    case OPCTL_EAGAIN: return "the controller asks to repeat the request";
    case OPCTL_EINTERNAL: return "internal error of the subsystem controller";
    case OPCTL_EACTION: return "the subsystem does not support this request";
    case OPCTL_EUNSUPP: return "the subsystem refused the request";
    case -1: return "the subsystem reported errors";
    default: return "unknown result code";
  }
}

// Fetches one page of status entries. replyLength is the size of the caller's buffer on entry and
// the bytes filled on success; continuation goes to the master unchanged and comes back with its
// value for the next call.
int opctlstat(const char* host, const char* subsystemName, int pid, short* replyLength,
              statrep* reply, int* continuation) {
  if (!local_host(host)) return OPCTL_EHOST;
  if (replyLength == nullptr || reply == nullptr || continuation == nullptr ||
      *replyLength < OPCTL_HDR_SIZE + OPCTL_STATCODE_SIZE)
    return OPCTL_EBADREQ;
  ClientRequest req;
  req.command = Command::kStatus;
  if (int bad = take_name(subsystemName, &req.name)) return bad;
  req.pid = pid;
  req.cont = *continuation;
  req.reply_room = *replyLength;
  ClientAnswer ans;
  int rc = opctl::exchange(req, {}, &ans);
  if (rc == 0) rc = ans.rc;
  // A failed exchange or a refusal by the master ends the series: the zero stops a caller that
  // loops on the continuation.
  if (rc != 0) {
    *continuation = 0;
    return rc;
  }
  size_t room = static_cast<size_t>(*replyLength) - OPCTL_HDR_SIZE;
  // The body must be whole entries and fit the caller's buffer before it is copied. An empty body
  // passes and yields a header alone.
  if (ans.body.size() % OPCTL_STATCODE_SIZE != 0 || ans.body.size() > room) return OPCTL_EINTERNAL;
  std::memset(&reply->hdr, 0, sizeof reply->hdr);
  reply->hdr.dversion = OPCTL_DVERSION;
  // The header says only 0 or 1 for whether more follows; the master's full value goes out through
  // continuation.
  reply->hdr.cont = static_cast<uint16_t>(ans.cont != 0);
  std::memcpy(reinterpret_cast<char*>(reply) + OPCTL_HDR_SIZE, ans.body.data(), ans.body.size());
  *replyLength = static_cast<short>(OPCTL_HDR_SIZE + ans.body.size());
  *continuation = ans.cont;
  return 0;
}

// The reply is optional and is cut to the caller's room without an error; the master's code is
// returned either way. When the exchange itself fails, reply and length stay untouched.
int opctlstop(const char* host, const char* subsystemName, int pid, short stopType,
              short* replyLength, opctlrep* reply, int /*stopFrom*/) {
  if (!local_host(host)) return OPCTL_EHOST;
  if (stopType < OPCTL_STOP_NORMAL || stopType > OPCTL_STOP_CANCEL) return OPCTL_EBADREQ;
  ClientRequest req;
  req.command = Command::kStop;
  if (int bad = take_name(subsystemName, &req.name)) return bad;
  req.pid = pid;
  req.stop_type = stopType;
  ClientAnswer ans;
  int rc = opctl::exchange(req, {}, &ans);
  if (rc != 0) return rc;
  if (replyLength != nullptr && reply != nullptr && *replyLength > 0) {
    size_t n = ans.body.size() < static_cast<size_t>(*replyLength) ? ans.body.size()
                                                                   : static_cast<size_t>(*replyLength);
    if (n > 0) std::memcpy(reply, ans.body.data(), n);
    *replyLength = static_cast<short>(n);
  }
  return ans.rc;
}

// The master's final code is returned unchanged, and on success that is the new process id, not 0.
int opctlstrt(const char* host, const char* subsystemName, const char* environment,
              const char* arguments, unsigned /*restart*/, int /*startFrom*/) {
  if (!local_host(host)) return OPCTL_EHOST;
  ClientRequest req;
  req.command = Command::kStart;
  if (int bad = take_name(subsystemName, &req.name)) return bad;
  std::string env = environment ? environment : "";
  std::string args = arguments ? arguments : "";
  if (env.size() > OPCTL_TEXT_MAX || args.size() > OPCTL_TEXT_MAX) return OPCTL_EBADREQ;
  // Both zeros are written even for empty texts, so the two can be told apart: "A=1" and "-v" give
  // 4 + 3 = 7 bytes.
  req.body.assign(env.begin(), env.end());
  req.body.push_back(0);
  req.body.insert(req.body.end(), args.begin(), args.end());
  req.body.push_back(0);
  ClientAnswer ans;
  int rc = opctl::exchange(req, {}, &ans);
  return rc != 0 ? rc : ans.rc;
}

namespace {

// What one request left to read: the final reply was returned first, the
// daemon's other packets follow call by call.
struct SrqtState {
  std::deque<std::vector<uint8_t>> pending;
  // Return code of the request, given again with each later packet.
  int result = 0;
};

// Guards the set, not the states in it, so one handle must not serve two threads at the same time.
std::mutex g_states_mutex;
std::set<SrqtState*> g_states;  // every state handed out through a handle

// Without a handle each thread has its own state, so a series must be continued on the thread that
// began it. With a handle, a pointer found in the set is reused; null or any other value is
// replaced by a new state.
SrqtState* state_for(char** handle) {
  thread_local SrqtState own;
  if (handle == nullptr) return &own;
  std::lock_guard<std::mutex> lock(g_states_mutex);
  auto* st = reinterpret_cast<SrqtState*>(*handle);
  if (st != nullptr && g_states.count(st)) return st;
  st = new SrqtState;
  g_states.insert(st);
  *handle = reinterpret_cast<char*>(st);
  return st;
}

// Builds the reply a caller gets when no usable one came, so replybuf is filled on these failures
// too. The object name stays empty when sr is null.
std::vector<uint8_t> synth_reply(int rc, const subreq* sr) {
  std::vector<uint8_t> out(sizeof(opctlrep), 0);
  auto* rep = reinterpret_cast<opctlrep*>(out.data());
  rep->hdr.dversion = OPCTL_DVERSION;
  rep->reply.rtncode = static_cast<int16_t>(rc);
  rep->reply.objtype = OPCTL_OBJ_SUBSYS;
  if (sr) std::memcpy(rep->reply.objname, sr->objname, sizeof rep->reply.objname - 1);
  std::snprintf(rep->reply.rtnmsg, sizeof rep->reply.rtnmsg, "%s", opctl_strerror(rc));
  // Trims to the text as stored, without its terminating zero: "malformed request" adds 17 bytes
  // to OPCTL_REP_FIXED.
  out.resize(OPCTL_REP_FIXED + std::strlen(rep->reply.rtnmsg));
  return out;
}

int next_packet(SrqtState* st, short* replen, char* replybuf, int* cont) {
  std::vector<uint8_t>& pkt = st->pending.front();
  // A packet that does not fit stays queued and replen tells the size it needs, so the caller can
  // ask again with a larger buffer.
  if (pkt.size() > static_cast<size_t>(*replen)) {
    *replen = static_cast<short>(pkt.size());
    return OPCTL_ESMALL;
  }
  std::memcpy(replybuf, pkt.data(), pkt.size());
  *replen = static_cast<short>(pkt.size());
  // pkt refers to the front element, so the copy and the length must be done before the pop.
  st->pending.pop_front();
  *cont = st->pending.empty() ? 0 : 1;
  return st->result;
}

}  // namespace

int opctlsrqt_r(const char* host, const char* name, pid_t pid, short reqlen, const char* subreqbuf,
                short* replen, char* replybuf, int startitallso, int* cont, char** handle) {
  if (replen == nullptr || replybuf == nullptr || cont == nullptr || *replen <= 0)
    return OPCTL_EBADREQ;
  SrqtState* st = state_for(handle);
  // Queued packets are handed out without asking the master. In the other cases a new request
  // starts and what was left is dropped, even if cont asked to continue.
  if (*cont != OPCTL_CONT_NEW && !st->pending.empty()) return next_packet(st, replen, replybuf, cont);
  st->pending.clear();
  st->result = 0;
  const subreq* sr = reinterpret_cast<const subreq*>(subreqbuf);
  int rc = 0;
  ClientRequest req;
  req.command = Command::kRequest;
  // These failures do not return at once: they skip the exchange and reach synth_reply, so the
  // caller still gets a reply to read.
  if (!local_host(host))
    rc = OPCTL_EHOST;
  else if (subreqbuf == nullptr || reqlen < static_cast<short>(sizeof(subreq)) || reqlen > OPCTL_MAX_SUBREQ)
    rc = OPCTL_EBADREQ;
  else
    rc = take_name(name, &req.name);
  std::vector<uint8_t> final_pkt;
  if (rc == 0) {
    req.pid = pid;
    req.flags = startitallso == OPCTL_START_ALSO ? 1 : 0;
    req.body.assign(subreqbuf, subreqbuf + reqlen);
    ClientAnswer ans;
    rc = opctl::exchange(req, [&](const ClientAnswer& pkt) { st->pending.push_back(pkt.body); }, &ans);
    if (rc == 0) {
      rc = ans.rc;
      final_pkt = ans.body;
    }
  }
  // Covers a failed exchange, a refusal without a reply and a body of the wrong size. Packets
  // already queued are dropped, and a result of 0 becomes OPCTL_EINTERNAL, since success needs a
  // real reply.
  if (final_pkt.size() < static_cast<size_t>(OPCTL_REP_FIXED) || final_pkt.size() > sizeof(opctlrep)) {
    st->pending.clear();
    final_pkt = synth_reply(rc != 0 ? rc : OPCTL_EINTERNAL, sr && subreqbuf ? sr : nullptr);
    if (rc == 0) rc = OPCTL_EINTERNAL;
  }
  st->result = rc;
  // Unlike the queued packets, the final reply is cut to the buffer without OPCTL_ESMALL.
  size_t n = final_pkt.size() < static_cast<size_t>(*replen) ? final_pkt.size() : static_cast<size_t>(*replen);
  std::memcpy(replybuf, final_pkt.data(), n);
  *replen = static_cast<short>(n);
  *cont = st->pending.empty() ? 0 : 1;
  return rc;
}

int opctlsrqt(const char* host, const char* name, pid_t pid, short reqlen, const char* subreqbuf,
              short* replen, char* replybuf, int startitallso, int reserved, int* cont) {
  if (reserved != 0) return OPCTL_EBADREQ;
  // The null handle selects the calling thread's own state, so later packets must be fetched on
  // this same thread.
  return opctlsrqt_r(host, name, pid, reqlen, subreqbuf, replen, replybuf, startitallso, cont, nullptr);
}
