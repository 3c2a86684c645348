// Guards the file system class without a monitoring daemon, over fixture
// files and images: the harvest makes a resource of every partition holding
// ext2, ext3 or reiserfs (never of a whole disk), fills its attributes from
// the super block and the tables, writes back what changed and nothing when
// nothing did, deletes the resources of vanished partitions, and rebuilds the
// resources from the registry at the next start; attribute requests answer
// the variety and read-only errors; OpState follows the mount tables; a mount
// option outside the allowed list is refused before anything is mounted; a
// resource table that cannot be read once leaves the daily passes going and
// the refresh answered with the error; in a peer domain another node's rows
// of the shared table are neither taken nor touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "tests/proberd/support/rm_responses.h"
#include "volmond/filesystem/filesystem_defs.h"
#include "volmond/filesystem/filesystem_rccp.h"
#include "volmond/filesystem/filesystem_rcp.h"
#include "volmond/messages/volmon_messages.h"

namespace {

using namespace volmon;
using namespace rmtesting;

class TestRmcp : public norq_rmf2v::RMRmcp {
 public:
  explicit TestRmcp(const std::string& dir) : RMRmcp("ZEQ.VOLMON", 1, nullptr, 0, 1), tree_(dir.c_str()) {}
  ~TestRmcp() override { cleanup(); }
  norq_rmf::RMTree* getTree() override { return &tree_; }

 private:
  norq_rmf::RMTree tree_;
};

// A registry whose resource table read fails for the next `failures` passes.
class FlakyRegistry : public FileSystemRccp {
 public:
  using FileSystemRccp::FileSystemRccp;
  int failures = 0;

 protected:
  void getTableList(std::vector<TableRow>* rows) override {
    if (failures > 0) {
      --failures;
      throw norq_rmf::RMOperError("FlakyRegistry", __LINE__, __FILE__, "sr_select_1", 12);
    }
    FileSystemRccp::getTableList(rows);
  }
};

class FileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v mke2fs >/dev/null") != 0) GTEST_SKIP() << "mke2fs (e2fsprogs) is not installed";
    char t[] = "/tmp/volmon_class_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir = t;
    for (const char* d : {"/tree", "/dev", "/mnt"}) std::filesystem::create_directory(dir + d);
    files.partitions = dir + "/partitions";
    files.fstab = dir + "/fstab";
    files.mtab = dir + "/mtab";
    files.mtabTemp = dir + "/mtab~";
    files.mounts = dir + "/mounts";
    files.devDir = dir + "/dev/";
    files.blockDevicesOnly = false;
    image("disk1", "ext3");
    image("disk2", "ext2");
    write("dev/disk3", std::string(70000, '\0'));  // no file system
    write("dev/sdz", "");                         // a whole disk
    write("partitions", "major minor #blocks name\n 8 0 10 sdz\n 8 1 8192 disk1\n 8 2 8192 disk2\n 8 3 10 disk3\n");
    write("fstab", dev("disk1") + " /data ext3 defaults 1 2\n");
    write("mtab", "");
    write("mounts", "");
  }
  void TearDown() override {
    rmcp.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string dev(const std::string& name) { return dir + "/dev/" + name; }
  void write(const std::string& rel, const std::string& text) { std::ofstream(dir + "/" + rel) << text; }
  void image(const std::string& name, const std::string& type) {
    ASSERT_EQ(std::system(("mke2fs -q -F -t " + type + " " + dev(name) + " 4M >/dev/null 2>&1").c_str()), 0);
  }
  void open() {
    rmcp = std::make_unique<TestRmcp>(dir + "/tree");
    rccp = new FileSystemRccp(kFileSystemClass, RM_OBJECT_BASIC, rmcp.get(), files);
  }
  FlakyRegistry* openFlaky() {
    rmcp = std::make_unique<TestRmcp>(dir + "/tree");
    auto* flaky = new FlakyRegistry(kFileSystemClass, RM_OBJECT_BASIC, rmcp.get(), files);
    rccp = flaky;
    return flaky;
  }
  std::vector<kz_resource_handle_t> handles() {
    Enum e;
    rccp->enumerateResources(&e);
    return e.handles;
  }
  // The attributes of the resource whose Dev is `device` (null when none).
  FileSystemRcp* by_dev(const std::string& device) {
    for (auto& h : handles()) {
      Values v;
      rm_attribute_id_t id = kAttrDev;
      auto* r = static_cast<FileSystemRcp*>(rccp->findRcpByHandle(&h));
      r->getAttributeValues(&v, &id, 1);
      if (v.find(kAttrDev) && v.find(kAttrDev)->text == device) return r;
    }
    return nullptr;
  }
  std::unique_ptr<Values> get(FileSystemRcp* r, std::vector<int> ids) {
    auto v = std::make_unique<Values>();
    r->getAttributeValues(v.get(), ids.data(), static_cast<unsigned>(ids.size()));
    return v;
  }
  std::string dir;
  SystemFiles files;
  std::unique_ptr<TestRmcp> rmcp;
  FileSystemRccp* rccp = nullptr;
};

