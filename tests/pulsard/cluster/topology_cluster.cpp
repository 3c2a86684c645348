/*
 * Builds a cluster of test nodes and drives it: the constructor writes each node's machines list,
 * optional key file and directories, and later calls run opctl or hbwatch on a node through the
 * harness and parse what they print. Starting a node first brings up its controller and defines
 * the daemon, then starts the daemon under it. The group checks work out the expected leader,
 * successor and ring neighbours from the nodes' addresses and compare them with each node's latest
 * logged report. A failed start or refresh throws, while failed route and group queries return the
 * failure as text.
 */
#include "tests/pulsard/cluster/topology_cluster.h"

#include <fcntl.h>

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/kz_mss/mss.h"
#include "tests/pulsard/cluster/machines_list.h"

namespace topo_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The start of a small file (a /proc file of a process that may end while it is
// read: an error reads as empty, where a stream would throw).
std::string read_small(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  std::string s(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return s.substr(0, s.find('\0'));
}

// The command name of a process and whether it has ended (zombie or gone).
std::string comm_of(pid_t pid) {
  // The kernel ends this file with a newline, which must go before daemon_pids can compare the
  // name.
  std::string c = read_small("/proc/" + std::to_string(pid) + "/comm");
  while (!c.empty() && (c.back() == '\n' || c.back() == ' ')) c.pop_back();
  return c;
}

bool ended(pid_t pid) {
  std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain blanks or ')', so the last ')'
  // marks its end and the state letter is two places on. In "42 (a) b) Z 1" that finds Z.
  size_t close = stat.rfind(')');
  // An unreadable or cut-off stat counts as ended, since the /proc entry vanishes once the process
  // is reaped. A zombie counts as well: it runs no more, even if its parent has not collected it
  // yet.
  return stat.empty() || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
         stat[close + 2] == 'X';
}

// The 32-bit word of an address as the socket layer holds it, read as a host
// integer.
std::uint32_t raw_word(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) throw std::invalid_argument("not an address: " + address);
  return a.s_addr;
}

}  // namespace

TopologyCluster::TopologyCluster(TopologyOptions options) : options_(std::move(options)) {
  if (options_.networks != 1 && options_.networks != 2)
    throw std::invalid_argument("a topology test cluster has one or two networks");
  harness_ = std::make_unique<cluster::Harness>(
      cluster::Options{.nodes = options_.nodes, .networks = options_.networks});
  // Nodes count from 1, so both per-node vectors get one extra slot and slot 0 stays unused.
  controller_up_.assign(static_cast<size_t>(options_.nodes) + 1, false);
  logs_.resize(static_cast<size_t>(options_.nodes) + 1);
  MachinesListContent list;
  list.log_length = 500000;  // no wrap while a test runs
  list.signing = options_.signing;
  list.fixed_priority = options_.fixed_priority;
  if (options_.signing) {
    const fs::path shared = harness_->root() / "shared_keys.kf";
    sec_key_s key{}, pub{};
    int rc = sec_generate_typed_key(SEC_C_KEYTYPE_DES_MD5, &key, &pub);
    if (rc == 0) {
      key.version = 1;
      rc = sec_write_typed_key(shared.c_str(), &key);
    }
    // Both keys are released before rc is checked, so the throw below cannot skip the release.
    sec_release_typed_key(&key);
    sec_release_typed_key(&pub);
    if (rc != 0) throw std::runtime_error("cannot make the key file: code " + std::to_string(rc));
    for (int n = 1; n <= options_.nodes; ++n)
      fs::copy_file(shared, harness_->dir(n, cluster::Dir::Config) / "keys.kf", fs::copy_options::overwrite_existing);
  }
  for (int k = 0; k < options_.networks; ++k) {
    cluster::Net which = static_cast<cluster::Net>(k);
    NetworkLines net;
    net.name = network_name(which);
    // When network_types is shorter than the number of networks, the remaining ones keep the
    // default type of NetworkLines.
    if (static_cast<std::size_t>(k) < options_.network_types.size()) net.type = options_.network_types[k];
    net.interval = options_.interval;
    net.sensitivity = options_.sensitivity;
    net.module_path = cluster::Harness::program(options_.module);
    // A count above the node total is cut down to it. With 3 nodes, configured = 2 lists nodes 1
    // and 2, while 0 and 5 both list all three.
    const int listed = options_.configured > 0 ? std::min(options_.configured, options_.nodes) : options_.nodes;
    for (int n = 1; n <= listed; ++n)
      net.adapters.push_back({n, cluster::Harness::interface(which), address(n, which)});
    list.networks.push_back(net);
  }
  std::string text = machines_list_text(list);
  for (int n = 1; n <= options_.nodes; ++n) {
    // Nodes left out of the list still get the file. The stream is a temporary, so the file is
    // flushed and closed at the end of this statement, before a daemon can be started to read it.
    std::ofstream(harness_->dir(n, cluster::Dir::Config) / "machines.lst") << text;
    fs::create_directories(harness_->dir(n, cluster::Dir::Run) / "opctl");
    fs::create_directories(harness_->dir(n, cluster::Dir::Socket) / "opctl");
    logs_[static_cast<size_t>(n)] = std::make_unique<ServiceLog>(harness_->dir(n, cluster::Dir::Log));
  }
}

