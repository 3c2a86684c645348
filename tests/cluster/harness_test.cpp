// Guards the multi-host test harness: hosts exchange datagrams over their
// bridges, nftables faults cut nodes, networks and partitions and heal again,
// per-node namespaces isolate IPC and host names, and teardown (normal, on a
// fatal signal, or by the sweep after a dead test) leaves nothing behind.
#include "cluster/harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "cluster/netns_cleanup.h"

namespace {

using cluster::Harness;
using cluster::Net;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint16_t kEchoPort = 7007;

std::string echo_program() { return Harness::program("cluster_udp_echo"); }

const char* net_name(Net net) { return net == Net::A ? "A" : "B"; }

// Starts the echo server on every node and waits until each listens.
void start_echo(Harness& h) {
  for (int n = 1; n <= h.nodes(); ++n) {
    auto p = h.spawn(n, {.argv = {echo_program(), "serve", std::to_string(kEchoPort),
                                  h.hostname(n)},
                         .name = "echo"});
    ASSERT_TRUE(h.wait_for_line(p, "listening", 5s))
        << "the echo server on node " << n << " never listened";
  }
}

struct Link {
  int from;
  int to;
  Net net;
};

// Sends from each link's source to the echo at its destination, all at once,
// resending a few times (a healed link may wait for the next ARP retry, up to a
// second); returns the label each got back ("" for silence).
std::vector<std::string> probe(Harness& h, const std::vector<Link>& links, int rounds = 4) {
  std::vector<int> fds;
  std::vector<std::string> replies(links.size());
  std::vector<sockaddr_in> dst(links.size());
  for (size_t i = 0; i < links.size(); ++i) {
    fds.push_back(h.open_socket(links[i].from, AF_INET, SOCK_DGRAM));
    dst[i].sin_family = AF_INET;
    dst[i].sin_port = htons(kEchoPort);
    inet_pton(AF_INET, h.address(links[i].to, links[i].net).c_str(), &dst[i].sin_addr);
  }
  for (int r = 0; r < rounds; ++r) {
    size_t pending = 0;
    for (size_t i = 0; i < links.size(); ++i)
      if (replies[i].empty()) {
        ++pending;
        sendto(fds[i], "ping", 4, 0, reinterpret_cast<sockaddr*>(&dst[i]), sizeof dst[i]);
      }
    if (pending == 0) break;
    const auto deadline = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<pollfd> pfds;
      for (size_t i = 0; i < links.size(); ++i) pfds.push_back({fds[i], POLLIN, 0});
      if (poll(pfds.data(), pfds.size(), 20) <= 0) continue;
      for (size_t i = 0; i < links.size(); ++i) {
        if (!(pfds[i].revents & POLLIN)) continue;
        char buf[256];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fds[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0 && from.sin_addr.s_addr == dst[i].sin_addr.s_addr) {
          std::string text(buf, static_cast<size_t>(n));
          replies[i] = text.substr(0, text.find(' '));
        }
      }
    }
  }
  for (int fd : fds) close(fd);
  return replies;
}

// Probes every ordered pair of distinct nodes on `net` and checks who hears whom.
void expect_reachability(Harness& h, Net net, const std::function<bool(int, int)>& expected,
                         const std::string& situation) {
  std::vector<Link> links;
  for (int a = 1; a <= h.nodes(); ++a)
    for (int b = 1; b <= h.nodes(); ++b)
      if (a != b) links.push_back({a, b, net});
  auto replies = probe(h, links);
  for (size_t i = 0; i < links.size(); ++i) {
    const auto& l = links[i];
    if (expected(l.from, l.to))
      EXPECT_EQ(replies[i], h.hostname(l.to))
          << "node " << l.from << " got no echo from node " << l.to << " on network "
          << net_name(net) << " " << situation;
    else
      EXPECT_EQ(replies[i], "") << "node " << l.from << " still heard node " << l.to
                                << " on network " << net_name(net) << " " << situation;
  }
}

bool all_reach(int, int) { return true; }

std::string hatest_own_pid_namespace() { return fs::read_symlink("/proc/self/ns/pid").string(); }

bool netns_exists(const std::string& name) {
  return fs::exists(fs::path(cluster::kNetnsDir) / name);
}

std::set<std::string> host_interfaces() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator("/sys/class/net")) names.insert(e.path().filename());
  return names;
}

