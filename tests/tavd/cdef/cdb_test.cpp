// Guards the class-definition database: at start-up every class the class-id files
// list is loaded from the first directory that holds it, with its managers, the
// added attributes and the per-manager class databases; damaged and hostile files
// are refused with an error-log entry while the others load; a class is reloaded
// without a restart unless it is busy, and a failed reload keeps the old one; the
// look-ups find what was loaded; peers are asked only for classes the class-id files
// list, and what they send is checked before it is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cdefasm/class_source.h"
#include "platform/kz_ffdc/errlog_entry.h"
#include "proto/cdef/cdef_codec.h"
#include "proto/cdef/rm_cdb.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cdef/cdef_fetch.h"
#include "tavd/cdef/class_ids.h"
#include "tavd/core/counters.h"
#include "tavd/core/tavd_state.h"
#include "tests/tavd/support/class_tree.h"

namespace {

using kz::test::ClassTree;

class CdbTest : public ::testing::Test {
 protected:
  void TearDown() override {
    cdb_reset_for_testing();
    cdb_hooks = cdb_hooks_t{};
  }
  // Error-log entries written so far whose text mentions `what`.
  int errlog_entries(const std::string& what) const {
    std::ifstream in(tree_.errlog());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      auto e = kz::ffdc::decode_entry(line);
      if (e && e->text.find(what) != std::string::npos) ++n;
    }
    return n;
  }
  ClassTree tree_;
};

