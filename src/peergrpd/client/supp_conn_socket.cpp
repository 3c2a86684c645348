/*
 * Opens the local socket that clients connect to and admits them one at a time. InitSuppConnSocket
 * settles who may connect, through the file's mode and group or through a check by the daemon, and
 * leaves its decision in the globals below, which the accept path reads. HandleInput then takes
 * one connection per call through AddSupplicant, which tests descriptor number, connection count
 * and, where enabled, identity before it creates the client object. AddSupplicant's result steers
 * the counters: positive is a served descriptor, 0 means try again later, negative is a refusal.
 */
#include "peergrpd/client/supp_conn_socket.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/supp_limits.h"
#include "peergrpd/client/user_auth_cache.h"
#include "peergrpd/client/user_shares.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/sock_acpt.h"
#include "peergrpd/runtime/trace_stream.h"

// InitSuppConnSocket resets both flags on each call and sets at most one of them: open access and
// the daemon's own check exclude each other.
bool peergrpd_is_widely_open = false;
bool peergrpd_auth_by_daemon = false;
gid_t peergrpuserGroupId = static_cast<gid_t>(-1);
// Negative means not configured yet; once it is 0 or more, the environment is not consulted again.
int cohortd_socket_maxconn = -1;
// Fourteen characters, compared with the whole value of COHORTD_FREE_SOCKET.
const char* const kPeergrpdOpenAccessValue = "peergrp-public";

namespace {

// The socket library's code for a refused identity.
constexpr int kSockProtectionViolation = 149;

// `line` is the text before the error number and its text, which close it.
[[noreturn]] void socketFailure(const std::string& line, const char* assertion) {
  // Taken first, because the tracing below may change errno.
  int err = errno;
  GS_TRACE(TRACE_ERROR) << TraceLabel(GS_CLNT_SOCK_ER) << line << err << " " << std::strerror(err) << "]" << endl;
  peergrp_send_ffdc_and_wait(1, 100000);
  ha_assert(assertion, __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}

// Descriptors the dispatch loop can serve: the process's limit, and no more
// than the loop's own.
int servableDescriptors() {
  // A soft limit of 256 gives 256 if the loop's own maximum is higher; an unlimited or unreadable
  // limit gives the loop's maximum. The 1 is added because the constant is the highest descriptor
  // number, while the result is a count.
  rlimit rl {};
  long n = DispatchControl::kMaxServedDescriptor + 1;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < static_cast<rlim_t>(n))
    n = static_cast<long>(rl.rlim_cur);
  return static_cast<int>(n);
}

// For failures that startup survives: it traces a warning and returns, leaving the socket with the
// access it had. socketFailure is the counterpart for those that end the daemon.
void warnAndClear(const char* line, const std::string& path, const char* tail) {
  int err = errno;
  GS_TRACE(TRACE_WARNING) << TraceLabel(GS_CLNT_SOCK_ER) << line << path << tail << "error[" << err << " "
                          << std::strerror(err) << "]" << endl;
  peergrp_clear_ffdc_if_exist();
}

}  // namespace

