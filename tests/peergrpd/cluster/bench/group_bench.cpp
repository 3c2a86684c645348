// peergrp_cluster_bench: the group daemon beside corosync's closed process
// groups on the same test cluster (network namespaces on a bridge), at 3 and
// at 8 nodes, in one run:
//  - join latency, from the joining client's call to the approved membership
//    (configuration change) on every node's client; several rounds, each on
//    another node;
//  - one-at-a-time latency: a member's message until it comes back approved
//    (delivered), the next only then;
//  - the aggregate rate of provider messages over 1, 4 and 16 groups (one
//    message at a time per group: the group daemon runs one protocol per
//    group at once), in messages and bytes per second, with 16-byte and
//    2-KB messages, and the group daemons' processor time per message;
//    corosync one at a time and pipelined under its own flow control;
//  - with --only stalls: the name server's take-over and the formation of a
//    domain, ten runs each with every node's daemons on one CPU.
// Every client is a process reading commands and printing one line per
// event; this program timestamps the lines as they arrive. Usage:
//   peergrp_cluster_bench [--rounds R] [--seconds S] [--nodes 3,8]
//                         [--only join,latency,rate,stalls] [--runs 10]
//                         [--groups 1,4,16] [--bytes 16,2048]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/harness.h"
#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/peergrpd/cluster/stall_timing.h"
#include "tests/support/tool_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A client process whose lines are timestamped as they arrive.
class Client {
 public:
  Client(const std::string& program, const std::vector<std::string>& args,
         const std::map<std::string, std::string>& env = {})
      : p_(program, args, env) {
    reader_ = std::thread([this] {
      std::string line;
      while (!stop_) {
        if (!p_.line_with("", line, 200)) continue;
        std::lock_guard<std::mutex> g(m_);
        lines_.push_back({Clock::now(), line});
        cv_.notify_all();
      }
    });
  }
  ~Client() {
    stop_ = true;
    reader_.join();
  }
  void say(const std::string& s) { p_.say(s); }
  // The first line at or after `since` that holds every text, with its arrival.
  std::optional<std::pair<Clock::time_point, std::string>> line(const std::vector<std::string>& texts,
                                                                Clock::time_point since,
                                                                std::chrono::milliseconds wait = 30s) {
    std::unique_lock<std::mutex> g(m_);
    auto until = Clock::now() + wait;
    for (;;) {
      for (const auto& [t, l] : lines_) {
        if (t < since) continue;
        bool all = true;
        for (const auto& x : texts) all = all && l.find(x) != std::string::npos;
        if (all) return std::make_pair(t, l);
      }
      if (cv_.wait_until(g, until) == std::cv_status::timeout) return std::nullopt;
    }
  }
  std::optional<Clock::time_point> when(const std::vector<std::string>& texts, Clock::time_point since,
                                        std::chrono::milliseconds wait = 30s) {
    auto l = line(texts, since, wait);
    if (!l) return std::nullopt;
    return l->first;
  }
  // Every line so far that starts with the prefix.
  std::vector<std::string> starting(const std::string& prefix) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> v;
    for (const auto& [t, l] : lines_)
      if (l.rfind(prefix, 0) == 0) v.push_back(l);
    return v;
  }

 private:
  ToolProcess p_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

struct Stats {
  std::vector<double> v;
  std::string text(const char* unit) const {
    if (v.empty()) return "no sample";
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    char b[160];
    std::snprintf(b, sizeof b, "median %.2f %s, min %.2f, max %.2f (%zu)", s[s.size() / 2], unit, s.front(), s.back(),
                  s.size());
    return b;
  }
};

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string rateText(long messages, long long bytes, double us) {
  char b[128];
  double s = us / 1e6;
  std::snprintf(b, sizeof b, "%8.0f msg/s %7.2f MB/s", s > 0 ? messages / s : 0.0, s > 0 ? bytes / s / 1e6 : 0.0);
  return b;
}