TEST_F(CdbTest, StartUpLoadsEveryListedClassWithItsManagers) {
  // The class-id file decides the ids, whatever the files say.
  tree_.write(tree_.install_cfg("kz_class_ids"),
              "# test classes\nZEQ.TestRsrc 0x12\nZEQ.TestGlobal 19\n\tZEQ.TestPlain 7\nZEQ.TestPlain 020\n");
  int acl_calls = 0;
  static int* calls = &acl_calls;
  cdb_hooks.acl_refresh = [](int mode) {
    ++*calls;
    return mode;
  };
  load_cdefs(0);
  EXPECT_EQ(acl_calls, 1) << "the ACLs are read once, in their normal mode";
  EXPECT_TRUE(tavd_flags & TAVD_F_CDEFS_LOADED);
  EXPECT_EQ(CDB_number_classes, 3u);
  EXPECT_EQ(CDB_number_global_classes, 1u);
  EXPECT_EQ(CDB_max_class_id, 19);
  ASSERT_EQ(sorted_rsrc_class_ctrl_ptrs.size(), 3u);
  EXPECT_EQ(sorted_rsrc_class_ctrl_ptrs[0]->def.name, "ZEQ.TestGlobal");
  EXPECT_EQ(sorted_rsrc_class_ctrl_ptrs[2]->def.name, "ZEQ.TestRsrc");
  EXPECT_EQ(cdbi_get_class_id("ZEQ.TestRsrc", 0), 0x12);
  EXPECT_EQ(cdbi_get_class_id("ZEQ.TestPlain", 0), 16) << "a leading 0 is octal; the tab line adds nothing";
  for (const char* unknown : {"AAA", "ZEQ.TestQ", "zzz", ""}) EXPECT_EQ(cdbi_get_class_id(unknown, 0), kNoClass) << unknown;

  rsrc_class_ctrl* c = cdbi_class(0x12);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->def.class_id, 0x12);
  EXPECT_TRUE(c->flags & CLASS_F_LOCAL);
  EXPECT_TRUE(c->flags & CLASS_F_COUNTERS);
  EXPECT_EQ(c->highest_variety, 2);
  ASSERT_TRUE(c->rm) << "TestRM's class key 1 lies in the map's keys";
  EXPECT_EQ(c->rm->rm_name, "TestRM");
  EXPECT_EQ(c->rm->rm_start_cmd, "/usr/sbin/norq/bin/testrmd -n \"test rm\"");
  EXPECT_EQ(c->rm->rm_classkey, 1);
  EXPECT_TRUE(c->rm->rm_flags & RM_F_COUNTERS);
  EXPECT_EQ(rsrc_mgr_spec_prop_list, c->rm) << "TestRM asks for cluster-configuration status";
  EXPECT_FALSE(c->class_entry_flags & kClassEntryRmUnavailable);
  EXPECT_EQ(c->catalog, "ZEQ.TestRsrc.cat");
  EXPECT_EQ(c->class_handle.header, 0x12);
  EXPECT_EQ(c->class_handle.id1, 0xFFFFFFFFu);
  // The added attributes.
  ASSERT_TRUE(c->has_node_name_list);
  const kz::cdef::Pattr* nodeids = cdbi_get_pattr_p(0x12, "NodeIDs", 'p');
  ASSERT_TRUE(nodeids);
  EXPECT_EQ(nodeids->disp_msgid, 178);
  EXPECT_EQ(nodeids->props & MC_RSRC_PATTR_PUBLIC, 0u);
  const kz::cdef::Pattr* nnl = cdbi_get_pattr_p(0x12, "NodeNameList", 'p');
  ASSERT_TRUE(nnl);
  EXPECT_EQ(nnl->attr_id, kNodeNameListId);
  EXPECT_EQ(nnl->data_type, static_cast<std::uint32_t>(KZ_CHAR_PTR_ARRAY));
  EXPECT_EQ(nnl->props, nodeids->props | MC_RSRC_PATTR_PUBLIC);
  const kz::cdef::Pattr* apd = cdbi_get_pattr_p(0x12, "ActivePeerDomain", 'p');
  ASSERT_TRUE(apd);
  EXPECT_EQ(apd->props, 0x35u);
  ASSERT_TRUE(apd->varieties);
  EXPECT_EQ((*apd->varieties)[0].high, 2u);
  EXPECT_EQ(cdbi_get_pattr_p(0x12, "ActivePeerDomain", 'P'), nullptr) << "the added attributes are resource attributes";
  EXPECT_EQ(cdbi_get_pattr_p(19, "NodeNameList", 'p'), nullptr) << "no NodeIDs, no NodeNameList";
  EXPECT_EQ(cdbi_get_pattr_p(19, "ActivePeerDomain", 'p')->props, 0x39u) << "a global class's";
  EXPECT_EQ(cdbi_attr_is_locator(0x12, nodeids->attr_id), 1);
  EXPECT_EQ(cdbi_get_action_p(0x12, "Rescan", 'c')->perms, 0x200u);
  EXPECT_EQ(cdbi_get_action_p(0x12, "Rescan", 'r'), nullptr);
  EXPECT_EQ(cdbi_get_sd_field_id(*cdbi_get_pattr_p(0x12, "Endpoint", 'p')->sd, "Port"), 1);
  // The variable group binds its members.
  ASSERT_TRUE(c->dattr_vclass[1]);
  EXPECT_EQ(c->dattr_vclass[1], c->dattr_vclass[2]);
  EXPECT_EQ(c->dattr_vclass[1]->bound, 2u);
  EXPECT_EQ(c->dattr_vclass[0], nullptr);

  // Not served by a manager of this node: the global class (keys 2..2) and the plain
  // class, whose manager has no definition file.
  EXPECT_EQ(cdbi_class(19)->rm, nullptr);
  EXPECT_TRUE(cdbi_class(19)->class_entry_flags & kClassEntryRmUnavailable);
  int plain = cdbi_get_rm_id("PlainRM");
  ASSERT_GE(plain, 0);
  EXPECT_FALSE(rsrc_mgr_ctrl_ptrs[plain]->has_definition);
  EXPECT_EQ(rsrc_mgr_ctrl_ptrs[plain]->rm_start_cmd, "");
  EXPECT_EQ(cdbi_get_rm_id("NoSuchRM"), -1);

  // The per-manager class database of TestRM lists the one class it serves.
  std::string bytes = tree_.read(tree_.cfg("mc.TestRM.cdb"));
  kz::cdef::RmCdb db;
  ASSERT_TRUE(kz::cdef::decode_rm_cdb(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &db));
  ASSERT_EQ(db.classes.size(), 1u);
  EXPECT_EQ(db.classes[0].name, "ZEQ.TestRsrc");
  EXPECT_EQ(db.classes[0].class_id, 0x12);
  EXPECT_EQ(db.classes[0].cdef_checksum, c->cdef_checksum);
  EXPECT_EQ(db.rm_key, 1);
  EXPECT_FALSE(std::filesystem::exists(tree_.cfg("mc.PlainRM.cdb"))) << "a manager serving no class gets no file";
}