TopologyCluster::~TopologyCluster() = default;

// These are the directories the constructor made for this node. opctl() passes them on each call,
// so a command reaches the controller of its own node and not that of another.
std::vector<std::pair<std::string, std::string>> TopologyCluster::controller_env(int node) const {
  return {{"OPCTL_STATE_DIR", (harness_->dir(node, cluster::Dir::Run) / "opctl").string()},
          {"OPCTL_SOCKET_DIR", (harness_->dir(node, cluster::Dir::Socket) / "opctl").string()},
          {"OPCTL_CANCEL_GRACE", "2"}};
}

std::string TopologyCluster::daemon_env_text(int node) const {
  std::string log = harness_->dir(node, cluster::Dir::Log).string();
  std::string sock = harness_->dir(node, cluster::Dir::Socket).string();
  std::vector<std::pair<std::string, std::string>> env = {
      {"HB_SOCKET", "4890"},
      {"HB_MACHINES_LIST", (harness_->dir(node, cluster::Dir::Config) / "machines.lst").string()},
      {"HB_LOGDIR", log},
      {"HB_RUNDIR", harness_->dir(node, cluster::Dir::Run).string()},
      {"HB_SOCKETDIR", sock},
      {"HB_SERVER_SOCKET", sock + "/server"},
      {"KZ_FFDC_ERRLOG", log + "/errlog"},
      {"KZ_FFDC_SYSLOG", "0"},
      {"VIZAD_DRILL", "1"},
      {"VIZAD_DEVICE", log + "/watchdog"},
  };
  if (options_.signing)
    env.emplace_back("HB_KZKF_PATH", (harness_->dir(node, cluster::Dir::Config) / "keys.kf").string());
  // Added before the loop below, so that a test's own values pass the same check for blanks and
  // quotes.
  env.insert(env.end(), options_.extra_env.begin(), options_.extra_env.end());
  std::string text;
  for (const auto& [k, v] : env) {
    // The controller splits the text at blanks; our paths have none.
    if (v.find_first_of(" \t\"'") != std::string::npos) throw std::invalid_argument("blank in " + k + "=" + v);
    text += (text.empty() ? "" : " ") + k + "=" + v;
  }
  return text;
}

cluster::ExecResult TopologyCluster::opctl(int node, std::vector<std::string> words,
                                          std::chrono::milliseconds timeout) {
  words.insert(words.begin(), cluster::Harness::program("opctl"));
  return harness_->exec(node, {.argv = words, .env = controller_env(node)}, timeout);
}

namespace {

void check_exec(cluster::Harness& h, int node, const cluster::ExecResult& r, const std::string& what) {
  if (!r.ok())
    throw std::runtime_error(h.hostname(node) + ": " + what + " failed (" +
                             (r.timed_out ? "timed out" : cluster::describe_status(r.status)) + "): " + r.output);
}

}  // namespace

