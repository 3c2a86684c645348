// Removing network namespaces and everything running in them. The primitives
// are async-signal-safe so the fatal-signal path can use them too.
#pragma once

#include <sys/types.h>

#include <string>

namespace cluster {

// Where `ip netns` keeps its named namespaces.
inline constexpr const char* kNetnsDir = "/run/netns";

// Prefix of every name the harness creates: "hx-<pid>-<instance>...".
inline constexpr const char* kNamePrefix = "hx-";

// Sends SIGKILL to every process whose network namespace is the one with inode
// (dev, ino), scanning /proc up to `rounds` times 10 ms apart until none is
// left; returns how many were still found in the last round (0 = all gone).
// Async-signal-safe; any thread.
int kill_netns_processes(dev_t dev, ino_t ino, int rounds);

// Unmounts and unlinks a named namespace, as `ip netns del` does; the kernel
// frees it once its last process is gone. Async-signal-safe; any thread.
void remove_netns_name(const char* path);

// The pid a harness name carries ("hx-1234-0-n1" gives 1234), or -1.
pid_t name_owner(const std::string& name);

// What a harness name carries for its owner: the pid alone in the first pid
// namespace; made in another one (a test run under scripts/sandbox.sh), the
// pid and that namespace ("1234p4026532871"), which name_owner reads as
// nobody's, so no sweeper judges it by a pid of another namespace.
std::string owner_token(pid_t pid);

// True in the first pid namespace, where the pids of harness names are ours.
bool in_initial_pid_namespace();

// True while `pid` is a live (not zombie) process.
bool process_alive(pid_t pid);

// Removes namespaces and temporary directories whose owning test process is
// gone, killing what still runs in those namespaces; returns how many
// namespaces were removed. Safe to run from several processes at once.
// Directories holding a file named ".keep" are left alone.
int sweep_stale_resources();

}  // namespace cluster
