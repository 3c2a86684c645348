// Runs prmpeer processes for the multi-process tests: a private directory with
// the node table, one process per node on 127.0.0.1 with its own port, their
// output lines collected, everything killed at the end.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kzprm::test {

// One prmpeer process.
class Peer {
 public:
  Peer(int node, std::string bin, std::vector<std::string> env, std::vector<std::string> args);
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer();

  // Starts the process and waits for its init line; false when it did not come
  // up (the line it printed is then in lines()).
  bool start();
  // Kills the process (SIGKILL) and reaps it.
  void kill();
  bool running() const { return pid_ > 0; }
  int node() const { return node_; }

  void command(const std::string& line);
  // Waits up to timeoutMs for a line that matches; every line is kept.
  std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& match,
                                     int timeoutMs);
  std::optional<std::string> waitForPrefix(const std::string& prefix, int timeoutMs);
  // Reads whatever output arrives within ms.
  void drain(int ms);
  // Lines seen so far that start with prefix (all lines when empty).
  std::vector<std::string> lines(const std::string& prefix = "") const;
  // Output lines since start, for failure messages.
  std::string transcript() const;

 private:
  bool readSome(int timeoutMs);

  int node_;
  std::string bin_;
  std::vector<std::string> env_;
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  size_t scanned_ = 0;
};

// A set of nodes sharing one node table.
class Cluster {
 public:
  // Nodes to list in the table; extraEnv goes to every peer.
  Cluster(std::vector<int> nodes, std::vector<std::string> extraEnv = {});
  ~Cluster();

  // Starts every listed node not in `down`; retries with new ports when a
  // port was taken meanwhile. False when the peers would not come up.
  bool start(const std::vector<int>& down = {});
  // Starts (again) one node with its table port.
  bool startNode(int node, std::vector<std::string> moreEnv = {});
  void stopNode(int node);
  Peer& peer(int node) { return *peers_.at(node); }
  int port(int node) const { return ports_.at(node); }
  const std::string& dir() const { return dir_; }
  // Rewrites the table, with extra lines appended.
  void writeTable(const std::string& extraLines = "");

 private:
  std::vector<int> nodes_;
  std::vector<std::string> env_;
  std::string dir_;
  std::string extra_;
  std::map<int, int> ports_;
  std::map<int, Peer*> peers_;
};

// A free UDP port on 127.0.0.1 at the time of the call.
int freeUdpPort();

// Parses "key=value" fields of an output line; missing keys read as -999999.
long field(const std::string& line, const std::string& key);

}  // namespace kzprm::test
