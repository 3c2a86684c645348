// Network devices as an administrator sees them through the monitoring
// daemon, in a network namespace of the test's own (the daemon and the
// manager run in it): one Ethernet device resource per veth (and dummy)
// link, none for the loopback, statistics equal to what `ip -s link` shows,
// and a refresh that removes the resources of deleted links.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "tests/platform/kz_metrics/net_namespace.h"
#include "tests/sysgauged/support/sysgauge_node.h"

namespace {

using namespace sgtest;

std::map<std::string, kz_resource_handle_t> devices(mc_sess_hndl_t s) {
  std::map<std::string, kz_resource_handle_t> out;
  for (const auto& h : enumerate(s, "ZEQ.EthernetDevice")) {
    const char* names[] = {"Name"};
    mc_query_rsp_t* r = nullptr;
    if (mc_query_p_handle_bp(s, &r, &h, names, 1) != 0) continue;
    if (r->mc_attr_count == 1 && r->mc_attrs[0].mc_at_value.ptr_char) out[r->mc_attrs[0].mc_at_value.ptr_char] = h;
    mc_free_response(r);
  }
  return out;
}

std::set<std::string> names_of(const std::map<std::string, kz_resource_handle_t>& m) {
  std::set<std::string> s;
  for (auto& [n, h] : m) s.insert(n);
  return s;
}

// Datagrams out of link `dev`.
void send_datagrams(const char* dev, const char* to, int n) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, dev, static_cast<socklen_t>(std::strlen(dev)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(9);
  inet_pton(AF_INET, to, &a.sin_addr);
  for (int i = 0; i < n; ++i) sendto(s, "payload", 7, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(s);
}

TEST(NetworkDevices, OneResourcePerLinkWithTheKernelsCountersUntilTheLinkGoes) {
  std::string why;
  bool ran = nettest::in_new_namespace(
      [] {
        using nettest::sh;
        // No IPv6 on the test's links: its neighbour discovery would move the
        // counters between the daemon's reading and the test's.
        sh("sysctl -qw net.ipv6.conf.default.disable_ipv6=1 net.ipv6.conf.all.disable_ipv6=1");
        ASSERT_EQ(sh("ip link set lo up && ip link add va0 type veth peer name va1 && "
                     "ip link add vb0 type veth peer name vb1 && ip addr add 10.78.0.1/24 dev va0 && "
                     "ip addr add 10.78.0.2/24 dev va1 && ip link set va0 up && ip link set va1 up")
                      .status,
                  0);
        ASSERT_TRUE(nettest::wait_links_ready({"va0", "va1"})) << sh("ip link").out;
        std::set<std::string> want = {"va0", "va1", "vb0", "vb1"};
        // The dummy link kind is a kernel module some kernels do not have.
        bool dummy = sh("ip link add dm0 type dummy && ip link set dm0 up").status == 0;
        if (dummy) want.insert("dm0");
        else std::printf("(this kernel has no dummy links: veth links only)\n");
        send_datagrams("va0", "10.78.0.255", 40);
        usleep(200000);

        SysgaugeNode n;
        n.start();
        if (::testing::Test::HasFatalFailure()) return;
        Client c;
        ASSERT_TRUE(c.ok());
        auto d = devices(c.s());
        EXPECT_EQ(names_of(d), want) << n.logs();
        ASSERT_TRUE(d.count("va0")) << n.logs();
        // A device's handle carries node number 0 (this node is number 1).
        for (const auto& [name, h] : d) EXPECT_EQ(h.location, 0u) << name;

        // The totals of each link are the kernel's: between its counts just
        // before the query and just after (nothing should move them, but a
        // stray kernel packet must not fail the test).
        for (const char* link : {"va0", "va1"}) {
          const char* stats[] = {"RecBytes", "RecPackets", "RecErrors", "RecDrops",
                                 "XmitBytes", "XmitPackets", "XmitErrors", "XmitDrops"};
          mc_query_rsp_t* r = nullptr;
          auto before = nettest::ip_link_stats(link);
          ASSERT_EQ(mc_query_d_handle_bp(c.s(), &r, &d[link], stats, 8), 0);
          ASSERT_EQ(r->mc_error.mc_errnum, 0u) << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "") << n.logs();
          auto after = nettest::ip_link_stats(link);
          std::map<std::string, std::string> key = {
              {"RecBytes", "rx_bytes"},   {"RecPackets", "rx_packets"},   {"RecErrors", "rx_errors"},
              {"RecDrops", "rx_dropped"}, {"XmitBytes", "tx_bytes"},      {"XmitPackets", "tx_packets"},
              {"XmitErrors", "tx_errors"}, {"XmitDrops", "tx_dropped"}};
          ASSERT_EQ(r->mc_attr_count, 8u) << n.logs();
          for (std::uint32_t i = 0; i < r->mc_attr_count; ++i) {
            const mc_attribute_t& a = r->mc_attrs[i];
            EXPECT_EQ(a.mc_at_dtype, KZ_INT64) << a.mc_at_name;
            const auto v = static_cast<unsigned long long>(a.mc_at_value.val_int64);
            const std::string& k = key[a.mc_at_name];
            EXPECT_TRUE(before.count(k) && after.count(k)) << "ip -s link shows no " << k;
            EXPECT_GE(v, before[k]) << link << " " << a.mc_at_name;
            EXPECT_LE(v, after[k]) << link << " " << a.mc_at_name;
          }
          if (std::string(link) == "va0") {
            for (std::uint32_t i = 0; i < r->mc_attr_count; ++i)
              if (std::string(r->mc_attrs[i].mc_at_name) == "XmitPackets") {
                EXPECT_GE(r->mc_attrs[i].mc_at_value.val_int64, 40) << "the datagrams went out of va0";
              }
          }
          mc_free_response(r);
        }

        // The vb pair goes; a refresh removes its two resources and keeps the others.
        ASSERT_EQ(sh("ip link del vb0").status, 0);
        mc_class_name_rsp_t* rr = nullptr;
        std::uint32_t count = 0;
        ASSERT_EQ(mc_refresh_config_bp(c.s(), &rr, &count, "ZEQ.EthernetDevice"), 0);
        ASSERT_GE(count, 1u);
        EXPECT_EQ(rr[0].mc_error.mc_errnum, 0u) << n.logs();
        mc_free_response(rr);
        want.erase("vb0");
        want.erase("vb1");
        EXPECT_EQ(names_of(devices(c.s())), want) << n.logs();
        EXPECT_TRUE(enumerate(c.s(), "ZEQ.TokenRingDevice").empty());
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
