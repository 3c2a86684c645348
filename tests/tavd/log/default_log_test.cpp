// Guards the daemon's default log and message lines: the log turns over at
// exactly 256 KB into "default.last" with an error-log entry, a rename that
// fails leaves the daemon writing to the old file and the next check tries
// again; catalog lines carry the time and source position, a message number
// outside the catalog prints the bad-id text, and a system-call entry keeps
// the first 15 characters of the call's name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tavd/base/paths.h"
#include "tavd/log/log.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class DefaultLog : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_stderr_ = ::dup(2);
    ::setenv("KZ_TAV_VAR_DIR", dir_.path().c_str(), 1);
    ::setenv("KZ_FFDC_ERRLOG", dir_.file("errlog").c_str(), 1);
    tavd_paths::reset_for_testing();
    fs::create_directories(dir_.path() + "/IW/log/mc");
    log_open_default();
  }
  void TearDown() override {
    ::dup2(saved_stderr_, 2);
    ::close(saved_stderr_);
    tavd_paths::reset_for_testing();
  }
  std::string path() const { return dir_.path() + "/IW/log/mc/default"; }
  void grow_to(off_t size) {
    off_t now = static_cast<off_t>(fs::file_size(path()));
    std::string fill(static_cast<std::size_t>(size - now), 'x');
    ASSERT_EQ(::write(2, fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
  }
  kz::test::TempDir dir_;
  int saved_stderr_ = -1;
};

TEST_F(DefaultLog, TurnsOverAtExactly256KB) {
  grow_to(262143);
  log_test_default();
  EXPECT_FALSE(fs::exists(path() + ".last")) << "262143 bytes stay where they are";
  grow_to(262144);
  log_test_default();
  ASSERT_TRUE(fs::exists(path() + ".last"));
  EXPECT_EQ(fs::file_size(path() + ".last"), 262144u);
  EXPECT_EQ(fs::file_size(path()), 0u);
  ASSERT_EQ(::write(2, "after\n", 6), 6);
  EXPECT_EQ(dir_.read("IW/log/mc/default"), "after\n") << "the daemon writes to the new file";
  EXPECT_NE(dir_.read("errlog").find("TAVD_INFO_2_ST"), std::string::npos) << "the change is an error-log entry";
}

TEST_F(DefaultLog, AFailedRenameKeepsTheOldFileAndIsTriedAgain) {
  fs::create_directories(path() + ".last/occupied");  // rename onto a non-empty directory fails
  grow_to(262144);
  log_test_default();
  ASSERT_EQ(::write(2, "still here\n", 11), 11);
  EXPECT_NE(dir_.read("IW/log/mc/default").find("still here"), std::string::npos);
  fs::remove_all(path() + ".last");
  log_test_default();
  EXPECT_TRUE(fs::is_regular_file(path() + ".last")) << "the next check turns the log over";
}

// A default log someone removed while the daemon wrote it: the daemon goes on
// in a fresh one (it does not end).
TEST_F(DefaultLog, ARemovedLogIsStartedAfreshAtTheNextCheck) {
  grow_to(262144);
  fs::remove(path());
  log_test_default();
  ASSERT_TRUE(fs::exists(path()));
  ASSERT_EQ(::write(2, "after\n", 6), 6);
  EXPECT_NE(dir_.read("IW/log/mc/default").find("after"), std::string::npos);
}

TEST_F(DefaultLog, LinesCarryTimeAndPositionAndBadIdsTheirText) {
  log_err(LOG_DEST_STDERR, "file.cpp", 12, "1.1", 37, 0x40);
  log_err(LOG_DEST_STDERR, "file.cpp", 13, "1.1", 204);
  log_err(LOG_DEST_STDERR, "file.cpp", 14, "1.1", 0);
  log_err(9, "file.cpp", 15, "1.1", 37, 1);
  std::string log = dir_.read("IW/log/mc/default");
  EXPECT_NE(log.find(" file.cpp/00012/1.1  2610-204 The client connection is closed due to incorrect message (64)."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" file.cpp/00013/1.1  Bad message id for message set tavd_set"), std::string::npos) << log;
  EXPECT_NE(log.find(" file.cpp/00014/1.1  Bad message id for message set tavd_set"), std::string::npos) << log;
  EXPECT_EQ(log.find("/00015/"), std::string::npos) << "an unknown destination writes nothing";
  log_syscall_err("f.cpp", 1, "1.1", "abcdefghijklmnopqrst", 13);
  std::string e = dir_.read("errlog");
  // error number 13, then the name cut to 15 characters and a zero byte
  EXPECT_NE(e.find("detail=0d000000" "6162636465666768696a6b6c6d6e6f00"), std::string::npos) << e;
}

}  // namespace
