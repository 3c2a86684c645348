/*
 * Lets a test drive the daemon's group functions through a local stream socket. start_test_control
 * opens the socket and hands it to a detached thread running serve, which takes one client at a
 * time, splits its input into lines and answers each with the string handle returns. handle parses
 * the command, calls the matching function on the live control point, provider or subscribers, and
 * turns exceptions into "error" replies. join comes first in a usual session, since propose and
 * tiebreaker need a current domain.
 */
#include "domainmgrd/daemon/test_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/daemon/domainmgr_daemon.h"
#include "domainmgrd/daemon/domainmgr_rmcp.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peernode/node_class_attrs.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/remote/get_domain_state_op.h"
#include "domainmgrd/tiebreaker/tb_install.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// Prefers the message of the mapped error and falls back to what(). Newlines become bars because a
// reply must stay on one line; a raw newline would look like the end of the answer.
std::string error_text(const std::exception& e) {
  cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
  char* text = nullptr;
  std::string t = e.what();
  if (err && cu_get_errmsg_1(err, &text) == 0 && text) t = text;
  cu_rel_errmsg_1(text);
  cu_rel_error_1(err);
  for (char& c : t)
    if (c == '\n') c = '|';
  return t;
}

std::string join(const std::string& name, int seconds) {
  DomainMgrRmcp* rmcp = pRmcp.load();
  PeerDomainRccp* c = pPeerDomainRccp.load();
  if (!rmcp || !c) return "error the peer-domain class does not exist";
  PeerDomainRcp* d = c->findRcpByName(name.c_str());
  if (!d) return "error no domain " + name;
  DomainMgrProvider* p = rmcp->getGroupProvider();
  // The time limit counts only when a connection has to be made; a second join over an open
  // connection ignores it.
  if (!rmcp->getGSController()->isInitialized()) rmcp->connectGS(seconds);
  d->obtainVerUpd();  // the use an online domain keeps
  // From here on connectionChanged, which ignores changes while no domain is current, watches the
  // monitoring connection for this domain.
  pCurrentDomain = d;
  d->setOpState(1);
  p->joinGroup();
  if (pRMDaemon) pRMDaemon->setStatusString("Online in %s", d->getName());
  return "ok joined";
}

// Two routes. A configuration update carries the file inside the domain's versioned update and
// sends an empty payload; any other code sends the file's bytes as the payload itself.
std::string propose(int code, int waive, const std::string& path) {
  DomainMgrRmcp* rmcp = pRmcp.load();
  PeerDomainRcp* d = currentPeerDomain();
  if (!rmcp || !d) return "error not online";
  DomainMgrProvider* p = rmcp->getGroupProvider();
  if (is_config_update_request(code)) {
    norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
    try {
      if (!path.empty()) vu->replaceFile(kObjMachineList, path.c_str(), nullptr);
      p->send_message_proposal(code, 0, nullptr, waive);
    } catch (...) {
      // Drops the file replacement and gives back this function's use of the update, on failure as
      // on success, so neither lingers into the next proposal. The use that join took is separate
      // and stays.
      vu->clearUpdates();
      d->releaseVerUpd();
      throw;
    }
    vu->clearUpdates();
    d->releaseVerUpd();
    return "ok approved";
  }
  std::string body;
  // An unreadable file is refused before anything is proposed. Without a path the body stays
  // empty, and the proposal goes out with length 0 and a null pointer.
  if (!path.empty() && !read_small_file(path, kMaxPayloadSize, &body)) return "error cannot read " + path;
  p->send_message_proposal(code, static_cast<int>(body.size()),
                           body.empty() ? nullptr : reinterpret_cast<const unsigned char*>(body.data()), waive);
  return "ok approved";
}

// The node class's OpQuorumTieBreaker for the whole domain, proposed as an
// update of the class from this node.
std::string tie_breaker(const std::string& name) {
  DomainMgrRmcp* rmcp = pRmcp.load();
  PeerDomainRcp* d = currentPeerDomain();
  if (!rmcp || !d) return "error not online";
  // Checked on this node first, so a mistyped name gets a clear answer without a proposal to the
  // whole domain.
  if (!tieBreakerExists(name)) return "error no tie-breaker " + name;
  DomainChangeLocks locks;
  rm_attribute_value v{kPncOpQuorumTieBreaker, KZ_CHAR_PTR, {}};
  // The value only points at the caller's string, which outlives it; the cast is there because the
  // field is not const.
  v.rm_value.ptr_char = const_cast<char*>(name.c_str());
  try {
    proposeNodeClassChange(locks, d, &v, 1);
  } catch (const norq_rmf::RMOperError& e) {
    // Marks an operation error from the proposal with its own prefix. Other exceptions pass on to
    // handle, which answers with a plain "error".
    return std::string("error proposal ") + e.what();
  }
  return "ok approved";
}

