// A command of the build tree run as an administrator runs it: its own
// process with arguments, extra environment, standard input given whole,
// standard output and error kept apart, and a time limit after which it is
// killed. Optionally on a pseudo-terminal that becomes its controlling
// terminal, with answers typed when the prompts appear.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace seccmdtest {

struct Result {
  int exit_code = -1;     // -1 when it was killed or did not end
  std::string out, err;   // with a terminal: everything it wrote on it in out
  double seconds = 0;     // how long it ran
};

using Env = std::map<std::string, std::string>;

// The program in HA_BUILD_BIN unless it is a path.
std::string program(const std::string &name);

Result run(const std::string &name, const std::vector<std::string> &args, const Env &env = {},
           const std::string &input = "", std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs on a new pseudo-terminal (a new session whose controlling terminal it
// is); each (prompt, answer) pair types answer and a line end once prompt
// has appeared on the terminal.
Result run_on_terminal(const std::string &name, const std::vector<std::string> &args, const Env &env,
                       const std::vector<std::pair<std::string, std::string>> &answers,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

// Reads and writes whole files.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text, unsigned mode = 0644);
unsigned file_mode(const std::string &path);  // permission bits, or ~0u when missing

// How often text occurs in s.
int count(const std::string &s, const std::string &text);

}  // namespace seccmdtest
