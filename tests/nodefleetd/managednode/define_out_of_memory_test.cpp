// Guards a managed-node define, and a managed-node interface define, that
// cannot allocate the handle it answers: the define is refused with an error
// (never a zero handle as success), nothing of it exists (no resource, no
// row), and the same define then succeeds. The one allocation of a handle's size that
// createResource itself asks for is failed on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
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
#include "tests/nodefleetd/support/fleet_fixture.h"
#include "tests/proberd/support/rm_responses.h"
#include "tests/support/allocation_fault.h"


namespace {

using namespace nodefleet;

class ManagedNodeDefine : public ::testing::Test {
 protected:
  void SetUp() override {
    rmcp_ = std::make_unique<fleettest::TestRmcp>(tree_.registry());
    new FleetCtrlRccp(kFleetCtrlClass, RM_OBJECT_BASIC, rmcp_.get());
    ifs_ = new MNNetworkInterfaceRccp(kMNIfClass, RM_OBJECT_BASIC, rmcp_.get());
    mn_ = new ManagedNodeRccp(kManagedNodeClass, RM_OBJECT_BASIC, rmcp_.get());
  }
  void TearDown() override {
    alloc_fault::disarm();
  }
  // The answer of a define through the framework's request: its error, and
  // the handle answered.
  rmtesting::Err define(const char* host, kz_resource_handle_t* handle) {
    fleettest::Attrs a;
    a.text(kMnHostname, host);
    rmtesting::Define rsp;
    mn_->defineResource(&rsp, nullptr, a.data(), a.size());
    EXPECT_EQ(rsp.ends, 1);
    *handle = rsp.handle;
    return rsp.err;
  }
  fleettest::PrivateTree tree_;
  std::unique_ptr<fleettest::TestRmcp> rmcp_;
  MNNetworkInterfaceRccp* ifs_ = nullptr;  // owned by the control point
  ManagedNodeRccp* mn_ = nullptr;
};

TEST_F(ManagedNodeDefine, AHandleThatCannotBeAllocatedRefusesTheDefineAndLeavesNoNode) {
  alloc_fault::arm("ManagedNodeRccp14createResource", sizeof(kz_resource_handle_t), alloc_fault::Call::kMalloc);
  kz_resource_handle_t handle{};
  rmtesting::Err refused = define("n1", &handle);
  ASSERT_EQ(alloc_fault::failures(), 1) << "the handle's copy was never allocated";
  EXPECT_NE(refused.id, 0) << "a define without a handle answered as success";
  EXPECT_NE(refused.text.find("malloc"), std::string::npos) << refused.text;
  EXPECT_FALSE(mn_->getRcpByHostname("n1"));
  EXPECT_EQ(mn_->table()->getHandles().size(), 0u);

  rmtesting::Err again = define("n1", &handle);
  EXPECT_EQ(again.id, 0) << again.text;
  kz_resource_handle_t none{};
  EXPECT_NE(std::memcmp(&handle, &none, sizeof none), 0) << "the define answered a zero handle";
  EXPECT_TRUE(mn_->getRcpByHostname("n1"));
  EXPECT_EQ(mn_->table()->getHandles().size(), 1u);
}

TEST_F(ManagedNodeDefine, AnInterfaceHandleThatCannotBeAllocatedRefusesTheDefineAndLeavesNoInterface) {
  fleettest::Attrs a;
  a.text(kIfName, "n1").u64(kIfUniversalId, 7).text(kIfIPAddress, "192.0.2.7");
  alloc_fault::arm("MNNetworkInterfaceRccp14createResource", sizeof(kz_resource_handle_t), alloc_fault::Call::kMalloc);
  rmtesting::Define refused;
  ifs_->defineResource(&refused, nullptr, a.data(), a.size());
  ASSERT_EQ(alloc_fault::failures(), 1) << "the handle's copy was never allocated";
  EXPECT_NE(refused.err.id, 0) << "a define without a handle answered as success";
  EXPECT_NE(refused.err.text.find("malloc"), std::string::npos) << refused.err.text;
  EXPECT_EQ(ifs_->table()->getHandles().size(), 0u);

  rmtesting::Define again;
  ifs_->defineResource(&again, nullptr, a.data(), a.size());
  EXPECT_EQ(again.err.id, 0) << again.err.text;
  kz_resource_handle_t none{};
  EXPECT_NE(std::memcmp(&again.handle, &none, sizeof none), 0) << "the define answered a zero handle";
  EXPECT_EQ(ifs_->table()->getHandles().size(), 1u);
}

}  // namespace
