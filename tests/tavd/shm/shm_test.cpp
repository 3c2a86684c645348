// The managers' shared-memory segments with real System V segments: their sizes,
// the key files a restarted daemon reclaims them by (and those it refuses), and
// the header-page check with its dump.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "proto/rm_stream/shm_layout.h"
#include "tavd/base/paths.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/env/env.h"
#include "tavd/shm/shm.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own lock and run directories under a temporary directory and one manager,
// TestRM, placed in the global table the shm_ functions work on. System V segments outlive the
// process that made them, so teardown has to remove every one a test leaves behind.
class Shm : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KZ_TAV_VAR_DIR", (dir_.path() + "/var").c_str(), 1);
    ::setenv("KZ_FFDC_ERRLOG", (dir_.path() + "/errlog").c_str(), 1);
    // Comes after the setenv calls and before the first lck_dir() or run_dir(), so that the
    // directories created below lie under this test's KZ_TAV_VAR_DIR.
    tavd_paths::reset_for_testing();
    fs::create_directories(tavd_paths::lck_dir());
    fs::create_directories(tavd_paths::run_dir());
    cdb_reset_for_testing();
    rm_ = new rsrc_mgr_ctrl;
    rm_->rm_name = "TestRM";
    rsrc_mgr_ctrl_ptrs.push_back(rm_);
    // Highest rm_ID in the table. A test that adds managers numbers them 1, 2, 3 in push order and
    // raises this value with each one.
    CDB_max_rm_id = 0;
    cluster_id = "IW";
    shm_alloc_size = 0;
  }
  // The loop ends only because shm_del_shm_seg takes the segment off seg_ctrl_list. Segments made
  // by stamped() or by a direct shmget are removed by id; for an id that is already gone shmctl
  // just fails, and the result is ignored.
  void TearDown() override {
    while (seg_ctrl_list) shm_del_shm_seg(seg_ctrl_list, 0);
    for (int id : made_) ::shmctl(id, IPC_RMID, nullptr);
    shm_reset_for_testing();
    cdb_reset_for_testing();
    tavd_paths::reset_for_testing();
  }
  // The name sits between "RM" and "SHM": TestRM gives RMTestRMSHM, and an empty name would give
  // plain RMSHM.
  std::string key_path(const std::string& name = "TestRM") { return tavd_paths::lck_dir() + "/RM" + name + "SHM"; }
  std::string key_text() {
    std::ifstream in(key_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A segment made like the daemon makes one, stamped for `name`.
  int stamped(const std::string& name, std::size_t size = 32 * 4096, int mode = 0660) {
    // IPC_PRIVATE yields a new segment on every call, so the id is the only way to find it again.
    // The default size, 32 * 4096 = 131072, is the one the tests write into the key files.
    int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | mode);
    made_.push_back(id);
    void* p = ::shmat(id, nullptr, 0);
    rmp::shm::stamp_header(static_cast<std::uint8_t*>(p), 4096, "IW", name);
    ::shmdt(p);
    return id;
  }
  // A removed segment that is still attached somewhere can still answer IPC_STAT, marked SHM_DEST;
  // it counts as gone here.
  bool exists(int id) {
    struct shmid_ds ds {};
    return ::shmctl(id, IPC_STAT, &ds) == 0 && !(ds.shm_perm.mode & SHM_DEST);
  }
  kz::test::TempDir dir_;
  rsrc_mgr_ctrl* rm_ = nullptr;
  std::vector<int> made_;
};

TEST_F(Shm, SegmentSizesFollowTheIncrementAndGrowWhenExhausted) {
  ASSERT_EQ(shm_get_shm_seg(rm_, -1), 0);
  seg_ctrl* s = shm_seg_of(rm_);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 131072u);
  // A key file holds the segment id and the size on one line; id -1 means there is a size but no
  // segment.
  EXPECT_EQ(key_text(), std::to_string(s->id) + " 131072\n");
  EXPECT_EQ(rmp::shm::check_header(s->base, 4096, "IW", "TestRM"), 1);
  EXPECT_EQ(shm_get_shm_seg(rm_, -1), 0) << "a second request keeps the segment";
  EXPECT_EQ(shm_seg_of(rm_), s);
  // Copied first, because s must not be read once the segment is deleted.
  int id = s->id;
  shm_del_shm_seg(s, 1);
  EXPECT_FALSE(exists(id));
  EXPECT_EQ(key_text(), "-1 131072\n") << "the size stays for the next daemon";
  // Each update adds 10 pages of 4096 bytes, 40960, to the manager's size. Two updates before the
  // next request give 131072 + 81920 = 212992.
  shm_alloc_size = 10;
  shm_update_seg_size(rm_);
  shm_update_seg_size(rm_);
  ASSERT_EQ(shm_get_shm_seg(rm_, -1), 0);
  EXPECT_EQ(shm_seg_of(rm_)->size, 131072u + 2 * 40960u);
}

