// Running the peergrpd program in tests: a private directory with the
// environment a control script would give it, starting it (interactively or
// as a daemon) with its output captured, and bounded waits on its files and
// its end. Nothing here uses a fixed global path.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "fake_topology.h"
#include "runtime_test_support.h"

namespace pg_test {

std::string Program();

// A node of a domain on loopback: its number and its reliable-messaging port.
struct LoopNode {
  int node = 0;
  int port = 0;
};
// Nodes with these numbers, each on a free loopback port.
std::vector<LoopNode> LoopNodes(const std::vector<int>& numbers);

// One daemon's private world: log, mark file, tid and run directories,
// error log, registry and catalogs under one temporary directory, and a
// topology daemon stand-in. The plain world is node 3 alone: its topology
// reports it up at once, with the reliable-messaging node table for it on a
// free loopback port.
class DaemonWorld {
 public:
  DaemonWorld();
  // Node `node` of a domain of these nodes: one node table for all, and a
  // topology stand-in that knows every node's adapter (127.0.0.<node> on
  // network 0) and reports no membership until the test says.
  DaemonWorld(int node, const std::vector<LoopNode>& domain);
  std::string path(const std::string& name) const { return dir.file(name); }
  std::string log() const { return path("log"); }
  std::string logText() const { return rt_test::ReadFile(log()); }
  std::string mark() const { return rt_test::ReadFile(path("mark")); }
  std::string errlog() const { return rt_test::ReadFile(path("errlog")); }
  // A subsystem name no other test uses.
  std::string name() const { return name_; }

  // The settings (name -> value); erase or change entries before starting.
  std::map<std::string, std::string> env;
  void interactive() { env["COHORTD_INTERACTIVE"] = "1"; }
  // "NAME=value NAME=value" for a controller definition.
  std::string envWords() const;

  rt_test::TempDir dir;
  std::unique_ptr<fake_topo::FakeTopology> topology;

 private:
  std::string name_;
};

// Starts the program with exactly these arguments and environment; its
// standard output and error go to outFile. Returns the pid.
pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::string& outFile, int stdioFd = -1);

// Waits up to `ms` for the child to end; its wait status, or -1 (then the
// child is killed and reaped).
int WaitExit(pid_t pid, int ms);

// Waits (bounded) until the file holds the text.
bool WaitForText(const std::string& file, const std::string& text, int ms = 10000);

// Processes whose command line is exactly "<program> <name>".
std::vector<pid_t> PidsRunning(const std::string& name);
// Waits (bounded) for exactly one such process; 0 when there is none.
pid_t WaitForOne(const std::string& name, int ms = 10000);
// Waits (bounded) until the process is gone; kills it at the end of the wait.
bool WaitGone(pid_t pid, int ms = 10000);

// Exit code of a raw wait status (-1 when it did not exit normally).
int ExitCode(int status);

}  // namespace pg_test