// Processor time (user and system) of a process in seconds; 0 when gone.
double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// corosync on every node of the harness, in a mount namespace of its own so
// that its pid and state files stay apart, and its shared memory too: each
// node numbers its processes itself, so two nodes' corosyncs may have one
// pid, and the files its library names with it (its blackbox ring) would be
// one file for both in a /dev/shm they shared. A client reaches corosync in
// all its namespaces, the shared memory of its connection included.
class Corosync {
 public:
  Corosync(cluster::Harness& h, int nodes) : h_(h) {
    std::string list;
    for (int n = 1; n <= nodes; ++n)
      list += "  node {\n    ring0_addr: " + h.address(n) + "\n    nodeid: " + std::to_string(n) + "\n    name: node" +
              std::to_string(n) + "\n  }\n";
    for (int n = 1; n <= nodes; ++n) {
      std::string dir = h.dir(n, cluster::Dir::Config).string();
      std::string conf = dir + "/corosync.conf";
      std::ofstream f(conf);
      f << "totem {\n  version: 2\n  cluster_name: bench\n  transport: knet\n  crypto_cipher: none\n"
        << "  crypto_hash: none\n  token: 1000\n}\nnodelist {\n"
        << list << "}\nlogging {\n  to_logfile: yes\n  logfile: " << h.dir(n, cluster::Dir::Log).string()
        << "/corosync.log\n  to_syslog: no\n  to_stderr: no\n}\n";
      f.close();
      std::string script =
          "mount -t tmpfs tmpfs /var/run && mount -t tmpfs tmpfs /var/lib/corosync && mount -t tmpfs tmpfs /dev/shm && "
          "exec /usr/sbin/corosync -f -c " + conf;
      procs_.push_back(h.spawn(n, {.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, .name = "corosync"}));
    }
  }
  ~Corosync() {
    for (auto p : procs_) h_.stop(p);
  }
  pid_t pid(int node) const { return h_.pid(procs_[static_cast<std::size_t>(node - 1)]); }
  // The command line that runs argv in the namespaces of the node's corosync.
  std::vector<std::string> inNode(int node, const std::vector<std::string>& argv) const {
    std::vector<std::string> v = {"--target", std::to_string(pid(node)), "--mount", "--net", "--ipc", "--uts", "--pid",
                                  "--"};
    v.insert(v.end(), argv.begin(), argv.end());
    return v;
  }

 private:
  cluster::Harness& h_;
  std::vector<cluster::Proc> procs_;
};

struct Settings {
  int rounds = 10;
  int seconds = 3;
  int runs = 10;
  std::vector<int> sizes = {3, 8};
  std::vector<int> groups = {1, 4, 16};
  std::vector<int> bytes = {16, 2048};
  std::set<std::string> only = {"join", "latency", "rate"};
};

// ---- join latency

// Members on every node, then rounds of one more joiner; from the joiner's
// call to the approved membership on every member.
void joinLatency(const std::string& name, int nodes, int rounds,
                 const std::function<std::unique_ptr<Client>(int node, int inst)>& start, const std::string& calling,
                 const std::function<std::vector<std::string>(int node, int inst)>& joined) {
  std::vector<std::unique_ptr<Client>> members;
  for (int n = 1; n <= nodes; ++n) {
    members.push_back(start(n, n));
    for (auto& m : members)
      if (!m->when(joined(n, n), Clock::time_point{}, 60s)) {
        std::printf("  %-9s join: member %d never saw node %d join; skipped\n", name.c_str(), n, n);
        return;
      }
  }
  Stats join;
  for (int r = 0; r < rounds; ++r) {
    int node = r % nodes + 1, inst = 100 + r;
    auto t0 = Clock::now();
    auto joiner = start(node, inst);
    auto called = joiner->when({calling}, t0);
    Clock::time_point last = called ? *called : t0;
    bool all = called.has_value();
    for (auto& m : members) {
      auto t = m->when(joined(node, inst), t0);
      if (!t) all = false;
      else last = std::max(last, *t);
    }
    joiner->say("quit");
    joiner.reset();
    // One join not seen everywhere: the others would wait as long each.
    if (!all) {
      std::printf("  %-9s join: a member never saw node %d's joiner %d; the other rounds skipped\n", name.c_str(), node,
                  inst);
      break;
    }
    join.v.push_back(msBetween(*called, last));
    std::this_thread::sleep_for(300ms);
  }
  std::printf("  %-9s join, call to membership on every node: %s\n", name.c_str(), join.text("ms").c_str());
  for (auto& m : members) m->say("quit");
}

