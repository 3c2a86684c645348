// Runs a program of the build tree to its end and keeps all it wrote:
// standard output and standard error whole (binary-safe), and its exit
// status. Standard input is the given text (empty: nothing, at its end at
// once). A program still running after the time limit is killed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace biostest {

struct RunResult {
  int status = -1;  // exit status, 128 + signal when killed
  std::string out;
  std::string err;
  bool timed_out = false;
};

// program: an absolute path, or a program of HA_BUILD_BIN.
// cwd: the directory it runs in (empty: this process's).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}, const std::string& input = "",
              int limit_ms = 60000, const std::string& cwd = "");

// The path of a program of the build tree.
std::string build_program(const std::string& name);

// A fresh directory under the temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

}  // namespace biostest
