/*
 * Simulates a cluster on one machine: each node is a set of namespaces, joined by veth pairs to
 * bridges in a separate switch namespace. Construction builds the network and leaves nodes without
 * an init; the first program started on a node boots it. Fault calls change the node's recorded
 * state and then load a ruleset made from all of it. Teardown undoes everything, also after a
 * partial construction. The inits and the event log have locks of their own, while the process
 * list has none.
 */
#include "cluster/harness.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cluster/fatal_signal_guard.h"
#include "cluster/fault_rules.h"
#include "cluster/netns_cleanup.h"
#include "cluster/process_launcher.h"

namespace cluster {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// The node number is the last part of its address, so it must stay below 255. The bridge and 200
// nodes also fit in the 256 entries of the cleanup record.
constexpr int kMaxNodes = 200;
constexpr milliseconds kToolTimeout{15000};
// The heading in dump_logs spells this size out as text; change both together.
constexpr std::uintmax_t kDumpTail = 64 * 1024;

// Numbers the clusters of this process, so that several can exist at once under different names.
std::atomic<int> g_instances{0};

// Egress hook support: probed once per process on the first bridge namespace.
std::once_flag g_egress_once;
// Set once and then read by apply_faults of every later cluster, since the answer depends on the
// kernel and not on the cluster.
bool g_egress = false;

const char* dir_name(Dir d) {
  switch (d) {
    case Dir::Run: return "run";
    case Dir::Log: return "log";
    case Dir::Config: return "config";
    case Dir::Socket: return "socket";
  }
  return "run";
}

// Log names come from test code but end up in paths: keep them to one plain component.
std::string safe_file_name(std::string name) {
  // Each other character becomes an underscore, so "a/b c" gives "a_b_c". The cast is needed
  // because isalnum is undefined for negative char values.
  for (char& c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) c = '_';
  if (name.empty() || name == "." || name == "..") name = "process";
  return name;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Returns the end of a file and tells whether its beginning was left out: of 100 KiB the last 64
// are read, from 36 KiB on.
std::string tail_of(const fs::path& path, bool* cut) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  auto size = static_cast<std::uintmax_t>(in.tellg());
  std::uintmax_t start = size > kDumpTail ? size - kDumpTail : 0;
  *cut = start > 0;
  in.seekg(static_cast<std::streamoff>(start));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

fs::path temp_base() {
  // Socket paths under the root must stay far below the 108-byte limit.
  const char* t = getenv("TMPDIR");
  if (t && *t && strlen(t) <= 40 && fs::is_directory(t)) return t;
  return "/tmp";
}

}  // namespace

struct Harness::Process {
  int node = 0;
  std::string name;
  pid_t pid = -1;
  fs::path log;
  // Logs are opened for appending, so a second process of the same name writes behind the first.
  // This is the size before the start, where the search for this process's lines begins.
  std::uintmax_t log_start = 0;
  // True once the process has been reaped. From then on its pid may belong to another process and
  // must not be signalled or waited for.
  bool ended = false;
  int status = -1;
};

struct Harness::Impl {
  struct Netns {
    std::string name;
    std::string path;
    int fd = -1;
    // Device and inode identify the namespace, and comparing them with /proc/<pid>/ns/net tells
    // which processes are in it.
    dev_t dev = 0;
    ino_t ino = 0;
  };
  struct Node {
    Netns ns;
    // The open descriptor keeps the namespace alive while no process is in it.
    int ipc_fd = -1;
    int uts_fd = -1;
    pid_t init = -1;        // the init of the node's PID namespace, -1 while none runs
    int init_status = -1;   // how the last one ended
    bool init_ended = false;
    int pid_fd = -1;        // its PID namespace
    // Above zero, the next boot is a restart and renews the IPC and UTS namespaces.
    int boots = 0;
    bool cut_all = false;
    std::vector<bool> cut_network;
    // Kept symmetric: if a lists b, then b lists a. heal(node) finds the peers to release by this.
    std::set<int> blocked;  // nodes this one no longer hears or reaches
  };

  Netns bridge;
  std::vector<Node> nodes;  // index 0 unused so node k is nodes[k]
  std::vector<Process> procs;
  // Allocated on its own so that its address stays fixed while the signal handler may read it.
  std::unique_ptr<FatalCleanupRecord> record = std::make_unique<FatalCleanupRecord>();
  fs::path hosts_file;
  std::ofstream events;
  std::mutex events_lock;  // exec may run on several of the caller's threads at once
  // Recursive because node_init and pid_namespace hold it while calling boot, which takes it again
  // and calls init_running, which does so too.
  std::recursive_mutex boot_lock;  // the nodes' inits, for the same reason
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // Writes the time since the start as seconds and milliseconds, so 12345 ms reads 12.345. The
  // fill character persists in a stream and is set back to a space, or the next line's seconds
  // would be padded with zeros. The flush lets dump_logs read the file while this stream is open.
  void note(const std::string& text) {
    std::lock_guard<std::mutex> g(events_lock);
    auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() -
                                                       started).count();
    events << std::setw(6) << ms / 1000 << "." << std::setw(3) << std::setfill('0') << ms % 1000
           << std::setfill(' ') << "  " << text << std::endl;
  }
};

// ---------------------------------------------------------------------------
// Availability and stale resources

