// One run of an EXEC tie-breaker program, as root, on the caller's thread.
//
// The program runs only when it is trusted: an absolute path that resolves to a
// regular file owned by root and not writable by group or others, every
// directory above it owned by root and not writable by group or others (a
// sticky directory excepted, where no other user can replace root's entry).
// It is started directly with execve (no shell, no PATH search) in a process
// group of its own, with an environment of PATH alone, /dev/null as standard
// input and output, its standard error a pipe read here, and no other
// descriptor of the caller.
//
// Time: a wall-clock limit counts from the start whatever the program writes;
// past it the process group gets SIGTERM, and SIGKILL when the grace is over.
// After the program itself has ended, its error output is read for a short
// linger only: a descendant that keeps the pipe open (a lock holder left in the
// background on purpose) is neither waited for nor killed.
//
// The caller must leave SIGCHLD at its default (not ignored) and must not reap
// children it did not start (waitpid(-1, ...)): the run waits for its own child.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct tb_exec_limits {
  unsigned run_seconds = 600;    // wall-clock limit of one run (at least 1)
  unsigned term_grace_ms = 5000; // from SIGTERM to SIGKILL of the process group
  unsigned linger_ms = 1000;     // error output still read after the program ended
};

// The limits of every later run; any thread (runs already started keep theirs).
void tb_exec_set_limits(const tb_exec_limits& limits);
tb_exec_limits tb_exec_get_limits();

// The most error output kept of one run; the rest is read and dropped.
inline constexpr std::size_t kTbExecOutputMax = 4095;

// Whether `path` may be run (see above): true with the resolved path; false
// with the reason, one line ending in "\n".
bool tb_exec_program_trusted(const std::string& path, std::string& resolved, std::string& why);

// Appends at most what still fits under kTbExecOutputMax of data[0..n).
void tb_exec_collect(std::string& out, const char* data, std::size_t n);

struct tb_exec_outcome {
  // The exit status when the program ended normally, the whole wait status
  // (non-zero) when a signal ended it, 255 when it could not be started or its
  // end could not be seen.
  int status = 255;
  std::string errors;  // its error output (at most kTbExecOutputMax bytes), then notes of this run
  bool timed_out = false;
};

// Runs argv[0] (the configured path, as given) with the arguments that follow.
// May throw std::bad_alloc; no other exception.
tb_exec_outcome tb_exec_run(const std::vector<std::string>& argv);
