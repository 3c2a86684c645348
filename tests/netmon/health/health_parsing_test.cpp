// The adapter health library's readers and arithmetic: the Internet checksum, the
// kernel's counter and VLAN tables, and netmon.cf (comments, blanks, names that do
// not resolve, at most 32 hosts).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "netmon/health/netmon_library.h"

// Feeds the library's readers fixed input and checks the exact numbers that come back, so no real
// interface is needed. The kernel tables go in as strings; the host list goes through a temporary
// file because its reader takes a path. The VLAN case brings both tables together: nm_take_sample
// gets the device text and a callback that supplies the VLAN text, and the test subtracts the last
// sample from the current one in the adapter record. The cases share no state, so they can run in
// any order.
TEST(HealthChecksum, InternetChecksumAsIcmpStoresIt) {
  // Worked by hand: 0001 + f203 + f4f5 + f6f7 = 2ddf0, folding the carry back in gives ddf2, and
  // its complement is 220d.
  const unsigned char rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  std::uint16_t sum = nmInCsum(rfc, sizeof rfc);
  // Comparing bytes instead of the 16-bit value makes the check independent of the host's byte
  // order: memory must hold 22, then 0d.
  unsigned char stored[2];
  std::memcpy(stored, &sum, 2);
  EXPECT_EQ(stored[0], 0x22);
  EXPECT_EQ(stored[1], 0x0d);

  // Odd length: the last byte is padded with a zero behind it.
  const unsigned char odd[] = {0x00, 0x01, 0xf2};
  const unsigned char padded[] = {0x00, 0x01, 0xf2, 0x00};
  EXPECT_EQ(nmInCsum(odd, 3), nmInCsum(padded, 4));

  // A packet carrying its checksum sums to zero.
  unsigned char packet[37] = {8, 0, 0, 0, 0x12, 0x34, 0, 7, 'e', 'c', 'h', 'o'};
  // The checksum field at bytes 2 and 3 is still zero here, as the sum requires. With 37 bytes the
  // odd-length rule is exercised as well.
  std::uint16_t c = nmInCsum(packet, sizeof packet);
  std::memcpy(packet + 2, &c, 2);
  EXPECT_EQ(nmInCsum(packet, sizeof packet), 0);
}

TEST(HealthCounters, ProcNetDevAndVlanTables) {
  const std::string dev =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
      "carrier compressed\n"
      "    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0     0       0 "
      "         0\n"
      "  eth0: 123456789  4321    1    2    3     4          5         6   987654  1234    7    8    9    10      11 "
      "        12\n"
      "eth0.100: 5 1 0 0 0 0 0 0 6 1 0 0 0 0 0 0\n";
  adapterStats s{};
  ASSERT_TRUE(nm_parse_proc_net_dev(dev, "eth0", s));
  EXPECT_EQ(s.rx_bytes, 123456789u);
  EXPECT_EQ(s.rx_packets, 4321u);
  // The distinct values show which column is read: 4 stands under frame and, further down, 10
  // stands under colls, the sixth field of each group, while errs holds 1 and 7.
  EXPECT_EQ(s.rx_error, 4u);
  EXPECT_EQ(s.tx_bytes, 987654u);
  EXPECT_EQ(s.tx_packets, 1234u);
  EXPECT_EQ(s.tx_error, 10u);
  ASSERT_TRUE(nm_parse_proc_net_dev(dev, "eth0.100", s));
  EXPECT_EQ(s.rx_packets, 1u);
  EXPECT_FALSE(nm_parse_proc_net_dev(dev, "eth", s)) << "a prefix of a name is not the name";
  EXPECT_FALSE(nm_parse_proc_net_dev(dev, "eth1", s));
  EXPECT_FALSE(nm_parse_proc_net_dev("h1\nh2\n  eth0: 1 2 3\n", "eth0", s)) << "a truncated line is refused";

  // The long name touches the bar, so a name must end at the bar even without a space. eth0 stands
  // only in the parent column and must not be found as a VLAN.
  const std::string vlan =
      "VLAN Dev name    | VLAN ID\n"
      "Name-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n"
      "eth0.100       | 100  | eth0\n"
      "averyverylongname| 7  | bond0\n";
  EXPECT_EQ(nm_parse_vlan_parent(vlan, "eth0.100"), "eth0");
  EXPECT_EQ(nm_parse_vlan_parent(vlan, "averyverylongname"), "bond0");
  EXPECT_EQ(nm_parse_vlan_parent(vlan, "eth0"), "");
}

