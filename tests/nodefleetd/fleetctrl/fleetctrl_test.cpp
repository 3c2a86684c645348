// Guards the control settings without a monitoring daemon: the one resource
// written with its initial values on the first start and repaired on later
// ones, the range of every checked setting (both sides of each bound), the
// caches and heartbeat tuning that follow an accepted set only, repeated and
// read-only attributes, and reads that answer a repeated id twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/fleetctrl/fleetctrl_rcp.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "tests/nodefleetd/support/trace_capture.h"
#include "tests/proberd/support/rm_responses.h"

namespace {

using namespace nodefleet;
using namespace rmtesting;

class TestRmcp : public norq_rmf2v::RMRmcp {
 public:
  explicit TestRmcp(const std::string& dir) : RMRmcp("ZEQ.NodeFleet", 1, nullptr, 0, 1), tree_(dir.c_str()) {}
  ~TestRmcp() override { cleanup(); }
  norq_rmf::RMTree* getTree() override { return &tree_; }

 private:
  norq_rmf::RMTree tree_;
};

class FleetCtrl : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = "/tmp/nf_fc_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir_);
    // The heartbeat tuning asks a controller that does not exist here.
    ::setenv("OPCTL_SOCKET_DIR", (dir_ + "-nosock").c_str(), 1);
    start();
  }
  void TearDown() override {
    rmcp_.reset();
    std::filesystem::remove_all(dir_);
  }
  void start() {
    rmcp_.reset();
    rmcp_ = std::make_unique<TestRmcp>(dir_);
    cls_ = new FleetCtrlRccp(kFleetCtrlClass, RM_OBJECT_BASIC, rmcp_.get());
    auto h = cls_->table()->getHandles();
    ASSERT_EQ(h.size(), 1u);
    handle_ = h[0];
    rcp_ = static_cast<FleetCtrlRcp*>(cls_->findRcpByHandle(&handle_));
    ASSERT_NE(rcp_, nullptr);
  }
  // Sets one value; the error's message number (0: accepted).
  int set(int id, std::uint32_t n) {
    rm_attribute_value v{id, KZ_UINT32, {}};
    v.rm_value.val_uint32 = n;
    Ids r;
    rcp_->setAttributeValues(&r, &v, 1);
    EXPECT_TRUE(r.completed);
    return r.items.empty() ? 0 : r.items[0].second.msg;
  }
  std::uint32_t number(int id) {
    Values r;
    rcp_->getAttributeValues(&r, &id, 1);
    return r.find(id) ? r.find(id)->value.val_uint32 : 0xFFFFFFFF;
  }
  std::string text(int id) {
    Values r;
    rcp_->getAttributeValues(&r, &id, 1);
    return r.find(id) ? r.find(id)->text : "<none>";
  }
  std::string dir_;
  std::unique_ptr<TestRmcp> rmcp_;
  FleetCtrlRccp* cls_ = nullptr;
  FleetCtrlRcp* rcp_ = nullptr;
  kz_resource_handle_t handle_{};
};

TEST_F(FleetCtrl, TheFirstStartWritesTheResourceAndLaterStartsRepairIt) {
  EXPECT_EQ(text(kFcRemoteShell), "/usr/bin/ssh");
  EXPECT_EQ(text(kFcRemoteCopyCmd), "/usr/bin/scp");
  EXPECT_EQ(text(kFcClusterTM), "4711-220");
  EXPECT_EQ(number(kFcFrequency), 12u);
  EXPECT_EQ(number(kFcSensitivity), 8u);
  EXPECT_EQ(number(kFcRegSyncDelay), 1u);
  EXPECT_EQ(cls_->getHbFrequency(), 12u);
  char* snum = cls_->getClusterSNum();
  EXPECT_STREQ(snum, "") << "an unset text is an empty string, never null";
  std::free(snum);

  // A stored empty shell and a non-zero HA mode, as an older version could leave them.
  kz_value_t empty{}, ha{};
  empty.ptr_char = const_cast<char*>("");
  ha.val_uint32 = 2;
  const char* names[] = {"RemoteShell", "HAMode"};
  const kz_value_t* values[] = {&empty, &ha};
  kz_value_t key{};
  key.ptr_rsrc_handle = &handle_;
  ASSERT_TRUE(cls_->table()->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, values, 2));
  kz_resource_handle_t first = handle_;
  start();
  EXPECT_EQ(std::memcmp(&first, &handle_, sizeof first), 0) << "a later start keeps the one resource";
  EXPECT_EQ(text(kFcRemoteShell), "/usr/bin/ssh");
  EXPECT_EQ(number(kFcHAMode), 3u);
}

