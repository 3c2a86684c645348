// Guards a subsystem define that runs out of memory while its registry row is
// built: the define is answered "no memory" (2610-400), nothing of it stays
// (no resource, no row, the name free), and the same define then succeeds.
// The one allocation of the row's NodeIDs in addResourceRow is failed on
// purpose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "recordkeeperd/auditlog/auditlog_defs.h"
#include "recordkeeperd/auditlog/auditlog_rccp.h"
#include "tests/proberd/support/rm_responses.h"
#include "tests/support/allocation_fault.h"


namespace {

using namespace recordkeeper;

// Control point for the test that serves its registry tree from a directory the fixture picks.
class TestRmcp : public norq_rmf2v::RMRmcp {
 public:
  explicit TestRmcp(const std::string& dir) : RMRmcp("ZEQ.RecordKeeper", 1, nullptr, 0, 1), tree_(dir.c_str()) {}
  // cleanup() has to run here: by the time the base destructor runs, tree_ is gone and getTree()
  // no longer dispatches to this override.
  ~TestRmcp() override { cleanup(); }
  norq_rmf::RMTree* getTree() override { return &tree_; }

 private:
  norq_rmf::RMTree tree_;
};

class SubsystemDefine : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix over the X's, so the template must be a writable array.
    char t[] = "/tmp/rk_define_XXXXXX";
    root_ = ::mkdtemp(t);
    std::filesystem::create_directories(root_ + "/registry");
    ::setenv("KZ_TAV_VAR_DIR", (root_ + "/var").c_str(), 1);
    ::setenv("OPCTL_SOCKET_DIR", (root_ + "/nosock").c_str(), 1);
    ::setenv("OPCTL_STATE_DIR", (root_ + "/nostate").c_str(), 1);
    // The control point comes first because the class object is constructed with a pointer to it.
    rmcp_ = std::make_unique<TestRmcp>(root_ + "/registry");
    log_ = new AuditLogRccp("ZEQ.AuditLog", RM_OBJECT_BASIC, rmcp_.get());
    log_->prepareFile();
  }
  void TearDown() override {
    // Disarmed first, so that a fault that never fired cannot hit an allocation during teardown or
    // in a later test.
    alloc_fault::disarm();
    // Destroys log_ as well, and runs while the registry directory still exists.
    rmcp_.reset();
    std::filesystem::remove_all(root_);
  }
  rmtesting::Err define(const char* name) {
    // The attribute values hold raw pointers into these strings, so both must outlive the
    // defineResource call.
    std::string n = name, cat = "test.cat";
    std::vector<rm_attribute_value> v(4);
    v[0] = {kAlName, KZ_CHAR_PTR, {}};
    v[0].rm_value.ptr_char = n.data();
    v[1] = {kAlMessageCatalog, KZ_CHAR_PTR, {}};
    v[1].rm_value.ptr_char = cat.data();
    v[2] = {kAlMessageSet, KZ_UINT32, {}};
    v[2].rm_value.val_uint32 = 1;
    v[3] = {kAlDescriptionId, KZ_UINT32, {}};
    v[3].rm_value.val_uint32 = 1;
    rmtesting::Define rsp(rmtesting::ctx_of_uid(0));
    log_->defineResource(&rsp, nullptr, v.data(), static_cast<unsigned>(v.size()));
    // The response must be finished exactly once, on the failing path as well as on success.
    EXPECT_EQ(rsp.ends, 1);
    return rsp.err;
  }
  std::size_t rows() { return log_->getResourceTable()->getHandles(nullptr).size(); }

  std::string root_;
  std::unique_ptr<TestRmcp> rmcp_;
  AuditLogRccp* log_ = nullptr;  // owned by the control point
};

TEST_F(SubsystemDefine, RowThatCannotBeAllocatedIsAnsweredNoMemoryAndLeavesNothing) {
  // The text is part of the mangled method name, where 14 is the length of "addResourceRow";
  // renaming the method means changing both.
  alloc_fault::arm("RkClassRccp14addResourceRow", KZ_ARRAY_SIZE(1), alloc_fault::Call::kCalloc);
  rmtesting::Err e = define("Sub1");
  // Stops here if the fault did not fire exactly once, since the checks below would then prove
  // nothing.
  ASSERT_EQ(alloc_fault::failures(), 1) << "the row's NodeIDs were never allocated";
  EXPECT_NE(e.id, 0);
  EXPECT_NE(e.text.find("2610-400"), std::string::npos) << e.text;
  EXPECT_EQ(log_->findSubsystem("Sub1"), nullptr);
  EXPECT_EQ(rows(), 0u);

  // The fault is not disarmed in between, so success here also needs it to be spent after one
  // failure.
  rmtesting::Err again = define("Sub1");
  EXPECT_EQ(again.id, 0) << again.text;
  EXPECT_NE(log_->findSubsystem("Sub1"), nullptr);
  EXPECT_EQ(rows(), 1u);
}

}  // namespace
