// Guards the daemon's default log and message lines: the log turns over at
// exactly 256 KB into "default.last" with an error-log entry, a rename that
// fails leaves the daemon writing to the old file and the next check tries
// again, a rotation that cannot go on ends the daemon; catalog lines carry the time and source position, a message number
// outside the catalog prints the bad-id text, and a system-call entry keeps
// the first 15 characters of the call's name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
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
  // The change is an error-log entry whose detail is the file's name with its
  // terminating zero, no more.
  std::string name = path(), hex;
  for (unsigned char ch : name + std::string(1, '\0')) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", ch);
    hex += b;
  }
  std::string e = dir_.read("errlog");
  std::size_t at = e.find("TAVD_INFO_2_ST");
  ASSERT_NE(at, std::string::npos) << e;
  std::size_t from = e.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  std::string line = e.substr(from, e.find('\n', at) - from);
  EXPECT_NE(line.find("detail=" + hex), std::string::npos) << line;
  EXPECT_EQ(line.find("detail=" + hex + "00"), std::string::npos) << "not padded to the field's width\n" << line;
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

// What the rotation cannot do ends the daemon: a "default.new" it cannot
// create with status 0 (entry 11), a log that is not the file it writes (one
// removed under it) with status 1 after the system-call entry.
TEST_F(DefaultLog, ARotationThatCannotGoOnEndsTheDaemon) {
  // The check in a child of this process, which shares its standard error:
  // its exit status (99 when it returned).
  auto check_in_child = [] {
    pid_t pid = ::fork();
    if (pid == 0) {
      log_test_default();
      ::_exit(99);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  grow_to(262144);
  fs::create_directories(path() + ".new/occupied");
  EXPECT_EQ(check_in_child(), 0) << "default.new cannot be created";
  EXPECT_NE(dir_.read("errlog").find("TAVD_2610_108_ER"), std::string::npos) << "entry 11 for default.new";
  fs::remove_all(path() + ".new");
  fs::remove(path());
  EXPECT_EQ(check_in_child(), 1) << "the log the daemon writes was removed";
  EXPECT_NE(dir_.read("errlog").find("TAVD_2610_103_ER"), std::string::npos) << "the system-call entry";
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