TEST_F(FleetCtrl, EverySettingIsCheckedAtBothSidesOfItsBounds) {
  struct Case {
    int id;
    std::uint32_t value;
    int msg;
  } cases[] = {
      {kFcFrequency, 0, 66},
      {kFcFrequency, 1, 0},
      {kFcFrequency, 899, 0},
      {kFcFrequency, 900, 66},
      {kFcSensitivity, 1, 67},
      {kFcSensitivity, 2, 0},
      {kFcSensitivity, 99, 0},
      {kFcSensitivity, 100, 67},
      {kFcRegSyncDelay, 0, 65},
      {kFcRegSyncDelay, 59, 0},
      {kFcRegSyncDelay, 60, 65},
      {kFcAddUnrecognizedNodes, 2, 54},
      {kFcAddUnrecognizedNodes, 1, 0},
      {kFcSetupRemoteShell, 2, 59},
      {kFcPowerStatusMode, 4, 68},
      {kFcHAMode, 3, 0},
      {kFcHAMode, 4, 69},
      {kFcDeviceStatusFrequency, 900, 73},
      {kFcDeviceStatusSensitivity, 1, 74},
      {kFcSetupKRB5, 77, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(set(c.id, c.value), c.msg) << fcPersResAttrs[c.id].pName << "=" << c.value;
  EXPECT_EQ(cls_->getAddUnrecognizedNodes(), 1u);
}

TEST_F(FleetCtrl, OnlyAcceptedValuesReachTheCachesAndTheTuning) {
  EXPECT_EQ(set(kFcFrequency, 30), 0);
  EXPECT_EQ(cls_->getHbFrequency(), 30u);
  EXPECT_EQ(cls_->getHbSensitivity(), 8u);

  // One refused and one accepted value in one request.
  std::string tm = "x";
  rm_attribute_value v[2] = {{kFcFrequency, KZ_UINT32, {}}, {kFcClusterTM, KZ_CHAR_PTR, {}}};
  v[0].rm_value.val_uint32 = 1000;
  v[1].rm_value.ptr_char = tm.data();
  Ids r;
  rcp_->setAttributeValues(&r, v, 2);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].second.msg, 66);
  EXPECT_EQ(text(kFcClusterTM), "x");
  EXPECT_EQ(cls_->getHbFrequency(), 30u);
  EXPECT_EQ(number(kFcFrequency), 30u);
}

