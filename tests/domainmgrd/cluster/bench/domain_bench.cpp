// peerdomain_cluster_bench: a peer domain's life times on namespace nodes
// running the installed daemons, driven with the resource commands as an
// administrator does, beside corosync's quorum on the same namespaces in the
// same run. For each size, sensitivity and run (a fresh cluster each):
//  - from resmake-api on node 1 to every node listing the domain (OpState 2);
//  - the domain started once, its communication groups' Sensitivity set with
//    reschange-api (until every node's machines list has it) and the domain
//    stopped;
//  - from resstart-api to every node showing the domain online, every node
//    online and OpQuorumState 0 (what reslist-api shows); of it, from the
//    topology daemons' service logs and the domain managers' traces, the
//    moments the last node reached each step of the start, with the most
//    adapter group changes one node went through on the way, and the moment
//    the last node began each step of the domain manager's online (the
//    names its trace gives them);
//  - corosync started on every node, to quorate on every node
//    (corosync-quorumtool);
//  - one node cut with nftables: to its OpState 2 on every survivor, to the
//    survivors' quorum evaluated without it (the domain manager's trace), of
//    it to the first interface module report of the dead neighbour, and from
//    the topology daemon's death report to that evaluation on the same node;
//    corosync's survivors' vote count dropping, from the same cut.
// Usage: peerdomain_cluster_bench [--nodes 3,8] [--sensitivity 1,2,4] [--runs 5]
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
  double max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

// The figures of one size and sensitivity, by name; a run prints them as
// "FIGURE name value" lines for the program that started it.
struct Figures {
  std::map<std::string, Samples> s;
  int quorumKept = 0, quorumLost = 0, period = 0;
  void add(const std::string& name, double v) { s[name].v.push_back(v); }
  std::string text(const std::string& name, int decimals = 2) { return s[name].text(decimals); }
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
double seconds(Wall::time_point a, Wall::time_point b) { return std::chrono::duration<double>(b - a).count(); }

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
  DomainRun(int nodes, int sensitivity) : nodes_(nodes), sensitivity_(sensitivity) {}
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
    f.add("defined", seconds(t0, *defined));

    // ---- the communication groups' sensitivity, as an administrator sets
    // it: in the online domain, then the domain stopped so that the measured
    // start begins with it.
    r = cmd(1, "resstart-api", {"-s", select()});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    ASSERT_TRUE(on_every(all, 300s, [&](int k) { return domain_state(k, kName) == 1; })) << logs(1);
    int period = set_sensitivity(all);
    if (HasFatalFailure()) return;
    r = cmd(1, "resstop-api", {"-s", select()});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    ASSERT_TRUE(on_every(all, 300s, [&](int k) { return domain_state(k, kName) == 2; })) << logs(1);
    // The subsystems of the stopped domain are gone before it starts again.
    ASSERT_TRUE(on_every(all, 60s, [&](int k) {
      return program_pid(k, "pulsard") == 0 && program_pid(k, "peergrpd") == 0;
    })) << "the topology or group daemon outlives the stopped domain";

    // ---- online with quorum
    std::vector<std::size_t> traceStart;
    for (int k : all) traceStart.push_back(read_file(trace_path(k)).size());
    t0 = Clock::now();
    const auto wallStart = Wall::now();
    r = cmd(1, "resstart-api", {"-s", select()});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    auto online = on_every(all, 300s, [&](int k) {
      return domain_state(k, kName) == 1 && count_online(k, "ZEQ.PeerNode") == n && quorum(k) == 0;
    });
    ASSERT_TRUE(online) << "not every node online with quorum\n" << logs(1);
    f.add("online", seconds(t0, *online));
    start_steps(all, wallStart, traceStart, f);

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
    if (quorate) f.add("csQuorate", seconds(t0, *quorate));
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
    if (gone) f.add("cutOpState", seconds(t0, *gone));
    if (csCut) f.add("csCut", seconds(t0, *csCut));

