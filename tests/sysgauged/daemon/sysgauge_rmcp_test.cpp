// The control point without a monitoring daemon: class names looked up
// exactly in its table, a class that cannot be built, the management scopes
// the framework reports, the messages and their catalog texts, and the
// code-set conversions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "sysgauged/daemon/sg_messages.h"
#include "sysgauged/daemon/sysgauge_rmcp.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace sysgauge;

// Drives a SysgaugeRmcp directly in the test process, over a temporary directory and a two-entry
// class table. One entry has a factory that works and the other a factory that throws; g_built
// counts runs of the first, so a test can tell a lookup from a construction. The fixture builds a
// fresh control point for each test. The last test instead runs the built daemon binary through a
// shell and checks what it prints and returns when its start fails.
int g_built = 0;
norq_rmf2v::RMRccp* make_plain(const char* name, rm_object_type type, norq_rmf2v::RMRmcp* rmcp) {
  ++g_built;
  return new norq_rmf2v::RMRccp(name, type, rmcp);
}
// The exception must not reach the caller: createRCCP is expected to turn it into a null result
// and an error object.
norq_rmf2v::RMRccp* make_failing(const char*, rm_object_type, norq_rmf2v::RMRmcp*) {
  throw std::runtime_error("its registry tables cannot be opened");
}
const norq_rmf2v::RMClassEntry kTable[] = {{"ZEQ.Host", make_plain}, {"ZEQ.Program", make_failing}};

class Rmcp : public ::testing::Test {
 protected:
  // The directory and the identity file are in place before the control point is constructed. The
  // variables outlive the fixture, so the last argument 1 is needed to replace the path a
  // preceding test left behind.
  void SetUp() override {
    setenv("KZ_TAV_VAR_DIR", dir_.path().c_str(), 1);
    setenv("KZ_CFG_DIR", (dir_.path() + "/cfg").c_str(), 1);
    std::filesystem::create_directories(dir_.path() + "/cfg");
    std::ofstream(dir_.path() + "/cfg/node_identity") << "node_id 0x42\nnode_number 1\n";
    rmcp_ = std::make_unique<SysgaugeRmcp>("ZEQ.Sysgauge", kTable);
    g_built = 0;
  }
  // Declared before rmcp_, so it is destroyed after it and the directory outlasts the control
  // point.
  kz::test::TempDir dir_;
  std::unique_ptr<SysgaugeRmcp> rmcp_;
};

TEST_F(Rmcp, ClassesAreBuiltByExactNameOnlyWhenAsked) {
  EXPECT_EQ(rmcp_->findRccpByName("ZEQ.Host"), nullptr) << "nothing is built before it is asked for";
  cu_error_t* err = nullptr;
  norq_rmf2v::RMRccp* c = rmcp_->createRCCP("ZEQ.Host", &err);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(g_built, 1);
  EXPECT_EQ(rmcp_->findRccpByName("ZEQ.Host"), c);
  EXPECT_EQ(rmcp_->findRccpByName("ZEQ.Program"), nullptr);

  struct Case {
    const char* name;
    int id;
    int msg;
    const char* text;
  };
  // "zeq.host" differs from a table entry only in case and still counts as unknown. "ZEQ.Program"
  // is found, but its factory throws, so it gets the other error.
  const Case cases[] = {
      {"zeq.host", kErrClassUnknown, kMsgClassUnknown,
       "2634-008 Resource class name \"zeq.host\" is not recognized by this resource manager.\n"},
      {"ZEQ.Nope", kErrClassUnknown, kMsgClassUnknown,
       "2634-008 Resource class name \"ZEQ.Nope\" is not recognized by this resource manager.\n"},
      {"ZEQ.Program", kErrClassInit, kMsgClassInit,
       "2634-009 The control point for resource class \"ZEQ.Program\" cannot be initialized.\n"},
  };
  for (const Case& k : cases) {
    // Cleared on each pass, since the previous error was released and the check below must see one
    // set by this call.
    err = nullptr;
    EXPECT_EQ(rmcp_->createRCCP(k.name, &err), nullptr) << k.name;
    ASSERT_NE(err, nullptr) << k.name;
    EXPECT_EQ(err->cu_error_id, k.id) << k.name;
    EXPECT_STREQ(err->cu_msg_cat, "ZEQ.Sysgauge.cat");
    EXPECT_EQ(err->cu_msg_set, 1);
    EXPECT_EQ(err->cu_msg_num, k.msg);
    char* text = nullptr;
    ASSERT_EQ(cu_get_errmsg_1(err, &text), 0);
    EXPECT_STREQ(text, k.text);
    cu_rel_errmsg_1(text);
    cu_rel_error_1(err);
  }
}