// A VLAN whose own counters stay still is judged by its parent's, poll after poll;
// each difference is taken between two samples of one device.
TEST(HealthCounters, AStillVlanIsJudgedByItsParentOnEveryPoll) {
  const std::string vlan_config =
      "VLAN Dev name    | VLAN ID\n"
      "Name-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n"
      "eth0.100       | 100  | eth0\n";
  auto dev = [](unsigned long long vlan_rx, unsigned long long parent_rx) {
    auto line = [](const char* name, unsigned long long rx) {
      // Packets are bytes / 100, so one number drives both counters: 10600 gives 106. The polls
      // below use multiples of 100, which keeps the packet differences exact.
      return std::string(name) + ": " + std::to_string(rx) + " " + std::to_string(rx / 100) +
             " 0 0 0 0 0 0 1000 10 0 0 0 0 0 0\n";
    };
    return "h1\nh2\n" + line("eth0", parent_rx) + line("eth0.100", vlan_rx);
  };
  auto vlan = [&](std::string& text) {
    text = vlan_config;
    return true;
  };
  auto a = std::make_unique<nmAdapterTag>();
  std::snprintf(a->interfaceName, sizeof a->interfaceName, "%s", "eth0.100");
  // Leaves 500 as the VLAN's own baseline, so the very first poll can already tell that its
  // counters are still.
  ASSERT_TRUE(nm_take_sample(a.get(), dev(500, 10000), vlan));  // the sample when the record is made

  struct {
    const char* what;
    unsigned long long vlan_rx, parent_rx;
    // Zero when judging moves to the parent, since there is no parent sample to subtract yet. The
    // fifth poll sets 700 against the VLAN's own 500, giving 200; subtracting the parent's 10600
    // would wrap. The sixth returns to the parent and starts afresh at 11000, so the 400 new bytes
    // do not show, and the seventh gives 11300 - 11000 = 300.
    unsigned long long rx_bytes;  // the difference the poll sees
  } polls[] = {
      {"still, parent idle: first sample of the parent", 500, 10000, 0},
      {"still, parent idle", 500, 10000, 0},
      {"still again, parent idle", 500, 10000, 0},
      {"still, parent received", 500, 10600, 600},
      {"the VLAN's own counters move", 700, 10600, 200},
      {"still again, parent received", 700, 11000, 0},
      {"still, parent received again", 700, 11300, 300},
  };
  for (const auto& p : polls) {
    SCOPED_TRACE(p.what);
    ASSERT_TRUE(nm_take_sample(a.get(), dev(p.vlan_rx, p.parent_rx), vlan));
    EXPECT_EQ(a->data.now.rx_bytes - a->data.last.rx_bytes, p.rx_bytes);
    EXPECT_EQ(a->data.now.rx_packets - a->data.last.rx_packets, p.rx_bytes / 100);
  }

  // An interface that is no VLAN keeps its own still counters.
  auto eth = std::make_unique<nmAdapterTag>();
  std::snprintf(eth->interfaceName, sizeof eth->interfaceName, "%s", "eth0");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(nm_take_sample(eth.get(), dev(500, 10000), vlan));
    EXPECT_EQ(eth->data.now.rx_bytes, 10000u);
    // A new record starts from zero counters, so the first difference is the whole 10000 and the
    // later ones are 0.
    EXPECT_EQ(eth->data.now.rx_bytes - eth->data.last.rx_bytes, i == 0 ? 10000u : 0u);
  }
  EXPECT_FALSE(nm_take_sample(eth.get(), "h1\nh2\n", vlan)) << "an interface that is not listed gives no sample";
}

TEST(HealthNetmonCf, HostsCommentsAndLimit) {
  char path[] = "/tmp/netmon-cf-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Just the unique name is needed; the stream below reopens the file by path.
  close(fd);
  {
    std::ofstream out(path);
    out << "# hosts to ping\n"
        << "\n"
        << "   10.1.2.3   # a router\n"
        << "localhost\n"
        << "no-such-host.invalid\n"
        << "#10.9.9.9\n"
        << "10.1.2.4 trailing words\n";
    for (int i = 0; i < 40; ++i) out << "10.7.0." << i + 1 << "\n";
  }
  // The stream went out of scope above, which wrote out its buffer before the file is read here.
  std::vector<sockaddr_in> hosts = nm_read_netmon_cf(path);
  unlink(path);
  // Must be an ASSERT: with a shorter list, the indexing below would run past the end.
  ASSERT_EQ(hosts.size(), 32u) << "at most 32 hosts are read";
  auto text = [](const sockaddr_in& a) {
    char b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, b, sizeof b);
    return std::string(b);
  };
  EXPECT_EQ(text(hosts[0]), "10.1.2.3");
  // Depends on the host resolving localhost to this address.
  EXPECT_EQ(text(hosts[1]), "127.0.0.1");
  EXPECT_EQ(text(hosts[2]), "10.1.2.4") << "an unresolvable name and a commented line are skipped";
  EXPECT_EQ(text(hosts[3]), "10.7.0.1");
  EXPECT_EQ(text(hosts[31]), "10.7.0.29");
  EXPECT_TRUE(nm_read_netmon_cf("/nonexistent/netmon.cf").empty());
}
