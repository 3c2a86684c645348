// Guards the room a monitoring daemon keeps for its domain and its local
// users against a peer that holds connections: a peer domain of nodes 1 and 2
// made and started with the resource commands on nodes the installed daemons
// run; node 3, in no domain, opens 40 connections from each of eight
// addresses to node 1's daemon, sends nothing, and opens again each one the
// daemon closes. Meanwhile root on node 2, naming node 1 in KZ_CONTACT, and a
// user who is not root on node 1 list the domain's nodes there, each time
// within a few seconds; no connection of node 3 stays past the set-up
// time-out (60 s, give or take the timed actions' half second); and node 1's
// log says why it refused them.
//
// What node 1's daemon holds is sampled on node 1 (its accepted sockets, the
// ones a process owns), not taken from node 3's side: when node 1's listen
// queue overflows under the flood, the final ACK of a handshake is dropped and
// node 3 counts as open, for the whole flood, a connection the daemon never
// had.
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

namespace {

using namespace pdtest;

constexpr const char* kDomain = "held";
constexpr int kAddresses = 8;
constexpr int kPerAddress = 40;
constexpr int kFloodSeconds = 90;  // well past the set-up time-out (60 s)
constexpr int kSampleMs = 250;

// Node 1's daemon's connections from node 3's addresses, as sampled: the most
// held at one time and the longest any one was seen held.
struct Held {
  int samples = 0;
  long most = 0;
  long longest_ms = 0;
};

// Reads the sampler's log: "T <ms>" before each sample, then `ss -Htnp` lines
// of established connections to the daemon's port. A socket in the listen
// queue has no owning process yet and is not the daemon's. A connection is its
// peer address and port and the daemon's descriptor; one unseen for a couple
// of seconds is taken as gone (a sample may miss the owner while ss reads the
// descriptors), and starts anew when seen again.
Held read_samples(const std::string& text, const std::set<std::string>& sources) {
  Held h;
  std::map<std::string, std::pair<long, long>> seen;  // peer -> first, last ms
  constexpr long kGoneMs = 2000;
  static const std::regex endpoint("([0-9.]+):([0-9]+)");
  static const std::regex owner("fd=([0-9]+)");
  std::istringstream in(text);
  std::string line;
  long now = -1, held_now = 0;
  auto close_sample = [&] {
    if (now >= 0) h.most = std::max(h.most, held_now);
    held_now = 0;
  };
  while (std::getline(in, line)) {
    if (line.rfind("T ", 0) == 0) {
      close_sample();
      now = std::stol(line.substr(2));
      ++h.samples;
      continue;
    }
    if (now < 0 || line.find("users:") == std::string::npos) continue;
    std::vector<std::smatch> eps;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), endpoint); it != std::sregex_iterator(); ++it)
      eps.push_back(*it);
    if (eps.size() < 2 || !sources.count(eps[1][1].str())) continue;
    std::smatch fd;
    std::regex_search(line, fd, owner);
    std::string peer = eps[1][0].str() + " " + fd[0].str();
    ++held_now;
    auto f = seen.find(peer);
    if (f == seen.end() || now - f->second.second > kGoneMs) {
      seen[peer] = {now, now};
    } else {
      f->second.second = now;
    }
    h.longest_ms = std::max(h.longest_ms, seen[peer].second - seen[peer].first);
  }
  close_sample();
  return h;
}

class HeldConnections : public PeerDomainCluster {
 protected:
  // `reslist-api` of the domain's nodes on node 1: from node 2 over TCP
  // (root there), or locally as a user who is not root.
  cluster::ExecResult list_nodes(bool from_node2) {
    std::vector<std::string> argv;
    if (!from_node2) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(cluster::Harness::program("reslist-api"));
    argv.insert(argv.end(), {"-s", "ZEQ.PeerNode::::Name"});
    int n = from_node2 ? 2 : 1;
    std::vector<std::pair<std::string, std::string>> env = {{"KZ_TAV_VAR_DIR", var(n).string()},
                                                            {"KZ_CFG_DIR", cfg(n).string()},
                                                            {"KZ_MANAGEMENT_SCOPE", "1"},
                                                            {"NLSPATH", "/nonexistent/%N"},
                                                            {"KZ_CAS_SOCKETDIR", (cas(n) / "s").string()}};
    if (from_node2) {
      env.push_back({"KZ_CONTACT", node_name(1)});
      env.push_back({"KZ_TAV_TCP_PORT", std::to_string(kTavTcpPort)});
    }
    return h().exec(n, {.argv = argv, .env = env}, 60s);
  }
};

