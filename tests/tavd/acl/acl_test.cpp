// Guards the ACL file and the access check: the built-in ACLs (root on this node has
// everything, this node's identities read, remote users nothing), the first matching
// entry deciding, class and resource entries, mapped identities, OTHER and DEFAULT,
// the file's grammar with its error numbers (each rejecting the whole file, with an
// error-log entry, while the ACLs in force stay), and blocks without an identity
// record, which only the daemon's own commands may be.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>

#include "platform/kz_ffdc/errlog_entry.h"
#include "tavd/acl/acl.h"
#include "tavd/alloc/ctb.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/counters.h"
#include "tavd/env/env.h"
#include "tavd/sec/sec_thread.h"
#include "tests/tavd/support/class_tree.h"

namespace {

// Permission words of the commands the tests send: queries, sets, actions.
std::uint32_t perms_of(const cmd_trkng_blk* ctb, int slot) {
  switch (ctb->ctb_slots[slot].slot_cmd_code) {
    case 0x0c: return 0x1;    // query
    case 0x09: return 0x2;    // enumerate
    case 0x1f: return 0x40;   // set
    case 0x33: return 0x100;  // an action asking for "a"
    default: return 0x80;     // online
  }
}

class AclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ID = 0xABCD;
    str_node_ID = "0x000000000000abcd";
    load_cdefs(0);
    acl_required_perms = perms_of;
  }
  void TearDown() override {
    cdb_reset_for_testing();
    acl_free_acl(default_acl);
    default_acl = nullptr;
  }
  // 0 granted, 1 denied: `network` (and `mapped`) sending commands `codes` to
  // class 200, at class level when `klass`.
  int check(const std::string& network, std::initializer_list<std::uint16_t> codes, bool klass = false,
            const std::string& mapped = "", std::uint16_t class_id = 200) {
    std::vector<std::uint8_t> rec = make_identity_record(network, mapped);
    std::vector<ctb_slot> slots;
    for (std::uint16_t c : codes) slots.push_back({c, 0, 0, 0, 0});
    cmd_trkng_blk ctb{};
    ctb.ctb_identity = rec.data();
    ctb.ctb_identity_len = static_cast<std::uint32_t>(rec.size());
    ctb.ctb_flags = CTB_FROM_CLIENT | (klass ? static_cast<std::uint32_t>(CTB_CLASS) : 0u);
    ctb.ctb_class = class_id;
    ctb.ctb_nslots = static_cast<std::uint16_t>(slots.size());
    ctb.ctb_slots = slots.data();
    ctb.ctb_origin = -1;
    return acl_check(&ctb, 0);
  }
  void write_acl(const std::string& text) { tree_.write(tree_.cfg("kztav.acls"), text); }
  int errlog_entries() const {
    std::ifstream in(tree_.errlog());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      auto e = kz::ffdc::decode_entry(line);
      if (e && e->text.find("ACL file") != std::string::npos) ++n;
    }
    return n;
  }
  kz::test::ClassTree tree_;
};

TEST_F(AclTest, BuiltInAclsWithNoFileAnywhere) {
  ASSERT_EQ(acl_refresh(0), 0);
  const struct {
    const char* who;
    std::uint16_t code;
    int denied;
  } cases[] = {
      {"root@LOCALHOST", 0x1f, 0}, {"root@LOCALHOST", 0x33, 1},  // "rw" has no "a"
      {"alice@LOCALHOST", 0x0c, 0}, {"alice@LOCALHOST", 0x09, 0}, {"alice@LOCALHOST", 0x1f, 1},
      {"root@otherhost", 0x0c, 1},  {"UNAUTHENT", 0x0c, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.who, {c.code}), c.denied) << c.who << " " << c.code;
  // The fallback keeps only root on this node.
  ASSERT_EQ(acl_refresh(1), 0);
  EXPECT_EQ(check("root@LOCALHOST", {0x1f}), 0);
  EXPECT_EQ(check("alice@LOCALHOST", {0x0c}), 1);
}

