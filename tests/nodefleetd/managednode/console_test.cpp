// Guards what the managed-node class does only on the hardware console (the
// package manager is this test's /bin/true, so the class believes it runs
// there): a machine and its partitions replace each other when one of them
// asks to be managed; an address that another storage-facility partition
// still holds is taken from it, or the node goes when it was its only one,
// and the trace names the address the monitoring daemon's table refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/mnif/mnif_defs.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "proto/dcfg/table_file.h"
#include "tests/nodefleetd/support/fleet_fixture.h"
#include "tests/nodefleetd/support/trace_capture.h"
#include "tests/proberd/support/rm_responses.h"

namespace {

using namespace nodefleet;
using fleettest::Attrs;

// Builds the real class objects over a private tree and drives them through their own calls. The
// tests then look from two sides: the manager's resources (exists) and the table file written for
// the monitoring daemon (table).
class OnTheConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KZ_NODEFLEET_RPM", "/bin/true", 1);
    ::setenv("KZ_NODEFLEET_PTNCMD", "/bin/true", 1);
    rmcp_ = std::make_unique<fleettest::TestRmcp>(tree_.registry());
    new FleetCtrlRccp(kFleetCtrlClass, RM_OBJECT_BASIC, rmcp_.get());
    new MNNetworkInterfaceRccp(kMNIfClass, RM_OBJECT_BASIC, rmcp_.get());
    // The control point owns the three class objects; mn_ is only borrowed and must not be used
    // once rmcp_ is reset.
    mn_ = new ManagedNodeRccp(kManagedNodeClass, RM_OBJECT_BASIC, rmcp_.get());
  }
  void TearDown() override {
    rmcp_.reset();
    ::unsetenv("KZ_NODEFLEET_RPM");
    ::unsetenv("KZ_NODEFLEET_PTNCMD");
  }
  // Creates a node directly, with the class locked for the whole call. A null handle means
  // refusal; a returned handle is the caller's to free.
  bool define(Attrs& a) {
    norq_rmf2v::lockRccp lock(mn_);
    cu_error_t* e = nullptr;
    kz_resource_handle_t* h = mn_->createResource(nullptr, a.data(), a.size(), &e);
    EXPECT_EQ(e, nullptr) << rmtesting::err_of(e).text;
    cu_rel_error_1(e);
    // Success is noted before the handle is freed; freeing null is harmless, so a refusal needs no
    // branch of its own.
    bool ok = h != nullptr;
    std::free(h);
    return ok;
  }
  // A node's request to be managed, as the node authentication class makes it.
  bool request(Attrs& a, const char* host) {
    cu_error_t* e = nullptr;
    mn_->createOrUpdateResourceRetNodeId(host, 0, a.data(), a.size(), &e);
    // The outcome is judged by the error alone, and has to be read before the error is released.
    bool ok = e == nullptr;
    EXPECT_EQ(e, nullptr) << rmtesting::err_of(e).text;
    cu_rel_error_1(e);
    return ok;
  }
  bool exists(const char* host) { return static_cast<bool>(mn_->getRcpByHostname(host)); }
  // Node ids and addresses of the managed-node table.
  std::map<std::uint64_t, std::vector<std::string>> table() {
    // Reads the file itself rather than asking the manager, so a test sees what was really
    // written. A missing, empty or unparsable file gives an empty map.
    std::ifstream in(tree_.root() + "/cfg/kztav.mntbl", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::uint64_t, std::vector<std::string>> out;
    dcfg_file_image img;
    if (bytes.empty() || dcfg_parse_table(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 1, &img))
      return out;
    for (const dcfg_node_rec& n : img.nodes)
      for (std::uint32_t a : n.addresses) {
        char t[INET_ADDRSTRLEN] = {};
        in_addr x{};
        // The stored number goes in without a byte swap: it is already in network order, as
        // inet_ntop expects. Addresses keep the file's order, which the comparisons rely on.
        x.s_addr = a;
        ::inet_ntop(AF_INET, &x, t, sizeof t);
        out[n.node_id].push_back(t);
      }
    return out;
  }
  // Declared before rmcp_, hence destroyed after it: the control point works on this tree's
  // registry.
  fleettest::PrivateTree tree_;
  std::unique_ptr<fleettest::TestRmcp> rmcp_;
  ManagedNodeRccp* mn_ = nullptr;
};

