// peerdomain_cluster_bench: a peer domain's life times on namespace nodes
// running the installed daemons, driven with the resource commands as an
// administrator does, beside corosync's quorum on the same namespaces in the
// same run. For each size and run (a fresh cluster each):
//  - from resmake-api on node 1 to every node listing the domain (OpState 2);
//  - from resstart-api to every node showing the domain online, every node
//    online and OpQuorumState 0 (what reslist-api shows); of it, to the last
//    topology daemon's node membership stable (its service log), with the
//    most adapter group changes one node went through on the way;
//  - corosync started on every node, to quorate on every node
//    (corosync-quorumtool);
//  - one node cut with nftables: to its OpState 2 on every survivor, to the
//    survivors' quorum evaluated without it (the domain manager's trace),
//    and from the topology daemon's death report to that evaluation on the
//    same node; corosync's survivors' vote count dropping, from the same cut.
// Usage: peerdomain_cluster_bench [--nodes 3,8] [--runs 5]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>

#include "tests/domainmgrd/cluster/peer_domain_cluster.h"
#include "tests/pulsard/cluster/service_log.h"

namespace {

using namespace pdtest;
using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

constexpr const char* kName = "bdom";

// One figure's samples over the runs.
struct Samples {
  std::vector<double> v;
  std::string text(int decimals = 2) const {
    if (v.empty()) return "no sample";
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    char b[96];
    std::snprintf(b, sizeof b, "%6.*f %6.*f %6.*f  (%zu)", decimals, s.front(), decimals, s[s.size() / 2], decimals,
                  s.back(), s.size());
    return b;
  }
};

struct Figures {
  Samples defined, online, topology, groupChanges, cutOpState, cutQuorum, deathToQuorum, csQuorate, csCut;
  int quorumKept = 0, quorumLost = 0;
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A domain manager trace time stamp "YYYY-MM-DD HH:MM:SS.uuuuuu" (local time).
std::optional<Wall::time_point> trace_time(const std::string& line) {
  std::tm tm{};
  int us = 0;
  if (line.size() < 26 || std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                      &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &us) != 7)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return Wall::from_time_t(t) + std::chrono::microseconds(us);
}

class DomainRun : public PeerDomainCluster {
 public:
  explicit DomainRun(int nodes) : nodes_(nodes) {}
  int node_count() override { return nodes_; }

  void TestBody() override {
    if (IsSkipped() || HasFatalFailure()) return;
    const int n = nodes_;
    std::vector<int> all;
    for (int k = 1; k <= n; ++k) all.push_back(k);
    std::string names;
    for (int k : all) names += (names.empty() ? "" : ",") + node_name(k);
    Figures f;

    // ---- create
    auto t0 = Clock::now();
    auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + names + "}"});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    auto defined = on_every(all, 120s, [&](int k) { return domain_state(k, kName) == 2; });
    ASSERT_TRUE(defined) << "not every node lists the domain";
    f.defined.v.push_back(seconds(t0, *defined));

    // ---- online with quorum
    t0 = Clock::now();
    const auto wallStart = Wall::now();
    r = cmd(1, "resstart-api", {"-s", select()});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    auto online = on_every(all, 300s, [&](int k) {
      return domain_state(k, kName) == 1 && count_online(k, "ZEQ.PeerNode") == n && quorum(k) == 0;
    });
    ASSERT_TRUE(online) << "not every node online with quorum\n" << logs(1);
    f.online.v.push_back(seconds(t0, *online));
    topology_formation(all, wallStart, f);

    // The topology daemons log node deaths in their long trace only.
    for (int k : all) opctl(k, {"trace", "on", "kzpulsar", "-l"});

    // ---- corosync on the same nodes
    std::vector<cluster::Proc> cs;
    t0 = Clock::now();
    for (int k : all) cs.push_back(start_corosync(k));
    auto quorate = on_every(all, 120s, [&](int k) {
      std::string q = quorumtool(k);
      return std::regex_search(q, std::regex("Quorate:\\s+Yes")) && votes(q) == n;
    });
    if (quorate) f.csQuorate.v.push_back(seconds(t0, *quorate));
    else std::printf("  corosync never quorate on every node: %s\n", quorumtool(1).c_str());

