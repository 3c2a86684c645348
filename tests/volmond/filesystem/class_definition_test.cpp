// Guards that the file system class the monitoring daemon loads is the one
// the manager serves (names, ids, types, variable types, define bits), so
// that the daemon takes the manager's values and refuses what it refuses.
#include <gtest/gtest.h>

#include "tests/support/class_table_check.h"
#include "volmond/filesystem/filesystem_defs.h"

namespace {

using namespace volmon;

TEST(FileSystemClassDefinition, TheDaemonsFileAgreesWithTheManagersTables) {
  for (const char* kind : {"rmdefs-install", "rmdefs-test"}) {
    kz::cdef::CdefFile f;
    ASSERT_TRUE(rmtesting::load_cdef(rmtesting::build_file(std::string("volmond/filesystem/") + kind + "/ZEQ.FileSystem.cdef"), &f))
        << kind;
    EXPECT_EQ(f.cls.name, kFileSystemClass);
    rmtesting::expect_pattrs(f.cls.pattrs, persResAttrs, kPersResAttrCount, "resource persistent");
    rmtesting::expect_pattrs(f.cls.pattrs_c, persClassAttrs, kPersClassAttrCount, "class persistent");
    rmtesting::expect_dattrs(f.cls.dattrs, dynResAttrs, kDynResAttrCount, "resource dynamic");
    rmtesting::expect_dattrs(f.cls.dattrs_c, dynClassAttrs, kDynClassAttrCount, "class dynamic");
    // Variety 6 reaches exactly the attributes whose variety set has it.
    for (int id = 0; id < kPersResAttrCount; ++id) {
      bool want = rm_variety_has(persResAttrs[id].varieties, kFsVariety);
      bool in_file = false;
      if (f.cls.pattrs[id].varieties)
        for (const auto& r : *f.cls.pattrs[id].varieties) in_file |= r.low <= kFsVariety && kFsVariety <= r.high;
      EXPECT_EQ(in_file, want) << persResAttrs[id].pName;
    }
    rmtesting::expect_sd(f.cls.args[kz::cdef::kOnlineArg], OnlineArgs, "online argument");
    ASSERT_EQ(f.managers.size(), 1u);
    EXPECT_EQ(f.managers[0].name, "ZEQ.VOLMON");
  }
}

}  // namespace
