// Guards that the classes the monitoring daemon loads are the ones the node
// fleet manager serves: a type, an id or a define rule that differed would
// make the daemon refuse the manager's values or let through definitions the
// manager refuses. The tests' assembly is read (a management server's install
// differs from it only in the start command and window).
#include <gtest/gtest.h>

#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/node_listener.h"
#include "nodefleetd/mnif/mnif_defs.h"
#include "nodefleetd/nodegroup/nodegroup_defs.h"
#include "tests/support/class_table_check.h"

namespace {

using namespace nodefleet;

struct Class {
  const char* name;
  const RMPersAttrDefs* pc;
  const RMDynAttrDefs* dc;
  const RMPersAttrDefs* pr;
  unsigned npr;
  const RMDynAttrDefs* dr;
  unsigned ndr;
};

TEST(NodeFleetClassDefinitions, TheDaemonsFilesAgreeWithTheManagersTables) {
  const Class classes[] = {
      {kFleetCtrlClass, fcPersClassAttrs, fcDynClassAttrs, fcPersResAttrs, kFcPersResAttrCount, fcDynResAttrs,
       kFcDynResAttrCount},
      {kMNIfClass, ifPersClassAttrs, ifDynClassAttrs, ifPersResAttrs, kIfPersCount, ifDynResAttrs, kIfDynCount},
      {kManagedNodeClass, mnPersClassAttrs, mnDynClassAttrs, mnPersResAttrs, kMnPersCount, mnDynResAttrs, kMnDynCount},
      {kNodeGroupClass, ngPersClassAttrs, ngDynClassAttrs, ngPersResAttrs, kNgPersCount, ngDynResAttrs, kNgDynCount},
  };
  for (const Class& c : classes) {
    kz::cdef::CdefFile f;
    std::string path = rmtesting::build_file(std::string("nodefleetd/main/rmdefs-test/") + c.name + ".cdef");
    ASSERT_TRUE(rmtesting::load_cdef(path, &f)) << path;
    EXPECT_EQ(f.cls.name, c.name);
    rmtesting::expect_pattrs(f.cls.pattrs_c, c.pc, 1, c.name);
    rmtesting::expect_dattrs(f.cls.dattrs_c, c.dc, 3, c.name);
    rmtesting::expect_pattrs(f.cls.pattrs, c.pr, c.npr, c.name);
    rmtesting::expect_dattrs(f.cls.dattrs, c.dr, c.ndr, c.name);
    ASSERT_EQ(f.managers.size(), 1u) << c.name;
    EXPECT_EQ(f.managers[0].name, "ZEQ.NodeFleet");
  }
  kz::cdef::CdefFile ng;
  ASSERT_TRUE(rmtesting::load_cdef(rmtesting::build_file("nodefleetd/main/rmdefs-test/ZEQ.NodeGroup.cdef"), &ng));
  rmtesting::expect_actions(ng.cls.actions, ngResActions, kNgActionCount, "node-group actions");
}

}  // namespace