TEST_F(AclTest, TheFirstMatchingEntryDecides) {
  write_acl(
      "# test ACLs\n"
      "ZEQ.TestRsrc   this text is ignored\n"
      "\tbob@otherhost   R  q      # bob may only query resources\n"
      "\tbob@otherhost   R  s\n"
      "\thost:otherhost  C  w\n"
      "\tnone:operator   *  rwa\n"
      "\tnobody@x        *\n"
      "ZEQ.NotInstalled\n"
      "\tanyone@y  * rw\n"
      "OTHER\n"
      "\t*  C  r\n"
      "DEFAULT\n"
      "\thost:otherhost  R  l\n");
  ASSERT_EQ(acl_refresh(0), 0);
  const struct {
    const char* who;
    const char* mapped;
    std::initializer_list<std::uint16_t> codes;
    bool klass;
    int denied;
    std::uint16_t class_id = 200;
  } cases[] = {
      {"bob@otherhost", "", {0x0c}, false, 0},
      {"bob@otherhost", "", {0x1f}, false, 1},          // the "q" entry decides; "s" is never read
      {"bob@otherhost", "", {0x0c, 0x0c}, false, 0},    // every command of the block must pass
      {"bob@otherhost", "", {0x0c, 0x1f}, false, 1},
      {"carol@otherhost", "", {0x1f}, true, 0},         // the host entry, for class commands
      {"carol@otherhost", "", {0x1f}, false, 1},        // ... not resources; DEFAULT "l" only
      {"carol@otherhost", "", {0x09}, false, 0},
      {"dave@far", "operator", {0x33}, false, 0},       // the mapped identity, second pass
      {"dave@far", "", {0x33}, false, 1},
      {"nobody@x", "", {0x0c}, false, 1},               // an entry without permissions denies
      {"eve@far", "", {0x0c}, true, 0, 201},            // OTHER: "*" for every authenticated identity
      {"UNAUTHENT", "", {0x0c}, true, 1, 201},          // ... but never the unauthenticated one
      {"eve@far", "", {0x0c}, false, 1, 201},           // OTHER's entry is for the class only
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.who, c.codes, c.klass, c.mapped, c.class_id), c.denied) << c.who << (c.klass ? " class" : "");
  // OTHER serves classes without a stanza of their own.
  cdb_hooks = cdb_hooks_t{};
  EXPECT_EQ(rsrc_class_ctrl_ptrs[201]->class_acl, rsrc_class_ctrl_ptrs[202]->class_acl);
  EXPECT_EQ(rsrc_class_ctrl_ptrs[201]->class_acl->ref_count, 2);
}

// The long status report counts every ACL made and freed: each stanza kept
// makes one, a refresh frees those it replaces, a rejected file frees all it made.
TEST_F(AclTest, TheStatusCountsEveryAclMadeAndFreed) {
  auto counter = [](const char* name) {
    for (int i = 0; i < kDaemonCounters; ++i)
      if (std::string(daemon_cntr_names[i]) == name) return daemon_cntrs[i].load();
    ADD_FAILURE() << name;
    return -1;
  };
  write_acl("ZEQ.TestRsrc\n\t*  *  r\nZEQ.NotInstalled\n\t*  *  r\nOTHER\n\t*  C  r\nDEFAULT\n\t*  R  r\n");
  ASSERT_EQ(acl_refresh(0), 0);
  const std::int32_t made = counter("ACL's created"), freed = counter("ACL's freed");
  ASSERT_EQ(acl_refresh(0), 0);
  EXPECT_EQ(counter("ACL's created") - made, 3) << "the installed class's, OTHER and DEFAULT";
  EXPECT_EQ(counter("ACL's freed") - freed, 3) << "the three they replace";
  write_acl("ZEQ.TestRsrc\n\t*  *  r\nOTHER\n\t*  X  r\n");
  ASSERT_EQ(acl_refresh(0), 1);
  EXPECT_EQ(counter("ACL's created") - made, 5);
  EXPECT_EQ(counter("ACL's freed") - freed, 5) << "a rejected file's ACLs go at once";
}