std::string state() {
  DomainMgrRmcp* rmcp = pRmcp.load();
  PeerDomainRcp* d = currentPeerDomain();
  if (!rmcp) return "error no control point";
  DomainMgrProvider* p = rmcp->getGroupProvider();
  std::ostringstream o;
  o << "ok leader " << p->getGroupLeader() << " members ";
  norq_gscl_V1::GSMembershipList l;
  p->getMembers(l);
  for (unsigned i = 0; i < l.count(); ++i) o << (i ? "," : "") << l[i]._gs_node_number;
  // Stays 0 without a current domain or when the version cannot be read, so the rest of the state
  // is still reported.
  unsigned long long v = 0;
  if (d) try {
      v = d->getConfigVersion();
    } catch (...) {
    }
  o << " version " << v << " nodes ";
  NodeStateTable& t = p->nodeStates();
  bool first = true;
  // Includes the highest node number and leaves out nodes whose entry is 0. Entries 1=0x03, 2=0
  // and 3=0x10 print as "1:03,3:10".
  for (int n = 0; n <= t.maxNodeNumber(); ++n)
    if (std::uint8_t e = t.entry(n)) {
      // Large enough for the longest item: a comma, ten digits, a colon, two hex digits and the
      // terminating null make 15 bytes.
      char b[16];
      std::snprintf(b, sizeof b, "%s%d:%02x", first ? "" : ",", n, e);
      o << b;
      first = false;
    }
  return o.str();
}

// GetDomainState on every address in parallel: "ok <seconds> <addr>=<result> ..."
// with the result the OpState answered or "failed", then the run's errors.
std::string remote(std::istringstream& in) {
  TAVTargetVector v(8);
  std::vector<GetDomainStateOp*> ops;
  for (std::string a; in >> a;) {
    const char* addr = a.c_str();
    auto* op = new GetDomainStateOp(addr, 0, &addr, 1);
    v.addTarget(op);
    // Kept in the order of the command, so the results can be read from the operations after the
    // run and listed in that order.
    ops.push_back(op);
  }
  auto start = std::chrono::steady_clock::now();
  // The time covers the whole parallel run, so it shows how long the slowest part held it up, not
  // a sum over the addresses.
  v.doParallelOperation(nullptr, "GetDomainStateOp");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ostringstream o;
  o << "ok " << secs;
  for (GetDomainStateOp* op : ops) {
    o << " " << op->getName() << "=";
    if (op->answered()) o << op->getOpState();
    else o << "failed";
  }
  // Errors follow the results, each after a bar, as in "ok 2.1 a=1 b=failed |b: text". Newlines
  // become spaces to keep the reply on one line.
  for (unsigned i = 0; i < v.getNumErrors(); ++i) {
    std::string key;
    cu_error_t* e = v.getError(i, &key);
    char* text = nullptr;
    if (e && cu_get_errmsg_1(e, &text) == 0 && text) {
      std::string t = text;
      for (char& c : t)
        if (c == '\n') c = ' ';
      o << " |" << key << ": " << t;
    }
    cu_rel_errmsg_1(text);
    cu_rel_error_1(e);
  }
  return o.str();
}