std::string Harness::unavailable() {
  static std::once_flag once;
  static std::string reason;
  // The probes run once per process and their answer is kept; an empty reason means that clusters
  // can be built.
  std::call_once(once, [] {
    if (geteuid() != 0) {
      reason = "cluster tests need root for network namespaces and nftables (running as uid " +
               std::to_string(geteuid()) + ")";
      return;
    }
    if (find_program("ip").empty()) { reason = "cluster tests need iproute2 (ip not found)"; return; }
    if (find_program("nft").empty()) { reason = "cluster tests need nftables (nft not found)"; return; }
    std::error_code ec;
    fs::create_directories(kNetnsDir, ec);
    if (ec) { reason = std::string("cannot create ") + kNetnsDir + ": " + ec.message(); return; }
    auto env = environment_with({});
    ChildSetup fresh;
    fresh.new_net = true;
    const std::vector<std::pair<std::string, std::vector<std::string>>> probes = {
        {"network namespaces with bridges",
         {"ip", "link", "add", "hxprobe", "type", "bridge"}},
        {"veth pairs", {"ip", "link", "add", "hxprobe0", "type", "veth", "peer", "name", "hxprobe1"}},
        {"nftables in a network namespace", {"nft", "add", "table", "inet", "hx_probe"}},
    };
    for (const auto& [what, argv] : probes) {
      RunResult r;
      try {
        r = run(argv, env, fresh, milliseconds(10000));
      } catch (const std::exception& e) {
        // The exception's text takes the place of the tool's output, so the reason below can quote
        // it.
        r.output = e.what();
      }
      if (!r.ok()) {
        reason = "cluster tests need " + what + ", which this machine does not offer: " +
                 (r.output.empty() ? describe_status(r.status) : r.output);
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        return;
      }
    }
  });
  return reason;
}

int Harness::sweep_stale() { return sweep_stale_resources(); }

