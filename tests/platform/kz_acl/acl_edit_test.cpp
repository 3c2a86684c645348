// The editing and listing interface on compiled buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/kz_acl/acl_support.h"

namespace {

using acltest::Bytes;
using acltest::bytes_of;
using acltest::compile;
using acltest::listing;
using acltest::pending_id;

// Runs adding, deleting, listing and releasing on compiled ACL buffers and compares the resulting
// lengths, bytes and listings. Entry builds one sec_acle_s and releases it at the end of its
// scope; the tests pass it as the value to add or the key to delete. Successive edits update the
// same sec_buffer_s, so later expectations in a test depend on the calls before them.
struct Entry {
  sec_acle_s* e = nullptr;
  Entry(kz_uint8_t type, kz_uint32_t perms, const char* mech, const char* id) {
    EXPECT_EQ(sec_create_acle(type, perms, mech, id, &e), 0);
  }
  ~Entry() { sec_release_acle(e); }
};

TEST(EditAcl, AddingToTheEmptyAclAndAddingAgainReplacesThePermissions) {
  sec_buffer_s acl{0, nullptr};
  Entry opsb(SEC_ACLE_USER, 0x1, "unix", "opsb");
  ASSERT_EQ(sec_add_acle_to_acl(opsb.e, &acl), 0);
  // The buffer header takes 5 bytes. The sub-ACL header takes 15: length 4, type 1, entry count 4,
  // mnemonic length 1, "unix" with its zero 5. The entry takes 12: version 1, permissions 4,
  // identity length 2, "opsb" with its zero 5.
  EXPECT_EQ(acl.length, 5 + 15 + 12);
  Entry again(SEC_ACLE_USER, 0x3, "unix", "OPSB");
  ASSERT_EQ(sec_add_acle_to_acl(again.e, &acl), 0);
  EXPECT_EQ(acl.length, 5 + 15 + 12);
  EXPECT_EQ(listing(&acl), (std::vector<std::string>{"4:unix:opsb:3"}));

  Entry opsa(SEC_ACLE_USER, 0x4, "UNIX", "opsa");
  Entry group(SEC_ACLE_GROUP, 0x8, nullptr, "staff");
  Entry other(SEC_ACLE_ANYOTHER, 0x10, nullptr, nullptr);
  ASSERT_EQ(sec_add_acle_to_acl(opsa.e, &acl), 0);
  ASSERT_EQ(sec_add_acle_to_acl(group.e, &acl), 0);
  ASSERT_EQ(sec_add_acle_to_acl(other.e, &acl), 0);
  // Entries stay sorted inside a sub-ACL, so opsa lands before opsb. New sub-ACLs go after the
  // existing ones, unlike compiled text, which reverses the order of creation.
  EXPECT_EQ(listing(&acl),
            (std::vector<std::string>{"4:unix:opsa:4", "4:unix:opsb:3", "16::staff:8", "2:::16"}));
  EXPECT_EQ(sec__check_acl_buffer(&acl), 0);
  sec_release_acl(&acl);
}

TEST(EditAcl, GroupsDifferingInCaseAreOneEntryWhenAddedThroughTheInterface) {
  sec_buffer_s acl{0, nullptr};
  Entry staff(SEC_ACLE_GROUP, 0x1, nullptr, "Staff");
  Entry lower(SEC_ACLE_GROUP, 0x2, nullptr, "staff");
  ASSERT_EQ(sec_add_acle_to_acl(staff.e, &acl), 0);
  ASSERT_EQ(sec_add_acle_to_acl(lower.e, &acl), 0);
  // 1 and then 2 leaves 2, not 3: the bits are replaced, not ORed, and the spelling stored first
  // stays.
  EXPECT_EQ(listing(&acl), (std::vector<std::string>{"16::Staff:2"}));
  sec_release_acl(&acl);
}

TEST(EditAcl, ABufferOfTheOtherByteOrderIsLeftUnchanged) {
  // The third byte gives the byte order, 1 here against 2 in compiled buffers. The bytes belong to
  // a vector, so the refusal must come before anything reallocates or frees them.
  Bytes other{0x85, 0x01, 0x01, 0x00, 0x00};
  sec_buffer_s acl{5, other.data()};
  Entry e(SEC_ACLE_UNAUTH, 1, nullptr, nullptr);
  EXPECT_EQ(sec_add_acle_to_acl(e.e, &acl), 42);
  EXPECT_EQ(pending_id(), "2650-115");
  EXPECT_EQ(other, (Bytes{0x85, 0x01, 0x01, 0x00, 0x00}));
  EXPECT_EQ(acl.length, 5);
}

TEST(EditAcl, ANewSubAclGoesBeforeBytesThatFollowTheSubAcls) {
  // A buffer from outside with bytes after its (no) sub-ACLs.
  auto* p = static_cast<unsigned char*>(std::malloc(9));
  // The sub-ACL count is 0, so the sub-ACLs end at offset 5. Were the new one put at offset 9,
  // readers would take de ad be ef for its length.
  const unsigned char bytes[] = {0x85, 0x01, 0x02, 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef};
  std::memcpy(p, bytes, 9);
  sec_buffer_s acl{9, p};
  Entry e(SEC_ACLE_GROUP, 0x1, nullptr, "staff");
  ASSERT_EQ(sec_add_acle_to_acl(e.e, &acl), 0);
  EXPECT_EQ(sec__check_acl_buffer(&acl), 0);
  EXPECT_EQ(listing(&acl), (std::vector<std::string>{"16::staff:1"}));
  sec_release_acl(&acl);
}

// A caller's buffer whose sub-ACL holds bytes after its entries (which the
// check refuses) can still be edited: the sub-ACL is rebuilt from its
// entries, and the result is a valid buffer.
TEST(EditAcl, ASubAclWithBytesAfterItsEntriesCanBeEdited) {
  // The first sub-ACL declares 19 bytes: 10 of header, 7 for its entry and the two 0xee. The
  // second is exact, 10 + 7 = 17, and must still be found intact once the first is rebuilt.
  const unsigned char bytes[] = {0x85, 0x01, 0x02, 0x02, 0x00,
                                 19, 0, 0, 0, SEC_ACLE_ANYOTHER, 1, 0, 0, 0, 0, 1, 0x01, 0, 0, 0, 0, 0, 0xee, 0xee,
                                 17, 0, 0, 0, SEC_ACLE_UNAUTH, 1, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 0};
  auto* p = static_cast<unsigned char*>(std::malloc(sizeof bytes));
  std::memcpy(p, bytes, sizeof bytes);
  sec_buffer_s acl{static_cast<std::int32_t>(sizeof bytes), p};
  Entry other(SEC_ACLE_ANYOTHER, 0x10, nullptr, nullptr);
  ASSERT_EQ(sec_add_acle_to_acl(other.e, &acl), 0) << pending_id();
  EXPECT_EQ(sec__check_acl_buffer(&acl), 0) << pending_id();
  EXPECT_EQ(listing(&acl), (std::vector<std::string>{"2:::16", "1:::2"}));
  sec_release_acl(&acl);
}

TEST(EditAcl, DeletingTheLastEntryOfASubAclRemovesIt) {
  sec_buffer_s acl{};
  ASSERT_EQ(compile("u unix opsb rw\nu unix opsa r\nn\nu dce opsb c\n", &acl), 0);
  // The key has permissions 0 and the stored entry has 4: deletion goes by type, mechanism and
  // identity.
  Entry dce(SEC_ACLE_USER, 0, "dce", "opsb");
  ASSERT_EQ(sec_del_acle_from_acl(dce.e, &acl), 0);
  // The text compiles to 5 + 26 + 17 + 39 = 87 bytes. The dce sub-ACL held one entry, so its 26
  // bytes go and the count in byte 3 drops from 3 to 2.
  EXPECT_EQ(acl.length, 87 - 26);
  EXPECT_EQ(static_cast<unsigned char*>(acl.value)[3], 2);
  EXPECT_EQ(listing(&acl), (std::vector<std::string>{"1:::0", "4:unix:opsa:1", "4:unix:opsb:3"}));

  Entry opsa(SEC_ACLE_USER, 0, "unix", "OPSA");
  ASSERT_EQ(sec_del_acle_from_acl(opsa.e, &acl), 0);
  EXPECT_EQ(listing(&acl), (std::vector<std::string>{"1:::0", "4:unix:opsb:3"}));
  EXPECT_EQ(sec_del_acle_from_acl(opsa.e, &acl), 18);
  EXPECT_EQ(pending_id(), "2650-118");
  Entry missing(SEC_ACLE_GROUP, 0, nullptr, "staff");
  EXPECT_EQ(sec_del_acle_from_acl(missing.e, &acl), 18);
  EXPECT_EQ(sec__check_acl_buffer(&acl), 0);
  sec_release_acl(&acl);

  sec_buffer_s empty{0, nullptr};
  EXPECT_EQ(sec_del_acle_from_acl(opsa.e, &empty), 42);
  EXPECT_EQ(pending_id(), "2650-106");
}

TEST(ListAcl, ByTypeAndMechanism) {
  sec_buffer_s acl{};
  ASSERT_EQ(compile("u unix opsb rw\nu dce opsb c\ng staff r\nu unix opsa r\n", &acl), 0);
  sec_aclelist_s list{};
  ASSERT_EQ(sec_list_acl_by_type(&acl, SEC_ACLE_USER, nullptr, &list), 0);
  EXPECT_EQ(list.count, 3);
  sec_release_aclelist(&list);
  ASSERT_EQ(sec_list_acl_by_type(&acl, SEC_ACLE_USER, "UNIX", &list), 0);
  ASSERT_EQ(list.count, 2);
  EXPECT_STREQ(list.entries[0]->identity, "opsa");
  sec_release_aclelist(&list);
  ASSERT_EQ(sec_list_acl_by_type(&acl, SEC_ACLE_EXPANDED, "unix", &list), 0);
  EXPECT_EQ(list.count, 0);
  // Types are single bits (1, 2, 4, 8, 16), so 3 is refused, while a valid type without entries
  // succeeds with count 0.
  EXPECT_EQ(sec_list_acl_by_type(&acl, 3, nullptr, &list), 4);
  sec_release_acl(&acl);
}

TEST(EditInterface, ParametersEntryIdsAndRelease) {
  sec_acle_s* e = nullptr;
  EXPECT_EQ(sec_create_acle(3, 0, nullptr, nullptr, &e), 4);
  EXPECT_EQ(sec_create_acle(SEC_ACLE_USER, 0, "", "x", &e), 4);
  EXPECT_EQ(sec_create_acle(SEC_ACLE_USER, 0, "abcdefghijklmnopq", "x", &e), 4);
  EXPECT_EQ(sec_create_acle(SEC_ACLE_GROUP, 0, nullptr, "", &e), 4);
  EXPECT_EQ(sec_create_acle(SEC_ACLE_GROUP, 0, nullptr, "g", nullptr), 4);

  Entry unauth(SEC_ACLE_UNAUTH, 1, "ignored", "ignored");
  // Starting from a non-null value shows that the call itself writes the nulls.
  char* mech = reinterpret_cast<char*>(1);
  char* id = reinterpret_cast<char*>(1);
  EXPECT_EQ(sec_display_acle_id(unauth.e, &mech, &id), 0);
  EXPECT_EQ(mech, nullptr);
  EXPECT_EQ(id, nullptr);
  Entry user(SEC_ACLE_USER, 1, "unix", "root");
  ASSERT_EQ(sec_display_acle_id(user.e, &mech, &id), 0);
  EXPECT_STREQ(mech, "unix");
  EXPECT_STREQ(id, "root");
  std::free(mech);
  std::free(id);

  Bytes junk{0x12, 0x34};
  void* before = junk.data();
  sec_buffer_s notacl{2, junk.data()};
  // Release must look at the header before freeing: this memory belongs to a vector, not to
  // malloc.
  EXPECT_EQ(sec_release_acl(&notacl), 42);
  EXPECT_EQ(notacl.value, before);
  sec_buffer_s empty{0, nullptr};
  EXPECT_EQ(sec_release_acl(&empty), 0);
  EXPECT_EQ(sec_release_acl(nullptr), 0);
}

}  // namespace