// ---- the group daemon's figures

struct GroupFigures {
  group_test::GroupCluster& gc;
  const Settings& s;
  std::string sock(int node) { return (gc.harness().dir(node, cluster::Dir::Socket) / "peergrp").string(); }

  double daemonsCpu() {
    double sum = 0;
    for (int n : gc.all())
      if (pid_t p = gc.GroupDaemonPid(n)) sum += cpuSeconds(p);
    return sum;
  }

  void join() {
    joinLatency(
        "peergrpd", gc.nodes(), s.rounds,
        [&](int node, int inst) {
          return std::make_unique<Client>("grpclient", std::vector<std::string>{"-s", sock(node), "-i", std::to_string(inst),
                                                                               "join", "bench.join"});
        },
        "connected",
        [](int node, int inst) {
          return std::vector<std::string>{"approved", "PEER_GRP_JOIN",
                                          "changing=[" + std::to_string(node) + ":" + std::to_string(inst) + "]"};
        });
  }

  // Bench clients of 16 groups on every node; node 1's sends.
  void messages() {
    const int kGroups = 16;
    std::vector<std::unique_ptr<Client>> clients;
    for (int n : gc.all())
      clients.push_back(std::make_unique<Client>("grp_bench_client",
                                                 std::vector<std::string>{std::to_string(kGroups), std::to_string(n)},
                                                 std::map<std::string, std::string>{{"COHORTD_SUPP_SOCK", sock(n)}}));
    // Every client sees every group with every node's provider.
    bool ready = topo_test::TopologyCluster::wait_until(
        [&] {
          for (auto& c : clients) {
            std::vector<int> most(kGroups, 0);
            for (const auto& l : c->starting("members ")) {
              int g = 0, count = 0;
              if (std::sscanf(l.c_str(), "members %d %d", &g, &count) == 2 && g >= 0 && g < kGroups)
                most[static_cast<std::size_t>(g)] = count;
            }
            for (int m : most)
              if (m != gc.nodes()) return false;
          }
          return true;
        },
        120s);
    if (!ready) {
      std::printf("  peergrpd: the bench clients never were in all %d groups on every node; skipped\n", kGroups);
      return;
    }
    Client& sender = *clients[0];
    if (s.only.count("latency"))
      for (int size : {16, 2048}) {
        auto t0 = Clock::now();
        sender.say("ping " + std::to_string(size) + " 300");
        auto l = sender.line({"rtt "}, t0, 60s);
        long med = 0, p99 = 0;
        if (l) std::sscanf(l->second.c_str(), "rtt %ld %ld", &med, &p99);
        std::printf("  peergrpd  one at a time, %4d B: median %ld us, p99 %ld us\n", size, med, p99);
      }
    if (s.only.count("rate"))
      for (int size : s.bytes)
        for (int groups : s.groups) {
          double cpu0 = daemonsCpu();
          auto t0 = Clock::now();
          sender.say("run " + std::to_string(size) + " " + std::to_string(s.seconds) + " " + std::to_string(groups));
          auto l = sender.line({"done "}, t0, std::chrono::seconds(s.seconds + 60));
          double cpu = daemonsCpu() - cpu0;
          long n = 0;
          long long bytes = 0;
          double us = 0;
          if (l) std::sscanf(l->second.c_str(), "done %ld %lld %lf", &n, &bytes, &us);
          std::printf("  peergrpd  %2d group%s %4d B: %s, daemon CPU per message %.1f us (all %d nodes), %.1f us per node\n",
                      groups, groups == 1 ? " " : "s", size, rateText(n, bytes, us).c_str(),
                      n ? cpu * 1e6 / static_cast<double>(n) : 0.0, gc.nodes(),
                      n ? cpu * 1e6 / static_cast<double>(n) / gc.nodes() : 0.0);
          std::fflush(stdout);
        }
    for (auto& c : clients) c->say("quit");
  }
};

