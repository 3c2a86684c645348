// Guards an event response define that runs out of memory while its row is
// built: the define is answered "no memory" (2610-400), nothing of it stays
// (no row, the name free), and the same define then succeeds. The one
// allocation of the row's NodeIDs in the class's addResource is failed on
// purpose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/kz_cu/kz_types.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "reactiond/eventresponse/eventresponse_defs.h"
#include "reactiond/eventresponse/eventresponse_rccp.h"
#include "tests/proberd/support/rm_responses.h"
#include "tests/support/allocation_fault.h"


namespace {

using namespace reaction;

class TestRmcp : public norq_rmf2v::RMRmcp {
 public:
  explicit TestRmcp(const std::string& dir) : RMRmcp("ZEQ.Reaction", 1, nullptr, 0, 1), tree_(dir.c_str()) {}
  ~TestRmcp() override { cleanup(); }
  norq_rmf::RMTree* getTree() override { return &tree_; }

 private:
  norq_rmf::RMTree tree_;
};

class ResponseDefine : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/rx_define_XXXXXX";
    root_ = ::mkdtemp(t);
    std::filesystem::create_directories(root_ + "/registry");
    ::setenv("OPCTL_SOCKET_DIR", (root_ + "/nosock").c_str(), 1);
    ::setenv("OPCTL_STATE_DIR", (root_ + "/nostate").c_str(), 1);
    rmcp_ = std::make_unique<TestRmcp>(root_ + "/registry");
    responses_ = new EventResponseRccp("ZEQ.EventResponse", RM_OBJECT_BASIC, rmcp_.get());
  }
  void TearDown() override {
    alloc_fault::disarm();
    rmcp_.reset();
    std::filesystem::remove_all(root_);
  }
  rmtesting::Err define(const char* name) {
    std::string n = name;
    rm_attribute_value v{kErName, KZ_CHAR_PTR, {}};
    v.rm_value.ptr_char = n.data();
    rmtesting::Define rsp(rmtesting::ctx_of_uid(0));
    responses_->defineResource(&rsp, nullptr, &v, 1);
    EXPECT_EQ(rsp.ends, 1);
    return rsp.err;
  }
  std::size_t rows() { return responses_->getResourceTable()->getHandles(nullptr).size(); }

  std::string root_;
  std::unique_ptr<TestRmcp> rmcp_;
  EventResponseRccp* responses_ = nullptr;  // owned by the control point
};

TEST_F(ResponseDefine, RowThatCannotBeAllocatedIsAnsweredNoMemoryAndLeavesNothing) {
  alloc_fault::arm("RxRccp11addResource", KZ_ARRAY_SIZE(1), alloc_fault::Call::kCalloc);
  rmtesting::Err e = define("r1");
  ASSERT_EQ(alloc_fault::failures(), 1) << "the row's NodeIDs were never allocated";
  EXPECT_NE(e.text.find("2610-400"), std::string::npos) << e.text;
  EXPECT_EQ(rows(), 0u);

  rmtesting::Err again = define("r1");
  EXPECT_EQ(again.id, 0) << again.text;
  EXPECT_EQ(rows(), 1u);
}

}  // namespace