    // ---- one node cut: the domain's survivors and corosync's, from the same cut
    const int victim = n;
    std::vector<int> survivors(all.begin(), all.end() - 1);
    std::vector<std::size_t> traceFrom;
    for (int k : survivors) traceFrom.push_back(read_file(trace_path(k)).size());
    auto wallCut = Wall::now();
    t0 = Clock::now();
    h().cut(victim);
    std::optional<Clock::time_point> csCut;
    std::thread corosyncWatch([&] {
      if (quorate)
        csCut = on_every(survivors, 60s, [&](int k) {
          return votes(quorumtool(k)) == n - 1;
        });
    });
    auto gone = on_every(survivors, 120s, [&](int k) {
      return lines_of(list(k, "ZEQ.PeerNode::Name=='" + node_name(victim) + "'::OpState")) ==
             std::vector<std::string>{"OpState::2"};
    });
    corosyncWatch.join();
    EXPECT_TRUE(gone) << "the cut node is still online on a survivor";
    if (gone) f.cutOpState.v.push_back(seconds(t0, *gone));
    if (csCut) f.csCut.v.push_back(seconds(t0, *csCut));

    // From the logs: the survivors' quorum evaluation without the victim and
    // their topology daemon's death report.
    const std::regex died("\\]: Node \\d+ died!");
    const std::string evaluated = std::string("domain ") + kName + ": quorum evaluated with " +
                                  std::to_string(n - 1) + " of " + std::to_string(n) + " nodes";
    std::optional<Wall::time_point> lastQuorum;
    double worstGap = -1;
    bool complete = true;
    for (std::size_t i = 0; i < survivors.size(); ++i) {
      int k = survivors[i];
      std::optional<Wall::time_point> q;
      wait_until(
          [&] {
            std::string t = read_file(trace_path(k));
            for (const std::string& l : lines_of(t.size() > traceFrom[i] ? t.substr(traceFrom[i]) : ""))
              if (l.find(evaluated) != std::string::npos && (q = trace_time(l))) return true;
            return false;
          },
          20s);
      topo_test::ServiceLog log(logdir(k));
      std::optional<Wall::time_point> death;
      wait_until([&] { return (death = log.first_time_of(died, wallCut - 1s)).has_value(); }, 10s);
      if (!q || !death) {
        std::printf("  node %d: %s%s\n", k, q ? "" : "no quorum evaluation without the cut node in its trace; ",
                    death ? "" : "no death report in its topology daemon's log");
        complete = false;
        continue;
      }
      if (!lastQuorum || *q > *lastQuorum) lastQuorum = q;
      worstGap = std::max(worstGap, std::chrono::duration<double>(*q - *death).count());
    }
    if (complete && lastQuorum) {
      f.cutQuorum.v.push_back(std::chrono::duration<double>(*lastQuorum - wallCut).count());
      f.deathToQuorum.v.push_back(worstGap);
    } else {
      std::printf("  run without a quorum evaluation or death report on every survivor\n");
    }
    for (int k : survivors) (quorum(k) == 0 ? f.quorumKept : f.quorumLost)++;