    // From the logs: the survivors' quorum evaluation without the victim, their
    // topology daemon's death report, and the first interface module's report
    // of the dead neighbour.
    const std::regex died("\\]: Node \\d+ died!");
    const std::regex neighbour("Received notification from NIM that neighbor adapter is dead");
    const std::string evaluated = std::string("domain ") + kName + ": quorum evaluated with " +
                                  std::to_string(n - 1) + " of " + std::to_string(n) + " nodes";
    std::optional<Wall::time_point> lastQuorum, firstModule;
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
      if (auto m = log.first_time_of(neighbour, wallCut); m && (!firstModule || *m < *firstModule)) firstModule = m;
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
      f.add("cutQuorum", seconds(wallCut, *lastQuorum));
      f.add("deathToQuorum", worstGap);
      if (firstModule) f.add("cutModule", seconds(wallCut, *firstModule));
    } else {
      std::printf("  run without a quorum evaluation or death report on every survivor\n");
    }
    for (int k : survivors) (quorum(k) == 0 ? f.quorumKept : f.quorumLost)++;

    for (auto p : cs) h().stop(p);
    for (auto& [name, x] : f.s)
      for (double v : x.v) std::printf("FIGURE %s %.6f\n", name.c_str(), v);
    std::printf("FIGURE quorumKept %d\nFIGURE quorumLost %d\nFIGURE period %d\n", f.quorumKept, f.quorumLost, period);
    std::fflush(stdout);
  }

 private:
  // Sets the Sensitivity of every communication group of the online domain
  // (reschange-api in the domain's scope) and waits until every node's
  // machines list carries it; the groups' Period.
  int set_sensitivity(const std::vector<int>& all) {
    std::vector<std::string> groups;
    int period = 0;
    for (const std::string& l : lines_of(cmd(1, "reslist-api", {"-n", "-s", "ZEQ.CommunicationGroup::::Name::Period"},
                                             60s, "2")
                                             .output)) {
      std::smatch m;
      static const std::regex row("^Name::\"?([^\":]+)\"?::Period::(\\d+)$");
      if (std::regex_match(l, m, row)) {
        groups.push_back(m[1]);
        period = std::max(period, std::atoi(m[2].str().c_str()));
      }
    }
    EXPECT_FALSE(groups.empty()) << "the domain lists no communication group";
    for (const std::string& g : groups) {
      auto r = cmd(1, "reschange-api",
                   {"-s", "ZEQ.CommunicationGroup::Name=='" + g + "'::Sensitivity::" + std::to_string(sensitivity_)},
                   300s, "2");
      EXPECT_TRUE(r.ok()) << r.output << logs(1);
    }
    const std::string want = "*!TS_Sensitivity=" + std::to_string(sensitivity_) + "\n";
    EXPECT_TRUE(on_every(all, 120s, [&](int k) {
      for (const auto& e : fs::directory_iterator(var(k))) {
        std::string m = read_file(e.path() / "cfg/machine.lst");
        if (m.empty()) continue;
        for (std::size_t at = m.find("*!TS_Sensitivity="); at != std::string::npos;
             at = m.find("*!TS_Sensitivity=", at + 1))
          if (m.compare(at, want.size(), want) != 0) return false;
        return m.find(want) != std::string::npos;
      }
      return false;
    })) << "the sensitivity did not reach every node's machines list";
    return period;
  }

  // Steps of the domain manager's online, in trace order, with a moment each.
  using Steps = std::vector<std::pair<std::string, std::optional<Wall::time_point>>>;

  // The start's steps as the logs show them: each is the moment the last node
  // reached it, in seconds from resstart-api. From the topology daemons'
  // service logs: the interface module's first adapter status, the node's own
  // one-member group, its first stable group (the full group), its node
  // membership stable, with the most group changes one daemon reported until
  // then; from the domain managers' traces: connected to the group daemon, and
  // the beginning of each step of the online (figures "stepNN_<name>", NN its
  // place in the first node's trace).
  void start_steps(const std::vector<int>& all, Wall::time_point start, const std::vector<std::size_t>& traceStart,
                   Figures& f) {
    static const std::regex up("Adapter state: 1 \\(HA_NIM_ADAPTER_IS_UP\\)");
    static const std::regex stable("Node membership being set to Stable");
    std::optional<Wall::time_point> lastUp, lastOwn, lastFull, lastStable, lastConnected;
    // The online's steps in the order the first node's trace names them, each
    // with the moment the last node began it.
    Steps steps;
    auto later = [](std::optional<Wall::time_point>& last, Wall::time_point t) {
      if (!last || t > *last) last = t;
    };
    int changes = 0;
    bool complete = true;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const int k = all[i];
      topo_test::ServiceLog log(logdir(k));
      auto s = log.first_time_of(stable, start);
      auto u = log.first_time_of(up, start);
      auto reports = log.group_reports(start);
      std::optional<Wall::time_point> own, full;
      for (const auto& g : reports) {
        if (!own && g.group.address == g.me.address && g.leader == g.me) own = g.time;
        if (!full && g.stable) full = g.time;
      }
      std::optional<Wall::time_point> connected;
      std::string t = read_file(trace_path(k));
      Steps mine;
      for (const std::string& l : lines_of(t.size() > traceStart[i] ? t.substr(traceStart[i]) : "")) {
        if (!connected && l.find("connectGS PEER_GRP_OK") != std::string::npos) connected = trace_time(l);
        online_step(l, mine);
      }
      for (const auto& step : mine) {
        auto at = std::find_if(steps.begin(), steps.end(), [&](const auto& x) { return x.first == step.first; });
        if (at == steps.end()) steps.push_back(step);
        else if (*step.second > *at->second) at->second = step.second;
      }
      if (!s || !u || !own || !full || !connected) {
        std::printf("  node %d: a step of the start is missing from its logs%s%s%s%s%s\n", k, u ? "" : " (adapter up)",
                    own ? "" : " (own group)", full ? "" : " (stable group)", s ? "" : " (node membership stable)",
                    connected ? "" : " (domain manager connected)");
        complete = false;
        continue;
      }
      later(lastUp, *u);
      later(lastOwn, *own);
      later(lastFull, *full);
      later(lastStable, *s);
      later(lastConnected, *connected);
      int before = 0;
      for (const auto& g : reports)
        if (g.time <= *s) ++before;
      changes = std::max(changes, before - 1);
    }
    for (std::size_t i = 0; i < steps.size() && i < 100; ++i) {
      if (!steps[i].second) continue;
      std::string name = steps[i].first;
      std::replace(name.begin(), name.end(), ' ', '_');
      char key[96];
      std::snprintf(key, sizeof key, "step%02zu_%.80s", i, name.c_str());
      f.add(key, seconds(start, *steps[i].second));
    }
    if (!complete) return;
    f.add("adapterUp", seconds(start, *lastUp));
    f.add("ownGroup", seconds(start, *lastOwn));
    f.add("fullGroup", seconds(start, *lastFull));
    f.add("topology", seconds(start, *lastStable));
    f.add("connected", seconds(start, *lastConnected));
    f.add("groupChanges", changes);
  }
  // A domain manager trace line "<time> ... online: <step>" (the life
  // cycle's trace of a step it begins; not "<step> taken as done" nor
  // "<step> failed: ..."): the step and its moment, the node's first line of
  // it (an online that failed and was asked again traces its steps again).
  static void online_step(const std::string& l, Steps& steps) {
    static const std::regex re(" online: ([^:]+)$");
    std::smatch m;
    if (!std::regex_search(l, m, re)) return;
    const std::string name = m[1];
    if (name.size() > 14 && name.compare(name.size() - 14, 14, " taken as done") == 0) return;
    auto t = trace_time(l);
    if (!t || std::any_of(steps.begin(), steps.end(), [&](const auto& x) { return x.first == name; })) return;
    steps.emplace_back(name, t);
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

  int nodes_, sensitivity_;
};

