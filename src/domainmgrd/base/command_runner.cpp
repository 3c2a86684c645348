/*
 * Runs programs through the platform's command class and waits for them to end. exec_command
 * returns the wait status and captures nothing, while run_command and run_command_env capture the
 * output and report a non-zero code, with the error text, through DMGException. The captured text
 * arrives through the outputCapture override and is read only after the wait has returned.
 */
#include "domainmgrd/base/command_runner.h"

#include <cstring>

#include "domainmgrd/messages/dmg_messages.h"

extern char** environ;

namespace dmg {

namespace {

// The pointers borrow the strings' storage, so the argument must outlive the result and stay
// unchanged. The closing null is the end mark an argument vector needs.
std::vector<char*> argv_of(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

}  // namespace

lclCommand::lclCommand(unsigned size) : norq_base::CCommand(size) {
  itsStdout[0] = '\0';
  itsStderr[0] = '\0';
}

// The count, not the text, says where the next chunk goes: output may hold
// NUL bytes of its own.
void lclCommand::append(char* buf, int* kept, const char* data, int len) {
  if (!data || len <= 0) return;
  // One byte is held back for the terminator: with 1020 bytes kept, room is 3, so a chunk of 10
  // adds 3 and the rest is dropped.
  int room = static_cast<int>(kCaptureSize) - 1 - *kept;
  if (room <= 0) return;
  int n = len < room ? len : room;
  std::memcpy(buf + *kept, data, static_cast<std::size_t>(n));
  *kept += n;
  buf[*kept] = '\0';
}

void lclCommand::outputCapture(char* outData, int outLen, char* errData, int errLen) {
  append(itsStdout, &itsNextStdout, outData, outLen);
  append(itsStderr, &itsNextStderr, errData, errLen);
}

int exec_command(const std::vector<std::string>& argv, unsigned timeLimitSeconds) {
  if (argv.empty()) return -1;
  lclCommand c(1024);
  c.setTimeLimit(timeLimitSeconds);
  std::vector<char*> v = argv_of(argv);
  int code = 0;
  if (c.runCommandWait(argv[0].c_str(), v.data(), &code, 0) != 0 || c.execFailed()) return -1;
  // The wait status itself: the exit code the framework folds with 128 +
  // signal cannot tell exit code 130 from SIGINT. No shell stands between,
  // so a program that ran and exited with 127 is reported as it exited, not
  // as one that could not be started.
  return c.waitStatus();
}

int run_command(unsigned msgId, unsigned errorId, const std::vector<std::string>& argv, unsigned timeLimitSeconds) {
  // Starts as a failure, so an empty argv is reported like a program that could not be started.
  int code = -1;
  std::string err;
  if (!argv.empty()) {
    lclCommand c(4096);
    c.setTimeLimit(timeLimitSeconds);
    std::vector<char*> v = argv_of(argv);
    if (c.runCommandWait(argv[0].c_str(), v.data(), &code, norq_base::CCOMMAND_CAPTURE_STDOUT |
                                                                norq_base::CCOMMAND_CAPTURE_STDERR) != 0)
      code = -1;
    err = c.getStderr();
  }
  if (code != 0)
    DMGException("run_command", __LINE__, __FILE__, static_cast<int>(errorId), static_cast<int>(msgId), code,
                 err.c_str());
  return 0;
}

int run_command_env(unsigned msgId, unsigned errorId, const std::vector<std::string>& argv,
                    const std::vector<std::string>& env, unsigned timeLimitSeconds) {
  int code = -1;
  std::string err, line;
  bool usable = !argv.empty();
  for (const std::string& a : argv) {
    if (a.empty() || a.find_first_of(" \t\n") != std::string::npos) usable = false;
    // The runner used below takes one command line instead of a vector, so the words are joined
    // with single blanks.
    line += (line.empty() ? "" : " ") + a;
  }
  if (usable) {
    std::vector<std::string> all;
    for (char** e = environ; e && *e; ++e) {
      std::string s = *e;
      bool replaced = false;
      for (const std::string& x : env)
        if (s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
      if (!replaced) all.push_back(s);
    }
    all.insert(all.end(), env.begin(), env.end());
    std::vector<char*> ev;
    // Pointers are taken only once the list is complete, because a growing vector may move its
    // strings.
    for (std::string& s : all) ev.push_back(s.data());
    ev.push_back(nullptr);
    lclCommand c(4096);
    c.setTimeLimit(timeLimitSeconds);
    if (c.runUserCommandWait(line.c_str(), ev.data(), nullptr, &code,
                             norq_base::CCOMMAND_CAPTURE_STDOUT | norq_base::CCOMMAND_CAPTURE_STDERR) != 0)
      code = -1;
    err = c.getStderr();
  } else {
    err = "the command line holds an empty word or a blank";
  }
  if (code != 0)
    DMGException("run_command", __LINE__, __FILE__, static_cast<int>(errorId), static_cast<int>(msgId), code,
                 err.c_str());
  return 0;
}

}  // namespace dmg