TEST(ClusterHarness, ThreeHostsExchangeDatagrams) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 3, .dir_vars = {.run = "HX_TEST_RUN", .node = "HX_TEST_NODE"}});
  start_echo(h);
  expect_reachability(h, Net::A, all_reach, "with no fault in place");

  // A command run on node 1 reaches node 3 through the echo program's own client.
  auto ping = h.exec(1, {.argv = {echo_program(), "ping", h.address(3), std::to_string(kEchoPort)}});
  EXPECT_TRUE(ping.ok()) << "ping from node 1 to node 3 failed: " << ping.output;
  EXPECT_NE(ping.output.find("node3"), std::string::npos) << ping.output;
  EXPECT_TRUE(h.wait_for_line(3, "echo to " + h.address(1), 2s))
      << "node 3's echo log does not show node 1's datagram";

  // Loopback is up; host names, /etc/hosts and the directory variables are per node.
  auto self = h.exec(2, {.argv = {echo_program(), "ping", "127.0.0.1", std::to_string(kEchoPort)}});
  EXPECT_TRUE(self.ok()) << "node 2 cannot reach its own echo over loopback: " << self.output;
  EXPECT_EQ(h.exec(2, {.argv = {"hostname"}}).output, "node2\n");
  auto hosts = h.exec(1, {.argv = {"getent", "hosts", "node3"}});
  EXPECT_NE(hosts.output.find(h.address(3)), std::string::npos)
      << "node 1 does not resolve node3: " << hosts.output;
  auto vars = h.exec(3, {.argv = {"sh", "-c", "echo \"$HX_TEST_NODE $HX_TEST_RUN $PWD\""}});
  const std::string run = h.dir(3, cluster::Dir::Run).string();
  EXPECT_EQ(vars.output, "3 " + run + " " + run + "\n");
}

TEST(ClusterHarness, CutNodeStopsItsTrafficAndHealRestoresIt) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 3});
  start_echo(h);
  h.cut(2);
  expect_reachability(h, Net::A, [](int a, int b) { return a != 2 && b != 2; },
                      "after node 2 was cut");
  auto self = h.exec(2, {.argv = {echo_program(), "ping", "127.0.0.1", std::to_string(kEchoPort)}});
  EXPECT_TRUE(self.ok()) << "cutting node 2 also cut its loopback: " << self.output;
  h.heal();
  expect_reachability(h, Net::A, all_reach, "after node 2 was healed");
}

TEST(ClusterHarness, NetworkBCarriesOnWhileNetworkAOfANodeIsCut) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 3, .networks = 2});
  start_echo(h);
  h.cut(2, Net::A);
  expect_reachability(h, Net::A, [](int a, int b) { return a != 2 && b != 2; },
                      "after node 2 lost network A");
  expect_reachability(h, Net::B, all_reach, "after node 2 lost only network A");
  h.heal(2);
  expect_reachability(h, Net::A, all_reach, "after node 2 got network A back");
}

TEST(ClusterHarness, PartitionSeparatesTwoSidesUntilHealed) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 4, .networks = 2});
  start_echo(h);
  h.partition({1, 2}, {3, 4});
  auto same_side = [](int a, int b) { return (a <= 2) == (b <= 2); };
  expect_reachability(h, Net::A, same_side, "during the partition {1,2} | {3,4}");
  expect_reachability(h, Net::B, same_side, "during the partition {1,2} | {3,4}");
  h.heal();
  expect_reachability(h, Net::A, all_reach, "after the partition healed");
  expect_reachability(h, Net::B, all_reach, "after the partition healed");
  EXPECT_THROW(h.partition({1, 2}, {2, 3}), std::invalid_argument);
  EXPECT_THROW(h.cut(5), std::out_of_range);
}