TEST_F(AclTest, MalformedFilesAreRejectedWholeAndTheOldAclsStay) {
  write_acl("DEFAULT\n\t*  R  r\n");
  ASSERT_EQ(acl_refresh(0), 0);
  ASSERT_EQ(check("eve@far", {0x0c}), 0);
  const struct {
    const char* text;
    int number;
  } cases[] = {
      {"\tbob@x R q\n", 220},
      {"DEFAULT\n\tbob@x\n", 221},
      {"DEFAULT\n\tbob@x R q\nDEFAULT\n", 223},
      {"ZEQ.TestRsrc\nZEQ.TestRsrc\n", 223},
      {"DEFAULT\n\tbob@x Q q\n", 225},
      {"DEFAULT\n\tbob@x RC q\n", 225},
      {"DEFAULT\n\tbob@x R rr\n", 226},
      {"DEFAULT\n\tbob@x R rq\n", 226},
      {"DEFAULT\n\tbob@x R z\n", 226},
      {"ZEQ.NotInstalled\n\tbob@x R rq\nDEFAULT\n\t* R r\n", 226},  // an error in a skipped stanza counts
      {"# only comments\n\n", 227},
      {"ZEQ.NotInstalled\n\t* R r\n", 227},
      {"DEFAULT\n\tldap:bob R q\n", 228},
  };
  // Each error goes to standard error (the daemon's log), naming the file; the
  // error log has no template for them.
  const int entries = errlog_entries();
  const std::string path = tree_.cfg("kztav.acls");
  for (const auto& c : cases) {
    write_acl(c.text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(acl_refresh(0), 1) << c.text;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("2610-" + std::to_string(c.number) + " ", 0), 0u) << c.text << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_EQ(check("eve@far", {0x0c}), 0) << "the ACLs in force stay after: " << c.text;
  }
  // A file that cannot be opened at all: error 219.
  ::unlink(path.c_str());
  ASSERT_EQ(::symlink("kztav.acls", path.c_str()), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(acl_refresh(0), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("2610-219 Cannot open the ACL file " + path, 0), 0u);
  // One that opens but cannot be read (a directory: EISDIR) is not an empty
  // file: error 219 with the read's error number, not 227.
  ::unlink(path.c_str());
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(acl_refresh(0), 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("2610-219 Cannot open the ACL file " + path + ", error number returned by fopen() is " +
                          std::to_string(EISDIR) + ".",
                      0),
            0u)
      << err;
  EXPECT_EQ(check("eve@far", {0x0c}), 0) << "the ACLs in force stay";
  ::rmdir(path.c_str());
  EXPECT_EQ(errlog_entries(), entries);
}

TEST_F(AclTest, CommentsQuotesAndLongLines) {
  write_acl(
      "DEFAULT\n"
      "\t\"#quoted\"@x R q\n"           // "#" ends the line even inside quotes: "\"" alone is the entry
      "\tsam@x R q // comment\n"
      "\t\"//x\"@y R q\n"               // "//" inside quotes does not end the line
      "\tkim@x R " + std::string(2000, 'q') + "\n");  // only the first 1023 characters of a line count
  EXPECT_EQ(acl_refresh(0), 1) << "the first entry has too few words, the long line repeats a letter";
  write_acl("DEFAULT\n\tsam@x R q // comment\n\t\"//x\"@y R q\n");
  ASSERT_EQ(acl_refresh(0), 0);
  EXPECT_EQ(check("sam@x", {0x0c}), 0);
  EXPECT_EQ(check("\"//x\"@y", {0x0c}), 0);
}

TEST_F(AclTest, BlocksWithoutAnIdentityRecord) {
  ASSERT_EQ(acl_refresh(0), 0);
  ctb_slot slot{0x1f, 0, 0, 0, 0};
  cmd_trkng_blk ctb{};
  ctb.ctb_slots = &slot;
  ctb.ctb_nslots = 1;
  ctb.ctb_class = 200;
  ctb.ctb_origin = -1;
  EXPECT_EQ(acl_check(&ctb, 0), 0) << "a command the daemon made itself";
  ctb.ctb_flags = CTB_FROM_CLIENT;
  EXPECT_EQ(acl_check(&ctb, 0), 1) << "a client's block without an identity gets nothing";
  ctb.ctb_flags = 0;
  ctb.ctb_origin = 3;
  EXPECT_EQ(acl_check(&ctb, 0), 1) << "nor does a peer's";
  std::uint8_t garbage[24] = {0xFF, 0xFF};
  ctb.ctb_identity = garbage;
  ctb.ctb_identity_len = sizeof garbage;
  ctb.ctb_flags = CTB_FROM_CLIENT;
  EXPECT_EQ(acl_check(&ctb, 0), 1) << "an identity record that does not fit";
}

}  // namespace
