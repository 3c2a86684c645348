// A command of the build tree run by a test as its own process: its standard
// input written, its output read line by line, its exit status awaited. The
// process is killed when the object goes, if it still runs.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class ToolProcess {
 public:
  // Runs program (found in HA_BUILD_BIN unless it is an absolute path) with args, with env set in its
  // environment and unset's names removed from it.
  ToolProcess(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& unset = {});
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Writes one line to its standard input; false when it cannot be written.
  bool say(const std::string& line);
  // Closes its standard input: it reads end of file.
  void close_input();
  // The next output line that contains text, within wait_ms.
  bool line_with(const std::string& text, std::string& line, int wait_ms = 5000);
  bool line_with(const std::string& text);
  // The next output line that contains every one of texts, within wait_ms.
  bool line_with_all(const std::vector<std::string>& texts, std::string& line, int wait_ms = 5000);
  // The exit status within wait_ms (128 + signal when killed; -1 when it is
  // still running).
  int exit_status(int wait_ms = 5000);
  // What it wrote to standard error so far.
  std::string errors();
  // Every output line read so far.
  const std::string& seen() const { return all_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buf_, all_;
};
