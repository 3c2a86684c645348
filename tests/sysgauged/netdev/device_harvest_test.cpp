// Which interfaces each device class takes, and a harvest over a scripted
// interface listing: resources made for new interfaces, kept with their new
// handles, removed when their interface has gone, and all kept when the
// listing fails. The class is built on a control point without a monitoring
// daemon, over a registry tree of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "sysgauged/daemon/sysgauge_rmcp.h"
#include "sysgauged/netdev/device_harvest.h"
#include "sysgauged/netdev/netdev.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace sysgauge::netdev;

TEST(DeviceKinds, EachClassTakesItsLinksAndNeverTheLoopback) {
  struct Case {
    ListedDevice d;
    bool eth, tr, fddi, atm;
  };
  const Case cases[] = {
      {{"eth0", 2, 1}, true, false, false, false},
      {{"veth-a", 3, 1}, true, false, false, false},  // any name of an Ethernet link
      {{"dummy0", 4, 1}, true, false, false, false},
      {{"br0", 5, 1}, true, false, false, false},
      {{"lo", 1, 772}, false, false, false, false},
      {{"eth9", 6, 772}, false, false, false, false},  // the type decides, not the name
      {{"tr0", 7, 800}, false, true, false, false},
      {{"fi0", 8, 774}, false, false, true, false},
      {{"atm0", 9, 19}, false, false, false, true},
      {{"tun0", 10, 65534}, false, false, false, false},
      {{"eth1", 11, 0}, true, false, false, false},  // a type the kernel does not tell: by prefix
      {{"e", 12, 0}, false, false, false, false},    // shorter than the prefix
  };
  for (const Case& c : cases) {
    EXPECT_EQ(belongs(ethernet_kind(), c.d), c.eth) << c.d.name;
    EXPECT_EQ(belongs(token_ring_kind(), c.d), c.tr) << c.d.name;
    EXPECT_EQ(belongs(fddi_kind(), c.d), c.fddi) << c.d.name;
    EXPECT_EQ(belongs(atm_kind(), c.d), c.atm) << c.d.name;
  }
}

TEST(DeviceKinds, APlanMakesKeepsAndRemoves) {
  std::vector<ListedDevice> listed = {{"lo", 1, 772}, {"v0", 2, 1}, {"v1", 3, 1}, {"v1", 3, 1}};
  HarvestPlan p = plan_harvest(ethernet_kind(), listed, {"v1", "gone"});
  ASSERT_EQ(p.create.size(), 1u);
  EXPECT_EQ(p.create[0].name, "v0");
  ASSERT_EQ(p.seen.size(), 1u);
  EXPECT_EQ(p.seen[0].name, "v1");
  EXPECT_EQ(p.remove, std::vector<std::string>{"gone"});
}

// The interfaces the scripted listing gives; `fail` makes it fail.
std::vector<ListedDevice> g_listed;
bool g_fail = false;
bool scripted(std::vector<ListedDevice>* out) {
  if (g_fail) {
    errno = EIO;
    return false;
  }
  *out = g_listed;
  return true;
}

class Harvest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KZ_TAV_VAR_DIR", dir_.path().c_str(), 1);
    setenv("KZ_CFG_DIR", (dir_.path() + "/cfg").c_str(), 1);
    std::filesystem::create_directories(dir_.path() + "/cfg");
    std::ofstream(dir_.path() + "/cfg/node_identity") << "node_id 0x1234\nnode_number 1\n";
    rmcp_ = std::make_unique<sysgauge::SysgaugeRmcp>("ZEQ.Sysgauge", std::span<const norq_rmf2v::RMClassEntry>{});
    g_fail = false;
  }
  void TearDown() override { rmcp_.reset(); }
  std::map<std::string, std::uint64_t> resources(NetDeviceRccp* c) {
    std::map<std::string, std::uint64_t> out;
    c->enumerateRcps(
        [](void* t, norq_rmf2v::RMRcp* r, int) -> int {
          auto* d = static_cast<NetDeviceRcp*>(r);
          (*static_cast<std::map<std::string, std::uint64_t>*>(t))[d->deviceName()] = d->statisticsHandle();
          return 1;
        },
        &out);
    return out;
  }
  NetDeviceRccp* make() {
    return new NetDeviceRccp("ZEQ.EthernetDevice", RM_OBJECT_BASIC, rmcp_.get(), "/ZEQ/EthernetDevice/Resources",
                             "/ZEQ/EthernetDevice/Class", "eth", ethernet_kind(), scripted);
  }
  kz::test::TempDir dir_;
  std::unique_ptr<sysgauge::SysgaugeRmcp> rmcp_;
};

TEST_F(Harvest, ResourcesFollowTheInterfacesAndAFailedListingRemovesNothing) {
  g_listed = {{"lo", 1, 772}, {"v0", 2, 1}, {"v1", 3, 1}, {"tr0", 4, 800}};
  NetDeviceRccp* c = make();
  using M = std::map<std::string, std::uint64_t>;
  EXPECT_EQ(resources(c), (M{{"v0", 2}, {"v1", 3}}));
  EXPECT_EQ(c->getResourceTable()->getRowCount(), 2u);
  // The listing fails: every resource and row stays.
  g_fail = true;
  c->doHarvest();
  EXPECT_EQ(resources(c), (M{{"v0", 2}, {"v1", 3}}));
  EXPECT_EQ(c->getResourceTable()->getRowCount(), 2u);
  // v1 has gone, v0 came back under a new index, v2 is new.
  g_fail = false;
  g_listed = {{"v0", 7, 1}, {"v2", 8, 1}};
  c->doHarvest();
  EXPECT_EQ(resources(c), (M{{"v0", 7}, {"v2", 8}}));
  EXPECT_EQ(c->getResourceTable()->getRowCount(), 2u);
  delete c;
  // Built again (a restart): the stored resources, then the harvest.
  g_listed = {{"v2", 9, 1}};
  c = make();
  EXPECT_EQ(resources(c), (M{{"v2", 9}}));
  EXPECT_EQ(c->getResourceTable()->getRowCount(), 1u);
  delete c;
}

}  // namespace