TEST(ClusterHarness, ProcessesAreStartedWatchedAndStopped) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  const std::string port = std::to_string(kEchoPort);

  auto echo = h.spawn(1, {.argv = {echo_program(), "serve", port, "first"}, .name = "echo"});
  ASSERT_TRUE(h.wait_for_line(echo, "first listening", 5s));
  EXPECT_TRUE(h.running(echo));
  auto st = h.stop(echo);
  ASSERT_TRUE(st.has_value()) << "the echo server ignored SIGTERM and SIGKILL";
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << cluster::describe_status(*st);
  EXPECT_FALSE(h.running(echo));

  // A restart appends to the same log; a mark keeps the first run's lines out of the wait.
  auto mark = h.log_mark(1);
  auto again = h.spawn(1, {.argv = {echo_program(), "serve", port, "second"}, .name = "echo"});
  EXPECT_EQ(h.log_path(again), h.log_path(echo));
  EXPECT_TRUE(h.wait_for_line(1, "second listening", 5s, mark));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(h.wait_for_line(1, "first listening", 300ms, mark))
      << "a wait from a mark matched a line written before the mark";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "a timed-out wait overran";
  h.kill(again);
  auto killed = h.wait(again, 0ms);
  ASSERT_TRUE(killed.has_value());
  EXPECT_TRUE(WIFSIGNALED(*killed) && WTERMSIG(*killed) == SIGKILL);

  // A node's power loss takes every process on it, helpers included.
  h.spawn(2, {.argv = {"sh", "-c", "sleep 300 & sleep 300"}});
  ASSERT_TRUE(Harness::wait_until([&] { return h.processes_on(2).size() >= 3; }, 5s));
  h.kill_node(2);
  EXPECT_TRUE(Harness::wait_until([&] { return h.processes_on(2).empty(); }, 2s))
      << "processes survived the loss of node 2";

  // Commands that hang are killed at their timeout; programs that do not exist are reported.
  t0 = std::chrono::steady_clock::now();
  auto hung = h.exec(1, {.argv = {"sleep", "30"}}, 300ms);
  EXPECT_TRUE(hung.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  try {
    h.spawn(1, {.argv = {"/nonexistent/program"}});
    ADD_FAILURE() << "starting a missing program did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/program"), std::string::npos) << e.what();
  }
}

// Each node is a machine of its own: its processes share a PID namespace that
// is neither the test's nor another node's and see only each other; a
// restart or halt asked for on node 1 ends node 1 alone (its init by SIGHUP
// or SIGINT, and its processes with it), and node 1 starts again with its
// next process.
TEST(ClusterHarness, EachNodeRestartsAndHaltsAlone) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  const std::string own = hatest_own_pid_namespace();
  const std::string ns1 = h.pid_namespace(1), ns2 = h.pid_namespace(2);
  ASSERT_FALSE(ns1.empty());
  EXPECT_NE(ns1, own);
  EXPECT_NE(ns2, own);
  EXPECT_NE(ns1, ns2);
  auto sleeper1 = h.spawn(1, {.argv = {"sleep", "300"}});
  auto sleeper2 = h.spawn(2, {.argv = {"sleep", "300"}});
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(h.pid(sleeper1)) + "/ns/pid").string(), ns1);
  // What a process of node 1 sees: its node's namespace, a small pid of its
  // own, and in /proc only the node's processes.
  auto seen = h.exec(1, {.argv = {"sh", "-c", "readlink /proc/self/ns/pid; ls /proc | grep -c '^[0-9]'"}});
  ASSERT_TRUE(seen.ok()) << seen.output;
  std::vector<std::string> words;
  std::istringstream in(seen.output);
  for (std::string l; std::getline(in, l);) words.push_back(l);
  ASSERT_EQ(words.size(), 2u) << seen.output;
  EXPECT_EQ(words[0], ns1);
  EXPECT_LE(std::stoi(words[1]), 6) << "node 1 sees processes that are not its own";

  auto semaphores = [&](int n) {
    auto r = h.exec(n, {.argv = {"sh", "-c", "ipcs -s | grep -c '^0x' || true"}});
    return r.output;
  };
  ASSERT_TRUE(h.exec(1, {.argv = {"ipcmk", "-S", "1"}}).ok());
  EXPECT_EQ(semaphores(1), "1\n");

  const std::string probe = Harness::program("cluster_reboot_probe");
  auto halt = h.exec(1, {.argv = {probe, own, "halt"}});
  auto down = h.wait_node_down(1, 5s);
  ASSERT_TRUE(down.has_value()) << "node 1 did not go down: " << halt.output;
  EXPECT_TRUE(WIFSIGNALED(*down) && WTERMSIG(*down) == SIGINT) << cluster::describe_status(*down);
  EXPECT_TRUE(h.wait(sleeper1, 5s).has_value()) << "a process of the halted node runs on";
  EXPECT_TRUE(h.running(sleeper2)) << "node 2 went down with node 1";
  EXPECT_FALSE(h.wait_node_down(2, 100ms).has_value());

  // The next process starts node 1 again, in a namespace of its own.
  auto again = h.spawn(1, {.argv = {"sleep", "300"}});
  EXPECT_TRUE(h.running(again));
  EXPECT_NE(h.pid_namespace(1), ns1);
  EXPECT_EQ(semaphores(1), "0\n") << "node 1 kept the System V objects of its previous run";
  h.exec(1, {.argv = {probe, own, "restart"}});
  down = h.wait_node_down(1, 5s);
  ASSERT_TRUE(down.has_value());
  EXPECT_TRUE(WIFSIGNALED(*down) && WTERMSIG(*down) == SIGHUP) << cluster::describe_status(*down);
  EXPECT_TRUE(h.running(sleeper2));
}

