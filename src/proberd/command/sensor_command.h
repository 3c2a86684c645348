// Runs one sensor command and collects its standard output.
//
// The command line is split at blanks and tabs (no shell); the program runs as
// the given user (its uid, gid and groups; never as anyone else: a user that
// cannot be resolved refuses the run), in "/", with standard input from
// /dev/null, in a process group of its own, with exactly the environment
// entries given, and no descriptor of this process but 0, 1 and 2.
//
// Bounds: past `timeLimitSeconds` (0: none), or once standard output exceeds
// `outputLimit` bytes, the whole process group is killed and the run reports
// kTimedOut or kOutputTooLong (the output read so far is kept). The output
// bound holds for every run: the whole output is kept in the daemon's memory
// until it is parsed. Standard error is read and dropped (it is never used).
// The call blocks the calling thread for at most the time limit plus a short
// grace for the kill to take effect.
//
// Any thread; one runner object per run (the object holds no state between
// runs). The process's own environment, umask and working directory are never
// changed.
#pragma once

#include <string>
#include <vector>

namespace prober {

struct RunLimits {
  unsigned timeLimitSeconds = 60;
  std::size_t outputLimit = 64 * 1024;
};

struct RunResult {
  enum Outcome {
    kExited,         // `status` is the exit status (128 + signal when a signal ended it)
    kTimedOut,       // killed at the time limit
    kOutputTooLong,  // killed at the output bound
    kNoSuchUser,     // the user cannot be resolved: nothing ran
    kNotStarted,     // an empty command line, or fork/pipe failed (`error` holds errno)
  };
  Outcome outcome = kNotStarted;
  int status = -1;
  int error = 0;
  std::string output;  // standard output (up to the bound)
};

// The run's limits: the defaults, or the test-only PROBERD_COMMAND_TIMEOUT
// (seconds, 1..86400) and PROBERD_OUTPUT_LIMIT (bytes, 1..16 MiB); `bad` gets
// the name of the first one set to anything else (its default is then kept;
// the daemon's start refuses such a value).
RunLimits limits_from_environment(std::string* bad = nullptr);

RunResult run_sensor_command(const std::string& commandLine, const std::string& user,
                             const std::vector<std::string>& environment, const RunLimits& limits);

}  // namespace prober