// "3,8" -> {3, 8}: the numbers of at least `least`.
std::vector<int> numbers(const std::string& text, int least) {
  std::vector<int> v;
  std::stringstream in(text);
  for (std::string x; std::getline(in, x, ',');)
    if (int n = std::atoi(x.c_str()); n >= least) v.push_back(n);
  return v;
}

// One run in a process of its own: the fixture names its nodes' short links
// after the process.
int one_run(const char* self, int nodes, int sensitivity) {
  int one = 1;
  char* args[] = {const_cast<char*>(self), nullptr};
  testing::InitGoogleTest(&one, args);
  testing::RegisterTest("PeerDomainBench", ("Nodes" + std::to_string(nodes)).c_str(), nullptr, nullptr, __FILE__,
                        __LINE__,
                        [nodes, sensitivity]() -> PeerDomainCluster* { return new DomainRun(nodes, sensitivity); });
  return RUN_ALL_TESTS();
}

// Runs `self --one nodes sensitivity` and adds the figures it prints; the
// rest of its output is shown when the run failed.
bool run_child(const std::string& self, int nodes, int sensitivity, Figures* f) {
  std::string command =
      "'" + self + "' --one " + std::to_string(nodes) + " --one-sensitivity " + std::to_string(sensitivity) + " 2>&1";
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
      if (k == "quorumKept") f->quorumKept += static_cast<int>(v);
      else if (k == "quorumLost") f->quorumLost += static_cast<int>(v);
      else if (k == "period") f->period = std::max(f->period, static_cast<int>(v));
      else f->add(k, v);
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
  std::vector<int> sizes = {3, 8}, sensitivities = {1, 2, 4};
  int runs = 5, one = 0, oneSensitivity = 4;
  const char* usage = "usage: peerdomain_cluster_bench [--nodes 3,8] [--sensitivity 1,2,4] [--runs 5]\n";
  for (int i = 1; i < argc; i += 2) {
    std::string k = argv[i], v = i + 1 < argc ? argv[i + 1] : "";
    if (k == "--nodes") sizes = numbers(v, 2);
    else if (k == "--sensitivity") sensitivities = numbers(v, 1);
    else if (k == "--runs") runs = std::max(1, std::atoi(v.c_str()));
    else if (k == "--one") one = std::max(2, std::atoi(v.c_str()));
    else if (k == "--one-sensitivity") oneSensitivity = std::max(1, std::atoi(v.c_str()));
    else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (one) return one_run(argv[0], one, oneSensitivity);
  if (sizes.empty() || sensitivities.empty()) {
    std::fputs(usage, stderr);
    return 2;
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
  std::map<std::pair<int, int>, Figures> figures;
  int failed = 0;
  for (int n : sizes)
    for (int s : sensitivities)
      for (int r = 1; r <= runs; ++r) {
        std::printf("%d nodes, sensitivity %d, run %d\n", n, s, r);
        std::fflush(stdout);
        if (!run_child(self.string(), n, s, &figures[{n, s}])) ++failed;
      }
  std::printf("\nseconds over the runs: minimum median maximum (samples)\n");
  for (int n : sizes)
    for (int s : sensitivities) {
      Figures& f = figures[{n, s}];
      const int p = f.period > 0 ? f.period : 1;
      const int bound = 2 * p * s + p + 1;
      std::printf("%d nodes, communication groups' Sensitivity %d, Period %d s\n", n, s, p);
      std::printf("  create to every node defined                       %s\n", f.text("defined").c_str());
      std::printf("  start to every node online with quorum             %s\n", f.text("online").c_str());
      std::printf("    the domain managers' online steps, to the last node beginning each:\n");
      for (auto& [key, x] : f.s) {
        if (key.rfind("step", 0) != 0 || key.size() < 8) continue;
        std::string name = key.substr(7);
        std::replace(name.begin(), name.end(), '_', ' ');
        std::printf("      %-46s %s\n", name.c_str(), x.text().c_str());
      }
      std::printf("    of it, to every interface module's first status  %s\n", f.text("adapterUp").c_str());
      std::printf("    to every node's own one-member group             %s\n", f.text("ownGroup").c_str());
      std::printf("    to every node in the stable full group           %s\n", f.text("fullGroup").c_str());
      std::printf("    to the last node membership stable               %s\n", f.text("topology").c_str());
      std::printf("    to every domain manager connected to its group daemon %s\n", f.text("connected").c_str());
      std::printf("    adapter group changes on one node until stable   %s\n", f.text("groupChanges", 0).c_str());
      std::printf("  cut to its OpState 2 on every survivor             %s\n", f.text("cutOpState").c_str());
      std::printf("  cut to every survivor's quorum without it          %s\n", f.text("cutQuorum").c_str());
      std::printf("    2*Period*Sensitivity + Period + 1 s: %d s; %s\n", bound,
                  f.s["cutQuorum"].v.empty()       ? "no sample"
                  : f.s["cutQuorum"].max() <= bound ? "every run within it"
                                                    : "over it in some run");
      std::printf("    of it, to the first module report of the neighbour dead %s\n", f.text("cutModule").c_str());
      std::printf("  death report to that quorum, worst survivor        %s\n", f.text("deathToQuorum", 3).c_str());
      std::printf("  survivors' OpQuorumState after the cut: %d kept quorum, %d lost it\n", f.quorumKept,
                  f.quorumLost);
      std::printf("  corosync: start to quorate on every node           %s\n", f.text("csQuorate").c_str());
      std::printf("  corosync: cut to every survivor's votes dropping   %s\n", f.text("csCut").c_str());
    }
  if (failed) std::printf("%d run(s) failed\n", failed);
  return failed ? 1 : 0;
}