TEST_F(FileSystems, TheHarvestMakesResourcesOfSupportedPartitionsOnly) {
  open();
  EXPECT_EQ(handles().size(), 2u) << "disk1 and disk2; not the whole disk sdz, not disk3 without a file system";
  FileSystemRcp* d1 = by_dev(dev("disk1"));
  ASSERT_NE(d1, nullptr);
  auto v = get(d1, {kAttrName, kAttrMountPoint, kAttrVfs, kAttrFsState, kAttrErrorsBehavior, kAttrDumpInterval,
                    kAttrFsckPass, kAttrMountDir, kAttrVariety, kAttrResourceType, kAttrSize, kAttrManualMode});
  EXPECT_EQ(v->find(kAttrName)->text, "/data");
  EXPECT_EQ(v->find(kAttrMountPoint)->text, "/data");
  EXPECT_EQ(v->find(kAttrVfs)->text, "ext3");
  EXPECT_EQ(v->find(kAttrFsState)->text, "clean");
  EXPECT_EQ(v->find(kAttrErrorsBehavior)->text, "continue");
  EXPECT_EQ(v->find(kAttrDumpInterval)->value.val_uint32, 1u);
  EXPECT_EQ(v->find(kAttrFsckPass)->value.val_uint32, 2u);
  EXPECT_EQ(v->find(kAttrMountDir)->text, "");
  EXPECT_EQ(v->find(kAttrVariety)->value.val_uint32, kFsVariety);
  EXPECT_EQ(v->find(kAttrResourceType)->value.val_uint32, 1u);
  EXPECT_EQ(v->find(kAttrSize)->value.val_uint64, 0u);
  // Neither listed nor mounted: no name.
  FileSystemRcp* d2 = by_dev(dev("disk2"));
  ASSERT_NE(d2, nullptr);
  v = get(d2, {kAttrName, kAttrVfs, kAttrFsckPass});
  EXPECT_EQ(v->find(kAttrName)->text, "");
  EXPECT_EQ(v->find(kAttrVfs)->text, "ext2");
}

TEST_F(FileSystems, ChangesAreWrittenBackVanishedPartitionsGoAndRowsComeBack) {
  open();
  auto before = handles();
  ASSERT_EQ(before.size(), 2u);
  // disk2 gets mounted (at an existing directory), disk1 vanishes.
  write("mounts", dev("disk2") + " " + dir + "/mnt ext2 rw,nosuid 0 0\n");
  write("partitions", " 8 2 8192 disk2\n");
  EXPECT_EQ(rccp->harvest(0), 0);
  auto after = handles();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(by_dev(dev("disk1")), nullptr);
  FileSystemRcp* d2 = by_dev(dev("disk2"));
  ASSERT_NE(d2, nullptr);
  auto v = get(d2, {kAttrName, kAttrMountDir, kAttrPermissions, kAttrNoSuid, kAttrNoDev, kAttrSize, kAttrBlockSize});
  EXPECT_EQ(v->find(kAttrName)->text, dir + "/mnt") << "mounted, not listed: the mount directory names it";
  EXPECT_EQ(v->find(kAttrMountDir)->text, dir + "/mnt");
  EXPECT_EQ(v->find(kAttrPermissions)->text, "rw");
  EXPECT_EQ(v->find(kAttrNoSuid)->text, "nosuid");
  EXPECT_EQ(v->find(kAttrNoDev)->text, "");
  EXPECT_GT(v->find(kAttrSize)->value.val_uint64, 0u) << "measured at the mount directory";
  EXPECT_GT(v->find(kAttrBlockSize)->value.val_uint32, 0u);
  // Unmounted again: the size it had stays.
  std::uint64_t size = v->find(kAttrSize)->value.val_uint64;
  write("mounts", "");
  rccp->harvest(0);
  v = get(by_dev(dev("disk2")), {kAttrSize, kAttrMountDir});
  EXPECT_EQ(v->find(kAttrSize)->value.val_uint64, size);
  EXPECT_EQ(v->find(kAttrMountDir)->text, "");
  // A new start rebuilds the same resource from its row.
  kz_resource_handle_t h = after[0];
  rmcp.reset();
  open();
  ASSERT_EQ(handles().size(), 1u);
  EXPECT_NE(rccp->findRcpByHandle(&h), nullptr);
  // The partition list cannot be read: nothing changes.
  files.partitions = dir + "/missing";
  rmcp.reset();
  open();
  EXPECT_EQ(rccp->harvest(0), 294);
  EXPECT_EQ(handles().size(), 1u);
}

