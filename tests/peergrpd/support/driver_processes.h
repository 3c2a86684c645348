// Several test-driver processes on loopback (pbdriver, mgdriver), each its own
// group daemon with its own node number and UDP port: what the multi-daemon
// tests of the broadcast and metagroup layers share.
//
// Ports come from what the kernel hands out, so instances in parallel tests do
// not collide. Every process gets a private directory under a temporary
// directory, dies with the test process (parent-death signal), and is killed
// and reaped by the destructor, which also removes the directory (kept when the
// launch's keep-variable is set in the environment). Every wait is bounded.
// One thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pgtest {

using DriverEnv = std::vector<std::pair<std::string, std::string>>;

struct DriverLaunch {
  // Program in HA_BUILD_BIN.
  std::string program;
  // The file in each driver's directory that it records its events in.
  std::string recordFile;
  // Keeps the directories when set in the environment.
  std::string keepDirsVariable;
  // Added to every driver's environment, then `nodeEnv` to one node's.
  DriverEnv env;
  std::map<int, DriverEnv> nodeEnv;
  unsigned long traceMask = 0xE1F;
};

class DriverProcesses {
 public:
  // Starts `nodes` drivers as nodes 1..nodes, each with members 1..nodes.
  // Throws std::runtime_error when a driver does not report ready within 10 s.
  DriverProcesses(int nodes, DriverLaunch launch);
  ~DriverProcesses();
  DriverProcesses(const DriverProcesses&) = delete;
  DriverProcesses& operator=(const DriverProcesses&) = delete;

  int nodes() const { return static_cast<int>(pids_.size()); }
  std::string dir(int node) const;
  // Writes one command line to the driver's FIFO (does not wait).
  void command(int node, const std::string& line);
  // Writes the command and waits until the driver confirmed it ("U done
  // <line>"); false when it did not within the timeout.
  bool run(int node, const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every line of the driver's record file.
  std::vector<std::string> lines(int node) const;
  // Polls pred over the driver's lines until it holds or the timeout passes.
  bool waitFor(int node, const std::function<bool(const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds timeout) const;
  // Polls until some line from index `from` on contains needle.
  bool waitForLine(int node, const std::string& needle, std::chrono::milliseconds timeout,
                   std::size_t from = 0) const;
  // The daemon's trace log (its wrapped copy first).
  std::string traceLog(int node) const;

  void kill(int node);    // SIGKILL, reaped
  void freeze(int node);  // SIGSTOP
  void thaw(int node);    // SIGCONT
  pid_t pid(int node) const { return pids_[static_cast<std::size_t>(node - 1)]; }
  bool alive(int node) const { return pid(node) > 0; }

 private:
  DriverLaunch launch_;
  std::string root_;
  std::vector<pid_t> pids_;
};

// Counts the lines of text containing needle.
int CountLines(const std::string& text, const std::string& needle);
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace pgtest
