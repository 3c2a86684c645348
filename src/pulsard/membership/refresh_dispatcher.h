// Starting the subsystem's control command ("<group>ctrl -r") when a peer runs another
// configuration instance, and reaping it later.
//
// The daemon is multithreaded, so everything the child needs (the program path found
// through PATH, the argument and environment vectors, the descriptor limit) is made
// before fork; between fork and exec the child only closes descriptors, lifts its
// stack limit and calls execve, all async-signal-safe. Main thread only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct prepared_command {
  std::string path;               // absolute path of the program
  std::vector<std::string> args;  // argv[0..]
  std::vector<char*> argv;        // pointers into args, null-terminated
  char** envp = nullptr;          // the environment at preparation time
  long max_fd = 1024;             // descriptors the child closes, from 1 up
};

// Resolves program through search_path (":"-separated; PATH when empty) and fills out.
// False when no executable of that name is found.
bool prepare_command(const std::string& program, const std::vector<std::string>& args, const std::string& search_path,
                     prepared_command& out);

// Forks and runs the prepared command in the child (which exits with 255 when the
// exec fails); the parent gets the child's pid, or -1 when fork failed.
pid_t spawn_prepared_command(const prepared_command& cmd);

enum class ReapResult { kNone, kRunning, kExited, kSignalled, kError };

// Polls the child without waiting; status gets the exit code or the signal.
ReapResult reap_child(pid_t pid, int& status);
