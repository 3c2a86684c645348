// Guards that the peer-domain class the monitoring daemon loads is the one
// the domain manager serves: names, ids, data types, define and read-only
// properties and the class actions' layouts agree with the manager's tables.
#include <gtest/gtest.h>

#include "domainmgrd/domain/peer_domain_defs.h"
#include "tests/support/class_table_check.h"

namespace {

using namespace dmg;

TEST(PeerDomainClassDefinition, TheDaemonsFileAgreesWithTheManagersTables) {
  for (const char* kind : {"rmdefs-install", "rmdefs-test"}) {
    kz::cdef::CdefFile f;
    ASSERT_TRUE(rmtesting::load_cdef(rmtesting::build_file(std::string("domainmgrd/classes/") + kind + "/ZEQ.PeerDomain.cdef"),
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
