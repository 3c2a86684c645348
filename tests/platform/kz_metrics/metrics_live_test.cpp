// The library against the running kernel: every data group filled, values
// the groups were not fetched for, and interface statistics in a network
// namespace of the test's own compared with what `ip -s link` shows.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/kz_metrics/kz_metrics.h"
#include "tests/platform/kz_metrics/net_namespace.h"

namespace {

struct Groups {
  std::vector<std::vector<unsigned char>> mem;
  void* b[MT_NUM_GROUPS] = {};
  Groups() {
    mem.resize(MT_NUM_GROUPS);
    for (int g = 0; g < MT_NUM_GROUPS; ++g) {
      mem[g].resize(static_cast<std::size_t>(mt_get_datagroup_size(g)));
      b[g] = mem[g].data();
    }
  }
};

std::uint64_t stat_cpu_total() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  in >> cpu;
  std::uint64_t sum = 0, v;
  for (int i = 0; i < 8 && in >> v; ++i) sum += v;
  return sum;
}

TEST(MetricsLive, EveryGroupFilledFromTheKernel) {
  mt_init();
  Groups g;
  for (int i = 0; i < MT_NUM_GROUPS; ++i) ASSERT_EQ(mt_get_datagroup(i, g.b), 0) << "group " << i;
  long page = sysconf(_SC_PAGESIZE);
  long pages = sysconf(_SC_PHYS_PAGES);
  EXPECT_NEAR(static_cast<double>(mt_get_total_ram(g.b)), static_cast<double>(pages) * page / 1024.0,
              static_cast<double>(pages) * page / 1024.0 * 0.01);
  EXPECT_EQ(mt_get_total_pages(g.b), mt_get_total_ram(g.b) / (page / 1024));
  EXPECT_LE(mt_get_free_pages(g.b), mt_get_total_pages(g.b));
  EXPECT_LE(mt_get_free_swap(g.b), mt_get_total_swap(g.b));
  mt_cpu_times t{};
  ASSERT_EQ(mt_get_total_cputimes(g.b, &t), 0);
  std::uint64_t before = t.idle + t.user + t.kernel + t.wait;
  EXPECT_GT(before, 0u);
  // The sum of the four is the kernel's total over the first eight fields.
  std::uint64_t total = stat_cpu_total();
  EXPECT_LE(before, total);
  EXPECT_GE(before + 1000, total);
  EXPECT_GE(mt_get_pagein_count(g.b), 0);
  EXPECT_GE(mt_get_load_avg_1(g.b), 0.0);
  std::ifstream la("/proc/loadavg");
  double l15 = -1;
  la >> l15 >> l15 >> l15;
  EXPECT_NEAR(mt_get_load_avg_15(g.b), l15, 0.05);
  std::int64_t boot = mt_get_boottime();
  EXPECT_GT(boot, 1000000000);
  EXPECT_LE(boot, static_cast<std::int64_t>(time(nullptr)));
  mt_term();
}

TEST(MetricsLive, AGroupNotFetchedGivesZerosAndBadGroupsAreRefused) {
  Groups g;
  ASSERT_EQ(mt_get_datagroup(MT_GROUP_LOAD, g.b), 0);
  EXPECT_EQ(mt_get_total_ram(g.b), 0) << "group 0 was not fetched";
  mt_cpu_times t{1, 1, 1, 1};
  EXPECT_EQ(mt_get_total_cputimes(g.b, &t), -1);
  EXPECT_EQ(t.idle + t.user + t.kernel + t.wait, 0u);
  EXPECT_EQ(mt_get_num_users(nullptr), 0u);
  errno = 0;
  EXPECT_EQ(mt_get_datagroup(4, g.b), -1);
  EXPECT_EQ(errno, EINVAL);
  void* none[MT_NUM_GROUPS] = {};
  EXPECT_EQ(mt_get_datagroup(0, none), -1);
  EXPECT_EQ(mt_get_datagroup_size(-1), 0);
}