// The added ActivePeerDomain attribute reaches every variety that a resource
// attribute names, dynamic ones too; a class naming none keeps variety 1.
TEST_F(CdbTest, TheActivePeerDomainCoversTheVarietiesOfEveryResourceAttribute) {
  load_cdefs(0);
  struct Case {
    const char* attrs;
    std::uint16_t highest;  // the class's highest variety
    std::uint32_t high;     // the upper end of ActivePeerDomain's one range
  } cases[] = {
      {"attribute persistent resource Name\n  type string\n  varieties 1..2\n"
       "attribute dynamic resource Load\n  type int32\n  vartype quantity\n  varieties 1, 3..5\n",
       5, 5},
      {"attribute persistent resource Name\n  type string\n  varieties 1..3\n"
       "attribute dynamic resource Load\n  type int32\n  vartype quantity\n  varieties 2\n",
       3, 3},
      {"attribute persistent resource Name\n  type string\n", 0, 1},
  };
  std::uint32_t version = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.attrs);
    std::string error;
    kz::cdefasm::Assembly a;
    std::string src = "class ZEQ.TestRsrc\n  id 200\n  properties Resources|Subdivided\n  version " +
                      std::to_string(++version) + "\nmanager TestRM\n  keys 1 1\n" + k.attrs;
    ASSERT_TRUE(kz::cdefasm::parse_class_source(src, "new", &a, &error)) << error;
    std::vector<std::uint8_t> img = kz::cdef::encode_cdef(a.file);
    std::string path = tree_.fetched_dir() + "/ZEQ.TestRsrc.cdef";
    tree_.write(path, std::string(img.begin(), img.end()));
    ASSERT_EQ(load_cdef(path, 200, CDEF_LOAD_FETCHED), 0);
    EXPECT_EQ(cdbi_class(200)->highest_variety, k.highest);
    const kz::cdef::Pattr* apd = cdbi_get_pattr_p(200, "ActivePeerDomain", 'p');
    ASSERT_TRUE(apd && apd->varieties);
    ASSERT_EQ(apd->varieties->size(), 1u);
    EXPECT_EQ((*apd->varieties)[0].low, 1u);
    EXPECT_EQ((*apd->varieties)[0].high, k.high);
  }
}

TEST_F(CdbTest, DamagedAndHostileFilesAreRefusedWhileTheOthersLoad) {
  namespace fs = std::filesystem;
  // A damaged copy: one bit of the integrity word.
  std::string good = tree_.read(tree_.installed("ZEQ.TestGlobal.cdef"));
  std::string bad = good;
  bad[4] ^= 1;
  tree_.write(tree_.installed("ZEQ.TestGlobal.cdef"), bad);
  // A hostile one: correct integrity word, a table offset beyond its section.
  std::vector<std::uint8_t> img(good.begin(), good.end());
  std::uint32_t cs = 0;
  for (std::uint32_t a = 80; a < 80 + 16u * img[24]; a += 16)
    if (img[a] == 5) cs = img[a + 4] | img[a + 5] << 8 | img[a + 6] << 16;
  ASSERT_NE(cs, 0u);
  img[cs + 40] = 0xF0;  // u_rc_pattrs
  img[cs + 41] = 0xFF;
  std::uint32_t x = kz::cdef::integrity_word(img.data(), img.size());
  for (int i = 0; i < 4; ++i) img[4 + i] = static_cast<std::uint8_t>(x >> (8 * i));
  tree_.write(tree_.installed("ZEQ.TestPlain.cdef"), std::string(img.begin(), img.end()));
  // Names that load nothing: a class-id entry with a slash (no file can be
  // named so), a file of a class no class-id file lists, the suffix alone, a
  // kept temporary file.
  tree_.write(tree_.cfg("kz_class_ids"), "../etc/evil 30\nZEQ.TestRsrc/x 31\nZEQ.TooHigh 8191\n");
  tree_.write(tree_.installed("ZEQ.Unlisted.cdef"), good);
  tree_.write(tree_.installed(".cdef"), good);
  tree_.write(tree_.installed("ZEQ.TestRsrc.cdef.0000002a"), good);
  // The same class in the second directory: the first one wins.
  fs::copy_file(tree_.installed("ZEQ.TestRsrc.cdef"), tree_.local("ZEQ.TestRsrc.cdef"));

  ::testing::internal::CaptureStderr();
  load_cdefs(0);
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(CDB_number_classes, 1u);
  rsrc_class_ctrl* c = cdbi_class(200);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->flags & CLASS_F_ADDED_HERE) << "loaded from the installed directory";
  EXPECT_EQ(cdbi_class(201), nullptr);
  EXPECT_EQ(cdbi_class(202), nullptr);
  EXPECT_EQ(class_id_cache_lookup("ZEQ.TooHigh"), kNoClass);
  // The damaged file and the hostile one: 2610-218 with the test and the path.
  EXPECT_NE(logged.find("2610-218 Internal error. Error data 3 "), std::string::npos) << logged;
  EXPECT_NE(logged.find("Error data 4 "), std::string::npos) << logged;
  EXPECT_NE(logged.find(tree_.installed("ZEQ.TestPlain.cdef")), std::string::npos) << logged;
  EXPECT_EQ(errlog_entries("Configuration Database"), 0) << "entries 7 and 8 are not written";
}

