// One end of the private UNIX stream socket between pulsard and one interface module.
//
// The daemon side binds the socket path and listens for exactly one connection; the
// module side connects to it. Peers are checked with the kernel's credentials of the
// connection (SO_PEERCRED): the daemon accepts only a process of its own user (or
// root) and, when told the module's pid, only that process; the module accepts only a
// listener of its own user or root. Without the check another local user could take
// the socket first: connect to the daemon as its module and send it forged reports,
// or listen on the path and command a module that runs as root. Both sides derive the path from the module's
// program name and pid (get_NIM_comm_ud_sockname).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "proto/hb_module/nim_wire.h"

inline constexpr int kNimSocketBuffer = 600000;
inline constexpr int kNimSocketNameMax = 103;
inline constexpr int kNimConnectAttempts = 10;

// "<dir>/<base>.<pid>": dir "/tmp" when null, base the part of pname behind its last
// '/'. The result lives in one static 256-byte buffer that the next call overwrites:
// one thread at a time.
char* get_NIM_comm_ud_sockname(const char* dirname, const char* pname, pid_t pid);
// The same path as a string; any thread.
std::string nim_comm_socket_name(const char* dirname, const char* pname, pid_t pid);

class NIM_comm {
 public:
  // Creates the socket (buffers 600000 bytes each way). Module side (is_nim non-zero):
  // connects, retrying once a second, 10 attempts in all, while the path is missing or
  // refused; blocks for that time. Daemon side: removes any file at the path, binds,
  // makes the path mode 0660 (refusing to follow a link put in its place) and listens
  // with a backlog of 1. On failure status and error (the errno) are set and the
  // object is good only for destruction. A path longer than 103 characters is
  // refused (ENAMETOOLONG) rather than cut to another name.
  NIM_comm(int is_nim, const char* socket_name, nim_comm_status_t& status, int& error);

  // Closes the connection and removes the socket path (the module side once it was
  // connected there).
  ~NIM_comm();
  // The same removal before destruction, for a side that keeps the object to the end
  // of its process (once; later calls do nothing).
  void remove_socket_path();
  NIM_comm(const NIM_comm&) = delete;
  NIM_comm& operator=(const NIM_comm&) = delete;

  // Daemon side, before accept: only the process with this pid may connect (0 = any
  // process of the daemon's own user or root).
  void expect_peer(pid_t pid) { expected_pid_ = pid; }

  // Daemon side: waits for the module's connection, makes it the connected socket and
  // closes the listening socket. A refused peer is disconnected and reported as
  // NIM_COMM_STAT_ACCEPT_ERROR with EPERM; the socket keeps listening for another
  // attempt. status is left alone on success. Blocks; one thread.
  void accept(nim_comm_status_t& status, int& error);

  // The connected socket (on the daemon side the listening one until accept), or -1.
  int get_socket() const { return fd_; }
  int get_listen_socket() const { return listen_fd_; }

  // Transfer exactly n bytes, retrying after partial transfers and EINTR: n on
  // success, 0 when the peer closed, negative on any other error. A write never
  // raises SIGPIPE and is whole: writes of several threads never interleave. One
  // reading thread at a time.
  int read_data(void* buf, int n);
  int write_data(const void* buf, int n);

  // Closes the connected socket (if open). Not while another thread is inside
  // read_data or write_data; use shutdown_writer to end a peer's reads instead.
  void close_socket();
  // Shuts the sending direction of the connected socket (if open); any thread.
  void shutdown_writer();

  const char* socket_name() const { return socket_name_; }
  bool is_nim() const { return is_nim_ != 0; }

 private:
  bool peer_allowed(int fd) const;

  int fd_ = -1;
  int listen_fd_ = -1;
  char socket_name_[kNimSocketNameMax + 1] = {};
  int is_nim_;
  bool bound_ = false;      // daemon side: the path is its listening socket
  bool connected_ = false;  // module side: connected to the daemon at the path
  pid_t expected_pid_ = 0;
  std::mutex write_mutex_;
};
