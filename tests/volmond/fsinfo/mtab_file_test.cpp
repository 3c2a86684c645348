// Guards the upkeep of "/etc/mtab": the kernel's line appended once, a
// device's lines removed while other devices' stay (even /dev/hda10 beside
// /dev/hda1), the file replaced whole by a rename (never unlinked, never with
// a stale temporary file's content), a held lock that changes nothing, and a
// mount table that is a link left alone; a failure told with the call an
// append or a removal names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

TEST_F(Mtab, AppendsTheKernelsLineOnceAndNeverAStaleTemporaryFile) {
  write(files.mtab, "/dev/hda1 / ext3 rw 0 0\n");
  write(files.mounts, "/dev/hda1 / ext3 rw 0 0\n/dev/loop5 /mnt/x ext3 rw,nosuid,nodev,relatime 0 0\n");
  // An interrupted update left its temporary file behind.
  write(files.mtabTemp, "GARBAGE FROM A CRASH\n");
  MtabFile m(files);
  std::string line = m.kernelLine("/dev/loop5");
  EXPECT_EQ(line, "/dev/loop5 /mnt/x ext3 rw,nosuid,nodev,relatime 0 0");
  EXPECT_EQ(m.kernelLine("/dev/loop"), "");
  ASSERT_EQ(m.append(line).result, MtabResult::kUpdated);
  ASSERT_EQ(m.append(line).result, MtabResult::kUnchanged);
  EXPECT_EQ(slurp(files.mtab), "/dev/hda1 / ext3 rw 0 0\n" + line + "\n");
}

TEST_F(Mtab, AHeldLockChangesNothing) {
  write(files.mtab, kTable);
  write(files.mtabTemp, "");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(files.mtabTemp.c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLK, &fl);
    (void)!::write(ready[1], "x", 1);
    ::sleep(5);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  MtabOutcome o = MtabFile(files, 300).removeDevice("/dev/hda1");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(o.result, MtabResult::kLockRefused);
  EXPECT_EQ(slurp(files.mtab), kTable) << "nothing written without the lock";
  // Once it is free the update goes through.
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

// The temporary file cannot be made (a directory stands in its place): an
// append fails at its open of the mount table, a removal at the temporary
// file.
TEST_F(Mtab, AFailureIsToldWithTheCallOfTheUpdateMade) {
  write(files.mtab, kTable);
  ASSERT_EQ(::mkdir(files.mtabTemp.c_str(), 0755), 0);
  MtabOutcome a = MtabFile(files).append("/dev/x /x ext2 rw 0 0");
  EXPECT_EQ(a.result, MtabResult::kFailed);
  EXPECT_EQ(a.error.rfind("open \"" + files.mtab + "\" failed", 0), 0u) << a.error;
  MtabOutcome r = MtabFile(files).removeDevice("/dev/hda1");
  EXPECT_EQ(r.result, MtabResult::kFailed);
  EXPECT_EQ(r.error.rfind("Cannot open file \"" + files.mtabTemp + "\"", 0), 0u) << r.error;
  EXPECT_EQ(slurp(files.mtab), kTable);
}

}  // namespace