TEST_F(FleetCtrl, RepeatedReadOnlyAndMistypedValuesAreRefused) {
  // The same attribute twice: the first written, the second refused by name.
  rm_attribute_value twice[2] = {{kFcRegSyncDelay, KZ_UINT32, {}}, {kFcRegSyncDelay, KZ_UINT32, {}}};
  twice[0].rm_value.val_uint32 = 5;
  twice[1].rm_value.val_uint32 = 6;
  Ids r;
  rcp_->setAttributeValues(&r, twice, 2);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].second.msg, 2);
  EXPECT_NE(r.items[0].second.text.find("RegSyncDelay"), std::string::npos);
  EXPECT_EQ(number(kFcRegSyncDelay), 5u);
  // A refused first value leaves the second to be checked alone.
  twice[0].rm_value.val_uint32 = 0;
  Ids r2;
  rcp_->setAttributeValues(&r2, twice, 2);
  ASSERT_EQ(r2.items.size(), 1u);
  EXPECT_EQ(r2.items[0].second.msg, 65);
  EXPECT_EQ(number(kFcRegSyncDelay), 6u);

  struct Case {
    int id;
    kz_data_type_t type;
    int err;
  } cases[] = {{kFcResourceHandle, KZ_RSRC_HANDLE_PTR, 0x10005},
               {kFcVariety, KZ_UINT32, 0x10005},
               {kFcNodeIDs, KZ_UINT64_ARRAY, 0x10005},
               {kFcFrequency, KZ_CHAR_PTR, 0x10014},
               {18, KZ_UINT32, 0x10006},
               {-1, KZ_UINT32, 0x10006}};
  for (const Case& c : cases) {
    rm_attribute_value v{c.id, c.type, {}};
    v.rm_value.ptr_char = const_cast<char*>("7");
    Ids e;
    rcp_->setAttributeValues(&e, &v, 1);
    ASSERT_EQ(e.items.size(), 1u) << c.id;
    EXPECT_EQ(e.items[0].second.id, c.err) << c.id;
  }
}

TEST_F(FleetCtrl, AReadAnswersARepeatedIdTwiceAndAnUnknownOneWithAnError) {
  rm_attribute_id_t ids[] = {kFcFrequency, 18, kFcFrequency};
  Values r;
  rcp_->getAttributeValues(&r, ids, 3);
  EXPECT_TRUE(r.completed);
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].id, 18);
  EXPECT_EQ(r.items[0].err.id, 0x10006);
  EXPECT_EQ(r.values(), 2);

  Values c;
  rm_attribute_id_t cids[] = {0, 0, 1};
  cls_->getClassAttributeValues(&c, cids, 3);
  EXPECT_EQ(c.values(), 1);
  ASSERT_EQ(c.items.size(), 3u);
  EXPECT_EQ(c.items[0].err.msg, 2) << "the second Variety";
  EXPECT_EQ(c.items[1].err.id, 0x10006);
}

// The notification and monitoring requests of the class and of its resource
// refuse an unknown id with the manager's own error, which is traced under the
// request's name (and copied to the cluster log).
TEST_F(FleetCtrl, NotificationAndMonitoringRefusalsAreTheManagersOwn) {
  fleettest::TraceCapture trace;
  rm_monitoring_data mon{7, 0};
  Values started;
  cls_->startMonitoringClassAttrs(&started, &mon, 1);
  ASSERT_EQ(started.items.size(), 1u);
  EXPECT_EQ(started.items[0].err.id, 0x10006);
  rm_attribute_id_t bad = 40;
  Ids disabled;
  rcp_->disablePersResourceAttrsNotification(&disabled, &bad, 1);
  ASSERT_EQ(disabled.items.size(), 1u);
  EXPECT_EQ(disabled.items[0].second.id, 0x10006);
  Ids stopped;
  rcp_->stopMonitoringResourceAttrs(&stopped, &bad, 1);
  ASSERT_EQ(stopped.items.size(), 1u);
  EXPECT_EQ(stopped.items[0].second.id, 0x10006);
  EXPECT_TRUE(trace.inOrder({"startMonitoringClassAttrs", "disablePersResourceAttrsNotification",
                             "stopMonitoringResourceAttrs"}))
      << trace.text();
}

// A stored Variety is the resource's, 0 included.
TEST_F(FleetCtrl, TheResourceTakesTheStoredVariety) {
  EXPECT_EQ(rcp_->getResourceVariety(), 1u);
  kz_value_t zero{};
  const char* names[] = {"Variety"};
  const kz_value_t* values[] = {&zero};
  kz_value_t key{};
  key.ptr_rsrc_handle = &handle_;
  ASSERT_TRUE(cls_->table()->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, values, 1));
  start();
  EXPECT_EQ(rcp_->getResourceVariety(), 0u);
}

}  // namespace