TEST(MetricsLive, InterfaceStatisticsEqualTheKernelsForEachLink) {
  std::string why;
  bool ran = nettest::in_new_namespace(
      [] {
        using nettest::sh;
        // No IPv6 on the test's links: its neighbour discovery would move the
        // counters between the library's reading and the test's.
        sh("sysctl -qw net.ipv6.conf.default.disable_ipv6=1 net.ipv6.conf.all.disable_ipv6=1");
        ASSERT_EQ(sh("ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add 10.77.0.1/24 dev v0 && "
                     "ip addr add 10.77.0.2/24 dev v1 && ip link set v0 up && ip link set v1 up").status, 0);
        ASSERT_TRUE(nettest::wait_links_ready({"v0", "v1"})) << sh("ip link").out;
        // Some traffic out of v0: datagrams to an address behind it.
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        // Both links hold an address of the subnet: without it the broadcasts
        // may leave by v1, whichever route the kernel lists first.
        ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, "v0", 2), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        inet_pton(AF_INET, "10.77.0.255", &to.sin_addr);
        for (int i = 0; i < 25; ++i) sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(s);
        usleep(200000);

        int n = 0;
        ASSERT_EQ(mt_get_num_nddstats(&n), 0);
        ASSERT_EQ(n, 3) << "lo, v0 and v1 of this namespace only";
        // Too little room: the count says how much is needed.
        std::vector<unsigned char> one_rec(static_cast<std::size_t>(mt_get_nddstat_size()));
        int count = 0;
        ASSERT_EQ(mt_get_nddstats(one_rec.data(), 1, &count), 0);
        EXPECT_EQ(count, 3);
        std::vector<unsigned char> recs(static_cast<std::size_t>(mt_get_nddstat_size()) * 8);
        ASSERT_EQ(mt_get_nddstats(recs.data(), 8, &count), 0);
        ASSERT_EQ(count, 3);
        for (int i = 0; i < count; ++i) {
          std::string name = mt_get_nddstat_name(recs.data(), i);
          std::uint64_t h = mt_get_nddstat_handle(recs.data(), i);
          EXPECT_EQ(h, if_nametoindex(name.c_str())) << name;
          EXPECT_EQ(mt_get_nddstat_linktype(recs.data(), i), name == "lo" ? 772u : 1u) << name;
          std::vector<unsigned char> rec(static_cast<std::size_t>(mt_get_nddstat_size()));
          // The kernel's counts just before and just after the reading bound it
          // (nothing should move them, but a stray kernel packet must not fail).
          auto before = nettest::ip_link_stats(name);
          ASSERT_EQ(mt_get_nddstat(rec.data(), h), 0) << name;
          auto after = nettest::ip_link_stats(name);
          ASSERT_FALSE(before.empty() || after.empty()) << name;
          const std::pair<const char*, std::uint64_t> got[] = {
              {"rx_bytes", mt_get_nddstat_ibytes(rec.data())},
              {"rx_packets", mt_get_nddstat_ipackets(rec.data())},
              {"rx_errors", mt_get_nddstat_ierrors(rec.data())},
              {"rx_dropped", mt_get_nddstat_ipackets_drop(rec.data())},
              {"tx_bytes", mt_get_nddstat_obytes(rec.data())},
              {"tx_packets", mt_get_nddstat_opackets(rec.data())},
              {"tx_errors", mt_get_nddstat_oerrors(rec.data())},
              {"tx_dropped", mt_get_nddstat_opackets_drop(rec.data())}};
          for (const auto& [k, v] : got) {
            EXPECT_GE(v, before[k]) << name << " " << k;
            EXPECT_LE(v, after[k]) << name << " " << k;
          }
          if (name == "v0") {
            EXPECT_GE(mt_get_nddstat_opackets(rec.data()), 25u);
          }
        }
        // A handle that names no interface.
        std::vector<unsigned char> rec(static_cast<std::size_t>(mt_get_nddstat_size()));
        errno = 0;
        EXPECT_EQ(mt_get_nddstat(rec.data(), 999999), -1);
        EXPECT_EQ(errno, ENODEV);
        // A deleted interface is no longer listed, and its old handle fails.
        std::uint64_t v1 = if_nametoindex("v1");
        ASSERT_EQ(sh("ip link del v0").status, 0);
        ASSERT_EQ(mt_get_nddstats(recs.data(), 8, &count), 0);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(mt_get_nddstat(rec.data(), v1), -1);
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
