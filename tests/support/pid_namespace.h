// Runs a piece of a test inside a fresh PID namespace, so that what it does to
// "the machine" (reboot(2), a halt) ends only that namespace, and reports how
// the namespace's init ended: the kernel ends it by SIGHUP when a process of
// the namespace asked for a restart and by SIGINT for a halt or power-off.
//
// The body runs in a forked process that is a child of the namespace's init,
// never in the test process and never in the first PID namespace: when the
// namespace cannot be made (not root) or a check of it fails, the body does
// not run and `ran` is false. The caller may be multithreaded; the body then
// should keep to calls that are safe after fork.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace hatest {

struct PidNamespaceRun {
  bool ran = false;      // the body ran inside a namespace of its own
  std::string why;       // what failed when it did not, or the time limit
  int init_signal = 0;   // the signal that ended the namespace's init, 0 when it exited
  int body_exit = -1;    // the body's result (0..255) when it returned, else -1
};

// Runs `body` as described above and waits up to `limit` for the namespace to
// end (its processes are killed at the limit). Blocks the calling thread.
PidNamespaceRun run_in_pid_namespace(const std::function<int()>& body,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// The text of a PID namespace link ("pid:[4026531836]") of a process, empty
// when it cannot be read.
std::string pid_namespace_of(int pid);

}  // namespace hatest
