// Guards that the test manager's classes are defined alike in C++ (what the
// framework's defaults check requests and values against) and in their class
// definition sources (what the monitoring daemon loads): the gadget's whole
// definition, and the widget's attributes (its actions are dispatched by id
// in its code).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/rmf_testmgr/gadget.h"
#include "tests/rmf_testmgr/testfw_rmcp.h"
#include "tests/support/class_table_check.h"

namespace {

TEST(TestManagerClassTables, EachClassSourceAgreesWithItsTables) {
  kz::cdef::CdefFile gadget, widget;
  std::string error;
  ASSERT_TRUE(rmtesting::load_source("tests/rmf_testmgr/classes/ZEQ.TestGadget.def.in", &gadget, &error)) << error;
  rmtesting::expect_class_def(gadget, *rmf_testmgr::gadget_class_def());

  ASSERT_TRUE(rmtesting::load_source("tests/rmf_testmgr/classes/ZEQ.TestWidget.def.in", &widget, &error)) << error;
  kz::test::TempDir dir;
  ::setenv("KZ_TAV_VAR_DIR", dir.path().c_str(), 1);
  ::setenv("KZ_SR_FS_HOME", (dir.path() + "/registry").c_str(), 1);
  {
    rmf_testmgr::TestFWRmcp rmcp;
    cu_error_t* err = nullptr;
    norq_rmf2v::RMRccp* w = rmcp.createRCCP("ZEQ.TestWidget", &err);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(widget.cls.name, w->getClassName());
    rmtesting::expect_pattrs(widget.cls.pattrs_c, w->persAttrDef(0, false), w->persAttrCount(false), "class persistent");
    rmtesting::expect_dattrs(widget.cls.dattrs_c, w->dynAttrDef(0, false), w->dynAttrCount(false), "class dynamic");
    EXPECT_TRUE(widget.cls.pattrs.empty() && widget.cls.dattrs.empty()) << "the widget has no resources";
  }
  ::unsetenv("KZ_SR_FS_HOME");
  ::unsetenv("KZ_TAV_VAR_DIR");
}

}  // namespace
