// The client listening socket: creates the socket file with its access mode,
// accepts connections and makes a connected client for each.
//
// Access is decided at creation: open to everybody (COHORTD_FREE_SOCKET with
// the open-access value), the client group's file permissions (0660), the
// daemon checking every connecting process (0666 with COHORTD_AUTH_BY_DAEMON),
// or root only (0600). Whatever the mode, the connecting process's pid, user
// and group come from the kernel (SO_PEERCRED) and the connected client
// checks its init request against them. The listening descriptor is
// non-blocking: accepting never holds the daemon.
//
// No user other than root can take the daemon's descriptors from root: such
// a user holds at most its share of connections (user_shares.h), and the
// last descriptors below the clients' ceiling are root's alone.
//
// One object, made by SSuppControl::PrepareForSupplicants; dispatch thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "peergrpd/runtime/cohort_tsocket.h"
#include "peergrpd/runtime/sock_types.h"

class SockAcpt;

// The process-wide access mode.
extern bool peergrpd_is_widely_open;
extern bool peergrpd_auth_by_daemon;
extern gid_t peergrpuserGroupId;
extern int cohortd_socket_maxconn;
// COHORTD_FREE_SOCKET must equal this for open access.
extern const char* const kPeergrpdOpenAccessValue;

class SSuppConnSocket : public CohortTSocket {
 public:
  // Creates the socket at COHORTD_SUPP_SOCK; a missing path, a failed change
  // to root-only or open access and a failed listen stop the daemon.
  static SSuppConnSocket* InitSuppConnSocket();

  SSuppConnSocket(long sockFd, SockAcpt* acceptor, std::string path);
  ~SSuppConnSocket() override;

  void HandleInput() override;
  // Accepts one connection: its descriptor, 0 when nothing was waiting (or a
  // temporary failure), or a negative refusal or error code.
  int AddSupplicant(SOCK_ERROR& sockError);
  // The daemon's check: 0 admits, a negative code refuses.
  static int AuthenticateTheUser(unsigned euid, unsigned egid, int idAvailable);
  TraceStream& WriteData(TraceStream& ts) override;

  const std::string& Path() const { return path; }
  int NumberRequests() const { return numberRequests; }
  int GoodRequests() const { return goodRequests; }
  int BadRequests() const { return badRequests; }
  // Client connections get descriptors below this; the rest are the daemon's.
  int ClientDescriptorCeiling() const { return descriptorCeiling; }

 private:
  // Takes a connection the daemon has no descriptor for off the queue and
  // closes it: left there, it keeps the listener readable and the loop
  // spinning.
  void dropQueuedConnection();

  std::unique_ptr<SockAcpt> acceptor;
  // Held open so that a descriptor can be freed for dropQueuedConnection.
  int spareFd = -1;
  std::string path;
  int descriptorCeiling;
  // The last descriptors below the ceiling, which only root's connections get.
  int rootReserve;
  int numberRequests = 0;
  int goodRequests = 0;
  int badRequests = 0;
};
