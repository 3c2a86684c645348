// The lock file of a running manager, "<lck>/RM<name>" (rm_paths.h): the
// manager holds a write lock on its bytes 0-3 for as long as its session
// runs, and the monitoring daemon and the stop command ask who holds it. The
// one place of the framework that opens the file. Any thread.
//
// The directory and the files are root's alone. A file that others could
// open (from before they were private), or one that only readers' locks keep
// from being locked (a descriptor from that time), is not reused: a new file,
// made and locked in the private directory, is renamed over it, so that a
// descriptor of the old one locks nothing that counts. Taking the old file's
// lock and replacing the file exclude each other: of two instances of one
// manager that meet there, exactly one holds the lock.
#pragma once

#include <sys/types.h>

#include <string>

namespace norq_rmf2v {

class RMLockFile {
 public:
  // Takes the lock of manager `name`: the open descriptor (closing it releases
  // the lock), or -1 with *err (errno; EAGAIN when another process holds the
  // lock) and *why (what an administrator reads: the file and the cause).
  static int take(const std::string& name, int* err, std::string* why);
  // The process that holds the lock of manager `name`: its pid, 0 when none
  // does (or the file does not exist), -1 when that cannot be told (*why).
  static pid_t holder(const std::string& name, std::string* why);
  // "<lck>/RM<name>" ("" for a name that cannot name a file).
  static std::string path(const std::string& name);
};

}  // namespace norq_rmf2v