// ---- corosync's figures

void corosyncFigures(group_test::GroupCluster& gc, const Settings& s, const std::string& bin) {
  Corosync coro(gc.harness(), gc.nodes());
  std::this_thread::sleep_for(3s);
  auto start = [&](int node, int) {
    return std::make_unique<Client>("/usr/bin/nsenter", coro.inNode(node, {bin + "/cpg_bench_client", "bench"}));
  };
  if (s.only.count("join"))
    joinLatency("corosync", gc.nodes(), s.rounds, start, "calling join", [](int node, int) {
      return std::vector<std::string>{"members", "joined=[" + std::to_string(node) + "]"};
    });
  if (!s.only.count("latency") && !s.only.count("rate")) return;
  std::vector<std::unique_ptr<Client>> members;
  for (int n : gc.all()) {
    members.push_back(start(n, n));
    for (auto& m : members)
      if (!m->when({"members", "joined=[" + std::to_string(n) + "]"}, Clock::time_point{}, 60s)) {
        std::printf("  corosync  a member never saw node %d join; its message figures skipped\n", n);
        return;
      }
  }
  Client& sender = *members[0];
  auto cpu = [&] {
    double sum = 0;
    for (int n : gc.all()) sum += cpuSeconds(coro.pid(n));
    return sum;
  };
  for (int size : s.bytes) {
    if (s.only.count("latency")) {
      auto t0 = Clock::now();
      sender.say("ping " + std::to_string(size) + " 300");
      auto l = sender.line({"rtt "}, t0, 60s);
      long med = 0, p99 = 0;
      if (l) std::sscanf(l->second.c_str(), "rtt %ld %ld", &med, &p99);
      std::printf("  corosync  one at a time, %4d B: median %ld us, p99 %ld us\n", size, med, p99);
    }
    if (s.only.count("rate")) {
      long count = size > 1000 ? 40000 : 200000;
      double cpu0 = cpu();
      auto t0 = Clock::now();
      sender.say("pipe " + std::to_string(size) + " " + std::to_string(count));
      auto l = sender.line({"done "}, t0, 120s);
      double used = cpu() - cpu0;
      long n = 0;
      long long bytes = 0;
      double us = 0;
      if (l) std::sscanf(l->second.c_str(), "done %ld %lld %lf", &n, &bytes, &us);
      std::printf("  corosync  pipelined %4d B: %s, corosync CPU per message %.1f us (all %d nodes)\n", size,
                  rateText(n, bytes, us).c_str(), n ? used * 1e6 / static_cast<double>(n) : 0.0, gc.nodes());
      std::fflush(stdout);
    }
  }
  for (auto& m : members) m->say("quit");
}

// ---- stalls

