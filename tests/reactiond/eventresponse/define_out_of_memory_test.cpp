// Guards an event response define that runs out of memory while its row is
// built: the define is answered "no memory" (2610-400), nothing of it stays
// (no row, the name free), and the same define then succeeds. The test
// program is linked with calloc wrapped (-Wl,--wrap=calloc): once armed, the
// wrapper fails the one calloc that the class's addResource asks for.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/kz_cu/kz_types.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "reactiond/eventresponse/eventresponse_defs.h"
#include "reactiond/eventresponse/eventresponse_rccp.h"
#include "tests/proberd/support/rm_responses.h"

extern "C" void* __real_calloc(std::size_t n, std::size_t size);

namespace {
std::atomic<bool> fail_armed{false};
std::atomic<int> failed{0};
thread_local bool asking = false;

// Whether the function that called calloc is `name` (a part of its mangled
// name); the program exports its symbols (-rdynamic) for this.
bool called_from(void* caller, const char* name) {
  if (asking) return false;  // dladdr may allocate itself
  asking = true;
  Dl_info info{};
  bool yes = ::dladdr(caller, &info) && info.dli_sname && std::strstr(info.dli_sname, name);
  asking = false;
  return yes;
}
}  // namespace

// Fails, once armed, the allocation of the row's NodeIDs in addResource.
extern "C" void* __wrap_calloc(std::size_t n, std::size_t size) {
  if (fail_armed && n == 1 && size == KZ_ARRAY_SIZE(1) && called_from(__builtin_return_address(0), "RxRccp11addResource") &&
      fail_armed.exchange(false)) {
    ++failed;
    return nullptr;
  }
  return __real_calloc(n, size);
}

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
    fail_armed = false;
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
  fail_armed = true;
  rmtesting::Err e = define("r1");
  ASSERT_EQ(failed, 1) << "the row's NodeIDs were never allocated";
  EXPECT_NE(e.text.find("2610-400"), std::string::npos) << e.text;
  EXPECT_EQ(rows(), 0u);

  rmtesting::Err again = define("r1");
  EXPECT_EQ(again.id, 0) << again.text;
  EXPECT_EQ(rows(), 1u);
}

}  // namespace