TEST_F(Shm, ReclaimAdoptsTheSegmentsOfAnEarlierDaemonAndRefusesTheOthers) {
  int good = stamped("TestRM");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reclaim reads it.
  std::ofstream(key_path()) << good << " 131072\n";
  // A size-only key file of a known manager, one without a name, one of an
  // unknown manager, one of a segment too small, and one attached twice.
  rsrc_mgr_ctrl* other = new rsrc_mgr_ctrl;
  other->rm_name = "SizeRM";
  rsrc_mgr_ctrl_ptrs.push_back(other);
  other->rm_ID = 1;
  CDB_max_rm_id = 1;
  std::ofstream(key_path("SizeRM")) << "-1 65536\n";
  std::ofstream(tavd_paths::lck_dir() + "/RMSHM") << "5 4096\n";
  int unknown = stamped("GoneRM");
  std::ofstream(key_path("GoneRM")) << unknown << " 131072\n";
  rsrc_mgr_ctrl* small = new rsrc_mgr_ctrl;
  small->rm_name = "SmallRM";
  small->rm_ID = 2;
  rsrc_mgr_ctrl_ptrs.push_back(small);
  CDB_max_rm_id = 2;
  int tiny = ::shmget(IPC_PRIVATE, 100, IPC_CREAT | 0660);
  made_.push_back(tiny);
  std::ofstream(key_path("SmallRM")) << tiny << " 100\n";
  rsrc_mgr_ctrl* busy = new rsrc_mgr_ctrl;
  busy->rm_name = "BusyRM";
  busy->rm_ID = 3;
  rsrc_mgr_ctrl_ptrs.push_back(busy);
  CDB_max_rm_id = 3;
  int twice = stamped("BusyRM");
  std::ofstream(key_path("BusyRM")) << twice << " 131072\n";
  // Both attachments are held until the reclaim has returned, since it is the attach count at that
  // moment that makes it refuse the segment.
  void* a1 = ::shmat(twice, nullptr, SHM_RDONLY);
  void* a2 = ::shmat(twice, nullptr, SHM_RDONLY);
  // nattch counts attaches of every process: two of this one suffice.

  shm_reclaim_shm_segs();
  ::shmdt(a1);
  ::shmdt(a2);
  ASSERT_NE(shm_seg_of(rm_), nullptr);
  EXPECT_EQ(shm_seg_of(rm_)->id, good);
  EXPECT_TRUE(fs::exists(key_path())) << "an adopted segment keeps its key file";
  // The size from the key file is carried over to the manager although the file itself is removed.
  EXPECT_EQ(shm_seg_size(other), 65536u);
  EXPECT_FALSE(fs::exists(key_path("SizeRM")));
  EXPECT_TRUE(fs::exists(tavd_paths::lck_dir() + "/RMSHM")) << "no manager name: not a key file";
  EXPECT_FALSE(exists(unknown)) << "a manager the definitions do not know";
  EXPECT_FALSE(fs::exists(key_path("GoneRM")));
  EXPECT_TRUE(exists(tiny)) << "a segment smaller than a page is left alone";
  EXPECT_FALSE(fs::exists(key_path("SmallRM")));
  EXPECT_TRUE(exists(twice)) << "a segment others are attached to is left alone";
  EXPECT_FALSE(fs::exists(key_path("BusyRM")));

  // The manager reports the same segment: kept; another: the daemon's is deleted.
  EXPECT_EQ(shm_get_shm_seg(rm_, good), 0);
  // An id other than the adopted one fails the request and also costs the manager its segment, so
  // this has to follow the check with the matching id.
  EXPECT_EQ(shm_get_shm_seg(rm_, good + 1), -1);
  EXPECT_EQ(shm_seg_of(rm_), nullptr);
  EXPECT_FALSE(exists(good));
  EXPECT_EQ(shm_get_shm_seg(other, 5), -1) << "a manager without a segment reports one";
}