TEST_F(FileSystems, AttributeRequestsAnswerVarietyAndReadOnlyErrors) {
  open();
  FileSystemRcp* d1 = by_dev(dev("disk1"));
  ASSERT_NE(d1, nullptr);
  auto v = get(d1, {kAttrFrag, 32, kAttrName});
  ASSERT_EQ(v->items.size(), 3u);
  EXPECT_EQ(v->items[0].err.id, kErrWrongVariety) << "Frag is not for variety 6";
  EXPECT_EQ(v->items[1].err.id, kErrNoAttribute);
  EXPECT_EQ(v->find(kAttrName)->text, "/data");
  std::string mp = "/elsewhere";
  std::vector<rm_attribute_value> set = {{kAttrMountPoint, KZ_CHAR_PTR, {}}, {kAttrFrag, KZ_UINT32, {}}, {40, KZ_UINT32, {}}};
  set[0].rm_value.ptr_char = mp.data();
  Ids r;
  d1->setAttributeValues(&r, set.data(), 3);
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].second.id, kErrNotSettable);
  EXPECT_EQ(r.items[1].second.id, kErrWrongVariety);
  EXPECT_EQ(r.items[2].second.id, kErrNoAttribute);
  EXPECT_EQ(get(d1, {kAttrMountPoint})->find(kAttrMountPoint)->text, "/data");
}

TEST_F(FileSystems, OpStateFollowsTheMountTables) {
  open();
  FileSystemRcp* d1 = by_dev(dev("disk1"));
  rm_monitoring_data m[] = {{kDynOpState, 0}, {kDynPercentTotUsed, 10}, {9, 0}};
  Values v;
  d1->startMonitoringResourceAttrs(&v, m, 3);
  ASSERT_NE(v.find(kDynOpState), nullptr);
  EXPECT_EQ(v.find(kDynOpState)->value.val_uint32, static_cast<std::uint32_t>(TAV_OPSTATE_OFFLINE));
  EXPECT_EQ(v.items[0].err.id, kErrBadValue) << "id 9 is no dynamic attribute";
  write("mounts", dev("disk1") + " " + dir + "/mnt ext3 rw 0 0\n");
  Values again;
  rm_attribute_id_t ids[] = {kDynOpState, kDynPercentTotUsed};
  d1->reportDynAttributeValues(ids, 2, &again);
  EXPECT_EQ(again.find(kDynOpState)->value.val_uint32, static_cast<std::uint32_t>(TAV_OPSTATE_ONLINE));
  EXPECT_GE(again.find(kDynPercentTotUsed)->value.val_int32, 0);
  EXPECT_EQ(d1->lastReportedState(), static_cast<std::uint32_t>(TAV_OPSTATE_ONLINE));
}

TEST_F(FileSystems, AMountOptionOutsideTheListIsRefusedBeforeAnything) {
  open();
  FileSystemRcp* d1 = by_dev(dev("disk1"));
  Sd opts;
  opts.str("ro,suid");
  Simple s;
  d1->online(&s, nullptr, 0, opts.get());
  EXPECT_EQ(s.ends, 1);
  EXPECT_EQ(s.err.msg, kMsgMountOption);
  EXPECT_NE(s.err.text.find("\"suid\""), std::string::npos) << s.err.text;
  EXPECT_EQ(d1->lastReportedState(), 0u) << "no transition began";
}