void TopologyCluster::prepare(int node) {
  auto check = [&](const cluster::ExecResult& r, const std::string& what) { check_exec(*harness_, node, r, what); };
  size_t k = static_cast<size_t>(node);
  // A node number above the cluster's size throws std::out_of_range here, before a command runs.
  if (!controller_up_.at(k)) {
    check(opctl(node, {"master", "start"}), "opctl master start");
    std::string args;
    for (const std::string& a : options_.daemon_args) args += (args.empty() ? "" : " ") + a;
    std::vector<std::string> def = {"define", "pulsar", "-p", cluster::Harness::program("pulsard"), "-e",
                                    daemon_env_text(node)};
    // With no daemon arguments the option is left out altogether instead of being passed with an
    // empty value.
    if (!args.empty()) {
      def.push_back("-a");
      def.push_back(args);
    }
    check(opctl(node, def), "opctl define pulsar");
    // Set after both commands have succeeded. A throw before this point leaves the flag false, so
    // the next prepare() issues "master start" and "define" again.
    controller_up_[k] = true;
  }
}

void TopologyCluster::start(int node) {
  prepare(node);
  check_exec(*harness_, node, opctl(node, {"start", "pulsar"}), "opctl start pulsar");
}

void TopologyCluster::start(const std::vector<int>& nodes) {
  // Nodes start one after another in the given order. If one throws, those before it stay started
  // and the rest are not tried.
  for (int n : nodes) start(n);
}

DaemonPids TopologyCluster::daemon_pids(int node) const {
  DaemonPids p;
  // The kernel keeps at most 15 characters of a command name, so a longer module file name has to
  // be cut the same way to match. "ipnetmon" is unaffected.
  std::string module = fs::path(options_.module).filename().string().substr(0, 15);
  for (pid_t pid : harness_->processes_on(node)) {
    // A killed process keeps its name as a zombie until it is reaped, and without this test it
    // would pass for a running daemon.
    if (ended(pid)) continue;
    std::string c = comm_of(pid);
    if (c == "pulsard") p.daemon = pid;
    else if (c == module) p.module = pid;
  }
  return p;
}

Clock::time_point TopologyCluster::kill_daemons(int node) {
  DaemonPids p = daemon_pids(node);
  // Pid 0 must not reach kill(), which would then signal the test's own process group. The same
  // reason guards the module's pid below.
  if (p.daemon == 0) throw std::runtime_error(harness_->hostname(node) + ": pulsard does not run");
  // Read before the signals go out, so nothing the kill causes can be earlier than the returned
  // time.
  Clock::time_point at = Clock::now();
  ::kill(p.daemon, SIGKILL);
  if (p.module) ::kill(p.module, SIGKILL);
  bool gone = wait_until([&] { return ended(p.daemon) && (p.module == 0 || ended(p.module)); }, 5s);
  if (!gone) throw std::runtime_error(harness_->hostname(node) + ": pulsard or its module survived SIGKILL");
  return at;
}

Clock::time_point TopologyCluster::cut(int node) {
  harness_->cut(node);
  // Read after the harness call returns, so the time is not earlier than the cut itself;
  // kill_daemons reads its clock before acting instead.
  return Clock::now();
}

Clock::time_point TopologyCluster::cut(int node, cluster::Net net) {
  harness_->cut(node, net);
  return Clock::now();
}

Clock::time_point TopologyCluster::partition(const std::vector<int>& side_a, const std::vector<int>& side_b) {
  harness_->partition(side_a, side_b);
  return Clock::now();
}

void TopologyCluster::heal(int node) { harness_->heal(node); }

void TopologyCluster::heal() { harness_->heal(); }

void TopologyCluster::refresh(int node) {
  check_exec(*harness_, node, opctl(node, {"refresh", "pulsar"}), "opctl refresh pulsar");
}

std::optional<StatusReport> TopologyCluster::status(int node) {
  cluster::ExecResult r = opctl(node, {"status", "pulsar", "-l"}, 10s);
  // Only a timeout gives nothing. The exit status is not looked at: whatever was printed is parsed
  // and stays readable in the report's text.
  if (r.timed_out) return std::nullopt;
  return parse_status_report(r.output);
}

// Valid from node 1 on; slot 0 holds no log, and a number above the cluster's size throws
// std::out_of_range.
ServiceLog& TopologyCluster::log(int node) { return *logs_.at(static_cast<size_t>(node)); }