void stalls(int runs) {
  group_test::OneCpu pinned;
  std::printf("stalls: every node's daemons on CPU %d, %d runs each\n", pinned.cpu(), runs);
  for (int nodes : {4, 8}) {
    Stats after;
    int failed = 0;
    for (int r = 0; r < runs; ++r) {
      group_test::GroupCluster c(group_test::GroupOptions{.nodes = nodes});
      if (!c.FormDomain()) {
        ++failed;
        continue;
      }
      auto t = group_test::TimeTakeOver(c, 1, 2, 3, "probe.after");
      if (!t.ok) {
        ++failed;
        std::printf("    take-over at %d nodes, run %d: %s\n", nodes, r + 1, t.why.c_str());
        continue;
      }
      after.v.push_back(t.afterReport);
      std::printf("    take-over at %d nodes, run %d: reported after %.2f s, new name server %.2f s later\n", nodes,
                  r + 1, t.reported, t.afterReport);
      std::fflush(stdout);
    }
    std::printf("  take-over at %d nodes, from the last report: %s; %d runs failed\n", nodes, after.text("s").c_str(),
                failed);
  }
  Stats first, restart, restartAfterTopology;
  for (int r = 0; r < runs; ++r) {
    group_test::GroupCluster c(group_test::GroupOptions{.nodes = 8});
    if (!c.StartTopology(c.all())) continue;
    auto f = group_test::TimeFormation(c, 1);
    if (f.ok) first.v.push_back(f.seconds);
    auto g = group_test::TimeFormation(c, 2);
    if (g.ok) {
      restart.v.push_back(g.seconds);
      restartAfterTopology.v.push_back(g.afterAllUp);
    }
    std::printf("    formation of 8 nodes, run %d: %s; all restarted at once: %s\n", r + 1,
                f.ok ? (std::to_string(f.seconds) + " s").c_str() : f.why.c_str(),
                g.ok ? (std::to_string(g.seconds) + " s, " + std::to_string(g.afterAllUp) +
                        " s after the topology had every node again")
                           .c_str()
                     : g.why.c_str());
    std::fflush(stdout);
  }
  std::printf("  formation of 8 nodes: %s\n", first.text("s").c_str());
  std::printf("  all restarted at once: %s; after the topology had every node: %s\n", restart.text("s").c_str(),
              restartAfterTopology.text("s").c_str());
}

std::vector<int> numbers(const std::string& text) {
  std::vector<int> v;
  std::stringstream s(text);
  std::string x;
  while (std::getline(s, x, ',')) v.push_back(std::atoi(x.c_str()));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--rounds") s.rounds = std::atoi(v.c_str());
    else if (k == "--seconds") s.seconds = std::max(1, std::atoi(v.c_str()));
    else if (k == "--runs") s.runs = std::max(1, std::atoi(v.c_str()));
    else if (k == "--nodes") s.sizes = numbers(v);
    else if (k == "--groups") s.groups = numbers(v);
    else if (k == "--bytes") s.bytes = numbers(v);
    else if (k == "--only") {
      s.only.clear();
      std::stringstream in(v);
      std::string x;
      while (std::getline(in, x, ',')) s.only.insert(x);
    } else {
      std::fprintf(stderr, "peergrp_cluster_bench: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  // The programs it starts are beside it in the build tree.
  if (!std::getenv("HA_BUILD_BIN")) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) ::setenv("HA_BUILD_BIN", self.parent_path().c_str(), 1);
  }
  std::string why = cluster::Harness::unavailable();
  if (!why.empty()) {
    std::printf("peergrp_cluster_bench: cannot build a test cluster here: %s\n", why.c_str());
    return 1;
  }
  std::string bin = std::getenv("HA_BUILD_BIN");
  bool figures = s.only.count("join") || s.only.count("latency") || s.only.count("rate");
  for (int nodes : figures ? s.sizes : std::vector<int>{}) {
    std::printf("%d nodes\n", nodes);
    std::fflush(stdout);
    group_test::GroupCluster gc(group_test::GroupOptions{.nodes = nodes});
    if (!gc.FormDomain()) {
      std::printf("  the group daemons never formed a domain: %s\n", gc.LastAnswer().c_str());
      continue;
    }
    GroupFigures grp{gc, s};
    for (int k : gc.all())
      topo_test::TopologyCluster::wait_until([&] { return ::access(grp.sock(k).c_str(), F_OK) == 0; }, 30s);
    if (s.only.count("join")) grp.join();
    if (s.only.count("latency") || s.only.count("rate")) grp.messages();
    corosyncFigures(gc, s, bin);
    std::fflush(stdout);
  }
  if (s.only.count("stalls")) stalls(s.runs);
  return 0;
}
