// Who is at the other end of a local connection, as the kernel says.
#pragma once

#include <sys/types.h>

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);

  bool is_root() const { return uid == 0; }
};

// The connecting process's credentials (SO_PEERCRED) of a connected UNIX socket;
// false with errno set when the kernel gives none. Any thread.
bool read_peer_credentials(int fd, PeerCredentials& out);
