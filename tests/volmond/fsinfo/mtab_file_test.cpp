// Guards the upkeep of "/etc/mtab": the kernel's line appended at the end, a
// device's lines removed while other devices' stay (even /dev/hda10 beside
// /dev/hda1), the file replaced whole by a rename (never unlinked, never with
// a stale temporary file's content), a held lock that stops a removal but not
// an append, and a mount table that is a link left alone; a failure told with
// the call an append or a removal names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <sstream>
#include <string>

#include "volmond/fsinfo/mtab_file.h"

namespace {

using namespace volmon;

std::string slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Mtab : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/volmon_mtab_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir = t;
    files.mtab = dir + "/mtab";
    files.mtabTemp = dir + "/mtab~";
    files.mounts = dir + "/mounts";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& p, const std::string& text, mode_t mode = 0644) {
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
  }
  // Another process holds the write locks of `paths` until the returned
  // process is killed.
  pid_t holdLocks(std::initializer_list<std::string> paths) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
      for (const std::string& p : paths) {
        int fd = ::open(p.c_str(), O_RDWR | O_CREAT, 0644);
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ::fcntl(fd, F_SETLK, &fl);
      }
      (void)!::write(ready[1], "x", 1);
      ::sleep(30);
      ::_exit(0);
    }
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
  }
  static void release(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  std::string dir;
  SystemFiles files;
};

const char* kTable =
    "/dev/hda1 / ext3 rw 0 0\n"
    "proc /proc proc rw 0 0\n"
    "/dev/hda10 /data ext2 rw 0 0\n"
    "/dev/hda1 /again ext3 rw 0 0\n";

TEST_F(Mtab, RemovesOnlyTheDevicesLinesAndKeepsTheMode) {
  write(files.mtab, kTable, 0640);
  // An interrupted update left its temporary file behind.
  write(files.mtabTemp, "GARBAGE FROM A CRASH\n");
  struct stat old{};
  ASSERT_EQ(::stat(files.mtab.c_str(), &old), 0);
  ino_t before = old.st_ino;
  MtabOutcome o = MtabFile(files).removeDevice("/dev/hda1");
  ASSERT_EQ(o.result, MtabResult::kUpdated) << o.error;
  EXPECT_EQ(slurp(files.mtab), "proc /proc proc rw 0 0\n/dev/hda10 /data ext2 rw 0 0\n");
  struct stat st{};
  ASSERT_EQ(::stat(files.mtab.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(st.st_ino, before) << "a new file was renamed into place";
  EXPECT_FALSE(std::filesystem::exists(files.mtabTemp));
  EXPECT_EQ(MtabFile(files).removeDevice("/dev/hda1").result, MtabResult::kUnchanged);
}

TEST_F(Mtab, AppendsTheKernelsLineAtTheEnd) {
  write(files.mtab, "/dev/hda1 / ext3 rw 0 0\n");
  write(files.mounts, "/dev/hda1 / ext3 rw 0 0\n/dev/loop5 /mnt/x ext3 rw,nosuid,nodev,relatime 0 0\n");
  MtabFile m(files);
  std::string line = m.kernelLine("/dev/loop5");
  EXPECT_EQ(line, "/dev/loop5 /mnt/x ext3 rw,nosuid,nodev,relatime 0 0");
  EXPECT_EQ(m.kernelLine("/dev/loop"), "");
  MtabOutcome o = m.append(line);
  ASSERT_EQ(o.result, MtabResult::kUpdated);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(slurp(files.mtab), "/dev/hda1 / ext3 rw 0 0\n" + line + "\n");
  EXPECT_EQ(m.append("").result, MtabResult::kUnchanged) << "no kernel line: nothing appended";
  EXPECT_EQ(slurp(files.mtab), "/dev/hda1 / ext3 rw 0 0\n" + line + "\n");
}

// Another writer's lock stops a removal (nothing written), but an append is
// written anyway with the refusal told: the file system is mounted, and a
// mount table without its line would hide it.
TEST_F(Mtab, AHeldLockStopsARemovalButNotAnAppend) {
  write(files.mtab, kTable);
  pid_t child = holdLocks({files.mtab, files.mtabTemp});
  ASSERT_GT(child, 0);
  MtabOutcome r = MtabFile(files).removeDevice("/dev/hda1");
  MtabOutcome a = MtabFile(files).append("/dev/x /x ext2 rw 0 0");
  release(child);
  EXPECT_EQ(r.result, MtabResult::kLockRefused);
  EXPECT_EQ(r.error, "lock mtab failed.");
  EXPECT_EQ(a.result, MtabResult::kUpdated);
  EXPECT_EQ(a.error, "lock mtab failed.");
  EXPECT_EQ(slurp(files.mtab), std::string(kTable) + "/dev/x /x ext2 rw 0 0\n");
  // Once it is free the removal goes through.
  EXPECT_EQ(MtabFile(files).removeDevice("/dev/hda1").result, MtabResult::kUpdated);
}

TEST_F(Mtab, ALinkToTheKernelsListIsLeftAlone) {
  write(files.mounts, kTable);
  ASSERT_EQ(::symlink(files.mounts.c_str(), files.mtab.c_str()), 0);
  EXPECT_EQ(MtabFile(files).removeDevice("/dev/hda1").result, MtabResult::kNotKept);
  EXPECT_EQ(MtabFile(files).append("/dev/x /x ext2 rw 0 0").result, MtabResult::kNotKept);
  EXPECT_TRUE(std::filesystem::is_symlink(files.mtab));
  EXPECT_EQ(slurp(files.mounts), kTable);
  std::filesystem::remove(files.mtab);
  EXPECT_EQ(MtabFile(files).removeDevice("/dev/hda1").result, MtabResult::kNotKept) << "no table: none is made";
  EXPECT_FALSE(std::filesystem::exists(files.mtab));
}

// The temporary file cannot be made (a directory stands in its place): a
// removal fails at the temporary file and changes nothing; an append does
// not use it.
TEST_F(Mtab, AFailureIsToldWithTheCallOfTheUpdateMade) {
  write(files.mtab, kTable);
  ASSERT_EQ(::mkdir(files.mtabTemp.c_str(), 0755), 0);
  MtabOutcome r = MtabFile(files).removeDevice("/dev/hda1");
  EXPECT_EQ(r.result, MtabResult::kFailed);
  EXPECT_EQ(r.error.rfind("Cannot open file \"" + files.mtabTemp + "\"", 0), 0u) << r.error;
  EXPECT_EQ(slurp(files.mtab), kTable);
  EXPECT_EQ(MtabFile(files).append("/dev/x /x ext2 rw 0 0").result, MtabResult::kUpdated);
}

}  // namespace
