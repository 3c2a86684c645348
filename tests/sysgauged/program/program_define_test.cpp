// The program class's answers to definitions that the monitoring daemon
// passes on: each refusal with its error id and message, made at the class
// itself (an attribute given twice never gets past the daemon, so it is
// given to the class here); and a start of monitoring whose first scan of the
// process table fails, answered as the failure it is.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sysgauged/daemon/sg_messages.h"
#include "sysgauged/daemon/sysgauge_rmcp.h"
#include "sysgauged/program/program_attrs.h"
#include "sysgauged/program/program_rccp.h"
#include "sysgauged/program/program_rcp.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace sysgauge;
using sysgauge::program::ProgramRccp;
using sysgauge::program::ProgramRcp;

rm_attribute_value text(int id, const char* v) {
  rm_attribute_value a{id, KZ_CHAR_PTR, {}};
  a.rm_value.ptr_char = const_cast<char*>(v);
  return a;
}

TEST(ProgramDefine, EachRefusalHasItsErrorAndMessage) {
  kz::test::TempDir dir;
  setenv("KZ_TAV_VAR_DIR", dir.path().c_str(), 1);
  setenv("KZ_CFG_DIR", (dir.path() + "/cfg").c_str(), 1);
  std::filesystem::create_directories(dir.path() + "/cfg");
  std::ofstream(dir.path() + "/cfg/node_identity") << "node_id 0x42\nnode_number 1\n";
  auto rmcp = std::make_unique<SysgaugeRmcp>("ZEQ.Sysgauge", std::span<const norq_rmf2v::RMClassEntry>());
  auto* cls = new ProgramRccp("ZEQ.Program", RM_OBJECT_BASIC, rmcp.get());
  struct Nodes {
    std::vector<unsigned char> block = std::vector<unsigned char>(KZ_ARRAY_SIZE(2));
    rm_attribute_value attr{program::kNodeIDs, KZ_UINT64_ARRAY, {}};
    Nodes() {
      auto* a = reinterpret_cast<kz_array_t*>(block.data());
      a->count = 2;
      a->elements[0].val_uint64 = 0x42;
      a->elements[1].val_uint64 = 0x43;
      attr.rm_value.ptr_array = a;
    }
  } nodes;
  struct Case {
    const char* what;
    std::vector<rm_attribute_value> attrs;
    int id, msg;
  };
  std::vector<Case> cases = {
      {"Name twice", {text(program::kName, "a"), text(program::kProgramName, "sleep"), text(program::kName, "b")},
       kErrBadAttr, kMsgRepeated},
      {"no ProgramName", {text(program::kName, "a")}, kErrRequired, kMsgRequired},
      // A NodeIDs of another node leaves the other checks to go on.
      {"NodeIDs of two nodes",
       {nodes.attr, text(program::kName, "a"), text(program::kProgramName, "sleep")},
       kErrValueNotAllowed,
       0},
      {"NodeIDs of two nodes, no ProgramName", {nodes.attr, text(program::kName, "a")}, kErrRequired, kMsgRequired},
      {"NodeIDs of two nodes, an id out of range", {nodes.attr, text(program::kNumPersResAttrs, "x")}, kErrBadAttr,
       kMsgBadAttrId},
  };
  for (Case& c : cases) {
    ProgramRcp* made = nullptr;
    cu_error_t* err = nullptr;
    cls->defineResourceInt(c.attrs.data(), static_cast<unsigned>(c.attrs.size()), 1, &made, &err);
    EXPECT_EQ(made, nullptr) << c.what;
    ASSERT_NE(err, nullptr) << c.what;
    EXPECT_EQ(err->cu_error_id, c.id) << c.what;
    if (c.msg) {
      EXPECT_EQ(err->cu_msg_num, c.msg) << c.what;
    }
    cu_rel_error_1(err);
  }
  rmcp.reset();
}

// A start of monitoring that records what it is answered, sending nothing.
struct StartAnswers : norq_rmf2v::RMAttributeValueResponse {
  StartAnswers() : RMAttributeValueResponse(norq_rmf2v::RMRequestContext{}) {}
  void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
    for (unsigned i = 0; i < n; ++i) values.push_back(v[i].rm_attribute_id);
  }
  void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t*) override { errors.push_back(id); }
  void ResponseComplete() override { complete = true; }
  void emit(const cu_error_t*) override {}
  std::vector<rm_attribute_id_t> values, errors;
  bool complete = false;
};

TEST(ProgramDefine, AFailedFirstScanFailsTheStartOfMonitoring) {
  kz::test::TempDir dir;
  setenv("KZ_TAV_VAR_DIR", dir.path().c_str(), 1);
  setenv("KZ_CFG_DIR", (dir.path() + "/cfg").c_str(), 1);
  std::filesystem::create_directories(dir.path() + "/cfg");
  std::ofstream(dir.path() + "/cfg/node_identity") << "node_id 0x42\nnode_number 1\n";
  auto rmcp = std::make_unique<SysgaugeRmcp>("ZEQ.Sysgauge", std::span<const norq_rmf2v::RMClassEntry>());
  auto* cls = new ProgramRccp("ZEQ.Program", RM_OBJECT_BASIC, rmcp.get());
  std::vector<rm_attribute_value> attrs = {text(program::kName, "sleepers"), text(program::kProgramName, "sleep")};
  ProgramRcp* made = nullptr;
  cu_error_t* err = nullptr;
  cls->defineResourceInt(attrs.data(), static_cast<unsigned>(attrs.size()), 1, &made, &err);
  ASSERT_NE(made, nullptr) << (err ? err->cu_msg_default : "");
  // No descriptor is left for reading the process table (under a low limit,
  // so that few are taken).
  struct rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit low = was;
  low.rlim_cur = std::min<rlim_t>(was.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  StartAnswers rsp;
  rm_monitoring_data start{program::kProcesses, 0};
  made->startMonitoringResourceAttrs(&rsp, &start, 1);
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_TRUE(rsp.values.empty());
  EXPECT_EQ(rsp.errors, (std::vector<rm_attribute_id_t>{program::kProcesses}));
  EXPECT_TRUE(rsp.complete);
  EXPECT_EQ(cls->scanner().programCount(), 0) << "a program that was never scanned stays in the table";
  // With descriptors again the start succeeds.
  StartAnswers again;
  made->startMonitoringResourceAttrs(&again, &start, 1);
  EXPECT_EQ(again.values, (std::vector<rm_attribute_id_t>{program::kProcesses}));
  EXPECT_EQ(cls->scanner().programCount(), 1);
  rmcp.reset();
}

}  // namespace