// Mode and group are set before Listen. The kernel refuses connections to a stream socket that is
// not listening, so the first client already meets the final permissions.
SSuppConnSocket* SSuppConnSocket::InitSuppConnSocket() {
  const char* path = std::getenv("COHORTD_SUPP_SOCK");
  if (!path || !*path) ha_assert("COHORTD_SUPP_SOCK not specified.", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  std::string sockPath = path;
  if (cohortd_socket_maxconn < 0) {
    if (const char* m = std::getenv("COHORTD_SOCKET_MAXCONN")) {
      char* end = nullptr;
      long v = std::strtol(m, &end, 10);
      // The whole text must be a number from 0 to 128; anything else becomes 128. So "64" gives
      // 64, while "64k", "-5" and "500" all give 128.
      cohortd_socket_maxconn = (end == m || *end || v < 0 || v > 128) ? 128 : static_cast<int>(v);
    }
    // Unset stays negative: the listen takes that as its most, 128.
    GS_TRACE(TRACE_FYI) << "Max. socket connections = " << cohortd_socket_maxconn << endl;
  }
  long fd = -1;
  auto* acceptor = new SockAcpt(path, &fd, 1);
  peergrpd_auth_by_daemon = false;
  peergrpd_is_widely_open = false;

  const char* freeSocket = std::getenv("COHORTD_FREE_SOCKET");
  if (freeSocket && std::strcmp(freeSocket, kPeergrpdOpenAccessValue) == 0) {
    peergrpd_is_widely_open = true;
    if (::chmod(path, 0666) != 0)
      socketFailure("chmod of socket[" + sockPath + "] to all-access, error[", "Unable to chmod of socket");
  } else {
    // Access starts at root only and is widened step by step. If the group is unknown or a later
    // chown or chmod fails, the socket simply stays at 0600.
    if (::chmod(path, 0600) != 0) {
      int err = errno;
      GS_TRACE(TRACE_FYI) << TraceLabel(GS_CLNT_SOCK_ER) << "chmod of socket[" << sockPath << "] to root-only error["
                          << err << " " << std::strerror(err) << "]" << endl;
      peergrp_send_ffdc_and_wait(1, 100000);
      ha_assert("Unable to chmod of socket", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
    }
    const char* groupName = std::getenv("COHORTD_PEERGRPUSER_GROUP");
    if (!groupName || !*groupName) groupName = "peergrpuser";
    gid_t gid = 0;
    if (user_auth::find_group_by_name(groupName, &gid)) {
      peergrpuserGroupId = gid;
      // The group is changed before the mode is widened; the other way round, the file's previous
      // group would have access for a moment. The owner is left alone by passing -1.
      if (::chown(path, static_cast<uid_t>(-1), gid) != 0) {
        warnAndClear("chown of socket[", sockPath, gsform("] to %u ", static_cast<unsigned>(gid)));
      } else {
        // Only the variable's presence counts, so even an empty value or "0" turns the daemon's
        // check on.
        bool byDaemon = std::getenv("COHORTD_AUTH_BY_DAEMON") != nullptr;
        // Mode 0666 lets any user reach the socket and leaves the decision to AuthenticateTheUser.
        // The flag is therefore set only after the chmod has worked; with 0660 the kernel keeps
        // out those who are neither owner nor in the group.
        if (::chmod(path, byDaemon ? 0666 : 0660) != 0)
          warnAndClear("chmod of socket[", sockPath, "] to everyone ");
        else
          peergrpd_auth_by_daemon = byDaemon;
      }
    } else {
      int err = errno;
      GS_TRACE(TRACE_WARNING) << "group [" << groupName << "] not defined;  root-only access to peergrp.  error["
                              << err << " " << std::strerror(err) << "]" << endl;
      peergrp_clear_ffdc_if_exist();
    }
  }
  if (acceptor->Listen(cohortd_socket_maxconn) != Sock_Success)
    socketFailure("LISTENing on server socket[", "Unable to listen socket");
  // Accepting must never wait: a connection that vanished leaves nothing to take.
  int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
  if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK);
  return new SSuppConnSocket(fd, acceptor, sockPath);
}

// rootReserve is computed from descriptorCeiling, so the class must declare it after that member.
// It is capped at a quarter: with a ceiling of 200 at most 50 descriptors are reserved, and other
// users keep at least those below 150.
SSuppConnSocket::SSuppConnSocket(long sockFd, SockAcpt* acc, std::string p)
    : CohortTSocket(sockFd),
      acceptor(acc),
      path(std::move(p)),
      descriptorCeiling(servableDescriptors() - supp_limits::kReservedDescriptors),
      rootReserve(std::min(supp_limits::kRootDescriptors, descriptorCeiling / 4)) {
  // Holds one descriptor in reserve for dropQueuedConnection to give up when the process has run
  // out.
  spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  user_shares::InstallLogGate();
  WriteData(GS_TRACE_STREAM(TRACE_DEBUG));
  GS_TRACE(TRACE_FYI) << "Client connections may use descriptors below " << descriptorCeiling
                      << ", those of users other than root below " << (descriptorCeiling - rootReserve) << "; "
                      << user_shares::MaxConnectionsPerUser() << " connections per user other than root." << endl;
}

SSuppConnSocket::~SSuppConnSocket() {
  WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Deleting supplicant connection socket: ");
  if (spareFd >= 0) ::close(spareFd);
}

// Closing the spare frees one descriptor, which is enough to accept the waiting connection and
// close it at once. Left in the queue, it would keep the listener readable and the loop would
// return here without making progress. The spare is reopened afterwards for the next time.
void SSuppConnSocket::dropQueuedConnection() {
  if (spareFd >= 0) ::close(spareFd);
  int c = ::accept4(socketFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c >= 0) {
    ::close(c);
    GS_TRACE(TRACE_FYI) << "A client connection was closed unserved: the daemon has no descriptor left for it."
                            << endl;
  }
  spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void SSuppConnSocket::HandleInput() {
  ++numberRequests;
  SOCK_ERROR sockError = SOCK_NO_ERROR;
  // One connection per call: the listener stays readable while more wait, so
  // the loop comes back without this thread ever sleeping here. Retrying a
  // temporary failure ten times 0.5 s apart on this thread would let any
  // local user who connects and vanishes hold the whole daemon for five
  // seconds each time.
  int rc = AddSupplicant(sockError);
  if (rc == 0) {
    GS_TRACE(TRACE_FYI) << "AddSupplicant descriptor: " << 0 << " receives sockErr=" << sockError
                        << "; the next pass of the loop tries again." << endl;
    // Takes back the count made on entry, so that the total stays the sum of good and bad: after 4
    // good and 1 bad, a temporary failure leaves it at 5.
    --numberRequests;
    return;
  }
  if (rc < 1) {
    ++badRequests;
    GS_TRACE(TRACE_FYI) << "Could not initialize supplicant, error: " << rc << "[request #" << numberRequests
                        << "/good: " << goodRequests << "/bad: " << badRequests << "]" << " sockError=" << sockError
                        << endl;
  } else {
    ++goodRequests;
    GS_TRACE(TRACE_DEBUG) << "Added supplicant on descriptor: " << rc << "[request #" << numberRequests
                          << "/good: " << goodRequests << "/bad: " << badRequests << "]" << endl;
  }
}

// Accepts one connection and puts it through the limits in turn. Until the client object exists,
// every refusal has to close the accepted descriptor itself before it returns.
int SSuppConnSocket::AddSupplicant(SOCK_ERROR& sockError) {
  unsigned euid = static_cast<unsigned>(-1), egid = static_cast<unsigned>(-1);
  int available = 0;
  long fd = -1;
  // Always a real accept: the daemon records and replays no run (its
  // runtime has no record or replay file and nothing that switches one on),
  // so there is no recorded accept to read nor one to write, and the new
  // descriptor is always made non-blocking below.
  acceptor->AcceptAndGetUserID(&fd, &euid, &egid, &available);
  sockError = acceptor->Error();
  if (fd < 0) {
    // These three errors say nothing against the client, so they return 0 and are not counted as
    // bad requests.
    if (sockError == SOCK_ERROR_INTERRUPT || sockError == SOCK_ERROR_TRY_AGAIN || sockError == SOCK_ERROR_WOULD_BLOCK) {
      GS_TRACE(TRACE_FYI) << "WARN: Accepting client ... sockerr=" << sockError << endl;
      return 0;
    }
    GS_TRACE(TRACE_WARNING) << TraceLabel(GS_AUTH_DENIED_ST) << "ERROR: Accepting client connection: " << sockError
                            << endl;
    peergrp_clear_ffdc_if_exist();
    // Out of descriptors or memory the connection stays queued; an aborted
    // or reset one is already gone, and the next in line is a live client.
    if (sockError == SOCK_ERROR_TOO_MANY_OPEN_FILES || sockError == SOCK_ERROR_NO_BUFFER_SPACE ||
        sockError == SOCK_ERROR_SYSTEM_ERROR)
      dropQueuedConnection();
    // If there is no descriptor and no error code either, a fixed negative code is returned; a
    // plain 0 would be taken for "try again".
    return sockError ? -static_cast<int>(sockError) : -SOCK_ERROR_WOULD_BLOCK;
  }
  int sfd = static_cast<int>(fd);
  // Whatever this connection causes counts against its user's log share;
  // without an identity it counts as the one user nobody is.
  uid_t user = available ? static_cast<uid_t>(euid) : static_cast<uid_t>(-1);
  // Lives until the function returns, so the refusals traced below are covered as well.
  user_shares::ClientContext ctx(user);
  // The number can stand for the load because the kernel hands out the lowest free descriptor.
  // With a ceiling of 200 and a reserve of 50, a user on 149 goes on and one on 150 is refused,
  // while root may go up to 199. A client without an identity is not root here.
  if (user != 0 && sfd >= descriptorCeiling - rootReserve) {
    GS_TRACE(TRACE_WARNING) << TraceLabel(GS_AUTH_DENIED_ST) << "Client connection of user "
                            << static_cast<unsigned>(user) << " on descriptor " << sfd
                            << " refused: the descriptors from " << (descriptorCeiling - rootReserve)
                            << " on are kept for root and the daemon." << endl;
    peergrp_clear_ffdc_if_exist();
    ::close(sfd);
    return -SOCK_ERROR_TOO_MANY_OPEN_FILES;
  }
  if (!user_shares::MayConnect(user)) {
    GS_TRACE(TRACE_WARNING) << TraceLabel(GS_AUTH_DENIED_ST) << "Client connection of user "
                            << static_cast<unsigned>(user) << " refused: it holds "
                            << user_shares::MaxConnectionsPerUser() << " connections already." << endl;
    peergrp_clear_ffdc_if_exist();
    ::close(sfd);
    return -SOCK_ERROR_CONN_REFUSE;
  }
  // Only root gets this far with such a number, as the test above has already turned away everyone
  // else.
  if (sfd >= descriptorCeiling) {
    // Traced only: every attempt of a flooding client would be an error-log entry.
    GS_TRACE(TRACE_FYI) << "Client connection on descriptor " << sfd << " refused: descriptors from "
                        << descriptorCeiling << " on are kept for the daemon." << endl;
    ::close(sfd);
    return -SOCK_ERROR_TOO_MANY_OPEN_FILES;
  }
  // The pid the kernel reports for the other end, beside its user and group.
  pid_t pid = 0;
  ucred cred {};
  socklen_t len = sizeof cred;
  // A failure here is no reason to refuse: the client is served with a pid of 0. The length check
  // rejects a partly filled record.
  if (::getsockopt(sfd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) pid = cred.pid;
  // Without this flag the socket file's permissions have already decided who can connect, and no
  // further check is made.
  if (peergrpd_auth_by_daemon) {
    int rc = AuthenticateTheUser(euid, egid, available);
    if (rc < 0) {
      ::close(sfd);
      return rc;
    }
    if (available)
      GS_TRACE(TRACE_DEBUG) << "Supplicant with EUID=" << euid << " / EGID=" << egid << " is connected at " << sfd
                            << endl;
  }
  // The present flags are read first so that setting O_NONBLOCK keeps the others. A client that
  // cannot be made non-blocking is refused, since a read or write on it could hold up the dispatch
  // thread.
  int flags = ::fcntl(sfd, F_GETFL);
  if (flags < 0 || ::fcntl(sfd, F_SETFL, flags | O_NONBLOCK) != 0) {
    GS_TRACE(TRACE_WARNING) << "Cannot make client descriptor " << sfd << " non-blocking; refused." << endl;
    ::close(sfd);
    return -SOCK_ERROR_SYSTEM_ERROR;
  }
  auto* client = new SLocalSupplicant(sfd, euid, egid, pid, available);
  // From here on the client object is in charge of the descriptor: this refusal deletes the object
  // and does not close sfd itself.
  if (!client->IsServed()) {
    GS_TRACE(TRACE_WARNING) << "Client descriptor " << sfd << " cannot be served; refused." << endl;
    delete client;
    return -SOCK_ERROR_TOO_MANY_OPEN_FILES;
  }
  GS_TRACE(TRACE_DEBUG) << "Accepting supplicant on fd: " << sfd << endl;
  return sfd;
}

// Returns 0 to accept and a negative code to refuse. The tests run from the cheapest to the
// dearest: root or a matching effective group first, then the user's primary group, and last the
// member list of the group. The records found in the conditions stay in scope for the branches
// that follow.
int SSuppConnSocket::AuthenticateTheUser(unsigned euid, unsigned egid, int idAvailable) {
  if (peergrpd_is_widely_open) return 0;
  int rc = 0;
  if (!idAvailable) {
    GS_TRACE(TRACE_FYI) << TraceLabel(GS_AUTH_DENIED_ST)
                        << "Client's uid/gid can not be obtained, or client socket permission is not correctly set. "
                           "Connection refused."
                        << endl;
    rc = -SOCK_ERROR_CONN_REFUSE;
  } else if (euid == 0 || egid == peergrpuserGroupId) {
    return 0;
  } else if (const user_auth::UserRecord* user = user_auth::get_etc_passwd(euid); !user) {
    GS_TRACE(TRACE_FYI) << TraceLabel(GS_AUTH_DENIED_ST) << "No user for EUID=" << euid
                        << " is found. Connection refused." << endl;
    rc = -kSockProtectionViolation;
  } else if (user->gid == peergrpuserGroupId) {
    // Accepts a user whose primary group is the right one even if the process currently runs under
    // another effective group.
    return 0;
  } else if (const user_auth::GroupRecord* grp = user_auth::get_etc_group(peergrpuserGroupId); !grp) {
    GS_TRACE(TRACE_FYI) << TraceLabel(GS_AUTH_DENIED_ST) << "No info for group "
                        << static_cast<unsigned>(peergrpuserGroupId) << " found. Connection refused." << endl;
    rc = -kSockProtectionViolation;
  } else if (!grp->hasMemberList) {
    GS_TRACE(TRACE_FYI) << TraceLabel(GS_AUTH_DENIED_ST) << "User " << euid << " is not a supplementary user of group "
                        << static_cast<unsigned>(peergrpuserGroupId) << ". Connection refused. " << endl;
    rc = -kSockProtectionViolation;
  } else {
    std::string userName = user->name;
    // Supplementary members are listed by name, so the user's name must equal an entry exactly;
    // being found ends the search with acceptance.
    for (std::size_t i = 0; i < grp->members.size(); ++i) {
      GS_TRACE(TRACE_DEBUG) << "UserAuth: Supplementary [" << static_cast<int>(i) << "] = (" << grp->members[i] << ")"
                            << endl;
      if (grp->members[i] == userName) {
        GS_TRACE(TRACE_DEBUG) << "UserAuth: User (" << userName << ", UID=" << euid << ") is accepted." << endl;
        return 0;
      }
    }
    GS_TRACE(TRACE_FYI) << TraceLabel(GS_AUTH_DENIED_ST) << "User " << userName
                        << " is not a supplementary user of group " << static_cast<unsigned>(peergrpuserGroupId)
                        << ". Connection refused. " << endl;
    rc = -kSockProtectionViolation;
  }
  // Reached by refusals only, because every acceptance has returned above.
  peergrp_clear_ffdc_if_exist();
  return rc;
}

TraceStream& SSuppConnSocket::WriteData(TraceStream& ts) {
  ts << "SSuppConnSocket[socketFd: " << socketFd << "\ntotal requests[[" << numberRequests << "] good[ "
     << goodRequests << "]/bad[ " << badRequests << "]]]" << endl;
  return ts;
}
