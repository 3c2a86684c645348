// Runs an outside program and waits for it, handing its output to the virtual
// outputCapture in chunks as it arrives. The program runs without a shell: the
// command line is split at blanks and tabs unless an argument vector is given.
//
// Threads: the calls block the calling thread (any thread); the virtuals run on
// it. Several CCommand objects may run at once on different threads; one object
// runs one command at a time.
//
// The process environment and umask are never changed: the child gets the
// environment list given (runUserCommandWait) or a copy of this process's
// (runCommandWait), set up between fork and exec. Descriptors other than 0, 1
// and 2 are not inherited. A run has a time limit (setTimeLimit, default
// 600 s) unless setNoTimeLimit was called: past it the program's process
// group is killed, the status is -1 and commandError is called.
#pragma once

#include <string>
#include <vector>

#include "platform/norq_base/c_exception.h"
#include "platform/norq_base/c_runnable.h"

namespace norq_base {

enum : int {
  CCOMMAND_CAPTURE_STDOUT = 0x1,
  CCOMMAND_CAPTURE_STDERR = 0x2,
};

class CCommand : public CRunnable {
 public:
  // `chunkSize`: the largest chunk handed to outputCapture (0 = 4096).
  explicit CCommand(unsigned chunkSize = 4096);
  ~CCommand() override;

  // Runs `commandLine` (or `argv`, null-terminated, argv[0] the program) and
  // waits. Returns 0 when a child ran (*exitStatus its exit code, or 128 +
  // signal when a signal ended it; a program the child could not execute
  // gives 127, as a shell would), -1 when no child could be made or it was
  // killed at the time limit (commandError has been called). waitStatus()
  // and execFailed() tell apart what *exitStatus folds together.
  int runCommandWait(const char* commandLine, char* const* argv, int* exitStatus, int options);
  // The same as `user` (a user name; null or "" = this process's user) with
  // the environment `envList` (null-terminated "NAME=value", or null for an
  // empty one), plus PATH when it has none unless setExactEnvironment was
  // called.
  int runUserCommandWait(const char* commandLine, char* const* envList, const char* user, int* exitStatus,
                         int options);
  // The same with the program and its arguments as given (argv[0] the
  // program, null-terminated): nothing is split.
  int runUserArgvWait(char* const* argv, char* const* envList, const char* user, int* exitStatus, int options);

  void setTimeLimit(unsigned seconds) {
    limit_ = seconds ? seconds : 1;
    unlimited_ = false;
  }
  // The run lasts until the program ends, however long.
  void setNoTimeLimit() { unlimited_ = true; }
  // The child gets the environment list as it stands, nothing added.
  void setExactEnvironment() { exact_env_ = true; }
  // The last run's wait status as waitpid gave it; -1 when it had none (no
  // child, or killed at the time limit).
  int waitStatus() const { return wait_status_; }
  // True when the last run's child could not execute the program (not found,
  // not executable, or the user could not be taken on).
  bool execFailed() const { return exec_failed_; }

 protected:
  // A chunk of standard output and/or standard error (either length may be 0).
  virtual void outputCapture(char* outData, int outLen, char* errData, int errLen);
  virtual void commandComplete(int rc);
  virtual void commandError(const CException& e);
  void run(void*) override {}

 private:
  int runIt(const std::vector<std::string>& argv, const std::vector<std::string>* env, const char* user,
            int* exitStatus, int options);
  unsigned chunk_;
  unsigned limit_ = 600;
  bool unlimited_ = false;
  bool exact_env_ = false;
  int wait_status_ = -1;
  bool exec_failed_ = false;
};

// Splits a command line at runs of blanks and tabs.
std::vector<std::string> split_command_line(const char* line);

}  // namespace norq_base
