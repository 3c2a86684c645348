// Permission evaluation: which bits an ACL grants to identities of each kind
// and to group sets, with identity expanders for expanded entries.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kz_acl/acl_eval.h"
#include "tests/platform/kz_acl/acl_support.h"

namespace {

using acltest::compile;
using acltest::pending_id;

// Checks which permission bits a compiled ACL yields for one identity or for a set of groups, and
// which code and message a refusal leaves. The fixture compiles one ACL with entries of each type,
// and the tests query it by type, mechanism and name. Expanded entries are matched through a
// callback registered per mechanism; this one gets the identity first and the pattern second, the
// reverse of fnmatch, and returns 0 for a match.
int glob_expander(const char* identity, const char* pattern) { return fnmatch(pattern, identity, 0); }

class Evaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but the static initialiser registers the expander once per
    // process and keeps the result for later tests.
    static bool registered = sec__register_id_expander("krb5", glob_expander) == 0;
    ASSERT_TRUE(registered);
    ASSERT_EQ(compile("n r\no rw\nu unix opsb c\nu unix opsc x\n"
                      "e krb5 *@OPS.REALM q\ne krb5 admin@* l\ne nomech x* e\n"
                      "g staff d\ng wheel v\n",
                      &acl_),
              0);
  }
  void TearDown() override { sec_release_acl(&acl_); }
  // Zeroed so that TearDown can release it even when SetUp stops before compiling; releasing an
  // empty buffer succeeds.
  sec_buffer_s acl_{};
};

TEST_F(Evaluation, SingleEntriesByType) {
  struct Case {
    kz_uint8_t type;
    const char* mech;
    const char* id;
    int rc;
    kz_uint32_t perms;
    const char* msg;
  } cases[] = {
      {SEC_ACLE_UNAUTH, nullptr, nullptr, 0, 0x1, ""},
      {SEC_ACLE_ANYOTHER, nullptr, nullptr, 0, 0x3, ""},
      {SEC_ACLE_USER, "unix", "opsb", 0, 0x4, ""},
      {SEC_ACLE_USER, "UNIX", "OPSB", 0, 0x4, ""},       // mechanism and identity ignore case
      {SEC_ACLE_USER, "unix", "opsc", 0, 0x8, ""},
      {SEC_ACLE_USER, "unix", "aaa", 43, 0, "2650-147"},  // sorts before every entry
      {SEC_ACLE_USER, "unix", "zzz", 43, 0, "2650-147"},
      {SEC_ACLE_USER, "dce", "opsb", 43, 0, "2650-147"},  // no sub-ACL for the mechanism
      {SEC_ACLE_EXPANDED, "krb5", "joe@OPS.REALM", 0, 0x20, ""},
      {SEC_ACLE_EXPANDED, "krb5", "admin@OTHER", 0, 0x40, ""},
      {SEC_ACLE_EXPANDED, "krb5", "joe@OTHER", 43, 0, "2650-147"},
      {SEC_ACLE_EXPANDED, "nomech", "xyz", 43, 0, "2650-147"},  // no expander registered
      {SEC_ACLE_GROUP, nullptr, "staff", 4, 0, "2650-128"},
      {SEC_ACLE_USER, "", "opsb", 4, 0, "2650-129"},
      {SEC_ACLE_USER, "unix", "", 4, 0, "2650-130"},
  };
  for (const Case& c : cases) {
    // The odd start value shows that a lookup without a match (43) writes 0. For parameter errors
    // (4) the output is not compared.
    kz_uint32_t perms = 0xdead;
    EXPECT_EQ(sec__single_acle_perm(&acl_, c.type, c.mech, c.id, &perms), c.rc) << c.type << " " << (c.id ? c.id : "");
    if (c.rc != 4) {
      EXPECT_EQ(perms, c.perms) << c.type << " " << (c.id ? c.id : "");
    }
    EXPECT_EQ(pending_id(), c.msg);
  }
}

TEST_F(Evaluation, GroupSetsOrTheirEntries) {
  // Names match without regard to case and need not be sorted. The bits of both entries are ORed,
  // which gives 0x300.
  sec_acl_group_s both[] = {{0, const_cast<char*>("WHEEL")}, {0, const_cast<char*>("staff")}};
  kz_uint32_t perms = 0;
  EXPECT_EQ(sec__group_acles_perm(&acl_, 2, both, &perms), 0);
  EXPECT_EQ(perms, 0x300u);
  // "users" falls between staff and wheel and "aaa" before both, so the search misses in the
  // middle and at the front; the 0x300 left in perms must become 0.
  sec_acl_group_s none[] = {{0, const_cast<char*>("users")}, {0, const_cast<char*>("aaa")}};
  EXPECT_EQ(sec__group_acles_perm(&acl_, 2, none, &perms), 43);
  EXPECT_EQ(perms, 0u);
  perms = 9;
  EXPECT_EQ(sec__group_acles_perm(&acl_, 0, nullptr, &perms), 0);
  EXPECT_EQ(perms, 0u);
  EXPECT_EQ(sec__group_acles_perm(&acl_, 1, nullptr, &perms), 4);
  // Only a count of 0 is the empty set answered at once; a negative count
  // names no group that matches.
  EXPECT_EQ(sec__group_acles_perm(&acl_, -1, nullptr, &perms), 43);
  EXPECT_EQ(pending_id(), "2650-147");
}

TEST(EvaluationBuffers, EmptyOrForeignBuffersAreRefused) {
  sec_buffer_s empty{0, nullptr};
  kz_uint32_t perms = 0;
  EXPECT_EQ(sec__single_acle_perm(&empty, SEC_ACLE_UNAUTH, nullptr, nullptr, &perms), 42);
  EXPECT_EQ(pending_id(), "2650-109");
  unsigned char other[] = {0x85, 1, 1, 0, 0};
  sec_buffer_s b{5, other};
  EXPECT_EQ(sec__single_acle_perm(&b, SEC_ACLE_UNAUTH, nullptr, nullptr, &perms), 42);
  EXPECT_EQ(pending_id(), "2650-115");
  sec_buffer_s acl{};
  ASSERT_EQ(compile("g staff r\n", &acl), 0);
  // The ACL holds only a group sub-ACL, so a user lookup is an ordinary miss (43), not a bad
  // buffer (42).
  EXPECT_EQ(sec__single_acle_perm(&acl, SEC_ACLE_USER, "unix", "x", &perms), 43);
  EXPECT_EQ(perms, 0u);
  sec_release_acl(&acl);
}

TEST(Expanders, RegistrationNeedsAMnemonicOfOneToSixteenCharacters) {
  EXPECT_EQ(sec__register_id_expander(nullptr, glob_expander), 4);
  EXPECT_EQ(sec__register_id_expander("x", nullptr), 4);
  EXPECT_EQ(sec__register_id_expander("", glob_expander), 4);
  EXPECT_EQ(pending_id(), "2650-132");
  EXPECT_EQ(sec__register_id_expander("abcdefghijklmnopq", glob_expander), 4);
  // Starts non-null to show that the lookup clears it: an unregistered mnemonic returns 0 with a
  // null function, so callers must test the pointer, not the code.
  sec_id_expander_t f = glob_expander;
  EXPECT_EQ(sec__get_id_expander("never", &f), 0);
  EXPECT_EQ(f, nullptr);
}

}  // namespace
