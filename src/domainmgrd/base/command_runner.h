// Running outside commands: always a program and its argument vector, never a
// command interpreter, so no character of an argument (a domain name, a path)
// has a meaning beyond the argument itself. The calls block the calling
// thread (any thread) until the program ends; only a caller that gives a time
// limit of its own has one.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "platform/norq_base/c_command.h"

namespace dmg {

// No time limit: the platform's runner always has one, so the longest it
// takes (about 136 years) stands for "until the program ends".
inline constexpr unsigned kUntilItEnds = std::numeric_limits<unsigned>::max();

// Keeps up to 1023 characters each of a command's standard output and error.
class lclCommand : public norq_base::CCommand {
 public:
  static constexpr unsigned kCaptureSize = 1024;
  explicit lclCommand(unsigned size);
  const char* getStdout() const { return itsStdout; }
  const char* getStderr() const { return itsStderr; }
  // Bytes kept of each stream (a NUL byte of the output included).
  int getStdoutLength() const { return itsNextStdout; }
  int getStderrLength() const { return itsNextStderr; }

 protected:
  void outputCapture(char* outData, int outLen, char* errData, int errLen) override;

 private:
  static void append(char* buf, int* kept, const char* data, int len);
  int itsNextStdout = 0;
  int itsNextStderr = 0;
  char itsStdout[kCaptureSize];
  char itsStderr[kCaptureSize];
};

// Runs argv (argv[0] a path). -1 when it could not be started (no child, or
// the program could not be executed) or ran out of a time limit given;
// otherwise the wait status as waitpid gives it (0 for exit code 0, 256 for
// exit code 1).
int exec_command(const std::vector<std::string>& argv, unsigned timeLimitSeconds = kUntilItEnds);

// Runs argv; a non-zero exit code throws the domain manager's error `errorId`
// with message `msgId` and the inserts exit code and captured error output.
// A program that cannot be started counts as exit code -1.
int run_command(unsigned msgId, unsigned errorId, const std::vector<std::string>& argv,
                unsigned timeLimitSeconds = kUntilItEnds);
// The same with this process's environment plus `env` ("NAME=value", each
// replacing a setting of that name) for the program alone: the process's own
// environment is never changed (other threads read it). No word of argv may
// hold a blank (they cannot be told apart from separate words then).
int run_command_env(unsigned msgId, unsigned errorId, const std::vector<std::string>& argv,
                    const std::vector<std::string>& env, unsigned timeLimitSeconds = kUntilItEnds);

}  // namespace dmg