TEST_F(Rmcp, ManagementScopesComeFromInformationCodesOnly) {
  EXPECT_EQ(rmcp_->getActiveMgtScopes(), 0u);
  // The scopes are the code less 0x1000: 0x1003 gives 3, and 0x1000 further down gives 0 again.
  // 0x1008 and 0x0FFF are ignored and leave the 3 in place.
  rmcp_->asyncError(RM_ASYNC_INFORMATION, 0x1003, nullptr);
  EXPECT_EQ(rmcp_->getActiveMgtScopes(), 3u);
  for (int code : {0x1008, 0x0FFF}) {
    rmcp_->asyncError(RM_ASYNC_INFORMATION, code, nullptr);
    EXPECT_EQ(rmcp_->getActiveMgtScopes(), 3u) << std::hex << code;
  }
  // Were the kind of report not looked at, 0x1001 would change the scopes to 1.
  rmcp_->asyncError(RM_ASYNC_ERROR_WARNING, 0x1001, nullptr);
  EXPECT_EQ(rmcp_->getActiveMgtScopes(), 3u) << "a warning changes nothing";
  rmcp_->asyncError(RM_ASYNC_INFORMATION, 0x1000, nullptr);
  EXPECT_EQ(rmcp_->getActiveMgtScopes(), 0u);
}

TEST_F(Rmcp, MessagesAndConversions) {
  EXPECT_STREQ(message_text(0), message_text(99)) << "0 is reserved: the bad-id text";
  EXPECT_STREQ(message_text(6), "2634-006 Attribute \"%1$s\" appears in request more than once.\n");
  ErrorHolder e(make_error(kErrRepeated, kMsgRepeated, "Name"));
  char* text = nullptr;
  ASSERT_EQ(cu_get_errmsg_1(e.e, &text), 0);
  EXPECT_STREQ(text, "2634-006 Attribute \"Name\" appears in request more than once.\n");
  cu_rel_errmsg_1(text);
  char* out = nullptr;
  ASSERT_EQ(rmcp_->convSysToUtf8("host-1", &out), 0);
  EXPECT_STREQ(out, "host-1");
  // The converted text is a heap copy that the caller owns, even where the conversion changes
  // nothing.
  free(out);
  out = nullptr;
  ASSERT_EQ(rmcp_->convUtf8ToSys("sleep", &out), 0);
  EXPECT_STREQ(out, "sleep");
  free(out);
  EXPECT_NE(rmcp_->getSchedule(), nullptr);
  rmcp_->cleanup();
  EXPECT_EQ(rmcp_->getSchedule(), nullptr) << "no timed operation once cleanup began";
  EXPECT_TRUE(rmcp_->stopping());
}

}  // namespace

namespace {

TEST(Startup, AStartThatFailsSaysWhyOnStandardErrorAndEndsWithAFailure) {
  const char* bin = std::getenv("HA_BUILD_BIN");
  ASSERT_NE(bin, nullptr);
  // No directory can be made for the manager's lock and socket: a file
  // stands where the tree's IW directory would be.
  char t[] = "/tmp/sg_start_XXXXXX";
  ASSERT_NE(::mkdtemp(t), nullptr);
  std::string tree = t;
  std::ofstream(tree + "/IW") << "not a directory\n";
  // The order of the redirections matters: standard error goes to the pipe first, then standard
  // output alone is discarded. The other way round both would be lost.
  std::string cmd = "KZ_TAV_VAR_DIR=" + tree + " " + std::string(bin) + "/sysgauged 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  char buf[512];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) err.append(buf, n);
  int st = pclose(p);
  std::filesystem::remove_all(tree);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 0) << st;
  // A search limited to position 0 matches only at the very start, so no other output may come
  // before this text.
  EXPECT_EQ(err.rfind("Cannot start resource manager ZEQ.Sysgauge due to exception ", 0), 0u) << err;
  EXPECT_NE(err.find("error code = "), std::string::npos) << err;
  EXPECT_NE(err.find("  Message="), std::string::npos) << err;
}

}  // namespace
