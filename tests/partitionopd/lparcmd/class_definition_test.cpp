// Guards that the partition command class the monitoring daemon loads is the
// one the manager serves: its class attributes and the three class actions
// with their input and output structures.
#include <gtest/gtest.h>

#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "tests/support/class_table_check.h"

namespace {

using namespace partop;

TEST(LparCmdClassDefinition, TheDaemonsFileAgreesWithTheManagersTables) {
  for (const char* kind : {"rmdefs-install", "rmdefs-test"}) {
    kz::cdef::CdefFile f;
    ASSERT_TRUE(rmtesting::load_cdef(rmtesting::build_file(std::string("partitionopd/lparcmd/") + kind + "/ZEQ.LparCmd.cdef"), &f))
        << kind;
    EXPECT_EQ(f.cls.name, kLparCmdClass);
    rmtesting::expect_pattrs(f.cls.pattrs_c, persClassAttrs, kPersClassAttrCount, "class persistent");
    rmtesting::expect_dattrs(f.cls.dattrs_c, dynClassAttrs, kDynClassAttrCount, "class dynamic");
    rmtesting::expect_actions(f.cls.actions_c, classActions, kClassActionCount, "class actions");
    EXPECT_TRUE(f.cls.pattrs.empty());
    EXPECT_TRUE(f.cls.actions.empty());
    ASSERT_EQ(f.managers.size(), 1u);
    EXPECT_EQ(f.managers[0].name, "ZEQ.PartitionOp");
  }
}

}  // namespace