TEST_F(FileSystems, AResourceTableThatCannotBeReadLeavesTheDailyPassGoingAndTheRefreshAnswersIt) {
  FlakyRegistry* flaky = openFlaky();
  ASSERT_EQ(handles().size(), 2u);
  norq_rmf2v::RMSchedule* schedule = rccp->schedule();
  ASSERT_EQ(schedule->pendingCount(), 1u) << "the first pass adds the next daily one";
  write("partitions", " 8 2 8192 disk2\n");  // disk1 vanishes, unseen while the table fails

  // A daily pass (it added itself) that cannot read the table: the one after it still comes.
  flaky->failures = 1;
  EXPECT_EQ(rccp->harvest(1), kHarvestNoRegistry) << "the failure is not answered as a completed pass";
  EXPECT_EQ(schedule->pendingCount(), 2u) << "a daily pass that failed adds the next one";
  EXPECT_EQ(handles().size(), 2u) << "nothing is changed without the rows";

  // A refresh that cannot read the table is answered with the error.
  flaky->failures = 1;
  Simple refresh;
  rccp->refreshConfig(&refresh);
  EXPECT_EQ(refresh.ends, 1);
  EXPECT_NE(refresh.err.id, 0) << "a refresh that did nothing is not answered as done";
  EXPECT_EQ(schedule->pendingCount(), 2u) << "a refresh adds no timed pass";

  // The registry readable again: the next pass does its work.
  EXPECT_EQ(rccp->harvest(1), 0);
  EXPECT_EQ(handles().size(), 1u);
  EXPECT_EQ(by_dev(dev("disk1")), nullptr);
  Simple again;
  rccp->refreshConfig(&again);
  EXPECT_EQ(again.err.id, 0);
}

TEST_F(FileSystems, InAPeerDomainAnotherNodesRowsAreNeitherTakenNorTouched) {
  // This node: id 0xaa in the peer domain "dom1".
  std::filesystem::create_directory(dir + "/cfg");
  std::ofstream(dir + "/cfg/node_identity") << "node_id 0x00000000000000aa\nnode_number 3\n";
  std::ofstream(dir + "/cfg/clusters") << "d1d1 dom1\n";
  std::ofstream(dir + "/cfg/current_cluster") << "d1d1\n";
  const char* old = std::getenv("KZ_CFG_DIR");
  std::string saved = old ? old : "";
  ::setenv("KZ_CFG_DIR", (dir + "/cfg").c_str(), 1);
  // Node 0xbb's row for its own disk1, ahead of this node's rows in the table.
  kz_resource_handle_t theirs{1, 2, 3, 4, 5, 6};
  {
    norq_rmf::RMTree tree((dir + "/tree").c_str());
    norq_rmf::RMTable* t = norq_rmf::RMCreateResourceTable(&tree, kResourceTablePath, persResAttrs, kPersResAttrCount,
                                                           "ResourceHandle", nullptr);
    std::vector<unsigned char> nodes(KZ_ARRAY_SIZE(1), 0);
    auto* a = reinterpret_cast<kz_array_t*>(nodes.data());
    a->count = 1;
    a->elements[0].val_uint64 = 0xbb;
    std::string name = "/theirs", device = dev("disk1");
    kz_value_t v[4]{};
    v[0].ptr_rsrc_handle = &theirs;
    v[1].ptr_char = name.data();
    v[2].ptr_char = device.data();
    v[3].ptr_array = a;
    const char* names[] = {"ResourceHandle", "Name", "Dev", "NodeIDs"};
    const kz_value_t* vals[] = {&v[0], &v[1], &v[2], &v[3]};
    kz_data_type_t types[] = {KZ_RSRC_HANDLE_PTR, KZ_CHAR_PTR, KZ_CHAR_PTR, KZ_UINT64_ARRAY};
    t->addRow(names, vals, types, 4);
    tree.closeTable(t);
  }
  open();
  EXPECT_EQ(rccp->findRcpByHandle(&theirs), nullptr) << "another node's row is no resource here";
  ASSERT_EQ(handles().size(), 2u) << "this node's disk1 and disk2";
  EXPECT_EQ(rccp->harvest(0), 0);
  EXPECT_EQ(handles().size(), 2u) << "a second pass keeps both of this node's file systems";
  EXPECT_NE(by_dev(dev("disk2")), nullptr);
  rmcp.reset();
  {
    norq_rmf::RMTree tree((dir + "/tree").c_str());
    norq_rmf::RMTable* t = norq_rmf::RMCreateResourceTable(&tree, kResourceTablePath, persResAttrs, kPersResAttrCount,
                                                           "ResourceHandle", nullptr);
    EXPECT_EQ(t->getRowCount(), 3u) << "node 0xbb's row stays";
    tree.closeTable(t);
  }
  if (saved.empty()) ::unsetenv("KZ_CFG_DIR");
  else ::setenv("KZ_CFG_DIR", saved.c_str(), 1);
}

}  // namespace