    for (auto p : cs) h().stop(p);
    // One line per figure for the program that started this run.
    auto put = [](const char* name, const Samples& x) {
      for (double v : x.v) std::printf("FIGURE %s %.6f\n", name, v);
    };
    put("defined", f.defined);
    put("online", f.online);
    put("topology", f.topology);
    put("groupChanges", f.groupChanges);
    put("cutOpState", f.cutOpState);
    put("cutQuorum", f.cutQuorum);
    put("deathToQuorum", f.deathToQuorum);
    put("csQuorate", f.csQuorate);
    put("csCut", f.csCut);
    std::printf("FIGURE quorumKept %d\nFIGURE quorumLost %d\n", f.quorumKept, f.quorumLost);
    std::fflush(stdout);
  }

 private:
  // From the topology daemons' service logs: the last node's membership
  // stable after the start, and the most group changes (new groups after its
  // own one-member group) one daemon reported until then.
  void topology_formation(const std::vector<int>& all, Wall::time_point start, Figures& f) {
    static const std::regex stable("Node membership being set to Stable");
    std::optional<Wall::time_point> last;
    int changes = 0;
    for (int k : all) {
      topo_test::ServiceLog log(logdir(k));
      auto t = log.first_time_of(stable, start);
      if (!t) {
        std::printf("  node %d: no node membership stable in its topology daemon's log\n", k);
        return;
      }
      if (!last || *t > *last) last = t;
      int reports = 0;
      for (const auto& g : log.group_reports(start))
        if (g.time <= *t) ++reports;
      changes = std::max(changes, reports - 1);
    }
    f.topology.v.push_back(std::chrono::duration<double>(*last - start).count());
    f.groupChanges.v.push_back(changes);
  }
  std::string select() { return std::string("ZEQ.PeerDomain::Name=='") + kName + "'"; }
  int quorum(int k) {
    std::vector<std::string> l = lines_of(list(k, select() + "::OpQuorumState"));
    if (l.size() != 1 || l[0].rfind("OpQuorumState::", 0) != 0) return -1;
    return std::atoi(l[0].c_str() + 15);
  }
  fs::path trace_path(int k) { return var(k) / "IW/log/mc/ZEQ.DomainMgr/trace"; }

  // The moment the last node of `nodes` satisfied `ok`, each node polled on
  // a thread of its own as fast as the command answers; nothing at the limit.
  std::optional<Clock::time_point> on_every(const std::vector<int>& nodes, std::chrono::milliseconds limit,
                                            const std::function<bool(int)>& ok) {
    std::vector<std::optional<Clock::time_point>> when(nodes.size());
    std::vector<std::thread> threads;
    auto until = Clock::now() + limit;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      threads.emplace_back([&, i] {
        while (Clock::now() < until) {
          if (ok(nodes[i])) {
            when[i] = Clock::now();
            return;
          }
          std::this_thread::sleep_for(20ms);
        }
      });
    for (auto& t : threads) t.join();
    std::optional<Clock::time_point> last;
    for (const auto& w : when) {
      if (!w) return std::nullopt;
      if (!last || *w > *last) last = w;
    }
    return last;
  }

  // corosync with its vote quorum over every node, in a mount namespace of
  // its own so that its pid and state files stay apart.
  cluster::Proc start_corosync(int k) {
    std::string list;
    for (int o = 1; o <= nodes_; ++o)
      list += "  node {\n    ring0_addr: " + h().address(o) + "\n    nodeid: " + std::to_string(o) + "\n    name: " +
              node_name(o) + "\n  }\n";
    fs::path conf = h().dir(k, cluster::Dir::Config) / "corosync.conf";
    write(conf,
          "totem {\n  version: 2\n  cluster_name: bench\n  transport: knet\n  crypto_cipher: none\n"
          "  crypto_hash: none\n  token: 1000\n}\nquorum {\n  provider: corosync_votequorum\n}\nnodelist {\n" +
              list + "}\nlogging {\n  to_logfile: yes\n  logfile: " + (h().dir(k, cluster::Dir::Log) / "corosync.log").string() +
              "\n  to_syslog: no\n  to_stderr: no\n}\n",
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    std::string script = "mount -t tmpfs tmpfs /var/run && mount -t tmpfs tmpfs /var/lib/corosync && exec "
                         "/usr/sbin/corosync -f -c " + conf.string();
    return h().spawn(k, {.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, .name = "corosync"});
  }
  // The "Total votes" corosync-quorumtool -s shows (-1 without one).
  static int votes(const std::string& status) {
    std::smatch m;
    static const std::regex re("Total votes:\\s+(\\d+)");
    return std::regex_search(status, m, re) ? std::atoi(m[1].str().c_str()) : -1;
  }
  std::string quorumtool(int k) {
    return h().exec(k, {.argv = {"/usr/sbin/corosync-quorumtool", "-s"}}, 10s).output;
  }

  int nodes_;
};

std::vector<int> numbers(const std::string& text) {
  std::vector<int> v;
  std::stringstream in(text);
  for (std::string x; std::getline(in, x, ',');)
    if (int n = std::atoi(x.c_str()); n > 1) v.push_back(n);
  return v;
}

// One run in a process of its own: the fixture names its nodes' short links
// after the process.
int one_run(const char* self, int nodes) {
  int one = 1;
  char* args[] = {const_cast<char*>(self), nullptr};
  testing::InitGoogleTest(&one, args);
  testing::RegisterTest("PeerDomainBench", ("Nodes" + std::to_string(nodes)).c_str(), nullptr, nullptr, __FILE__,
                        __LINE__, [nodes]() -> PeerDomainCluster* { return new DomainRun(nodes); });
  return RUN_ALL_TESTS();
}

