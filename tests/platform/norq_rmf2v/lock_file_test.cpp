// Two instances of one manager taking its lock file while one of them
// replaces it: exactly one holds the lock. The file is one that only a
// reader's lock keeps from being locked, so the first taker (a traced child)
// puts a new file in its place; it is stopped at the entry of its rename,
// after its look whether anyone holds the old file. The reader then lets go,
// and the second taker (another child) comes to the old file, which it can
// lock now. The first taker is let go on after a while.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/norq_rmf2v/rm_lock_file.h"
#include "proto/rm_stream/rm_paths.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kManager = "TestLockRace";

// A child that takes the lock and says how it went ('h' held, 'e' held by
// another, 'f' failed), then keeps what it has until told to end.
class Taker {
 public:
  // `traced`: the child stops itself first, for its parent to trace it.
  explicit Taker(bool traced) {
    if (::pipe(said_) != 0 || ::pipe(end_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(said_[1]);
      ::close(end_[0]);
      return;
    }
    ::close(said_[0]);
    ::close(end_[1]);
    ::alarm(60);
    if (traced && (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0)) ::_exit(90);
    int err = 0;
    std::string why;
    int fd = norq_rmf2v::RMLockFile::take(kManager, &err, &why);
    char c = fd >= 0 ? 'h' : err == EAGAIN ? 'e' : 'f';
    (void)!::write(said_[1], &c, 1);
    (void)!::read(end_[0], &c, 1);
    ::_exit(0);
  }
  ~Taker() {
    if (pid_ <= 0) return;
    (void)!::write(end_[1], "x", 1);
    ::close(end_[1]);
    ::close(said_[0]);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      std::this_thread::sleep_for(100ms);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }
  pid_t pid() const { return pid_; }
  // What the child said, or 0 when it said nothing within `limit`.
  char result(std::chrono::milliseconds limit) {
    if (got_) return got_;
    pollfd p{said_[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::read(said_[0], &got_, 1) != 1) got_ = 0;
    return got_;
  }

 private:
  int said_[2] = {-1, -1}, end_[2] = {-1, -1};
  pid_t pid_ = -1;
  char got_ = 0;
};

// Runs a traced child until the entry of its first rename; false when it
// ends before (or cannot be traced).
bool run_to_rename(pid_t pid, std::string* why) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP) {
    *why = "the child did not stop for its tracer";
    return false;
  }
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    *why = std::string("PTRACE_SETOPTIONS: ") + std::strerror(errno);
    return false;
  }
  int signal = 0;
  for (int stops = 0; stops < 100000; ++stops) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0) {
      *why = std::string("PTRACE_SYSCALL: ") + std::strerror(errno);
      return false;
    }
    signal = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
      *why = "the child ended before its rename";
      return false;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // delivered as it came
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
      *why = std::string("PTRACE_GET_SYSCALL_INFO: ") + std::strerror(errno);
      return false;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    long nr = static_cast<long>(info.entry.nr);
#ifdef SYS_rename
    if (nr == SYS_rename) return true;
#endif
    if (nr == SYS_renameat || nr == SYS_renameat2) return true;
  }
  *why = "no rename within the stops traced";
  return false;
}

class LockFileRace : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/rm_lock_race_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    root_ = t;
    ::setenv("KZ_TAV_VAR_DIR", root_.c_str(), 1);
    dir_ = rmp::default_lck_dir();
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0700);
  }
  void TearDown() override {
    ::unsetenv("KZ_TAV_VAR_DIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string root_, dir_;
};

TEST_F(LockFileRace, ATakerOfTheOldFileAndItsReplacerNeverBothHoldTheLock) {
  const std::string path = norq_rmf2v::RMLockFile::path(kManager);
  // The old file, private, but with a reader's lock on it (a descriptor from
  // before it was private): a taker replaces it.
  int reader = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(reader, 0);
  struct flock rd {};
  rd.l_type = F_RDLCK;
  rd.l_whence = SEEK_SET;
  rd.l_len = 4;
  ASSERT_EQ(::fcntl(reader, F_SETLK, &rd), 0);
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);

  Taker replacer(true);
  ASSERT_GT(replacer.pid(), 0);
  std::string why;
  bool stopped = run_to_rename(replacer.pid(), &why);
  if (!stopped && why.rfind("PTRACE_", 0) == 0) GTEST_SKIP() << "the child cannot be traced here: " << why;
  ASSERT_TRUE(stopped) << why;

  // The reader lets go; the second instance comes to the old file.
  ::close(reader);
  Taker second(false);
  ASSERT_GT(second.pid(), 0);
  char early = second.result(300ms);
  // The replacer goes on with its rename.
  ASSERT_EQ(::ptrace(PTRACE_DETACH, replacer.pid(), nullptr, nullptr), 0);
  char first = replacer.result(10s);
  char late = early ? early : second.result(10s);
  ASSERT_NE(first, 0) << "the replacer did not say how it went";
  ASSERT_NE(late, 0) << "the second instance did not say how it went";
  EXPECT_EQ((first == 'h') + (late == 'h'), 1)
      << "exactly one instance holds the lock (replacer '" << first << "', second '" << late << "')";
  EXPECT_EQ(first, 'h') << "the replacer, whose new file is in the old one's place, holds it";
  EXPECT_EQ(late, 'e') << "the second instance hears that another one holds the lock";
  std::string said;
  EXPECT_EQ(norq_rmf2v::RMLockFile::holder(kManager, &said), replacer.pid()) << said;
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino) << "a new file is in the old one's place";
  EXPECT_FALSE(fs::exists(dir_ + "/.RM" + std::string(kManager) + ".new")) << "no file is left beside it";
}

}  // namespace