TEST_F(HeldConnections, SilentConnectionsFromEightAddressesLeaveTheDomainsNodesAndLocalUsersServed) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = cmd(1, "resmake-api",
               {std::string("ZEQ.PeerDomain::Name::") + kDomain + "::::NodeNames::{" + node_name(1) + "," +
                node_name(2) + "}"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kDomain + "'"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_domain_state({1, 2}, kDomain, 1, 420s)) << logs(1) << logs(2);
  ASSERT_TRUE(wait_until([&] { return count_online(1, "ZEQ.PeerNode") == 2; }, 180s))
      << list(1, "ZEQ.PeerNode::::Name::OpState");

  // A user who is not root reaches node 1's client socket (the harness's
  // directories are its own).
  for (fs::path p = h().node_dir(1); p != p.root_path(); p = p.parent_path()) {
    std::error_code ec;
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add, ec);
    if (p == h().node_dir(1).parent_path()) break;
  }
  for (bool from_node2 : {true, false}) {
    auto before = list_nodes(from_node2);
    ASSERT_TRUE(before.ok()) << (from_node2 ? "root on node 2" : "a local user") << " lists nothing before the flood\n"
                             << before.output;
  }

  // Node 3's eight addresses.
  std::string a3 = h().address(3);
  std::vector<std::string> sources = {a3};
  std::string prefix = a3.substr(0, a3.rfind('.') + 1);
  for (int i = 1; i < kAddresses; ++i) {
    sources.push_back(prefix + std::to_string(200 + i));
    auto add = h().exec(3, {.argv = {"ip", "addr", "add", sources.back() + "/24", "dev", "eth0"}}, 10s);
    ASSERT_TRUE(add.ok()) << add.output;
  }
  std::vector<std::string> argv = {cluster::Harness::program("tav_silent_connector"),
                                   h().address(1),
                                   std::to_string(kTavTcpPort),
                                   std::to_string(kPerAddress),
                                   std::to_string(kFloodSeconds),
                                   "250"};
  argv.insert(argv.end(), sources.begin(), sources.end());
  std::ostringstream sampler;
  sampler << "end=$(($(date +%s) + " << kFloodSeconds + 5 << ")); while [ $(date +%s) -lt $end ]; do "
          << "echo T $(date +%s%3N); ss -Htnp state established '( sport = :" << kTavTcpPort << " )'; "
          << "sleep " << kSampleMs / 1000.0 << "; done";
  cluster::Proc sampling = h().spawn(1, {.argv = {"/bin/sh", "-c", sampler.str()}, .name = "held-sampler"});
  cluster::Proc flood = h().spawn(3, {.argv = argv, .name = "silent"});
  std::this_thread::sleep_for(3s);  // the flood has filled what it can

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFloodSeconds - 10);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (bool from_node2 : {true, false}) {
      const char* who = from_node2 ? "root on node 2 (KZ_CONTACT naming node 1)" : "a local user on node 1";
      auto t0 = std::chrono::steady_clock::now();
      auto got = list_nodes(from_node2);
      auto took = std::chrono::steady_clock::now() - t0;
      EXPECT_TRUE(got.ok()) << who << " is not served while node 3 holds connections\n" << got.output;
      EXPECT_LT(took, 10s) << who << " waited "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      for (int n : {1, 2})
        EXPECT_TRUE(got.output.find(node_name(n)) != std::string::npos) << who << ": " << got.output;
    }
    ++rounds;
    std::this_thread::sleep_for(2s);
  }
  EXPECT_GE(rounds, 3);

  ASSERT_TRUE(h().wait(flood, std::chrono::seconds(kFloodSeconds + 30)).has_value()) << "the flood did not end";
  std::ifstream in(h().log_path(flood));
  std::string report((std::istreambuf_iterator<char>(in)), {});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m,
                                std::regex("opened (\\d+) closed-by-target (\\d+) most-held (\\d+) longest-ms (\\d+) "
                                           "held-at-end (\\d+)")))
      << report;
  long opened = std::stol(m[1]), most_held = std::stol(m[3]);
  EXPECT_GE(opened, kAddresses * kPerAddress) << report;
  EXPECT_GE(most_held, 16) << "the flood held connections at all\n" << report;

  ASSERT_TRUE(h().wait(sampling, 30s).has_value()) << "the sampler did not end";
  std::ifstream sin(h().log_path(sampling));
  std::string samples((std::istreambuf_iterator<char>(sin)), {});
  Held held = read_samples(samples, std::set<std::string>(sources.begin(), sources.end()));
  std::string figures = "node 1 held: samples " + std::to_string(held.samples) + " most-held " +
                        std::to_string(held.most) + " longest-ms " + std::to_string(held.longest_ms) +
                        "; node 3 counted: " + report;
  std::printf("%s", figures.c_str());
  EXPECT_GE(held.samples, kFloodSeconds * 1000 / kSampleMs / 4) << figures;
  EXPECT_GE(held.most, 16) << "the daemon held connections at all\n" << figures;
  EXPECT_LE(held.most, 40) << "connections still in set-up from addresses outside the domain are bounded\n"
                           << figures;
  // Sampled, so a lifetime is seen at most as long as it was.
  EXPECT_LE(held.longest_ms, 61500) << "a connection that never sets up its session is closed at the set-up time-out\n"
                                    << figures;
  std::string log = read_file(var(1) / "IW/log/mc/default");
  EXPECT_TRUE(log.find("are still in session set-up, the most there may be") != std::string::npos)
      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

}  // namespace