// Catches standard exceptions here because serve has no handler: one that escaped would end its
// thread, and with it the process.
std::string handle(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  try {
    if (cmd == "join") {
      std::string name;
      // Used when the command gives no number. "join d1" tries for up to 60 s, while "join d1 0"
      // sets no limit and can occupy the channel as long as the connection attempts go on.
      int seconds = 60;
      in >> name >> seconds;
      return join(name, seconds);
    }
    if (cmd == "propose") {
      int code = -1, waive = 0;
      std::string path;
      in >> code >> waive >> path;
      return propose(code, waive, path);
    }
    if (cmd == "critrsrc") {
      int v = 0;
      in >> v;
      DomainMgrRmcp* rmcp = pRmcp.load();
      if (!rmcp) return "error no control point";
      rmcp->getGroupProvider()->setCritRsrcState(v);
      return "ok";
    }
    if (cmd == "state") return state();
    if (cmd == "tiebreaker") {
      std::string name;
      in >> name;
      return tie_breaker(name);
    }
    if (cmd == "remote") return remote(in);
    if (cmd == "subscribe") {
      DomainMgrRmcp* rmcp = pRmcp.load();
      if (!rmcp) return "error no control point";
      rmcp->getHostMembershipSubscriber()->enableSubscribe();
      rmcp->getAdapterMembershipSubscriber()->enableSubscribe();
      return "ok";
    }
    if (cmd == "adapter") {
      DomainMgrRmcp* rmcp = pRmcp.load();
      std::string a;
      in >> a;
      if (!rmcp) return "error no control point";
      return rmcp->getAdapterMembershipSubscriber()->IsIPAddrInMembership(a.c_str()) ? "ok alive" : "ok not alive";
    }
    if (cmd == "leave") {
      DomainMgrRmcp* rmcp = pRmcp.load();
      if (!rmcp) return "error no control point";
      rmcp->getGroupProvider()->goodbyeGroup();
      return "ok";
    }
    return "error unknown command " + cmd;
  } catch (const std::exception& e) {
    return "error " + error_text(e);
  }
}

// Never returns. Commands run on this one thread, so a slow command delays the next client as well
// as the next line.
void serve(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Keeps a lasting failure, such as running out of descriptors, from turning the loop into a
      // busy spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ucred cr{};
    socklen_t len = sizeof cr;
    // The kernel records these credentials when the client connects, so the client cannot choose
    // them. A failed query is treated like a user other than root.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || cr.uid != 0) {
      ::close(fd);
      continue;
    }
    std::string buf;
    char chunk[512];
    for (;;) {
      pollfd pf{fd, POLLIN, 0};
      // The 300000 ms start anew with each wait, so they limit silence and not the length of a
      // session.
      if (::poll(&pf, 1, 300000) <= 0) break;
      ssize_t r = ::read(fd, chunk, sizeof chunk);
      if (r <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(r));
      // Ends a client whose unfinished line has passed 8191 bytes, which bounds the buffer. Input
      // holding a newline is worked off below instead.
      if (buf.size() > 8191 && buf.find('\n') == std::string::npos) break;
      std::size_t nl;
      bool ok = true;
      // One read may hold several lines or part of one. After "state\nsta" the first line is
      // answered and "sta" waits in the buffer for its rest.
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string reply = handle(buf.substr(0, nl)) + "\n";
        buf.erase(0, nl + 1);
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE, whose
        // default action ends the daemon. Lines already received still run after a failed send;
        // then the connection is closed.
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) ok = false;
      }
      if (!ok) break;
    }
    ::close(fd);
  }
}

}  // namespace

void start_test_control() {
  const char* path = test_setting("KZ_DMG_TEST_SOCKET");
  if (!path) return;
  // A test that asked for the socket and does not get it fails at once,
  // with the reason, rather than waiting on a socket that is not there.
  const char* fn = "start_test_control";
  // The path needs room for its terminating null, so a length equal to the array size is already
  // too long and would be cut short by the snprintf below.
  if (std::strlen(path) >= sizeof(sockaddr_un{}.sun_path))
    throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "KZ_DMG_TEST_SOCKET (path too long)", ENAMETOOLONG);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "socket", errno);
  ::unlink(path);
  // The unlink just above clears a socket file left by an earlier run; with the file still there,
  // bind would fail with EADDRINUSE.
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  // Stops at the first call that fails and keeps its name for the error. The mode is set before
  // listen, so nobody can connect while the file still has the mode that bind gave it.
  const char* step = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ? "bind"
                     : ::chmod(path, 0600) != 0                               ? "chmod"
                     : ::listen(fd, 4) != 0                                   ? "listen"
                                                                              : nullptr;
  if (step) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, step, e);
  }
  // The thread owns the listening descriptor from here on and keeps it for the life of the
  // process; nothing joins it.
  std::thread(serve, fd).detach();
  trace_info(1, "test control on %s", path);
}

}  // namespace dmg