TEST_F(Shm, ADamagedHeaderPageIsDumpedOnceAndLeftOutOfLaterChecks) {
  ASSERT_EQ(shm_get_shm_seg(rm_, -1), 0);
  seg_ctrl* s = shm_seg_of(rm_);
  shm_chk_shm_segs();
  EXPECT_EQ(s->flags, 0);
  // The damage is done through a separate writable attachment; it stays in the segment after the
  // detach.
  void* rw = ::shmat(s->id, nullptr, 0);
  // Byte 3000 lies inside the 4096-byte header page, and flipping one bit with XOR changes it
  // whatever it held.
  static_cast<std::uint8_t*>(rw)[3000] ^= 0x40;  // one fill word
  ::shmdt(rw);
  shm_chk_shm_segs();
  EXPECT_EQ(s->flags & SEG_F_UNUSABLE, SEG_F_UNUSABLE);
  std::vector<fs::path> dumps;
  // rfind with position 0 matches only at the start of the name, so this is a prefix test.
  for (const auto& e : fs::directory_iterator(tavd_paths::run_dir()))
    if (e.path().filename().string().rfind("rzdump.RMTestRM.", 0) == 0) dumps.push_back(e.path());
  // Has to stop the test on failure, as dumps[0] is read next.
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(fs::file_size(dumps[0]), 4096u) << "exactly the header page";
  EXPECT_EQ(fs::status(dumps[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  shm_chk_shm_segs();
  EXPECT_EQ(dumps.size(), 1u);
  std::ifstream log(dir_.path() + "/errlog");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("Error in shared memory."), std::string::npos) << text.str();
}

TEST_F(Shm, AVanishedSegmentClosesItsManagersConnection) {
  // Static, so that the lambda can set it without a capture.
  static rsrc_mgr_ctrl* closed = nullptr;
  shm_hooks.close_immediate = [](rsrc_mgr_ctrl* rm) { closed = rm; };
  ASSERT_EQ(shm_get_shm_seg(rm_, -1), 0);
  ::shmctl(shm_seg_of(rm_)->id, IPC_RMID, nullptr);  // the manager removed it
  // The hook only records the manager, so its segment entry is still there to show the flag
  // afterwards.
  shm_chk_shm_segs();
  EXPECT_EQ(closed, rm_);
  EXPECT_TRUE(shm_seg_of(rm_)->flags & SEG_F_UNUSABLE);
  // The hook is global and would otherwise stay set for later tests.
  shm_hooks.close_immediate = nullptr;
}

TEST_F(Shm, OnlyAlignedSlotsInsideTheSegmentAreRead) {
  ASSERT_EQ(shm_get_shm_seg(rm_, -1), 0);
  seg_ctrl* s = shm_seg_of(rm_);
  // 4096 is the first offset after the header page.
  EXPECT_TRUE(shm_slot_ok(s, 4096, KZ_UINT64));
  // 4092 is a multiple of 4, so alignment is not what rules it out.
  EXPECT_FALSE(shm_slot_ok(s, 4092, KZ_UINT32)) << "the header page";
  // 4100 leaves a remainder of 4 when divided by 8.
  EXPECT_FALSE(shm_slot_ok(s, 4100, KZ_UINT64)) << "misaligned";
  // Eight bytes from 131068 would end at 131076, 4 beyond the segment.
  EXPECT_FALSE(shm_slot_ok(s, s->size - 4, KZ_FLOAT64)) << "past the end";
  void* rw = ::shmat(s->id, nullptr, 0);
  // The top bit is set, so the value is negative as a KZ_INT64; the read must return the same 64
  // bits unchanged.
  rmp::shm::store_value(static_cast<std::uint8_t*>(rw), 8192, KZ_INT64, 0xFEDCBA9876543210ull);
  ::shmdt(rw);
  EXPECT_EQ(shm_read_value(s, 8192, KZ_INT64), 0xFEDCBA9876543210ull);
}

}  // namespace
