// peergrp_cluster_bench: the group daemon beside corosync's closed process
// groups on the same test cluster (network namespaces on a bridge), with 3
// and with 8 nodes, in one run:
//  - join latency: a new member's join, from the start of the joining
//    client to the approved membership (or configuration change) on every
//    node's client; several rounds, each on another node;
//  - provider-message throughput: one member sends messages one after the
//    other, each when its own previous one came back, until every node's
//    client has seen the last; corosync also sends a burst under its own
//    flow control (the group daemon runs one transient protocol at a time,
//    so it has no such mode).
// Every client is a process reading commands and printing one line per
// notification; this program timestamps the lines as they arrive. Usage:
//   peergrp_cluster_bench [--rounds R] [--messages M] [--nodes 3,8]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/harness.h"
#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/support/tool_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A client process whose lines are timestamped as they arrive.
class Client {
 public:
  Client(const std::string& program, const std::vector<std::string>& args) : p_(program, args) {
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
  // The arrival of the first line at or after `since` with every text; nothing after `wait`.
  std::optional<Clock::time_point> when(const std::vector<std::string>& texts, Clock::time_point since,
                                        std::chrono::milliseconds wait = 30s) {
    std::unique_lock<std::mutex> g(m_);
    auto until = Clock::now() + wait;
    for (;;) {
      for (const auto& [t, line] : lines_) {
        if (t < since) continue;
        bool all = true;
        for (const auto& x : texts) all = all && line.find(x) != std::string::npos;
        if (all) return t;
      }
      if (cv_.wait_until(g, until) == std::cv_status::timeout) return std::nullopt;
    }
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
  std::vector<double> ms;
  std::string text() const {
    if (ms.empty()) return "no sample";
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    char b[128];
    std::snprintf(b, sizeof b, "median %.1f ms, min %.1f, max %.1f (%zu)", s[s.size() / 2], s.front(), s.back(),
                  s.size());
    return b;
  }
};

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// What one system offers the measurements.
struct System {
  std::string name;
  std::function<std::unique_ptr<Client>(int node, int instance)> member;
  // The line a member prints when the joiner (node, instance) is in.
  std::function<std::vector<std::string>(int node, int instance)> joined;
  std::string sendCommand;  // followed by the text
  // The line a member prints when a message with that text arrived.
  std::function<std::vector<std::string>(const std::string& text)> delivered;
  bool burst = false;
};

void measure(const System& sys, int nodes, int rounds, int messages) {
  std::vector<std::unique_ptr<Client>> members;
  for (int n = 1; n <= nodes; ++n) {
    members.push_back(sys.member(n, n));
    for (auto& m : members)
      if (!m->when(sys.joined(n, n), Clock::time_point{}, 60s)) {
        std::printf("  %s: member %d never saw node %d join; skipped\n", sys.name.c_str(), n, n);
        return;
      }
  }
  Stats join;
  for (int r = 0; r < rounds; ++r) {
    int node = r % nodes + 1, inst = 100 + r;
    auto t0 = Clock::now();
    auto joiner = sys.member(node, inst);
    Clock::time_point last = t0;
    bool all = true;
    for (auto& m : members) {
      auto t = m->when(sys.joined(node, inst), t0);
      if (!t) all = false;
      else last = std::max(last, *t);
    }
    if (all) join.ms.push_back(msBetween(t0, last));
    joiner->say("quit");
    joiner.reset();
    std::this_thread::sleep_for(300ms);
  }
  std::printf("  %-10s join latency on every node: %s\n", sys.name.c_str(), join.text().c_str());
  auto t0 = Clock::now();
  int done = 0;
  for (int i = 0; i < messages; ++i) {
    std::string text = "m" + std::to_string(i);
    auto sent = Clock::now();
    members[0]->say(sys.sendCommand + " " + text);
    if (!members[0]->when(sys.delivered(text), sent, 20s)) break;
    ++done;
  }
  Clock::time_point last = t0;
  bool everywhere = done > 0;
  std::string lastText = "m" + std::to_string(done - 1);
  for (auto& m : members) {
    auto t = m->when(sys.delivered(lastText), t0, 20s);
    if (!t) everywhere = false;
    else last = std::max(last, *t);
  }
  double secs = msBetween(t0, last) / 1000.0;
  std::printf("  %-10s messages one after another: %d in %.1f ms = %.0f/s%s\n", sys.name.c_str(), done, secs * 1000,
              secs > 0 ? done / secs : 0.0, everywhere ? "" : " (not all seen everywhere)");
  if (sys.burst) {
    auto b0 = Clock::now();
    members[0]->say("burst " + std::to_string(messages * 10));
    std::string lastBurst = "b" + std::to_string(messages * 10 - 1);
    Clock::time_point end = b0;
    bool ok = true;
    for (auto& m : members) {
      auto t = m->when({"msg", lastBurst}, b0, 60s);
      if (!t) ok = false;
      else end = std::max(end, *t);
    }
    double bs = msBetween(b0, end) / 1000.0;
    std::printf("  %-10s burst under flow control: %d in %.1f ms = %.0f/s%s\n", sys.name.c_str(), messages * 10, bs * 1000,
                bs > 0 ? messages * 10 / bs : 0.0, ok ? "" : " (not all seen everywhere)");
  }
  for (auto& m : members) m->say("quit");
}

// corosync on every node of the harness, in a mount namespace of its own so
// that its pid and state files stay apart.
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
      std::string script = "mount -t tmpfs tmpfs /var/run && mount -t tmpfs tmpfs /var/lib/corosync && exec "
                           "/usr/sbin/corosync -f -c " + conf;
      procs_.push_back(h.spawn(n, {.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, .name = "corosync"}));
    }
  }
  ~Corosync() {
    for (auto p : procs_) h_.stop(p);
  }
  std::string netns(int node) const { return h_.netns(node); }

 private:
  cluster::Harness& h_;
  std::vector<cluster::Proc> procs_;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10, messages = 500;
  std::vector<int> sizes = {3, 8};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (k == "--messages") messages = std::atoi(argv[i + 1]);
    else if (k == "--nodes") {
      sizes.clear();
      std::stringstream s(argv[i + 1]);
      std::string x;
      while (std::getline(s, x, ',')) sizes.push_back(std::atoi(x.c_str()));
    }
  }
  std::string why = cluster::Harness::unavailable();
  if (!why.empty()) {
    std::printf("peergrp_cluster_bench: cannot build a test cluster here: %s\n", why.c_str());
    return 1;
  }
  std::string bin = std::getenv("HA_BUILD_BIN") ? std::getenv("HA_BUILD_BIN") : ".";
  for (int nodes : sizes) {
    std::printf("%d nodes\n", nodes);
    std::fflush(stdout);
    group_test::GroupCluster gc(group_test::GroupOptions{.nodes = nodes});
    std::vector<int> all = gc.all();
    if (!gc.StartTopology(all)) {
      std::printf("  the topology never formed one group\n");
      continue;
    }
    for (int k : all) gc.StartGroupDaemon(k);
    if (!gc.WaitState(1, "kBecomeNS", 1, 90s)) {
      std::printf("  the group daemons never formed a domain\n");
      continue;
    }
    for (int k : all)
      if (k != 1) gc.WaitState(k, "kCertain", 1, 90s);
    auto sock = [&](int node) { return (gc.harness().dir(node, cluster::Dir::Socket) / "peergrp").string(); };
    for (int k : all) topo_test::TopologyCluster::wait_until([&] { return ::access(sock(k).c_str(), F_OK) == 0; }, 30s);

    System grp;
    grp.name = "peergrpd";
    grp.member = [&](int node, int inst) {
      return std::make_unique<Client>("grpclient", std::vector<std::string>{"-s", sock(node), "-i", std::to_string(inst),
                                                                           "join", "bench"});
    };
    grp.joined = [](int node, int inst) {
      std::string id = std::to_string(node) + ":" + std::to_string(inst);
      return std::vector<std::string>{"approved", "PEER_GRP_JOIN", "changing=[" + id + "]"};
    };
    grp.sendCommand = "message";
    grp.delivered = [](const std::string& text) {
      return std::vector<std::string>{"approved", "PEER_GRP_PROVIDER_MESSAGE", "message=\"" + text + "\""};
    };
    measure(grp, nodes, rounds, messages);

    Corosync coro(gc.harness(), nodes);
    std::this_thread::sleep_for(3s);
    System cpg;
    cpg.name = "corosync";
    cpg.member = [&](int node, int) {
      return std::make_unique<Client>("/usr/sbin/ip", std::vector<std::string>{"netns", "exec", coro.netns(node),
                                                                             bin + "/cpg_bench_client", "bench"});
    };
    cpg.joined = [](int node, int) {
      return std::vector<std::string>{"members", "joined=[" + std::to_string(node) + "]"};
    };
    cpg.sendCommand = "send";
    cpg.delivered = [](const std::string& text) { return std::vector<std::string>{"msg", " " + text}; };
    cpg.burst = true;
    measure(cpg, nodes, rounds, messages);
    std::fflush(stdout);
  }
  return 0;
}
