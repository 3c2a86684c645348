// The program class's answers to definitions that the monitoring daemon
// passes on: each refusal with its error id and message, made at the class
// itself (an attribute given twice never gets past the daemon, so it is
// given to the class here).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sysgauged/daemon/sg_messages.h"
#include "sysgauged/daemon/sysgauge_rmcp.h"
#include "sysgauged/program/program_attrs.h"
#include "sysgauged/program/program_rccp.h"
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

}  // namespace
