// Starting programs inside namespaces: fork, enter the namespaces, exec.
// Everything here may be called from any thread; the child does only
// async-signal-safe work between fork and exec, so callers may be
// multithreaded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace cluster {

// What a child enters and how it is plumbed before exec. Descriptors belong to
// the caller, who keeps them open until launch() returns.
struct ChildSetup {
  int net_fd = -1;          // network namespace to enter, -1 to stay
  int ipc_fd = -1;          // IPC namespace to enter, -1 to stay
  int uts_fd = -1;          // UTS namespace to enter, -1 to stay
  int pid_fd = -1;          // PID namespace the child is made in (its init must run), -1 to stay
  bool new_net = false;     // unshare a fresh, empty network namespace (probes)
  bool own_mounts = false;  // private mount namespace showing this netns in /sys (and, in
                            // a PID namespace of its own, that namespace's processes in /proc)
  std::string hosts_file;   // bound over /etc/hosts when own_mounts is set
  int out_fd = -1;          // stdout and stderr; -1 sends both to /dev/null
  std::string cwd;          // working directory; empty keeps the caller's
  bool new_session = true;  // own session and process group, so a group kill reaches helpers
};

// Finds a program by name in PATH and the usual system directories; a name with
// a slash is returned as is; empty when nothing executable is found.
std::string find_program(const std::string& name);

// The caller's environment with `overrides` ("NAME", "value") replacing or adding entries.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides);

// Starts argv under `setup` and returns the child's pid once it has exec'd;
// throws std::runtime_error naming the step and errno when it could not start.
// Blocks only until the exec happened. The caller reaps the child.
pid_t launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const ChildSetup& setup);

struct RunResult {
  int status = -1;         // raw wait status; -1 when the child could not be reaped
  bool timed_out = false;  // killed because it outlived the timeout
  std::string output;      // stdout and stderr together
  bool ok() const;         // exited normally with 0 within the timeout
};

// Starts the init of a fresh PID namespace (process 1 there) in the network,
// IPC and UTS namespaces of `setup` (its other fields are not used): it reaps
// every process of the namespace that loses its parent and runs until it is
// killed, which ends every process of the namespace (as the kernel also ends
// it when a process of the namespace asks for a restart or halt: SIGHUP or
// SIGINT then ends the init). Returns its pid as the caller sees it; throws
// std::runtime_error naming the step and errno when it could not start. The
// caller reaps it.
pid_t start_namespace_init(const ChildSetup& setup);

// Runs argv to completion under `setup` (its out_fd is replaced by a pipe),
// killing it after `timeout`; blocks for at most about the timeout.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              ChildSetup setup, std::chrono::milliseconds timeout);

// Waits up to `timeout` for child `pid` to end; true and *status set when it
// did. Only the parent of `pid` may call it.
bool wait_child(pid_t pid, std::chrono::milliseconds timeout, int* status);

// "exited with 3", "killed by signal 9 (Killed)" for a raw wait status.
std::string describe_status(int status);

}  // namespace cluster
