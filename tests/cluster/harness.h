// A cluster of hosts on one machine for multi-node tests.
//
// Each host ("node") is a network namespace with its own IPC and UTS
// namespaces (System V keys and host names are per node), joined to the others
// by one or two Linux bridges through veth pairs. The bridges sit in a
// namespace of their own, so nothing is added to the machine's own network.
// Node k is called "node<k>" (its host name; /etc/hosts as its processes see it
// maps every node name, and "node<k>-b" on the second network), has interface
// "eth0" on network A and "eth1" on network B, and the address .k in private
// /24 subnets picked per instance. Names carry the pid and an instance counter,
// so instances in parallel tests never collide.
//
// Every node has a PID namespace of its own, whose init the harness starts
// with the node's first process: the node's processes number themselves
// there and see only each other in /proc, and what one of them does to "the
// machine" (reboot(2): a restart or halt asked for by a daemon) ends only the
// node: the kernel ends the node's init, by SIGHUP for a restart and SIGINT
// for a halt or power-off, and every process of the node with it. The next
// process started on such a node starts it again with a fresh init. Pids a
// test gets from the harness (pid(), processes_on()) are the test's own view
// of them; a pid a node's process writes down is the node's view. A node
// that starts again also gets new IPC and UTS namespaces (no System V objects
// of its previous run); its directories and network stay.
//
// Processes started on a node run in all of its namespaces with stdout and
// stderr in <root>/node<k>/log/<name>.log; every node has run, log, config and
// socket directories, handed to processes through environment variables the
// test names (Options::dir_vars). Faults are nftables drops inside a node's
// namespace. The destructor stops every process and removes every namespace,
// bridge and veth within bounded time, and prints the logs when the test
// failed; fatal signals do the same where they can, and each new instance
// sweeps what dead test processes left behind.
//
// Example:
//
//   #include "cluster/harness.h"
//
//   TEST(Topology, NodeThreeLosesNetworkA) {
//     HA_CLUSTER_REQUIRE();  // skips unless root with netns and nft
//     cluster::Harness h({.nodes = 3, .networks = 2,
//                         .dir_vars = {.run = "HB_RUN_DIR", .log = "HB_LOG_DIR"}});
//     for (int n = 1; n <= h.nodes(); ++n)
//       h.spawn(n, {.argv = {h.program("pulsard"), "-f"}});
//     ASSERT_TRUE(h.wait_for_line(1, "3 nodes up", std::chrono::seconds(10)))
//         << "node 1 never saw all three nodes";
//     h.cut(3, cluster::Net::A);
//     ASSERT_TRUE(h.wait_for_line(1, "adapter .* on node 3 down", std::chrono::seconds(10)));
//     h.heal();
//   }
//
// A Harness is used from one thread at a time. Environment:
// "HA_CLUSTER_KEEP" set to 1 keeps the temporary directory and prints its path;
// "HA_CLUSTER_LOGS" set to "always" prints the logs even when the test passed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster/log_scanner.h"
#include "cluster/process_launcher.h"  // describe_status() for assertion messages

// Skips the current test, with the reason, where the harness cannot run.
#define HA_CLUSTER_REQUIRE()                                                  \
  do {                                                                        \
    const std::string ha_cluster_reason_ = ::cluster::Harness::unavailable(); \
    if (!ha_cluster_reason_.empty()) GTEST_SKIP() << ha_cluster_reason_;      \
  } while (0)

namespace cluster {

enum class Net { A = 0, B = 1 };

enum class Dir { Run, Log, Config, Socket };

// Names of the environment variables that carry a node's directories and
// number to every process started on it; an empty name sets nothing.
struct DirVars {
  std::string run{};
  std::string log{};
  std::string config{};
  std::string socket{};
  std::string node{};  // the node number, "1" .. "N"
};

struct Options {
  int nodes = 3;                                   // 1 .. 200
  int networks = 1;                                // 1 (A) or 2 (A and B)
  DirVars dir_vars{};                              // see DirVars
  std::chrono::milliseconds stop_grace{1000};      // SIGTERM to SIGKILL at teardown
  std::string host_prefix = "node";                // host name of node k: prefix + k
};

// A program to start on a node.
struct Command {
  std::vector<std::string> argv{};                          // argv[0] searched in PATH
  std::vector<std::pair<std::string, std::string>> env{};   // added to the test's environment
  std::string name{};  // log file base name; default: the program's base name
  std::string cwd{};   // default: the node's run directory
};

// A started process; an index into the harness's process table.
struct Proc {
  int id = -1;
};

// The outcome of a command run to completion on a node.
struct ExecResult {
  int status = -1;         // raw wait status
  bool timed_out = false;  // killed at the timeout
  std::string output{};    // stdout and stderr together
  bool ok() const;         // exited 0 in time
  int exit_code() const;   // exit code, or -1 when it did not exit normally
};

class Harness {
 public:
  // Empty when this machine can run the harness (root, network namespaces,
  // veth and bridge devices, nft); otherwise why not. Probes once per process.
  static std::string unavailable();

  // Removes namespaces, their processes and temporary directories left by test
  // processes that died; returns the number of namespaces removed. Every
  // constructor runs it.
  static int sweep_stale();

