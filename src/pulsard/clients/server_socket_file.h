// The file of the daemon's listening socket: made safely at a fixed, well-known path.
//
// Clients find the socket by a fixed path, so the daemon cannot pick a private
// name; instead it only binds in a directory that nobody else can change:
// - missing directories of the path are created with mode 0755;
// - the socket's own directory must be a real directory (not a link), owned by root
//   or the daemon's user, and writable by nobody else unless it is sticky;
// - an entry already at the path is removed only when it is a socket of root or the
//   daemon's user that no process accepts connections on any more (the remains of an
//   earlier run); a socket that still answers belongs to a running daemon and is
//   left alone, as is anything that is not a socket;
// - after the bind the socket gets its mode; at the end the file is removed only
//   when it is still the very socket bound here.
// One thread at a time per object.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

enum class SocketFileStep {
  kNone,
  kPath,       // the path is empty or too long for a UNIX socket
  kDirectory,  // a directory could not be made or is not safe
  kOccupied,   // something that is not a stale socket is at the path
  kInUse,      // a running daemon serves the path
  kBind,
  kMode,
};

const char* socket_file_step_text(SocketFileStep s);

class ServerSocketFile {
 public:
  ServerSocketFile() = default;
  ~ServerSocketFile() = default;  // does not remove the file: call remove()
  ServerSocketFile(const ServerSocketFile&) = delete;
  ServerSocketFile& operator=(const ServerSocketFile&) = delete;

  // Prepares the directory, clears a stale socket, binds the unbound UNIX stream
  // socket fd to path and gives the file mode. false with step and err (an errno)
  // telling what failed; nothing is left bound then.
  bool bind(int fd, const std::string& path, mode_t mode, SocketFileStep& step, int& err);

  // Removes the socket file when it is still the one this object bound.
  void remove();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool bound_ = false;
};