// Runs `self --one nodes` and adds the figures it prints; the rest of its
// output is shown when the run failed.
bool run_child(const std::string& self, int nodes, Figures* f) {
  std::string command = "'" + self + "' --one " + std::to_string(nodes) + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return false;
  std::string rest;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string l = line;
    char name[64];
    double v = 0;
    if (std::sscanf(l.c_str(), "FIGURE %63s %lf", name, &v) == 2) {
      std::string k = name;
      if (k == "defined") f->defined.v.push_back(v);
      else if (k == "online") f->online.v.push_back(v);
      else if (k == "topology") f->topology.v.push_back(v);
      else if (k == "groupChanges") f->groupChanges.v.push_back(v);
      else if (k == "cutOpState") f->cutOpState.v.push_back(v);
      else if (k == "cutQuorum") f->cutQuorum.v.push_back(v);
      else if (k == "deathToQuorum") f->deathToQuorum.v.push_back(v);
      else if (k == "csQuorate") f->csQuorate.v.push_back(v);
      else if (k == "csCut") f->csCut.v.push_back(v);
      else if (k == "quorumKept") f->quorumKept += static_cast<int>(v);
      else if (k == "quorumLost") f->quorumLost += static_cast<int>(v);
    } else if (l.rfind("  ", 0) == 0 && l.find("node") != std::string::npos) {
      std::fputs(l.c_str(), stdout);
    } else if (rest.size() < (1u << 20)) {
      rest += l;
    }
  }
  int status = ::pclose(p);
  if (status != 0) {
    std::printf("  run failed; its output:\n%s\n", rest.size() > 20000 ? rest.substr(rest.size() - 20000).c_str()
                                                                 : rest.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {3, 8};
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--nodes") sizes = numbers(v);
    else if (k == "--runs") runs = std::max(1, std::atoi(v.c_str()));
    else if (k == "--one") return one_run(argv[0], std::max(2, std::atoi(v.c_str())));
    else {
      std::fprintf(stderr, "usage: peerdomain_cluster_bench [--nodes 3,8] [--runs 5]\n");
      return 2;
    }
  }
  // The programs it starts are beside it in the build tree.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::printf("peerdomain_cluster_bench: cannot find itself: %s\n", ec.message().c_str());
    return 1;
  }
  if (!std::getenv("HA_BUILD_BIN")) ::setenv("HA_BUILD_BIN", self.parent_path().c_str(), 1);
  std::string why = cluster::Harness::unavailable();
  if (!why.empty()) {
    std::printf("peerdomain_cluster_bench: cannot build a test cluster here: %s\n", why.c_str());
    return 1;
  }
  if (::access("/usr/sbin/corosync", X_OK) != 0 || ::access("/usr/sbin/corosync-quorumtool", X_OK) != 0) {
    std::printf("peerdomain_cluster_bench: corosync is not installed (./scripts/deps.sh --test)\n");
    return 1;
  }
  std::map<int, Figures> figures;
  int failed = 0;
  for (int n : sizes)
    for (int r = 1; r <= runs; ++r) {
      std::printf("%d nodes, run %d\n", n, r);
      std::fflush(stdout);
      if (!run_child(self.string(), n, &figures[n])) ++failed;
    }
  std::printf("\nseconds over the runs: minimum median maximum (samples)\n");
  for (int n : sizes) {
    Figures& f = figures[n];
    std::printf("%d nodes\n", n);
    std::printf("  create to every node defined                       %s\n", f.defined.text().c_str());
    std::printf("  start to every node online with quorum             %s\n", f.online.text().c_str());
    std::printf("    of it, to the last node membership stable        %s\n", f.topology.text().c_str());
    std::printf("    adapter group changes on one node until then     %s\n", f.groupChanges.text(0).c_str());
    std::printf("  cut to its OpState 2 on every survivor             %s\n", f.cutOpState.text().c_str());
    std::printf("  cut to every survivor's quorum without it          %s\n", f.cutQuorum.text().c_str());
    std::printf("  death report to that quorum, worst survivor        %s\n", f.deathToQuorum.text(3).c_str());
    std::printf("  survivors' OpQuorumState after the cut: %d kept quorum, %d lost it\n", f.quorumKept, f.quorumLost);
    std::printf("  corosync: start to quorate on every node           %s\n", f.csQuorate.text().c_str());
    std::printf("  corosync: cut to every survivor's votes dropping   %s\n", f.csCut.text().c_str());
  }
  if (failed) std::printf("%d run(s) failed\n", failed);
  return failed ? 1 : 0;
}