std::string Harness::program(const std::string& name) {
  // The build tree comes first. If the variable is unset, or the file there is not executable, the
  // bare name is returned unchanged.
  if (const char* bin = getenv("HA_BUILD_BIN")) {
    fs::path p = fs::path(bin) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return name;
}

// ---------------------------------------------------------------------------
// Construction and teardown

Harness::Harness(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  // The checks come before anything is created, so throwing from here leaves nothing to undo.
  if (options_.nodes < 1 || options_.nodes > kMaxNodes)
    throw std::invalid_argument("a cluster has 1 to " + std::to_string(kMaxNodes) + " nodes");
  if (options_.networks < 1 || options_.networks > 2)
    throw std::invalid_argument("a cluster has 1 or 2 networks");
  std::string reason = unavailable();
  if (!reason.empty()) throw std::runtime_error(reason);
  sweep_stale();

  owner_ = getpid();
  int instance = g_instances.fetch_add(1);
  name_ = std::string(kNamePrefix) + owner_token(owner_) + "-" + std::to_string(instance);
  // Selects the cluster's subnets. With pid 5000 and instance 1 it is 40001 % 16384 = 7233.
  // Consecutive pids are 8 slots apart, so the first eight clusters of a process do not run into
  // those of the next pid.
  slot_ = static_cast<int>((static_cast<unsigned>(owner_) * 8u + static_cast<unsigned>(instance)) %
                           16384u);
  try {
    build();
  } catch (...) {
    // A destructor does not run for an object whose constructor throws, so the partial cluster is
    // taken down here.
    teardown();
    throw;
  }
}

Harness::~Harness() { teardown(); }

void Harness::build() {
  Impl& m = *impl_;
  std::string tmpl = (temp_base() / (name_ + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place. root_ is set only after it succeeds, and teardown takes an
  // empty root_ to mean that there is no directory to dump or remove.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a directory under " +
                                                      temp_base().string());
  root_ = tmpl;
  fs::create_directories(root_ / "harness");
  m.events.open(root_ / "harness" / "events.log");
  m.note("cluster " + name_ + ": " + std::to_string(options_.nodes) + " nodes, " +
         std::to_string(options_.networks) + " network(s), root " + root_.string());

  // Every namespace is listed for the fatal-signal path before it exists.
  auto& rec = *m.record;
  rec.owner = owner_;
  // Fills the next record entry and raises the count last, since the count says how many entries
  // may be read. The zero inode marks a namespace that has a name but no identity yet.
  auto add_netns = [&](Impl::Netns& ns, const std::string& name) {
    ns.name = name;
    ns.path = std::string(kNetnsDir) + "/" + name;
    auto& e = rec.entries[rec.count];
    snprintf(e.path, sizeof e.path, "%s", ns.path.c_str());
    e.dev = 0;
    e.ino = 0;
    ++rec.count;
  };
  add_netns(m.bridge, name_ + "-br");
  m.nodes.resize(static_cast<size_t>(options_.nodes) + 1);
  std::ostringstream hosts;
  hosts << "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n";
  for (int k = 1; k <= options_.nodes; ++k) {
    add_netns(m.nodes[k].ns, name_ + "-n" + std::to_string(k));
    m.nodes[k].cut_network.assign(static_cast<size_t>(options_.networks), false);
    for (Dir d : {Dir::Run, Dir::Log, Dir::Config, Dir::Socket})
      fs::create_directories(dir(k, d));
    hosts << address(k, Net::A) << "\t" << hostname(k) << "\n";
    // On a second network each host has another name ending in "-b", so a program can choose the
    // network by name.
    if (options_.networks > 1) hosts << address(k, Net::B) << "\t" << hostname(k) << "-b\n";
  }
  m.hosts_file = root_ / "harness" / "hosts";
  write_file(m.hosts_file, hosts.str());
  register_fatal_cleanup(m.record.get());

  const auto env = environment_with({});
  // Runs a tool that has to succeed. The exception carries its output and ends up in the
  // constructor, which tears the cluster down.
  auto must = [&](const std::vector<std::string>& argv, const ChildSetup& setup,
                  const std::string& what) {
    RunResult r = run(argv, env, setup, kToolTimeout);
    if (!r.ok())
      throw std::runtime_error("cluster " + name_ + ": " + what + " failed (" +
                               describe_status(r.status) + "): " + r.output);
  };

  // Namespaces.
  std::ostringstream batch;
  // One ip process handles the whole batch, rather than one per node.
  batch << "netns add " << m.bridge.name << "\n";
  for (int k = 1; k <= options_.nodes; ++k) batch << "netns add " << m.nodes[k].ns.name << "\n";
  write_file(root_ / "harness" / "netns.batch", batch.str());
  must({"ip", "-batch", (root_ / "harness" / "netns.batch").string()}, {}, "creating namespaces");
  size_t index = 0;
  // Entries are matched by position: the bridge first, then nodes from 1 up, the same order in
  // which add_netns filled the record. Changing one order without the other would give a name the
  // identity of a different namespace.
  auto open_netns = [&](Impl::Netns& ns) {
    ns.fd = open(ns.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (ns.fd < 0 || fstat(ns.fd, &st) != 0)
      throw std::runtime_error("cannot open " + ns.path + ": " + strerror(errno));
    ns.dev = st.st_dev;
    ns.ino = st.st_ino;
    // The device is stored before the inode, because a non-zero inode is what tells the signal
    // handler that the identity can be used.
    rec.entries[index].dev = st.st_dev;
    rec.entries[index].ino = st.st_ino;
    ++index;
  };
  open_netns(m.bridge);
  for (int k = 1; k <= options_.nodes; ++k) open_netns(m.nodes[k].ns);

  // The switch namespace speaks no IPv6: its own router solicitations and
  // neighbour discovery would otherwise reach every node in the first seconds
  // and move the adapters' receive counters that health checks read.
  must({"ip", "netns", "exec", m.bridge.name, "sysctl", "-q", "-w",
        "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"},
       {}, "turning IPv6 off in the switch");

  // The switch: one bridge per network, one veth per node and network.
  batch.str("");
  batch << "link set lo up\n";
  for (int n = 0; n < options_.networks; ++n) {
    const char net = static_cast<char>('a' + n);
    // With no forward delay a port passes traffic as soon as it is up, and with snooping off
    // multicast goes to every port of the bridge.
    batch << "link add br" << net << " type bridge forward_delay 0 mcast_snooping 0\n"
          << "link set br" << net << " up\n";
    for (int k = 1; k <= options_.nodes; ++k) {
      // In the switch the ends are named by network and node, such as a1 or b3. The other end is
      // created directly in the node's namespace, so this batch must run before the nodes are
      // configured.
      batch << "link add " << net << k << " type veth peer name " << interface(Net(n))
            << " netns " << m.nodes[k].ns.name << "\n"
            << "link set " << net << k << " master br" << net << "\n"
            << "link set " << net << k << " up\n";
    }
  }
  write_file(root_ / "harness" / "bridge.batch", batch.str());
  must({"ip", "-n", m.bridge.name, "-batch", (root_ / "harness" / "bridge.batch").string()}, {},
       "building the bridges");

  // The hosts.
  for (int k = 1; k <= options_.nodes; ++k) {
    batch.str("");
    batch << "link set lo up\n";
    for (int n = 0; n < options_.networks; ++n) {
      Net net = Net(n);
      batch << "link set " << interface(net) << " up\n"
            << "addr add " << address(k, net) << "/24 broadcast " << broadcast(net) << " dev "
            << interface(net) << "\n";
    }
    fs::path file = root_ / "harness" / ("node" + std::to_string(k) + ".batch");
    write_file(file, batch.str());
    must({"ip", "-n", m.nodes[k].ns.name, "-batch", file.string()}, {},
         "configuring node " + std::to_string(k));

    // IPC and UTS namespaces: made on a short-lived thread, kept alive by the descriptors.
    Impl::Node& node = m.nodes[k];
    int err = 0;
    std::string host = hostname(k);
    std::thread([&] {
      // unshare must come first: it gives this thread a UTS namespace of its own, and sethostname
      // would otherwise rename the machine itself. The test's other threads keep their namespaces.
      if (unshare(CLONE_NEWIPC | CLONE_NEWUTS) != 0 || sethostname(host.data(), host.size()) != 0) {
        err = errno;
        return;
      }
      // thread-self is needed here, as /proc/self would show the namespaces of the main thread.
      node.ipc_fd = open("/proc/thread-self/ns/ipc", O_RDONLY | O_CLOEXEC);
      node.uts_fd = open("/proc/thread-self/ns/uts", O_RDONLY | O_CLOEXEC);
      if (node.ipc_fd < 0 || node.uts_fd < 0) err = errno;
    }).join();
    if (err != 0)
      throw std::runtime_error("cannot create the IPC and UTS namespaces of node " +
                               std::to_string(k) + ": " + strerror(err));
  }

  // The probe names a1, node 1's port on the first network, so the bridges have to be built by
  // now.
  std::call_once(g_egress_once, [&] {
    fs::path probe = root_ / "harness" / "egress-probe.nft";
    write_file(probe, egress_probe_ruleset("a1"));
    ChildSetup in_bridge;
    in_bridge.net_fd = m.bridge.fd;
    g_egress = run({"nft", "-f", probe.string()}, env, in_bridge, kToolTimeout).ok();
  });
  m.note(std::string("faults use ") + (g_egress ? "device ingress/egress hooks"
                                                 : "input/output hooks (senders see EPERM)"));
  for (int k = 1; k <= options_.nodes; ++k)
    for (int n = 0; n < options_.networks; ++n)
      m.note(hostname(k) + " " + interface(Net(n)) + " " + address(k, Net(n)));
}

void Harness::teardown() noexcept {
  // The destructor also runs in a forked child that unwinds normally; without the pid check it
  // would kill the parent's cluster.
  if (!impl_ || getpid() != owner_) return;  // a forked copy owns nothing
  Impl& m = *impl_;
  try {
    // Ask politely, all at once, then insist.
    std::vector<Process*> live;
    for (auto& p : m.procs)
      if (!p.ended && p.pid > 0) {
        ::kill(p.pid, SIGTERM);
        live.push_back(&p);
      }
    // One deadline covers all the processes together, so a large cluster does not take a grace
    // period for each.
    const auto deadline = std::chrono::steady_clock::now() + options_.stop_grace;
    while (!live.empty() && std::chrono::steady_clock::now() < deadline) {
      for (auto it = live.begin(); it != live.end();) {
        if (waitpid((*it)->pid, &(*it)->status, WNOHANG) == (*it)->pid) {
          (*it)->ended = true;
          it = live.erase(it);
        } else {
          ++it;
        }
      }
      if (!live.empty()) std::this_thread::sleep_for(milliseconds(10));
    }
    // The negative pid reaches the whole process group, and the second call reaches the process
    // itself if it does not lead one.
    for (Process* p : live) {
      ::kill(-p->pid, SIGKILL);
      ::kill(p->pid, SIGKILL);
    }
    for (Process* p : live) {
      if (wait_child(p->pid, milliseconds(3000), &p->status)) p->ended = true;
      else std::cerr << "cluster " << name_ << ": process " << p->pid << " (" << p->name
                     << ") did not end after SIGKILL\n";
      m.note(hostname(p->node) + " " + p->name + " killed at teardown");
    }

    // Whatever else runs in the namespaces (daemonised helpers) goes too.
    auto clear = [&](Impl::Netns& ns) {
      // Processes are killed before the name and the descriptor go, because each of the three
      // keeps the namespace alive.
      if (ns.ino != 0 && kill_netns_processes(ns.dev, ns.ino, 200) != 0)
        std::cerr << "cluster " << name_ << ": processes in " << ns.name
                  << " survived SIGKILL\n";
      if (!ns.path.empty()) remove_netns_name(ns.path.c_str());
      if (ns.fd >= 0) close(ns.fd);
      ns.fd = -1;
    };
    for (size_t k = 1; k < m.nodes.size(); ++k) clear(m.nodes[k].ns);
    clear(m.bridge);
    // The inits went with their network namespaces; they are reaped here.
    for (size_t k = 1; k < m.nodes.size(); ++k) {
      Impl::Node& node = m.nodes[k];
      // These are children of the test process, so they stay zombies until waited for, even when
      // they are already dead.
      if (node.init > 0 && !node.init_ended) {
        ::kill(node.init, SIGKILL);
        if (!wait_child(node.init, milliseconds(3000), &node.init_status))
          std::cerr << "cluster " << name_ << ": the init of node " << k << " did not end after SIGKILL\n";
        node.init_ended = true;
      }
      if (node.pid_fd >= 0) close(node.pid_fd);
      node.pid_fd = -1;
    }
    for (auto& node : m.nodes) {
      if (node.ipc_fd >= 0) close(node.ipc_fd);
      if (node.uts_fd >= 0) close(node.uts_fd);
      node.ipc_fd = node.uts_fd = -1;
    }
    // Done after the namespaces are gone, so that a fatal signal during teardown still finds them
    // listed, and before impl_ frees the record.
    unregister_fatal_cleanup(m.record.get());
    if (!root_.empty()) m.note("cluster " + name_ + " torn down");
  } catch (const std::exception& e) {
    std::cerr << "cluster " << name_ << ": teardown: " << e.what() << "\n";
  } catch (...) {
  }

  // A separate block, so an exception in the part above does not prevent the logs from being shown
  // or the directory from being removed.
  try {
    if (root_.empty()) return;
    const char* logs = getenv("HA_CLUSTER_LOGS");
    // The logs have to be printed before the directory that holds them is removed.
    if (::testing::Test::HasFailure() || (logs && std::string(logs) == "always"))
      dump_logs(std::cerr);
    const char* keep = getenv("HA_CLUSTER_KEEP");
    std::error_code ec;
    if (keep && std::string(keep) == "1") {
      std::ofstream(root_ / ".keep") << "kept by HA_CLUSTER_KEEP\n";
      std::cerr << "cluster " << name_ << ": kept " << root_.string() << "\n";
    } else {
      m.events.close();
      // With an error code the call reports failures without throwing, and they are ignored here.
      fs::remove_all(root_, ec);
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Topology

void Harness::check_node(int node) const {
  // Nodes count from 1. The vector has an unused element 0, so indexing alone would accept node 0.
  if (node < 1 || node > options_.nodes)
    throw std::out_of_range("no node " + std::to_string(node) + " in a cluster of " +
                            std::to_string(options_.nodes));
}

std::string Harness::netns(int node) const {
  check_node(node);
  return impl_->nodes[static_cast<size_t>(node)].ns.name;
}

std::string Harness::hostname(int node) const {
  check_node(node);
  return options_.host_prefix + std::to_string(node);
}

std::string Harness::subnet(Net net) const {
  if (static_cast<int>(net) >= options_.networks)
    throw std::out_of_range("this cluster has no network B");
  int high = (net == Net::A ? 128 : 192) + slot_ / 256;
  return "10." + std::to_string(high) + "." + std::to_string(slot_ % 256) + ".0/24";
}

std::string Harness::address(int node, Net net) const {
  check_node(node);
  std::string s = subnet(net);
  return s.substr(0, s.rfind(".0/24")) + "." + std::to_string(node);
}

std::string Harness::broadcast(Net net) const {
  std::string s = subnet(net);
  return s.substr(0, s.rfind(".0/24")) + ".255";
}

fs::path Harness::node_dir(int node) const {
  check_node(node);
  return root_ / hostname(node);
}

fs::path Harness::dir(int node, Dir which) const { return node_dir(node) / dir_name(which); }

// ---------------------------------------------------------------------------
// Processes

std::vector<std::string> Harness::node_env(int node, const Command& command) const {
  std::vector<std::pair<std::string, std::string>> vars;
  // Sets a variable or replaces its earlier value. An empty key is skipped, so a directory
  // variable without a name is not passed at all.
  auto set = [&](const std::string& key, const std::string& value) {
    if (key.empty()) return;
    for (auto& [k, v] : vars)
      if (k == key) { v = value; return; }
    vars.emplace_back(key, value);
  };
  const DirVars& dv = options_.dir_vars;
  set(dv.run, dir(node, Dir::Run).string());
  set(dv.log, dir(node, Dir::Log).string());
  set(dv.config, dir(node, Dir::Config).string());
  set(dv.socket, dir(node, Dir::Socket).string());
  set(dv.node, std::to_string(node));
  // The command's own variables are applied last and win over the harness's.
  for (const auto& [k, v] : command.env) set(k, v);
  return environment_with(vars);
}

// A Proc is an index into the list, and entries are never taken out, so it stays valid for the
// life of the cluster. The reference returned does not: a later spawn may move the list.
Harness::Process& Harness::process(Proc p) {
  if (p.id < 0 || static_cast<size_t>(p.id) >= impl_->procs.size())
    throw std::out_of_range("no such process in cluster " + name_);
  return impl_->procs[static_cast<size_t>(p.id)];
}

const Harness::Process& Harness::process(Proc p) const {
  return const_cast<Harness*>(this)->process(p);
}

Proc Harness::spawn(int node, Command command) {
  check_node(node);
  if (command.argv.empty()) throw std::invalid_argument("spawn needs a program");
  Impl& m = *impl_;
  Impl::Node& n = m.nodes[static_cast<size_t>(node)];
  Process p;
  p.node = node;
  p.name = safe_file_name(command.name.empty() ? fs::path(command.argv[0]).filename().string()
                                               : command.name);
  p.log = dir(node, Dir::Log) / (p.name + ".log");
  int log_fd = open(p.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) throw std::runtime_error("cannot open " + p.log.string() + ": " + strerror(errno));
  struct stat st {};
  // The size is taken before the launch, so that the new process's first line already lies behind
  // the mark.
  fstat(log_fd, &st);
  p.log_start = static_cast<std::uintmax_t>(st.st_size);

  ChildSetup setup;
  try {
    // Boots the node if it is down. This has to precede the reading of the IPC and UTS descriptors
    // below, because a restart closes the old ones and puts others in their place.
    setup.pid_fd = boot(node);
  } catch (...) {
    close(log_fd);
    throw;
  }
  setup.net_fd = n.ns.fd;
  setup.ipc_fd = n.ipc_fd;
  setup.uts_fd = n.uts_fd;
  setup.own_mounts = true;
  setup.hosts_file = m.hosts_file.string();
  setup.out_fd = log_fd;
  setup.cwd = command.cwd.empty() ? dir(node, Dir::Run).string() : command.cwd;
  try {
    p.pid = launch(command.argv, node_env(node, command), setup);
  } catch (...) {
    close(log_fd);
    throw;
  }
  // The child has its own copy of the descriptor; the parent's is no longer needed.
  close(log_fd);
  std::string line = hostname(node) + " started " + p.name + " pid " + std::to_string(p.pid) + ":";
  for (const auto& a : command.argv) line += " " + a;
  m.note(line);
  m.procs.push_back(std::move(p));
  return Proc{static_cast<int>(m.procs.size() - 1)};
}

// Unlike spawn, this waits for the end and returns the output instead of logging it, and the
// process never enters the list. It may run on several threads at once, since boot and note take
// their own locks.
ExecResult Harness::exec(int node, Command command, milliseconds timeout) {
  check_node(node);
  if (command.argv.empty()) throw std::invalid_argument("exec needs a program");
  Impl::Node& n = impl_->nodes[static_cast<size_t>(node)];
  ChildSetup setup;
  setup.pid_fd = boot(node);
  setup.net_fd = n.ns.fd;
  setup.ipc_fd = n.ipc_fd;
  setup.uts_fd = n.uts_fd;
  setup.own_mounts = true;
  setup.hosts_file = impl_->hosts_file.string();
  setup.cwd = command.cwd.empty() ? dir(node, Dir::Run).string() : command.cwd;
  RunResult r = run(command.argv, node_env(node, command), setup, timeout);
  impl_->note(hostname(node) + " ran " + command.argv[0] + ": " +
              (r.timed_out ? "timed out" : describe_status(r.status)));
  return ExecResult{r.status, r.timed_out, std::move(r.output)};
}

bool ExecResult::ok() const {
  // The status is a raw wait status; negative means that there is none.
  return !timed_out && status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives -1 for a process killed by a signal as well as for one without a status.
int ExecResult::exit_code() const {
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t Harness::pid(Proc p) const { return process(p).pid; }

// Turns the pid seen by the test into the one that programs on the node see.
pid_t Harness::pid_on_node(Proc p) const { return pid_on_node(process(p).pid); }

pid_t Harness::pid_on_node(pid_t pid) {
  // The last NSpid field is the pid in the innermost namespace, the node's.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("NSpid:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    pid_t inner = -1;
    // A line "NSpid: 4211 7" leaves 7. A process outside nested namespaces has a single number,
    // which is returned as it is.
    for (pid_t v; fields >> v;) inner = v;
    return inner;
  }
  // Reached when the process is gone and its status file cannot be read.
  return -1;
}
int Harness::node_of(Proc p) const { return process(p).node; }
fs::path Harness::log_path(Proc p) const { return process(p).log; }

bool Harness::running(Proc p) {
  Process& pr = process(p);
  if (pr.ended) return false;
  // Not a pure query: it reaps a process that has ended and keeps its status, which wait and stop
  // return afterwards.
  if (waitpid(pr.pid, &pr.status, WNOHANG) == pr.pid) {
    pr.ended = true;
    impl_->note(hostname(pr.node) + " " + pr.name + " " + describe_status(pr.status));
  }
  return !pr.ended;
}

void Harness::signal(Proc p, int sig) {
  Process& pr = process(p);
  // After the reaping the pid may have been given to another process.
  if (pr.ended) return;
  impl_->note(hostname(pr.node) + " " + pr.name + " sent signal " + std::to_string(sig));
  ::kill(pr.pid, sig);
}

std::optional<int> Harness::wait(Proc p, milliseconds timeout) {
  Process& pr = process(p);
  // For a process already reaped the stored status is returned at once, so repeated calls give the
  // same answer. On timeout the process is left running and the result is empty.
  if (!pr.ended && wait_child(pr.pid, timeout, &pr.status)) {
    pr.ended = true;
    impl_->note(hostname(pr.node) + " " + pr.name + " " + describe_status(pr.status));
  }
  if (pr.ended) return pr.status;
  return std::nullopt;
}

// SIGTERM first, then SIGKILL to the group and the process once the grace period is over. The
// result is empty only if the process outlasts the further five seconds too.
std::optional<int> Harness::stop(Proc p, milliseconds grace) {
  signal(p, SIGTERM);
  if (auto st = wait(p, grace)) return st;
  Process& pr = process(p);
  ::kill(-pr.pid, SIGKILL);
  ::kill(pr.pid, SIGKILL);
  return wait(p, milliseconds(5000));
}

// Hits this one process; children it has started are not signalled, whereas stop reaches the group
// when it has to insist.
void Harness::kill(Proc p) {
  signal(p, SIGKILL);
  wait(p, milliseconds(5000));
}

void Harness::kill_node(int node) {
  check_node(node);
  const Impl::Netns& ns = impl_->nodes[static_cast<size_t>(node)].ns;
  impl_->note(hostname(node) + " all processes killed");
  // The search goes by network namespace, so it also finds helpers that detached themselves and
  // are not in the process list.
  kill_netns_processes(ns.dev, ns.ino, 200);
  for (size_t i = 0; i < impl_->procs.size(); ++i)
    if (impl_->procs[i].node == node) wait(Proc{static_cast<int>(i)}, milliseconds(2000));
}

// Compares the network namespace of each numbered entry in /proc with the node's. The pids are
// those seen by the test, not by the node. A process that ends during the walk fails the stat and
// is left out.
std::vector<pid_t> Harness::processes_on(int node) const {
  check_node(node);
  const Impl::Netns& ns = impl_->nodes[static_cast<size_t>(node)].ns;
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    if (stat((entry.path() / "ns" / "net").c_str(), &st) == 0 && st.st_dev == ns.dev &&
        st.st_ino == ns.ino)
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

bool Harness::init_running(int node) {
  std::lock_guard<std::recursive_mutex> g(impl_->boot_lock);
  Impl::Node& n = impl_->nodes[static_cast<size_t>(node)];
  if (n.init <= 0 || n.init_ended) return false;
  // Reaps an ended init and records its status, so the event "went down" is noted once. The caller
  // has to check the node number.
  if (waitpid(n.init, &n.init_status, WNOHANG) == n.init) {
    n.init_ended = true;
    impl_->note(hostname(node) + " went down: its init " + describe_status(n.init_status));
    return false;
  }
  return true;
}

int Harness::boot(int node) {
  check_node(node);
  std::lock_guard<std::recursive_mutex> g(impl_->boot_lock);
  Impl::Node& n = impl_->nodes[static_cast<size_t>(node)];
  // Returns at once for a node that is up. The descriptor belongs to the node and is closed by its
  // next start or by teardown, so callers must not close or keep it.
  if (init_running(node)) return n.pid_fd;
  if (n.boots > 0) {
    // A node that starts again has no System V objects and its own name
    // anew, as after a restart of a machine.
    int ipc = -1, uts = -1, err = 0;
    std::string host = hostname(node);
    std::thread([&] {
      if (unshare(CLONE_NEWIPC | CLONE_NEWUTS) != 0 || sethostname(host.data(), host.size()) != 0) {
        err = errno;
        return;
      }
      ipc = open("/proc/thread-self/ns/ipc", O_RDONLY | O_CLOEXEC);
      uts = open("/proc/thread-self/ns/uts", O_RDONLY | O_CLOEXEC);
      if (ipc < 0 || uts < 0) err = errno;
    }).join();
    // On failure the new descriptors are closed and the old ones stay in place, so the node is
    // still in a consistent state and can be booted again.
    if (err != 0) {
      if (ipc >= 0) close(ipc);
      if (uts >= 0) close(uts);
      throw std::runtime_error("cannot renew the IPC and UTS namespaces of " + hostname(node) + ": " + strerror(err));
    }
    close(n.ipc_fd);
    close(n.uts_fd);
    n.ipc_fd = ipc;
    n.uts_fd = uts;
  }
  ChildSetup setup;
  setup.net_fd = n.ns.fd;
  setup.ipc_fd = n.ipc_fd;
  setup.uts_fd = n.uts_fd;
  pid_t init = start_namespace_init(setup);
  // Opened through the init's /proc entry; with this descriptor later programs can join the
  // namespace.
  int fd = open(("/proc/" + std::to_string(init) + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because the calls below may overwrite errno. The init is killed and reaped, so
    // no start is recorded that did not complete.
    int err = errno;
    ::kill(init, SIGKILL);
    wait_child(init, milliseconds(3000), nullptr);
    throw std::runtime_error("cannot open the PID namespace of " + hostname(node) + ": " + strerror(err));
  }
  if (n.pid_fd >= 0) close(n.pid_fd);
  n.pid_fd = fd;
  n.init = init;
  n.init_ended = false;
  n.init_status = -1;
  ++n.boots;
  impl_->note(hostname(node) + (n.boots > 1 ? " started again" : " started") + ": init pid " + std::to_string(init));
  return fd;
}

pid_t Harness::node_init(int node) {
  // The lock is held over both steps, so the pid read belongs to the init that boot found or
  // started.
  std::lock_guard<std::recursive_mutex> g(impl_->boot_lock);
  boot(node);
  return impl_->nodes[static_cast<size_t>(node)].init;
}

std::string Harness::pid_namespace(int node) {
  std::lock_guard<std::recursive_mutex> g(impl_->boot_lock);
  boot(node);
  char b[64];
  // The link text names the namespace by its kind and inode number. readlink adds no closing zero,
  // so the length it returns is used; on failure the result is an empty text.
  ssize_t k = readlink(("/proc/self/fd/" + std::to_string(impl_->nodes[static_cast<size_t>(node)].pid_fd)).c_str(),
                       b, sizeof b - 1);
  return k > 0 ? std::string(b, static_cast<size_t>(k)) : std::string();
}

// Only observes; bringing the node down is up to the caller. An empty result means either that the
// time ran out or that the node was never booted, and otherwise it is the wait status of its init.
std::optional<int> Harness::wait_node_down(int node, milliseconds timeout) {
  check_node(node);
  Impl::Node& n = impl_->nodes[static_cast<size_t>(node)];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // An ending init waits until every process of its namespace is gone,
    // the zombies of the test's own children too: those are reaped here.
    for (size_t i = 0; i < impl_->procs.size(); ++i)
      if (impl_->procs[i].node == node) running(Proc{static_cast<int>(i)});
    {
      // Taken anew in each round and released while sleeping, so that other threads can use the
      // node meanwhile.
      std::lock_guard<std::recursive_mutex> g(impl_->boot_lock);
      if (n.init <= 0) return std::nullopt;
      if (n.init_ended || !init_running(node)) return n.init_status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// The caller owns the descriptor. A socket stays in the namespace in which it was created, so it
// can be used from every thread afterwards.
int Harness::open_socket(int node, int domain, int type, int protocol) const {
  check_node(node);
  int netfd = impl_->nodes[static_cast<size_t>(node)].ns.fd;
  int fd = -1, err = 0;
  // setns moves only the calling thread, so a throwaway thread does it.
  std::thread([&] {
    if (setns(netfd, CLONE_NEWNET) != 0) { err = errno; return; }
    fd = socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) err = errno;
  }).join();
  if (fd < 0)
    throw std::runtime_error("cannot open a socket on " + hostname(node) + ": " + strerror(err));
  return fd;
}

// ---------------------------------------------------------------------------
// Faults

void Harness::apply_faults(int node) {
  // Rebuilds the whole ruleset from the node's recorded state instead of adding to the loaded one.
  // Callers therefore change the state first and then call this.
  Impl& m = *impl_;
  Impl::Node& n = m.nodes[static_cast<size_t>(node)];
  NodeFaults f;
  f.cut_all = n.cut_all;
  f.cut_network = n.cut_network;
  // A blocked peer is blocked by its address on every network.
  for (int peer : n.blocked)
    for (int net = 0; net < options_.networks; ++net) f.blocked.push_back(address(peer, Net(net)));
  std::vector<std::string> ifaces;
  for (int net = 0; net < options_.networks; ++net) ifaces.push_back(interface(Net(net)));
  fs::path file = root_ / "harness" / (hostname(node) + "-faults.nft");
  write_file(file, fault_ruleset(f, ifaces, g_egress));
  ChildSetup setup;
  setup.net_fd = n.ns.fd;
  RunResult r = run({"nft", "-f", file.string()}, environment_with({}), setup, kToolTimeout);
  if (!r.ok())
    throw std::runtime_error("cluster " + name_ + ": nft on " + hostname(node) + " failed (" +
                             describe_status(r.status) + "): " + r.output);
}

void Harness::cut(int node) {
  check_node(node);
  impl_->note(hostname(node) + ": cut from every network");
  impl_->nodes[static_cast<size_t>(node)].cut_all = true;
  apply_faults(node);
}

void Harness::cut(int node, Net net) {
  check_node(node);
  // cut_network has one element per network, so a second network that does not exist must be
  // refused before the index is used.
  if (static_cast<int>(net) >= options_.networks)
    throw std::out_of_range("this cluster has no network B");
  impl_->note(hostname(node) + ": cut from network " + (net == Net::A ? "A" : "B"));
  impl_->nodes[static_cast<size_t>(node)].cut_network[static_cast<size_t>(net)] = true;
  apply_faults(node);
}

void Harness::partition(const std::vector<int>& side_a, const std::vector<int>& side_b) {
  // Both sides are checked completely before any state changes. Partitions add up, and a node
  // named on neither side keeps reaching both: {1} from {2, 3} separates 1 from the others, while
  // 2 and 3 still talk.
  if (side_a.empty() || side_b.empty()) throw std::invalid_argument("a partition has two sides");
  std::string text = "partition {";
  for (int a : side_a) {
    check_node(a);
    text += " " + std::to_string(a);
    for (int b : side_b)
      if (a == b) throw std::invalid_argument("node " + std::to_string(a) + " is on both sides");
  }
  text += " } from {";
  for (int b : side_b) {
    check_node(b);
    text += " " + std::to_string(b);
  }
  impl_->note(text + " }");
  for (int a : side_a)
    for (int b : side_b) {
      impl_->nodes[static_cast<size_t>(a)].blocked.insert(b);
      impl_->nodes[static_cast<size_t>(b)].blocked.insert(a);
    }
  // The set makes each node load its rules once, even if a side lists it twice.
  std::set<int> touched(side_a.begin(), side_a.end());
  touched.insert(side_b.begin(), side_b.end());
  for (int k : touched) apply_faults(k);
}

void Harness::heal(int node) {
  check_node(node);
  impl_->note(hostname(node) + ": healed");
  Impl::Node& n = impl_->nodes[static_cast<size_t>(node)];
  // Copied before the list is cleared, since the peers found here must also drop their entry for
  // this node and reload. Blocks between two other nodes stay in force.
  std::set<int> touched = n.blocked;
  touched.insert(node);
  n.cut_all = false;
  n.cut_network.assign(n.cut_network.size(), false);
  n.blocked.clear();
  for (int peer : touched)
    if (peer != node) impl_->nodes[static_cast<size_t>(peer)].blocked.erase(node);
  for (int k : touched) apply_faults(k);
}

void Harness::heal() {
  impl_->note("all faults healed");
  for (int k = 1; k <= options_.nodes; ++k) {
    Impl::Node& n = impl_->nodes[static_cast<size_t>(k)];
    n.cut_all = false;
    n.cut_network.assign(n.cut_network.size(), false);
    n.blocked.clear();
    // Reloaded for every node, with or without faults.
    apply_faults(k);
  }
}

// ---------------------------------------------------------------------------
// Waiting and logs

bool Harness::wait_until(const std::function<bool()>& predicate, milliseconds timeout,
                         milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the clock is looked at, so even a zero timeout tests once.
    if (predicate()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The last sleep is cut to the time left, so the predicate gets a final test at the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
  }
}

namespace {
std::optional<std::string> wait_scan(LogScanner scanner, const std::string& pattern,
                                     milliseconds timeout) {
  // Compiled before the waiting starts, so a malformed pattern throws at once instead of after the
  // timeout.
  const std::regex re(pattern);
  std::optional<std::string> line;
  Harness::wait_until([&] { return (line = scanner.scan(re)).has_value(); }, timeout);
  return line;
}
}  // namespace

std::optional<std::string> Harness::wait_for_line(int node, const std::string& pattern,
                                                  milliseconds timeout,
                                                  const LogMark& since) const {
  // Looks through the node's whole log directory, including files that its programs write there
  // themselves.
  return wait_scan(LogScanner::directory(dir(node, Dir::Log), since), pattern, timeout);
}

std::optional<std::string> Harness::wait_for_line(Proc p, const std::string& pattern,
                                                  milliseconds timeout) const {
  const Process& pr = process(p);
  // Limited to this process's log from its start position, so lines of an earlier process with the
  // same name do not match.
  return wait_scan(LogScanner::file(pr.log, pr.log_start), pattern, timeout);
}

// Take the mark before the action whose log line is awaited; a later mark could already lie behind
// that line.
LogMark Harness::log_mark(int node) const { return mark_directory(dir(node, Dir::Log)); }

// The event log comes first, then each node's files. Directory errors end the walk for that node
// without an exception, since teardown calls this.
void Harness::dump_logs(std::ostream& out) const {
  out << "==== cluster " << name_ << " logs (" << root_.string() << ") ====\n";
  std::vector<fs::path> files{root_ / "harness" / "events.log"};
  for (int k = 1; k <= options_.nodes; ++k) {
    std::error_code ec;
    std::vector<fs::path> node_files;
    fs::recursive_directory_iterator it(dir(k, Dir::Log), ec), end;
    for (; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) node_files.push_back(it->path());
    // Directory order is unspecified; sorting makes the dumps of two runs comparable.
    std::sort(node_files.begin(), node_files.end());
    files.insert(files.end(), node_files.begin(), node_files.end());
  }
  for (const auto& f : files) {
    bool cut = false;
    std::string text = tail_of(f, &cut);
    out << "---- " << fs::relative(f, root_).string() << (cut ? " (last 64 KiB)" : "")
        << " ----\n" << text;
    // Keeps the next heading at the start of a line when a log ends in the middle of one.
    if (!text.empty() && text.back() != '\n') out << "\n";
  }
  out << "==== end of cluster " << name_ << " logs ====" << std::endl;
}

}  // namespace cluster
