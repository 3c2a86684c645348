// The adapter health library against the real eth0 of a host (a network namespace
// on a bridge): a quiet adapter is judged up when the pings it provokes move its
// receive counters, unknown when nothing answers, down when its link is down, and
// all addresses of one interface share one record.
//   node1 runs the probe on eth0; node2 answers (or is cut off).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "cluster/harness.h"

using namespace std::chrono_literals;
using cluster::Harness;

namespace {

std::map<std::string, std::string> probe(Harness& h, int node, std::vector<std::string> args,
                                         std::string* raw = nullptr) {
  std::vector<std::string> argv{Harness::program("netmon_nm_probe")};
  argv.insert(argv.end(), args.begin(), args.end());
  cluster::ExecResult r = h.exec(node, {.argv = argv}, 30s);
  if (raw != nullptr) *raw = r.output;
  std::map<std::string, std::string> out;
  std::istringstream in(r.output);
  std::string key, rest;
  while (in >> key && std::getline(in, rest)) {
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    out[key + (key == "find" ? " " + rest.substr(0, rest.find(' ')) : "")] =
        key == "find" ? rest.substr(rest.find(' ') + 1) : rest;
  }
  return out;
}

void quiet_hosts(Harness& h) {
  // No IPv6 chatter (router solicitations, listener reports) on the bridge or the
  // hosts: eth0's counters then move only with what the probe provokes. The
  // bridges live in the harness's "<name>-br" namespace.
  std::string bridge_ns = h.name() + "-br";
  for (const char* key : {"net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"}) {
    std::string cmd = "ip netns exec " + bridge_ns + " sysctl -q -w " + key + " >/dev/null 2>&1";
    int ignored = std::system(cmd.c_str());
    (void)ignored;
    for (int n = 1; n <= h.nodes(); ++n) h.exec(n, {.argv = {"sysctl", "-q", "-w", key}});
  }
}

unsigned long long number(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : std::stoull(it->second);
}

}  // namespace

TEST(HealthOnInterface, ProvokedTrafficDecidesAQuietAdapter) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  quiet_hosts(h);
  std::string raw;

  auto up = probe(h, 1, {h.address(1), "--ping", h.address(2)}, &raw);
  ASSERT_EQ(up["init"], "0") << raw;
  EXPECT_EQ(up["adapter"], "eth0 nalias 1 supported 1") << raw;
  EXPECT_EQ(up["istate_before"], "Quiet") << "eth0 should be quiet before the probe\n" << raw;
  EXPECT_EQ(up["status"], "1") << "node2 answers the pings: eth0 should be up\n" << raw;
  EXPECT_GT(number(up, "rx_packets_after"), number(up, "rx_packets_before"))
      << "the replies of node2 did not move eth0's receive counters\n" << raw;

  auto flags_only = probe(h, 1, {h.address(1), "--ping", h.address(2), "--no-ping"}, &raw);
  EXPECT_EQ(flags_only["status"], "1") << raw;
  EXPECT_EQ(number(flags_only, "tx_packets_after"), number(flags_only, "tx_packets_before"))
      << "with no_ping the probe must not send anything\n" << raw;

  h.cut(2);
  auto unanswered = probe(h, 1, {h.address(1), "--ping", h.address(2)}, &raw);
  EXPECT_EQ(unanswered["istate_before"], "Quiet") << raw;
  EXPECT_EQ(unanswered["status"], "-1") << "with node2 cut off nothing can answer: unknown\n" << raw;
  EXPECT_EQ(number(unanswered, "rx_packets_after"), number(unanswered, "rx_packets_before")) << raw;
  EXPECT_GT(number(unanswered, "tx_packets_after"), number(unanswered, "tx_packets_before"))
      << "the probe sent no echo through eth0\n" << raw;
}

TEST(HealthOnInterface, ALinkDownIsDownWithoutProbing) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  quiet_hosts(h);
  ASSERT_TRUE(h.exec(1, {.argv = {"ip", "link", "set", "dev", "eth0", "down"}}).ok());
  std::string raw;
  auto down = probe(h, 1, {h.address(1), "--ping", h.address(2)}, &raw);
  ASSERT_EQ(down["init"], "0") << raw;
  EXPECT_EQ(down["status"], "0") << "eth0 is down: the status must say down\n" << raw;
  EXPECT_EQ(down["istate_after"], "Down") << raw;
  EXPECT_EQ(number(down, "tx_packets_after"), number(down, "tx_packets_before")) << raw;
}

TEST(HealthOnInterface, AddressesOfOneInterfaceShareOneRecord) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  std::string base = h.address(1).substr(0, h.address(1).rfind('.') + 1);
  ASSERT_TRUE(h.exec(1, {.argv = {"ip", "addr", "add", base + "101/24", "dev", "eth0"}}).ok());
  ASSERT_TRUE(h.exec(1, {.argv = {"ip", "addr", "add", base + "102/24", "dev", "eth0", "label", "eth0:7"}}).ok());
  std::string raw;
  auto r = probe(h, 1, {h.address(1), "--find", base + "101", "--find", base + "102", "--find", base + "103"}, &raw);
  EXPECT_EQ(r["adapter"], "eth0 nalias 3 supported 1") << raw;
  EXPECT_EQ(r["find " + base + "101"], "eth0") << raw;
  EXPECT_EQ(r["find " + base + "102"], "eth0") << raw;
  EXPECT_EQ(r["find " + base + "103"], "none") << raw;
}
