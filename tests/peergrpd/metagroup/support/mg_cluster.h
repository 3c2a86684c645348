// Several mgdriver processes on loopback, each its own group daemon with its
// own node number and UDP port, for the metagroup layer's multi-daemon tests.
//
// Ports are picked from what the kernel hands out, so instances in parallel
// tests do not collide. Every process gets a private directory under a
// temporary directory, dies with the test process (parent-death signal), and
// is killed and reaped by the destructor, which also removes the directory
// (kept when MG_KEEP_DRIVER_DIRS is set). Every wait is bounded. One thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mgtest {

class MgCluster {
 public:
  // Starts `nodes` drivers with the name-server group 1..nodes; `env` is
  // added to every driver's environment. Throws std::runtime_error when a
  // driver does not come up within a few seconds.
  explicit MgCluster(int nodes, std::vector<std::pair<std::string, std::string>> env = {},
                     unsigned long traceMask = 0xE1F);
  ~MgCluster();
  MgCluster(const MgCluster&) = delete;
  MgCluster& operator=(const MgCluster&) = delete;

  int nodes() const { return static_cast<int>(pids_.size()); }
  // Writes one command line to the driver and waits until it was carried out;
  // false when the driver did not confirm it within the timeout.
  bool run(int node, const std::string& line,
           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same command on every live node, in node order.
  bool runAll(const std::string& line);
  // Every line of the driver's events file.
  std::vector<std::string> events(int node) const;
  // Polls until some event line contains `needle` (counting from line `from`).
  bool waitForEvent(int node, const std::string& needle, std::chrono::milliseconds timeout,
                    std::size_t from = 0) const;
  // Lines containing needle.
  int countEvents(int node, const std::string& needle) const;
  // The member list of a group on a node, in list order; empty when the node
  // has no record of the group.
  std::vector<int> members(int node, const std::string& group);
  // Polls the member list until it equals `expected`.
  bool waitForMembers(int node, const std::string& group, const std::vector<int>& expected,
                      std::chrono::milliseconds timeout);
  // The driver's state line for a group ("gl=1 justCreated=0 ...").
  std::string state(int node, const std::string& group);
  std::string traceLog(int node) const;
  std::string dir(int node) const;

  void kill(int node);  // SIGKILL, reaped
  void freeze(int node);  // SIGSTOP
  void thaw(int node);    // SIGCONT
  bool alive(int node) const { return pids_[static_cast<std::size_t>(node - 1)] > 0; }

 private:
  void write(int node, const std::string& line);
  std::string root_;
  std::vector<pid_t> pids_;
};

// Counts the lines of text containing needle.
int CountLines(const std::string& text, const std::string& needle);
// "1 2 3" for {1, 2, 3}.
std::string Show(const std::vector<int>& v);

}  // namespace mgtest
