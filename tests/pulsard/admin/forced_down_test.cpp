// Guards the start-up pass over addresses left on the local adapters (address-takeover
// realm): an interface on its boot address changes nothing, one carrying a service
// address moves its adapter (or the base network's service adapter) onto it, one
// carrying another adapter's boot address takes that adapter's entry over, one
// carrying another node's takeover address is disabled (older product versions) or
// given that address, missing interface names are assigned, unusable addresses are
// reported, and the pass can be switched off. Enabling an adapter whose interface is
// listed under another adapter's entry swaps the two entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pulsard/admin/forced_down.h"
#include "pulsard/config/local_interfaces.h"
#include "tests/pulsard/admin/admin_fixture.h"

namespace {

using admin_test::Daemon;
using admin_test::ip;

// The node's interfaces: eth0 and eth1 carrying the given addresses.
void interfaces(const char* eth0, const char* eth1, const char* eth7 = nullptr) {
  std::memset(all_adapters, 0, sizeof all_adapters);
  auto set = [](int i, const char* name, const char* addr) {
    std::snprintf(all_adapters[i].name, sizeof all_adapters[i].name, "%s", name);
    all_adapters[i].alias_address = all_adapters[i].adapter_address = ip(addr);
    all_adapters[i].subnet_mask = ip("255.255.0.0");
  };
  set(0, "eth0", eth0);
  set(1, "eth1", eth1);
  if (eth7) set(2, "eth7", eth7);
}

forced_down_context context(Daemon& d, int telvo_version) {
  return forced_down_context{*d.engine, d.table, 1, telvo_version, [](int o) { return "ether_" + std::to_string(o); },
                             [&d](int o) -> const GSid_array& { return d.service_lists[o]; }};
}

class ForcedDown : public ::testing::Test {
 protected:
  void TearDown() override {
    std::memset(all_adapters, 0, sizeof all_adapters);
    ::unsetenv("HB_FORCED_DOWN_DISABLED");
  }
  void run(int telvo_version = 5) {
    forced_down_context ctx = context(d, telvo_version);
    force_down_implementation(ctx);
  }
  std::uint32_t entry_address(int adapter_number) { return d.table[d.table.find_by_adap_no(adapter_number)].address; }
  Daemon d{TELVO};
};

TEST_F(ForcedDown, InterfacesOnTheirBootAddressesChangeNothing) {
  interfaces("10.0.0.1", "10.1.0.1");
  run();
  EXPECT_EQ(entry_address(48), ip("10.0.0.1"));
  EXPECT_EQ(entry_address(49), ip("10.1.0.1"));
  EXPECT_NE(d.logs.service_log().find("Interface eth0 is on its boot address"), std::string::npos);
  EXPECT_TRUE(d.moves.empty());
}

TEST_F(ForcedDown, AServiceAddressOnTheServiceAdapterIsTakenAsItsAddress) {
  interfaces("10.0.0.100", "10.1.0.1");
  run();
  EXPECT_EQ(entry_address(48), ip("10.0.0.100"));
  EXPECT_EQ(d.engine->state(0).myself.address, ip("10.0.0.100"));
  EXPECT_EQ(d.engine->state(0).myself.defined, ip("10.0.0.1")) << "the boot address stays the defined one";
  EXPECT_NE(d.logs.service_log().find("Successfully completed boot (10.0.0.1) to service (10.0.0.100) transition"),
            std::string::npos);
}

TEST_F(ForcedDown, AServiceAddressOnAnotherAdapterOfTheBaseNetworkIsAHalfSwap) {
  interfaces("10.0.0.1", "10.0.0.100");
  run();
  EXPECT_EQ(entry_address(49), ip("10.0.0.100")) << "eth1's entry carries the service address";
  EXPECT_STREQ(d.table[d.table.find_by_adap_no(49)].type, "eth1") << "and keeps its interface name";
  EXPECT_EQ(d.engine->state(0).myself.address, ip("10.0.0.100")) << "the service adapter's record moves";
  ASSERT_EQ(d.moves.size(), 1u);
  EXPECT_EQ(d.moves[0].first, d.table.find_by_adap_no(48)) << "the service adapter's subscribers follow";
}

TEST_F(ForcedDown, SwappedInterfacesExchangeTheirEntries) {
  interfaces("10.1.0.1", "10.0.0.1");
  run();
  EXPECT_EQ(entry_address(48), ip("10.1.0.1"));
  EXPECT_EQ(entry_address(49), ip("10.0.0.1"));
  EXPECT_EQ(d.moves.size(), 2u);
}

TEST_F(ForcedDown, AnotherNodesTakeoverAddressDisablesOrMovesTheAdapter) {
  interfaces("10.0.0.1", "10.0.0.200");
  run(5);
  EXPECT_FALSE(d.engine->adapter_is_controlled(1)) << "older product versions leave the adapter alone";
  EXPECT_FALSE(d.engine->adapter_is_enabled(1));
  EXPECT_NE(d.logs.service_log().find("10.0.0.200: A cascading takeover address"), std::string::npos);

  Daemon fresh{TELVO};
  forced_down_context ctx = context(fresh, 6);
  force_down_implementation(ctx);
  EXPECT_EQ(fresh.table[fresh.table.find_by_adap_no(49)].address, ip("10.0.0.200"))
      << "version 6 gives the adapter the takeover address";
  EXPECT_TRUE(fresh.engine->adapter_is_controlled(1));
}

TEST_F(ForcedDown, MissingNamesAreAssignedAndUnusableAddressesReported) {
  interfaces("10.0.0.1", "10.9.9.9", "10.1.0.1");
  d.table.set_type(d.table.find_by_adap_no(49), "---");
  run();
  EXPECT_STREQ(d.table[d.table.find_by_adap_no(49)].type, "eth7") << "the interface on the boot address is named";
  EXPECT_TRUE(d.logs.has_error(262)) << "a missing interface name is reported";
  EXPECT_NE(d.logs.dir.read("errlog").find("TS_FD_INTFC_NAME_ST"), std::string::npos);

  Daemon other{TELVO};
  interfaces("10.0.0.1", "10.9.9.9");
  forced_down_context ctx = context(other, 5);
  force_down_implementation(ctx);
  EXPECT_TRUE(other.logs.has_error(261)) << "an address that is nobody's is reported";
  EXPECT_NE(other.logs.dir.read("errlog").find("TS_FD_INVAL_ADDR_ST"), std::string::npos);
  EXPECT_EQ(other.table[other.table.find_by_adap_no(49)].address, ip("10.1.0.1"));
}

TEST_F(ForcedDown, SwitchedOffNothingIsChanged) {
  interfaces("10.1.0.1", "10.0.0.1");
  ::setenv("HB_FORCED_DOWN_DISABLED", "YES", 1);
  run();
  EXPECT_EQ(entry_address(48), ip("10.0.0.1"));
  EXPECT_EQ(entry_address(49), ip("10.1.0.1"));
}

TEST_F(ForcedDown, EnablingAnAdapterWhoseInterfaceIsListedElsewhereSwapsTheEntries) {
  // The interface with offset 0's address is eth1, which the table lists for offset 1.
  interfaces("10.1.0.1", "10.0.0.1");
  d.engine->set_adapter_control(1, false);
  fd_swap_on_enable(*d.engine, d.table, 0);
  EXPECT_EQ(entry_address(48), ip("10.1.0.1"));
  EXPECT_EQ(entry_address(49), ip("10.0.0.1"));
  ASSERT_EQ(d.swaps.size(), 1u);
  // Not when the other adapter is under the daemon's control.
  Daemon other{TELVO};
  fd_swap_on_enable(*other.engine, other.table, 0);
  EXPECT_TRUE(other.swaps.empty());
  EXPECT_TRUE(other.logs.has_error(263));
}

// Interface names of today share long prefixes: the entry of the interface is found
// by its whole name, never by the first characters only.
TEST_F(ForcedDown, EntriesOfInterfacesWhoseNamesShareAPrefixAreTold) {
  std::memset(all_adapters, 0, sizeof all_adapters);
  auto set = [](int i, const char* name, const char* addr) {
    std::snprintf(all_adapters[i].name, sizeof all_adapters[i].name, "%s", name);
    all_adapters[i].alias_address = all_adapters[i].adapter_address = ip(addr);
    all_adapters[i].subnet_mask = ip("255.255.0.0");
  };
  d.table.set_type(d.table.find_by_adap_no(48), "enp175s0f0");
  d.table.set_type(d.table.find_by_adap_no(49), "enp175s0f1");
  set(0, "enp175s0f0", "10.1.0.1");
  set(1, "enp175s0f1", "10.0.0.1");
  d.engine->set_adapter_control(1, false);
  fd_swap_on_enable(*d.engine, d.table, 0);
  EXPECT_FALSE(d.logs.has_error(263)) << d.logs.service_log();
  ASSERT_EQ(d.swaps.size(), 1u) << "enp175s0f1's entry was not found";
  EXPECT_EQ(entry_address(48), ip("10.1.0.1"));
  EXPECT_EQ(entry_address(49), ip("10.0.0.1"));
}

}  // namespace
