#include "pulsard/clients/peer_credentials.h"

#include <sys/socket.h>

bool read_peer_credentials(int fd, PeerCredentials& out) {
  ucred cred{};
  socklen_t n = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0) return false;
  out.pid = cred.pid;
  out.uid = cred.uid;
  out.gid = cred.gid;
  return true;
}