TEST(ClusterHarness, SystemVIpcIsPrivateToEachNode) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  auto made = h.exec(1, {.argv = {"ipcmk", "-M", "4096"}});
  ASSERT_TRUE(made.ok()) << made.output;
  auto count_segments = [&](int node) {
    std::istringstream in(h.exec(node, {.argv = {"ipcs", "-m"}}).output);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("0x", 0) == 0;
    return n;
  };
  EXPECT_EQ(count_segments(1), 1) << "a later process on node 1 does not see node 1's segment";
  EXPECT_EQ(count_segments(2), 0) << "node 2 sees node 1's shared memory";
}

TEST(ClusterHarness, TwoInstancesAtOnceDoNotCollide) {
  HA_CLUSTER_REQUIRE();
  Harness one({.nodes = 2});
  Harness two({.nodes = 2});
  EXPECT_NE(one.name(), two.name());
  EXPECT_NE(one.subnet(), two.subnet());
  EXPECT_NE(one.netns(1), two.netns(1));
  EXPECT_NE(one.root(), two.root());
  start_echo(one);
  start_echo(two);
  one.cut(1);
  expect_reachability(two, Net::A, all_reach, "in the second cluster while the first cut node 1");
  expect_reachability(one, Net::A, [](int, int) { return false; }, "in the first cluster");

  // The clusters share no wire: the second cannot reach the first's addresses.
  one.heal();
  int fd = two.open_socket(1, AF_INET, SOCK_DGRAM);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(kEchoPort);
  inet_pton(AF_INET, one.address(2).c_str(), &dst.sin_addr);
  sendto(fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
  pollfd pfd{fd, POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 300), 0) << "a datagram crossed from one cluster to the other";
  close(fd);
}

TEST(ClusterHarness, TeardownLeavesNoNamespaceInterfaceOrProcess) {
  HA_CLUSTER_REQUIRE();
  const auto interfaces_before = host_interfaces();
  std::vector<std::string> names;
  std::vector<pid_t> pids;
  fs::path root;
  std::optional<Harness> instance;
  instance.emplace(cluster::Options{.nodes = 2, .networks = 2, .stop_grace = 300ms});
  Harness& h = *instance;
  start_echo(h);
  // A stubborn process on node 2: ignores SIGTERM and leaves a helper in its own session.
  h.spawn(2, {.argv = {"sh", "-c", "trap '' TERM; setsid sleep 300 & sleep 300"},
              .name = "stubborn"});
  ASSERT_TRUE(Harness::wait_until([&] { return h.processes_on(2).size() >= 4; }, 5s))
      << "the stubborn process and its helper did not start";
  for (int n = 1; n <= h.nodes(); ++n) {
    names.push_back(h.netns(n));
    for (pid_t p : h.processes_on(n)) pids.push_back(p);
  }
  names.push_back(h.name() + "-br");
  root = h.root();
  for (const auto& n : names) ASSERT_TRUE(netns_exists(n)) << n;

  auto t0 = std::chrono::steady_clock::now();
  instance.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "teardown took too long";
  for (const auto& n : names) EXPECT_FALSE(netns_exists(n)) << "namespace " << n << " was left";
  for (pid_t p : pids) EXPECT_FALSE(cluster::process_alive(p)) << "process " << p << " was left";
  EXPECT_FALSE(fs::exists(root)) << "temporary directory " << root << " was left";
  EXPECT_EQ(host_interfaces(), interfaces_before) << "the host's own interfaces changed";
}

// Runs `body` in a forked child and returns what it wrote to the pipe, its
// stderr and its wait status; the child never returns into the test.
struct ChildOutcome {
  std::string report;
  std::string errors;
  int status = -1;
};

