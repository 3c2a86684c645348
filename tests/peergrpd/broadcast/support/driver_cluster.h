// Several pbdriver processes on loopback, each its own group daemon with its
// own node number and UDP port, for the multi-daemon tests and the benchmark.
//
// Ports are picked from what the kernel hands out, so instances in parallel
// tests do not collide. Every process gets a private directory under a
// temporary directory, dies with the test process (parent-death signal), and
// is killed and reaped by the destructor, which also removes the directory.
// One thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pbtest {

// One delivered broadcast of the ordinary group, as a driver logged it.
struct Delivery {
  int seq = 0;
  int source = 0;
  std::string payload;
  long long micros = 0;  // wall clock at delivery (or at sending, on the leader)
};

class DriverCluster {
 public:
  // Starts `nodes` drivers with members 1..nodes (node 1 leads); `env` is
  // added to every driver's environment. Throws std::runtime_error when a
  // driver does not come up within a few seconds.
  explicit DriverCluster(int nodes, std::vector<std::pair<std::string, std::string>> env = {},
                         unsigned long traceMask = 0xE1F);
  ~DriverCluster();
  DriverCluster(const DriverCluster&) = delete;
  DriverCluster& operator=(const DriverCluster&) = delete;

  int nodes() const { return static_cast<int>(pids_.size()); }
  // Writes one command line to the driver's FIFO.
  void command(int node, const std::string& line);
  // Every line of the driver's deliveries file.
  std::vector<std::string> lines(int node) const;
  // The ordinary group's delivered broadcasts, in log order.
  std::vector<Delivery> deliveries(int node) const;
  // Polls pred over the driver's lines until it holds or timeout passes.
  bool waitFor(int node, const std::function<bool(const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds timeout) const;
  // Waits until the driver logged `count` broadcasts of the ordinary group.
  bool waitForDeliveries(int node, std::size_t count, std::chrono::milliseconds timeout) const;
  // Runs a command that writes a file (status, stats) and returns the file once written.
  std::string request(int node, const std::string& cmd, const std::string& file);
  // "name value" lines of a stats request.
  long stat(int node, const std::string& name);
  std::string traceLog(int node) const;
  std::string dir(int node) const;

  void kill(int node);    // SIGKILL, reaped
  void freeze(int node);  // SIGSTOP
  pid_t pid(int node) const { return pids_[static_cast<std::size_t>(node - 1)]; }

 private:
  std::string root_;
  std::vector<pid_t> pids_;
};

// Counts the lines of text containing needle.
int CountLines(const std::string& text, const std::string& needle);

}  // namespace pbtest