TEST_F(OnTheConsole, AMachineAndItsPartitionsReplaceEachOther) {
  ASSERT_TRUE(mn_->onConsole());
  // Every node gets the serial number S1, so only the model tells two machines apart. Partition id
  // 0 stands for the whole machine, any other for one partition of it.
  auto node = [](const char* host, const char* model, const char* lpar) {
    Attrs a;
    a.text(kMnHostname, host).text(kMnHWModel, model).text(kMnHWSerialNum, "S1").text(kMnLParID, lpar);
    return a;
  };
  Attrs smp = node("smp1", "M1", "0"), other = node("smp2", "M2", "0");
  ASSERT_TRUE(define(smp));
  ASSERT_TRUE(define(other));
  Attrs p1 = node("lpar1", "M1", "1");
  ASSERT_TRUE(request(p1, "lpar1"));
  EXPECT_FALSE(exists("smp1")) << "a partition replaces its whole machine";
  EXPECT_TRUE(exists("smp2")) << "another machine stays";
  Attrs p2 = node("lpar2", "M1", "2");
  ASSERT_TRUE(request(p2, "lpar2"));
  EXPECT_TRUE(exists("lpar1")) << "partitions of one machine stay side by side";
  // The reverse direction: partition id 0 with model M1 displaces both partitions of M1 at once.
  Attrs back = node("smp1", "M1", "0");
  ASSERT_TRUE(request(back, "smp1"));
  EXPECT_FALSE(exists("lpar1"));
  EXPECT_FALSE(exists("lpar2"));
  EXPECT_TRUE(exists("smp1"));
  // A model that would widen the selection matches only itself.
  Attrs odd = node("lpar3", "M2\" || HWModel!=\"x", "3");
  ASSERT_TRUE(request(odd, "lpar3"));
  // Pasted raw between quotes, that model would close the string after M2 and add a condition true
  // for M1 and M2 alike, so both whole machines could be selected for replacement.
  EXPECT_TRUE(exists("smp1"));
  EXPECT_TRUE(exists("smp2"));
}

TEST_F(OnTheConsole, AnAddressAnotherPartitionHoldsIsTakenFromIt) {
  fleettest::TraceCapture trace;
  Attrs a, b, c;
  // Both nodes carry the same storage facility image, and the universal ids 0x10 and 0x11 are the
  // keys under which table() lists them.
  a.text(kMnHostname, "localhost").u64(kMnUniversalId, 0x10).text(kMnStorageFacilityImageID, "img")
      .texts(kMnConnectivityIPAddrs, {"198.51.100.1", "198.51.100.2"});
  b.text(kMnHostname, "127.0.0.1").u64(kMnUniversalId, 0x11).text(kMnStorageFacilityImageID, "img")
      .texts(kMnConnectivityIPAddrs, {"198.51.100.3"});
  ASSERT_TRUE(define(a));
  ASSERT_TRUE(define(b));
  auto change = [&](const std::vector<std::string>& addrs) {
    // Looks the node up afresh on each call, so no reference is kept from one change to the next.
    auto r = mn_->getRcpByHostname("127.0.0.1");
    EXPECT_TRUE(r);
    Attrs x;
    x.texts(kMnConnectivityIPAddrs, addrs);
    cu_error_t* e = nullptr;
    int rc = r->updateAttributeValues(x.data(), x.size(), &e);
    cu_rel_error_1(e);
    return rc;
  };
  // The second node keeps .3 and asks for .2, which the first holds beside .1. The first is left
  // with .1 and therefore survives.
  EXPECT_EQ(change({"198.51.100.3", "198.51.100.2"}), 0);
  auto t = table();
  EXPECT_EQ(t[0x10], (std::vector<std::string>{"198.51.100.1"})) << "the other node gave the address up";
  EXPECT_EQ(t[0x11], (std::vector<std::string>{"198.51.100.3", "198.51.100.2"}));
  {
    // The block ends the use of this node before the next change deletes it.
    auto r = mn_->getRcpByHostname("localhost");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getConnectivityIPAddrs(), (std::vector<std::string>{"198.51.100.1"})) << "and its row says so";
  }
  // The order matters: the table refuses the write with 16, its first argument names the
  // duplicate, recovery takes that address from the other node, and the retry succeeds. That is
  // why the change above still returned 0.
  EXPECT_TRUE(trace.inOrder({"updateTAVNodeInfo::di_refresh_table err rc 16", "di_refresh_table() returned 16/",
                             "a specified IP address is a duplicate", "arg cnt not 0",
                             "di_refresh_table error arg[0] = 198.51.100.2", "dupIP is 198.51.100.2",
                             "updateNodeTAVD:: In Recovery mode, dupIP is 198.51.100.2",
                             "updateNodeTAVD:: updateTAVNode returned success. Num of tries is 1"}))
      << trace.text();
  // Depends on the step before: the first node now has .1 alone, so losing it leaves no address,
  // and both its resource and its table entry go.
  EXPECT_EQ(change({"198.51.100.1"}), 0);
  EXPECT_FALSE(exists("localhost")) << "a node whose only address is taken goes";
  EXPECT_EQ(table().count(0x10), 0u);
}

}  // namespace