ChildOutcome in_child(const std::function<void(int report_fd)>& body) {
  int rep[2], err[2];
  if (pipe(rep) != 0 || pipe(err) != 0) return {};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(rep[0]);
    close(err[0]);
    dup2(err[1], 2);
    try {
      body(rep[1]);
    } catch (const std::exception& e) {
      fprintf(stderr, "child failed: %s\n", e.what());
    }
    _exit(3);
  }
  close(rep[1]);
  close(err[1]);
  auto slurp = [](int fd) {
    std::string s;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
  };
  ChildOutcome out;
  out.report = slurp(rep[0]);
  out.errors = slurp(err[0]);
  waitpid(pid, &out.status, 0);
  return out;
}

// The child builds a one-node cluster with a sleeper and reports its names.
void build_and_report(int fd, Harness& h) {
  auto p = h.spawn(1, {.argv = {"sleep", "300"}});
  std::string text = h.netns(1) + "\n" + h.name() + "-br\n" + std::to_string(h.pid(p)) + "\n" +
                     h.root().string() + "\n";
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(ClusterHarness, FatalSignalRemovesNamespacesAndProcesses) {
  HA_CLUSTER_REQUIRE();
  auto out = in_child([](int fd) {
    Harness h({.nodes = 1});
    build_and_report(fd, h);
    raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(out.status) && WTERMSIG(out.status) == SIGTERM)
      << "the test process did not die of its signal: " << cluster::describe_status(out.status)
      << "\n" << out.errors;
  EXPECT_NE(out.errors.find("fatal signal"), std::string::npos)
      << "no teardown on the fatal signal: " << out.errors;
  auto info = lines(out.report);
  ASSERT_EQ(info.size(), 4u) << out.report << out.errors;
  EXPECT_FALSE(netns_exists(info[0])) << "node namespace left after the fatal signal";
  EXPECT_FALSE(netns_exists(info[1])) << "bridge namespace left after the fatal signal";
  pid_t sleeper = std::stoi(info[2]);
  EXPECT_TRUE(Harness::wait_until([&] { return !cluster::process_alive(sleeper); }, 2s))
      << "the node's process survived the fatal signal";
  if (cluster::in_initial_pid_namespace()) {
    Harness::sweep_stale();
    EXPECT_FALSE(fs::exists(info[3])) << "the sweep left the dead test's directory";
  }
}

// A sweeper in one pid namespace must not judge names made in another by
// their pid (a run under scripts/sandbox.sh beside one outside it).
TEST(ClusterHarness, OnlyNamesOfTheFirstPidNamespaceHaveAnOwner) {
  struct Case {
    const char* name;
    pid_t owner;
  } cases[] = {{"hx-1234-0-n1", 1234}, {"hx-1234-0-br", 1234}, {"hx-12p4026532871-0-n1", -1},
               {"hx-12p4026532871-0-XXXXXX", -1}, {"hx--0", -1}, {"other-12-0", -1}};
  for (const Case& c : cases) EXPECT_EQ(cluster::name_owner(c.name), c.owner) << c.name;
  std::string token = cluster::owner_token(77);
  if (cluster::in_initial_pid_namespace()) EXPECT_EQ(token, "77");
  else EXPECT_EQ(cluster::name_owner("hx-" + token + "-0-n1"), -1) << token;
}

TEST(ClusterHarness, SweepRemovesWhatADeadTestLeft) {
  HA_CLUSTER_REQUIRE();
  if (!cluster::in_initial_pid_namespace()) GTEST_SKIP() << "a sweep judges owners only in the first pid namespace";
  auto out = in_child([](int fd) {
    auto* h = new Harness({.nodes = 1});  // never destroyed: the child dies without teardown
    build_and_report(fd, *h);
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.errors;
  auto info = lines(out.report);
  ASSERT_EQ(info.size(), 4u) << out.report << out.errors;
  Harness::sweep_stale();
  EXPECT_FALSE(netns_exists(info[0])) << "the sweep left a dead test's node namespace";
  EXPECT_FALSE(netns_exists(info[1])) << "the sweep left a dead test's bridge namespace";
  pid_t sleeper = std::stoi(info[2]);
  EXPECT_TRUE(Harness::wait_until([&] { return !cluster::process_alive(sleeper); }, 2s))
      << "the sweep left a dead test's process running";
  EXPECT_FALSE(fs::exists(info[3])) << "the sweep left a dead test's directory";
}

}  // namespace

namespace {

// The developers' script builds the same kind of cluster: hosts talk, a cut
// silences one, and down removes every namespace.
TEST(ClusterScript, BuildsRunsCutsAndRemovesACluster) {
  HA_CLUSTER_REQUIRE();
  const char* src = getenv("HA_SOURCE_DIR");
  const std::string script =
      src ? std::string(src) + "/tests/cluster/cluster.sh" : std::string(HX_CLUSTER_SCRIPT);
  const std::string name = "t" + std::to_string(getpid());
  char tmpl[] = "/tmp/hxc-script-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = std::string(tmpl) + "/c";

  auto sh = [&](const std::string& args) {
    std::string cmd = "HXC_ROOT=" + root + " " + script + " -c " + name + " " + args + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::make_pair(-1, out);
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int st = pclose(p);
    return std::make_pair(WIFEXITED(st) ? WEXITSTATUS(st) : -1, out);
  };
  struct Down {
    std::function<void()> f;
    ~Down() { f(); }
  } down{[&] { sh("down"); fs::remove_all(tmpl); }};

  auto up = sh("up -n 2");
  ASSERT_EQ(up.first, 0) << up.second;
  auto spawned = sh("spawn 1 echo " + echo_program() + " serve " + std::to_string(kEchoPort) + " node1");
  ASSERT_EQ(spawned.first, 0) << spawned.second;
  auto addr = sh("exec 2 getent hosts node1");
  ASSERT_EQ(addr.first, 0) << addr.second;
  const std::string a1 = addr.second.substr(0, addr.second.find_first_of(" \t"));
  const std::string ping = "exec 2 " + echo_program() + " ping " + a1 + " " +
                           std::to_string(kEchoPort) + " 10 200";
  auto before = sh(ping);
  EXPECT_EQ(before.first, 0) << "node 2 could not reach node 1 through the script's cluster: "
                             << before.second;
  ASSERT_EQ(sh("cut 1").first, 0);
  EXPECT_NE(sh("exec 2 " + echo_program() + " ping " + a1 + " " + std::to_string(kEchoPort) +
               " 2 200").first, 0)
      << "node 2 still reached node 1 after the script cut it";
  ASSERT_EQ(sh("heal").first, 0);
  EXPECT_EQ(sh(ping).first, 0) << "node 1 stayed unreachable after heal";

  // Each node is a machine of its own: a halt asked for on node 1 ends node
  // 1 alone, and its next command starts it again. A run of a node is told
  // by its boot (its init's start time, which the node's own process 1
  // shows too): a namespace's inode number comes back once the namespace is
  // gone.
  const std::string own = fs::read_symlink("/proc/self/ns/pid").string();
  const std::string probe = "exec 1 sh -c 'readlink /proc/self/ns/pid; echo \"$HX_BOOT\"; cut -d\" \" -f22 /proc/1/stat'";
  auto run1 = sh(probe);
  ASSERT_EQ(run1.first, 0) << run1.second;
  auto first = lines(run1.second);
  ASSERT_EQ(first.size(), 3u) << run1.second;
  EXPECT_NE(first[0], own);
  EXPECT_NE(first[0] + "\n", sh("exec 2 readlink /proc/self/ns/pid").second);
  EXPECT_FALSE(first[1].empty());
  EXPECT_EQ(first[1], first[2]) << "the boot named is not that of the node's own init";
  sh("exec 1 " + Harness::program("cluster_reboot_probe") + " '" + own + "' halt");
  EXPECT_TRUE(Harness::wait_until([&] { return sh("status").second.find(" down processes") != std::string::npos; }, 5s))
      << "node 1 did not go down: " << sh("status").second;
  EXPECT_EQ(sh("exec 2 " + echo_program() + " ping " + a1 + " " + std::to_string(kEchoPort) + " 2 200").first, 1)
      << "node 1's echo server outlived its node";
  auto run2 = sh(probe);
  EXPECT_EQ(run2.first, 0) << run2.second;
  auto second = lines(run2.second);
  ASSERT_EQ(second.size(), 3u) << run2.second;
  EXPECT_NE(second[0], own) << "node 1 started again in the test's own PID namespace";
  EXPECT_EQ(second[1], second[2]) << "the boot named is not that of the node's own init";
  EXPECT_NE(second[1], first[1]) << "node 1 did not start again: the same boot runs";

  auto gone = sh("down");
  EXPECT_EQ(gone.first, 0) << gone.second;
  for (const char* ns : {"-br", "-n1", "-n2"})
    EXPECT_FALSE(netns_exists("hxc-" + name + ns)) << "the script left hxc-" << name << ns;
  EXPECT_FALSE(fs::exists(root)) << "the script left " << root;
}

}  // namespace