TEST_F(CdbTest, AClassIsReloadedWithoutARestartUnlessItIsBusy) {
  load_cdefs(0);
  rsrc_class_ctrl* old = cdbi_class(200);
  ASSERT_TRUE(old);
  old->flags |= CLASS_F_2;
  static int busy = 0;
  cdb_hooks.entry_busy = [](void*) { return busy; };
  kz_resource_handle_t entry_handle{200, 0, 1, 2, 3, 4};
  rst_key1 entry{nullptr, nullptr, &entry_handle};
  void* o = &entry;
  rst_insert(&old->rh_tree, &o);

  // A newer definition with one more class attribute.
  std::string error;
  kz::cdefasm::Assembly a;
  std::string src = "class ZEQ.TestRsrc\n  id 200\n  properties Resources|Subdivided\n  version 4\n"
                    "manager TestRM\n  keys 1 1\n"
                    "attribute persistent class Extra\n  type int32\n"
                    "attribute persistent resource NodeIDs\n  type uint64[]\n";
  ASSERT_TRUE(kz::cdefasm::parse_class_source(src, "new", &a, &error)) << error;
  std::vector<std::uint8_t> img = kz::cdef::encode_cdef(a.file);
  std::string path = tree_.fetched_dir() + "/ZEQ.TestRsrc.cdef";
  tree_.write(path, std::string(img.begin(), img.end()));

  busy = 1;
  EXPECT_NE(load_cdef(path, 200, CDEF_LOAD_FETCHED), 0);
  EXPECT_EQ(cdbi_class(200), old) << "a busy class is not reloaded";

  busy = 0;
  tree_.write(tree_.fetched_dir() + "/bad.cdef", "not a definition at all.");
  EXPECT_NE(load_cdef(tree_.fetched_dir() + "/bad.cdef", 200, CDEF_LOAD_FETCHED), 0);
  EXPECT_EQ(cdbi_class(200), old) << "a failed reload keeps the definition in force";

  ASSERT_EQ(load_cdef(path, 200, CDEF_LOAD_FETCHED), 0);
  rsrc_class_ctrl* now = cdbi_class(200);
  ASSERT_NE(now, old);
  EXPECT_EQ(now->def.version, 4u);
  EXPECT_EQ(now->def.pattrs_c[0].name, "Extra");
  EXPECT_EQ(CDB_number_classes, 3u) << "a reload counts no new class";
  EXPECT_TRUE(now->flags & CLASS_F_2) << "live state moves to the new record";
  EXPECT_EQ(now->rh_tree.count, 1u);
  EXPECT_FALSE(now->flags & CLASS_F_LOCAL) << "a fetched definition is not local";
  EXPECT_EQ(now->rm, nullptr) << "only local definitions bind a local manager";
  EXPECT_EQ(cdbi_get_class_id("ZEQ.TestRsrc", 0), 200);
  rst_clean(&now->rh_tree);
}