namespace {

// This path must stay equal to the HB_SERVER_SOCKET that daemon_env_text gives the daemon, or
// clients would look for it in the wrong place.
std::pair<std::string, std::string> client_socket_env(const cluster::Harness& h, int node) {
  return {"HB_SERVER_SOCKET", (h.dir(node, cluster::Dir::Socket) / "server").string()};
}

}  // namespace

cluster::Proc TopologyCluster::watch(int node, std::vector<std::string> args, const std::string& name) {
  args.insert(args.begin(), cluster::Harness::program("hbwatch"));
  // The caller's options end up between the program and the time limit: the default arguments run
  // as "hbwatch -n -a -t 240".
  args.insert(args.end(), {"-t", "240"});
  return harness_->spawn(node, {.argv = args, .env = {client_socket_env(*harness_, node)}, .name = name});
}

std::string TopologyCluster::client_output(cluster::Proc client) const { return read_small(harness_->log_path(client)); }

std::vector<ClientEvent> TopologyCluster::client_events(cluster::Proc client) const {
  return parse_client_events(client_output(client));
}

RouteAnswer TopologyCluster::route(int from, int to) {
  cluster::ExecResult r = harness_->exec(
      from,
      {.argv = {cluster::Harness::program("hbwatch"), "-r", std::to_string(to)}, .env = {client_socket_env(*harness_, from)}},
      15s);
  if (!r.ok()) {
    // The other fields keep their defaults and the failure goes into the text, so a test can print
    // it in its assertion instead of catching an exception.
    RouteAnswer a;
    a.output = "hbwatch -r " + std::to_string(to) + " on " + harness_->hostname(from) + " failed (" +
               (r.timed_out ? "timed out" : cluster::describe_status(r.status)) + "): " + r.output;
    return a;
  }
  return parse_route_answer(r.output);
}

GroupAnswer TopologyCluster::adapter_group(int node, cluster::Net net) {
  // The network's offset is its place in the machines list. A client's first
  // subscription brings the configuration first, then the network's group.
  const std::string offset = std::to_string(static_cast<int>(net));
  // The 10 s limit given to hbwatch runs out before the 15 s allowed here, which leaves it time to
  // end by itself and have its output parsed.
  cluster::ExecResult r = harness_->exec(
      node,
      {.argv = {cluster::Harness::program("hbwatch"), "-N", offset, "-c", "2", "-t", "10"},
       .env = {client_socket_env(*harness_, node)}},
      15s);
  // Parsed even after a failure, so a group printed before it is kept; the failure then replaces
  // just the text. The name searched for follows the offset, for example "hbwatch_net_1" for
  // network B.
  GroupAnswer g = parse_group_answer(r.output, "hbwatch_net_" + offset);
  if (!r.ok())
    g.output = "hbwatch -N " + offset + " on " + harness_->hostname(node) + " failed (" +
               (r.timed_out ? "timed out" : cluster::describe_status(r.status)) + "): " + r.output;
  return g;
}

bool TopologyCluster::wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  return cluster::Harness::wait_until(predicate, timeout, 100ms);
}

std::vector<int> TopologyCluster::by_priority(std::vector<int> nodes) const {
  return by_priority(std::move(nodes), cluster::Net::A);
}

std::vector<int> TopologyCluster::by_priority(std::vector<int> nodes, cluster::Net net) const {
  // The leader ends up last, and the neighbour functions below rely on that. Where the addresses
  // differ only in a last octet equal to the node number, {3, 1, 2} comes back as {1, 2, 3}.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [&](int a, int b) { return raw_word(address(a, net)) < raw_word(address(b, net)); });
  return nodes;
}

int TopologyCluster::upstream_of(int node, const std::vector<int>& nodes) const {
  return upstream_of(node, nodes, cluster::Net::A);
}

int TopologyCluster::downstream_of(int node, const std::vector<int>& nodes) const {
  return downstream_of(node, nodes, cluster::Net::A);
}

int TopologyCluster::successor_of(const std::vector<int>& nodes) const {
  return successor_of(nodes, cluster::Net::A);
}

int TopologyCluster::upstream_of(int node, const std::vector<int>& nodes, cluster::Net net) const {
  std::vector<int> s = by_priority(nodes, net);
  auto i = static_cast<size_t>(std::find(s.begin(), s.end(), node) - s.begin());
  // The highest member wraps round to the lowest: in the order {1, 2, 3}, node 2 has upstream 3
  // and node 3 has upstream 1. A single member is its own neighbour. The list must not be empty
  // and should contain the node, since an absent one also gets the front.
  return i + 1 >= s.size() ? s.front() : s[i + 1];
}