  // Builds the cluster; throws std::runtime_error (with the failing command's
  // output) when it cannot, leaving nothing behind. Blocks for tens of ms.
  explicit Harness(Options options = {});
  // Stops everything and removes every resource; never throws; bounded time.
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // --- topology --------------------------------------------------------------
  int nodes() const { return options_.nodes; }
  int networks() const { return options_.networks; }
  const std::string& name() const { return name_; }                 // "hx-<pid>-<n>"
  std::string netns(int node) const;                                 // for `ip netns exec`
  std::string hostname(int node) const;                              // "node<k>"
  std::string address(int node, Net net = Net::A) const;             // "10.a.b.k"
  std::string subnet(Net net = Net::A) const;                        // "10.a.b.0/24"
  std::string broadcast(Net net = Net::A) const;                     // "10.a.b.255"
  static std::string interface(Net net) { return net == Net::A ? "eth0" : "eth1"; }
  const std::filesystem::path& root() const { return root_; }        // the temporary directory
  std::filesystem::path dir(int node, Dir which) const;
  std::filesystem::path node_dir(int node) const;                    // <root>/node<k>

  // A built program: HA_BUILD_BIN/<name> when it exists there, else `name`.
  static std::string program(const std::string& name);

  // --- processes -------------------------------------------------------------
  // Starts a process on `node`; throws std::runtime_error when it cannot be
  // started. The process runs in its own session; the harness reaps it.
  Proc spawn(int node, Command command);
  // Runs a command on `node` to completion, capturing its output; the process
  // is killed after `timeout`. Blocks up to about the timeout.
  ExecResult exec(int node, Command command,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

  pid_t pid(Proc p) const;
  // The process's pid as its own node sees it (what it names files after);
  // -1 once it is gone.
  pid_t pid_on_node(Proc p) const;
  // The same for any process of a node, by the test's view of its pid.
  static pid_t pid_on_node(pid_t pid);
  int node_of(Proc p) const;
  std::filesystem::path log_path(Proc p) const;
  // True while the process has not ended (reaps it when it has).
  bool running(Proc p);
  // Sends `sig` to the process alone.
  void signal(Proc p, int sig);
  // Waits up to `timeout` for the process to end; its raw wait status, or
  // nothing when it still runs.
  std::optional<int> wait(Proc p, std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL after `grace`; the raw wait status (or nothing when
  // even SIGKILL did not end it within a few seconds).
  std::optional<int> stop(Proc p, std::chrono::milliseconds grace = std::chrono::seconds(2));
  // SIGKILL to the process alone, as a crash; returns once it is reaped.
  void kill(Proc p);
  // SIGKILL to everything running on the node, as a power loss of its software.
  void kill_node(int node);
  // Pids of every process running in the node's network namespace.
  std::vector<pid_t> processes_on(int node) const;

  // --- the node as a machine ---------------------------------------------------
  // The pid of the init of the node's PID namespace (starting the node when
  // it is not running); throws std::runtime_error when it cannot be started.
  pid_t node_init(int node);
  // The text of the node's PID namespace ("pid:[...]"), starting the node when
  // it is not running.
  std::string pid_namespace(int node);
  // Waits up to `timeout` for the node's init to end: its raw wait status
  // (WTERMSIG SIGHUP: a process of the node restarted the machine; SIGINT: it
  // halted or powered it off), or nothing while it runs or never ran.
  std::optional<int> wait_node_down(int node, std::chrono::milliseconds timeout);

  // A socket created in the node's network namespace (it stays bound to it),
  // owned by the caller, for a test that plays a peer itself. Throws on failure.
  int open_socket(int node, int domain, int type, int protocol = 0) const;

  // --- faults ----------------------------------------------------------------
  // Faults add up until healed; each call takes effect before it returns. Drops
  // sit at the node's device hooks, so senders see success and packets vanish,
  // ARP included; after a heal the first datagram may wait for the next ARP
  // retry (up to a second), as on a real network.
  void cut(int node);                   // the node neither sends nor receives on any network
  void cut(int node, Net net);          // ... on one network only
  // Nodes of `side_a` and of `side_b` no longer hear each other, both ways,
  // on every network; each side keeps talking within itself.
  void partition(const std::vector<int>& side_a, const std::vector<int>& side_b);
  void heal(int node);                  // lifts the node's cuts and its partitions
  void heal();                          // lifts every fault

  // --- waiting and logs ------------------------------------------------------
  // Polls `predicate` every `poll` until it holds (true) or `timeout` passes (false).
  static bool wait_until(const std::function<bool()>& predicate,
                         std::chrono::milliseconds timeout,
                         std::chrono::milliseconds poll = std::chrono::milliseconds(20));
  // Waits for a line matching the ECMAScript regex `pattern` in any file under
  // the node's log directory (written after `since`, when given); the line, or
  // nothing at the timeout.
  std::optional<std::string> wait_for_line(int node, const std::string& pattern,
                                           std::chrono::milliseconds timeout,
                                           const LogMark& since = {}) const;
  // The same for one process's output since it started.
  std::optional<std::string> wait_for_line(Proc p, const std::string& pattern,
                                           std::chrono::milliseconds timeout) const;
  // The sizes of the node's log files now, for a later wait_for_line.
  LogMark log_mark(int node) const;
  // Writes every node's log files (the tail of long ones) to `out`.
  void dump_logs(std::ostream& out) const;

 private:
  struct Impl;
  struct Process;
  void build();
  void teardown() noexcept;
  void check_node(int node) const;
  Process& process(Proc p);
  const Process& process(Proc p) const;
  void apply_faults(int node);
  // The node's PID namespace descriptor, starting its init when none runs.
  int boot(int node);
  bool init_running(int node);
  std::vector<std::string> node_env(int node, const Command& command) const;

  Options options_;
  std::string name_;
  std::filesystem::path root_;
  int slot_ = 0;
  pid_t owner_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cluster