TEST_F(CdbTest, PeersAreAskedOnlyForListedClassesAndWhatTheySendIsCheckedFirst) {
  load_cdefs(0);
  static std::vector<std::string> asked;
  asked.clear();
  cdef_send_fetch = [](cdef_peer*, const std::string& name, std::uint32_t version) {
    asked.push_back(name + "@" + std::to_string(version));
    return 0;
  };
  // The long status report's counters of anchors and requests, by name.
  auto counter = [](const char* name) {
    for (int i = 0; i < kDaemonCounters; ++i)
      if (std::string(daemon_cntr_names[i]) == name) return daemon_cntrs[i].load();
    ADD_FAILURE() << name;
    return -1;
  };
  const char* const kNames[] = {"CFA's created", "CFA's freed", "CFR's created", "CFR's freed"};
  std::int32_t before[4];
  for (int i = 0; i < 4; ++i) before[i] = counter(kNames[i]);
  cdef_peer p1, p2;
  // Names that would leave the fetched directory, or that the class-id files do not
  // list under that id, are never asked for.
  const cdef_class_entry refused[] = {{200, 9, "../ZEQ.TestRsrc"}, {200, 9, "ZEQ.TestRsrc/x"}, {200, 9, ".."},
                                      {300, 9, "ZEQ.NotListed"}, {201, 9, "ZEQ.TestRsrc"}};
  ::testing::internal::CaptureStderr();
  for (const cdef_class_entry& e : refused) EXPECT_FALSE(queue_cdef_fetch(&p1, e)) << e.name;
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(asked.empty());
  // A class the files do not list at all is a peer's own (a management
  // server's, offered to its nodes): nothing is wrong; one listed under another
  // id is.
  EXPECT_EQ(logged.find("ZEQ.NotListed"), std::string::npos) << logged;
  EXPECT_NE(logged.find("2610-218 Internal error. Error data 201 200 ZEQ.TestRsrc"), std::string::npos) << logged;
  EXPECT_TRUE(cfa_ptrs.empty());

  // A listed class: the highest version is asked of one peer at a time.
  ASSERT_TRUE(queue_cdef_fetch(&p1, {200, 5, "ZEQ.TestRsrc"}));
  ASSERT_TRUE(queue_cdef_fetch(&p2, {200, 7, "ZEQ.TestRsrc"}));
  ASSERT_EQ(asked, std::vector<std::string>{"ZEQ.TestRsrc@5"});
  // p1 answers with a damaged file: refused, nothing written, the next peer is asked.
  ::testing::internal::CaptureStderr();
  cdef_fetch_received(&p1, std::vector<std::uint8_t>(200, 0x41), false);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("2610-218 Internal error. Error data 1 200 ZEQ.TestRsrc"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(tree_.fetched_dir() + "/ZEQ.TestRsrc.cdef"));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "ZEQ.TestRsrc@7");
  // p2 sends a sound definition of another class: refused as well.
  std::string other = tree_.read(tree_.installed("ZEQ.TestPlain.cdef"));
  ::testing::internal::CaptureStderr();
  cdef_fetch_received(&p2, std::vector<std::uint8_t>(other.begin(), other.end()), false);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("2610-218 Internal error. Error data 4 0 ZEQ.TestRsrc"),
            std::string::npos);
  EXPECT_TRUE(cfa_ptrs.empty()) << "no request is left";

  // A sound definition of the class is written beside the fetched ones and loaded.
  ASSERT_TRUE(queue_cdef_fetch(&p1, {200, 8, "ZEQ.TestRsrc"}));
  std::string good = tree_.read(tree_.installed("ZEQ.TestRsrc.cdef"));
  cdef_fetch_received(&p1, std::vector<std::uint8_t>(good.begin(), good.end()), false);
  EXPECT_TRUE(std::filesystem::exists(tree_.fetched_dir() + "/ZEQ.TestRsrc.cdef"));
  ASSERT_TRUE(cdbi_class(200));
  EXPECT_EQ(cdbi_class(200)->source_path, tree_.fetched_dir() + "/ZEQ.TestRsrc.cdef");
  // Two anchors (the classes' fetches, one after the other) of four requests,
  // all freed.
  std::int32_t now[4];
  for (int i = 0; i < 4; ++i) now[i] = counter(kNames[i]) - before[i];
  EXPECT_EQ(now[0], 2);
  EXPECT_EQ(now[1], 2);
  EXPECT_EQ(now[2], 3);
  EXPECT_EQ(now[3], 3);
  cdef_send_fetch = nullptr;
}

// A sound definition that cannot be written under its temporary name is not
// installed, and the default log says which call failed on which file.
TEST_F(CdbTest, AFetchedDefinitionThatCannotBeWrittenSaysWhy) {
  load_cdefs(0);
  cdef_send_fetch = [](cdef_peer*, const std::string&, std::uint32_t) { return 0; };
  cdef_peer p;
  ASSERT_TRUE(queue_cdef_fetch(&p, {200, 9, "ZEQ.TestRsrc"}));
  // A directory holds the temporary file's name.
  std::string tmp = tree_.fetched_dir() + "/ZEQ.TestRsrc.cdef.00000009";
  std::filesystem::create_directories(tmp);
  std::string good = tree_.read(tree_.installed("ZEQ.TestRsrc.cdef"));
  ::testing::internal::CaptureStderr();
  cdef_fetch_received(&p, std::vector<std::uint8_t>(good.begin(), good.end()), false);
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("2610-222 The open(O_CREAT) system call is unsuccessful when operating on the " + tmp + " file"),
            std::string::npos)
      << logged;
  EXPECT_FALSE(std::filesystem::exists(tree_.fetched_dir() + "/ZEQ.TestRsrc.cdef"));
  EXPECT_EQ(cdbi_class(200)->source_path, tree_.installed("ZEQ.TestRsrc.cdef")) << "the loaded one stays";
  std::filesystem::remove(tmp);
  cdef_send_fetch = nullptr;
}

}  // namespace
