// Guards local interface discovery and adapter matching. Mask widths and the ARP
// look-up are checked in process; discovery runs on host node1 of a two-network test
// cluster, where the test adds a secondary address to eth0 and takes eth1 down.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cluster/harness.h"
#include "pulsard/config/local_interfaces.h"
#include "tests/pulsard/config/config_test_support.h"

namespace {

std::uint32_t ip(const char* s) { return inet_addr(s); }

TEST(LocalInterfaces, MaskWidths) {
  struct {
    const char* mask;
    int bits;
  } cases[] = {{"255.255.255.0", 8}, {"255.255.0.0", 16}, {"255.255.255.255", 0}, {"0.0.0.0", 31},
               {"255.255.255.252", 2}, {"255.0.0.0", 24}};
  for (const auto& c : cases) EXPECT_EQ(mask_bits(ip(c.mask)), c.bits) << c.mask;
}

TEST(LocalInterfaces, HardwareAddressFromTheArpTable) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  d.dir.write("arp",
              "IP address       HW type     Flags       HW address            Mask     Device\n"
              "10.1.0.2         0x1         0x2         52:54:00:12:34:56     *        eth0\n"
              "10.1.0.3         0x1         0x0         00:00:00:00:00:00     *        eth0\n");
  std::string arp = d.dir.file("arp");
  unsigned long a = ip("10.1.0.2"), b = ip("10.1.0.3"), c = ip("10.1.0.4");
  EXPECT_STREQ(get_hardware_address_from(arp.c_str(), &a), "[52:54:00:12:34:56]");
  EXPECT_STREQ(get_hardware_address_from(arp.c_str(), &b), "[incomplete entry]");
  EXPECT_STREQ(get_hardware_address_from(arp.c_str(), &c), "[arp entry not found]");
  std::string missing = d.dir.file("none");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(std::string(get_hardware_address_from(missing.c_str(), &a)).rfind("Error opening ", 0), 0u);
}

// For a migration refresh: the new list's service address that the offset's interface
// carries in the boot address's subnet, unless another offset holds it; the refusal
// names that offset and its own boot address.
TEST(LocalInterfaces, ServiceAddressForABootToServiceMove) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  // The table is global to the process, so it is emptied here and again at the end to keep these
  // invented adapters from later tests.
  std::memset(all_adapters, 0, sizeof all_adapters);
  auto put = [](int i, const char* name, const char* address) {
    std::snprintf(all_adapters[i].name, sizeof all_adapters[i].name, "%s", name);
    all_adapters[i].alias_address = all_adapters[i].adapter_address = ip(address);
    all_adapters[i].subnet_mask = ip("255.255.255.0");
  };
  // Two slots named eth0 stand for one interface with an alias; eth1 carries the alias's address
  // under another name.
  put(0, "eth0", "10.1.0.9");
  put(1, "eth1", "10.1.0.100");
  put(2, "eth0", "10.1.0.100");
  service_address_query q{0, ip("10.1.0.9"), ip("255.255.255.0"), "eth0", {ip("10.2.0.5"), ip("10.1.0.100")}, {}};
  std::uint32_t found = 0;
  EXPECT_EQ(is_service_addr_configured_in_adapter(q, found), 1);
  EXPECT_EQ(found, ip("10.1.0.100")) << "the eth0 alias in the boot subnet";

  // The entry holds an offset, the service address it uses and its boot address, the three values
  // the refusal must print.
  q.in_use_offset_addresses = {{3, ip("10.1.0.100"), ip("10.1.0.7")}};
  EXPECT_EQ(is_service_addr_configured_in_adapter(q, found), 0);
  EXPECT_NE(d.service_log().find("2523-226 Cannot force boot-to-service transition for 10.1.0.9. Service address "
                                 "10.1.0.100 is being used in offset 3, boot address 10.1.0.7."),
            std::string::npos)
      << d.service_log();

  // The in-use entry goes too, so the refusal can come only from the empty service list.
  q.in_use_offset_addresses.clear();
  q.service_addresses.clear();
  EXPECT_EQ(is_service_addr_configured_in_adapter(q, found), 0);
  EXPECT_NE(d.service_log().find("2523-229 Cannot find service address for 10.1.0.9"), std::string::npos);
  std::memset(all_adapters, 0, sizeof all_adapters);
}

TEST(LocalInterfaces, DiscoveryInANodeNamespace) {
  HA_CLUSTER_REQUIRE();
  cluster::Harness h({.nodes = 1, .networks = 2, .dir_vars = {.log = "HB_LOGDIR"}});
  std::string a = h.address(1, cluster::Net::A), b = h.address(1, cluster::Net::B);
  std::string extra = a.substr(0, a.rfind('.')) + ".200";
  ASSERT_TRUE(h.exec(1, {.argv = {"ip", "addr", "add", extra + "/24", "dev", "eth0"}}).ok());
  // Linux keeps an IPv4 address on a link that is set down, so the probe can still match it and
  // report down=1.
  ASSERT_TRUE(h.exec(1, {.argv = {"ip", "link", "set", "eth1", "down"}}).ok());
  auto r = h.exec(1, {.argv = {h.program("pulsard_ifprobe"), a, extra, b, "192.168.250.1", "10.255.255.1"}});
  ASSERT_TRUE(r.ok()) << "interface probe failed on node1:\n" << r.output;
  const std::string& out = r.output;
  EXPECT_NE(out.find("match " + a + " eth0 maskbits=8 bcast=1 down=0 quiesced=0"), std::string::npos) << out;
  EXPECT_NE(out.find("match " + extra + " eth0 maskbits=8 bcast=1 down=0"), std::string::npos)
      << "a secondary address of eth0 must be found:\n"
      << out;
  EXPECT_NE(out.find("match " + b + " eth1 maskbits=8 bcast=1 down=1 quiesced=0"), std::string::npos)
      << "eth1 was taken down:\n"
      << out;
  // The kernel has no serial0: the probe hands this name and address to the discovery itself,
  // without a mask.
  EXPECT_NE(out.find("match 192.168.250.1 serial0 maskbits=16 bcast=0 down=0"), std::string::npos)
      << "a non-IP adapter is listed as an interface:\n"
      << out;
  EXPECT_NE(out.find("match 10.255.255.1 none"), std::string::npos) << out;
  EXPECT_NE(out.find("entry lo 127.0.0.1 127.0.0.1 mask=255.0.0.0"), std::string::npos) << out;
}

}  // namespace