int TopologyCluster::downstream_of(int node, const std::vector<int>& nodes, cluster::Net net) const {
  std::vector<int> s = by_priority(nodes, net);
  auto i = static_cast<size_t>(std::find(s.begin(), s.end(), node) - s.begin());
  // Index 0 is handled first because i is unsigned and i - 1 would wrap. In the order {1, 2, 3},
  // node 1 has downstream 3 and node 3 has downstream 2.
  return i == 0 ? s.back() : s[i - 1];
}

int TopologyCluster::successor_of(const std::vector<int>& nodes, cluster::Net net) const {
  std::vector<int> s = by_priority(nodes, net);
  // The order {1, 2, 3} gives 2. A group of one has its leader as successor too, and the size test
  // keeps the unsigned subtraction from wrapping. An empty list is not allowed.
  return s.size() < 2 ? s.back() : s[s.size() - 2];
}

bool TopologyCluster::in_one_stable_group(const std::vector<int>& members) {
  return in_one_stable_group(members, cluster::Net::A);
}

bool TopologyCluster::in_one_stable_group(const std::vector<int>& members, cluster::Net net) {
  std::optional<LoggedId> gid;
  for (int n : members) {
    // With one network every report is of that network's group.
    auto r = networks() == 1 ? log(n).latest_group_report() : log(n).latest_group_report(address(n, net));
    // With one network the report was fetched without naming an address, so the test of "me" is
    // what ties it to this node's adapter.
    if (!r || !r->stable || r->me.address != address(n, net)) return false;
    if (gid && !(r->group == *gid)) return false;
    gid = r->group;
    // The reports carry no member list, so membership is inferred from the ring. If {1, 3} is
    // expected but node 2 is in the group as well, node 1 reports upstream 2 instead of 3 and the
    // check fails.
    if (r->leader.address != address(leader_of(members, net), net) ||
        r->successor.address != address(successor_of(members, net), net) ||
        r->upstream.address != address(upstream_of(n, members, net), net) ||
        r->downstream.address != address(downstream_of(n, members, net), net))
      return false;
  }
  // An empty member list leaves the id unset and gives false, not a vacuous success.
  return gid.has_value();
}

std::string TopologyCluster::describe_groups(const std::vector<int>& nodes) {
  return describe_groups(nodes, cluster::Net::A);
}

std::string TopologyCluster::describe_groups(const std::vector<int>& nodes, cluster::Net net) {
  std::ostringstream out;
  for (int n : nodes) {
    out << "  " << node_text(*this, n);
    if (networks() > 1) out << " on " << network_name(net);
    out << ": ";
    // The reports are fetched again here, so after a failed wait the text may show a newer state
    // than the last check saw.
    if (auto r = log(n).latest_group_report(address(n, net)))
      out << "group " << r->group.text() << (r->stable ? " stable" : " unstable") << ", leader " << r->leader.text()
          << ", successor " << r->successor.address << ", upstream " << r->upstream.address << ", downstream " << r->downstream.address << ", me "
          << r->me.text() << "\n";
    else
      out << "no group reported\n";
  }
  return out.str();
}

double cpu_seconds(pid_t pid) {
  // Zero is what daemon_pids gives for a process that does not run, so its result can be passed in
  // directly.
  if (pid <= 0) return -1;
  std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return -1;
  // The text now begins at the state letter, which lets k below match the field numbers of /proc
  // stat despite blanks in the command name.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the command come the state (field 3) ... utime (14) and stime (15).
  for (int k = 3; k <= 15 && rest >> field; ++k) {
    if (k == 14) utime = std::stoull(field);
    if (k == 15) stime = std::stoull(field);
  }
  // Both counters are in clock ticks. At 100 ticks a second, utime 150 and stime 50 give 2.0
  // seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string node_text(TopologyCluster& c, int node) {
  // The address shown is the one on network A, even in text about network B.
  return c.harness().hostname(node) + " (" + c.address(node) + ")";
}

}  // namespace topo_test
