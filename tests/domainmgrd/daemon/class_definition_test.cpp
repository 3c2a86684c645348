// Guards that the classes the monitoring daemon loads are the ones the domain
// manager serves: both come from one definition per class, so this holds the
// assembled files against the tables written from it (names, ids, data
// types, define and read-only properties, the class actions' layouts), for
// the peer-domain class and the domain's node, interface,
// communication-group and tuning classes.
#include <gtest/gtest.h>

#include "domainmgrd/commgroup/cg_defs.h"
#include "domainmgrd/netif/netif_defs.h"
#include "domainmgrd/norqparams/norq_params_defs.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peernode/peer_node_defs.h"
#include "domainmgrd/records/domain_tables.h"
#include "tests/support/class_table_check.h"

namespace {

using namespace dmg;

TEST(PeerDomainClassDefinition, TheDaemonsFileAgreesWithTheManagersTables) {
  for (const char* kind : {"rmdefs-install", "rmdefs-test"}) {
    kz::cdef::CdefFile f;
    ASSERT_TRUE(rmtesting::load_cdef(rmtesting::build_file(std::string("domainmgrd/") + kind + "/ZEQ.PeerDomain.cdef"),
                                     &f))
        << kind;
    EXPECT_EQ(f.cls.name, kPeerDomainClass);
    rmtesting::expect_pattrs(f.cls.pattrs, persResAttrs, kPdCount, "resource persistent");
    rmtesting::expect_pattrs(f.cls.pattrs_c, persClassAttrs, kPdcCount, "class persistent");
    rmtesting::expect_dattrs(f.cls.dattrs, dynResAttrs, kPdrCount, "resource dynamic");
    rmtesting::expect_dattrs(f.cls.dattrs_c, dynClassAttrs, kPddCount, "class dynamic");
    rmtesting::expect_actions(f.cls.actions_c, classActions, kActionRows, "class actions");
    ASSERT_EQ(f.managers.size(), 1u);
    EXPECT_EQ(f.managers[0].name, "ZEQ.DomainMgr");
  }
}

TEST(DomainClassDefinitions, AssembledFilesAgreeWithTheTables) {
  const std::pair<const char*, const RMClassDef*> classes[] = {
      {"ZEQ.PeerNode", &peerNodeClassDef},
      {"ZEQ.NetworkInterface", &networkInterfaceClassDef},
      {"ZEQ.CommunicationGroup", &communicationGroupClassDef},
      {"ZEQ.NORQParameters", &norqParametersClassDef},
  };
  for (const char* kind : {"rmdefs-install", "rmdefs-test"})
    for (const auto& [name, def] : classes) {
      SCOPED_TRACE(std::string(kind) + " " + name);
      kz::cdef::CdefFile f;
      ASSERT_TRUE(rmtesting::load_cdef(
          rmtesting::build_file(std::string("domainmgrd/") + kind + "/" + name + ".cdef"), &f));
      rmtesting::expect_class_def(f, *def);
    }
}

TEST(PeerDomainClassDefinition, QuorumTypesAndTheirList) {
  EXPECT_EQ(IsQuorumTypeAvailable(3), 1);
  EXPECT_EQ(IsQuorumTypeAvailable(4), 0);
  EXPECT_EQ(IsQuorumTypeAvailable(0xffff), 0);
  kz_array_t* a = BuildAvailQuorumTypeList();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->count, 4u);
  EXPECT_STREQ(a->elements[3].ptr_sd->elements[0].value.ptr_char, "VELDT");
  EXPECT_EQ(a->elements[3].ptr_sd->elements[1].value.val_uint32, 3u);
  std::free(a);
}

}  // namespace
