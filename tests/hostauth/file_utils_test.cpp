// Guards the shared-file helpers: errno mapping of the file tests, reading a
// whole file, the free-space test, whole-buffer writes, and whole-file locks
// that wait (without spinning) for one to two seconds and then give up.
#include "hostauth/file/file_utils.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support.h"

namespace {

using namespace hatest;
using Clock = std::chrono::steady_clock;

class FileUtils : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so dir_ is constructed and destroyed anew
  // around every test body. FileLock derives from this class to get the same directory.
  TempDir dir_;
};

TEST_F(FileUtils, FileTestsMapMissingEmptyAndPresentFiles) {
  std::string present = dir_.file("present"), empty = dir_.file("empty");
  write_file(present, {1, 2, 3});
  write_file(empty, {});
  std::string missing = dir_.file("missing");
  std::string under_file = present + "/x";  // ENOTDIR

  // The two calls disagree on purpose. A missing file is 21 for sec__test_file but 1 for
  // sec__test_file_and_size, so a caller of the latter can tell "not there" from other trouble. An
  // empty file passes the first and is 21 for the second. A path that runs through a regular file
  // is 21 for both.
  struct Case {
    std::string path;
    int test_file;
    int test_size;
  } cases[] = {
      {present, 0, 0},
      {empty, 0, 21},
      {missing, 21, 1},
      {under_file, 21, 21},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sec__test_file(c.path.c_str()), c.test_file) << c.path;
    std::uint64_t size = 99;
    EXPECT_EQ(sec__test_file_and_size(c.path.c_str(), &size), c.test_size) << c.path;
    // The recorded id belongs to the latest failure, so it is read right after the size test.
    // Results 0 and 1 are left out because no message is expected for them here.
    if (c.test_size != 0 && c.test_size != 1) {
      EXPECT_EQ(recorded_id(), "2650-958") << c.path;
    }
  }
  std::uint64_t size = 0;
  ASSERT_EQ(sec__test_file_and_size(present.c_str(), &size), 0);
  EXPECT_EQ(size, 3u);
}

TEST_F(FileUtils, CloseOfUnsetDescriptorDoesNothing) {
  // -1 marks an unset descriptor. The call takes the address because it also resets the variable
  // to -1 after a real close, which makes a second close of the same variable harmless.
  int fd = -1;
  EXPECT_EQ(sec__close_file(&fd), 0);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(sec__close_file(nullptr), 0);
  int real = open(dir_.path().c_str(), O_RDONLY);
  ASSERT_GE(real, 0);
  EXPECT_EQ(sec__close_file(&real), 0);
  EXPECT_EQ(real, -1);
}

TEST_F(FileUtils, OpenNeverCreates) {
  int fd = -1;
  EXPECT_EQ(sec__open_file(dir_.file("nothing").c_str(), 1, &fd), 21);
  EXPECT_EQ(fd, -1);
  // The return code alone would not prove this: an open that created the file and failed
  // afterwards would also give 21.
  EXPECT_NE(access(dir_.file("nothing").c_str(), F_OK), 0) << "opening a missing list created it";
}

TEST_F(FileUtils, ReadWholeFileByNameAndByDescriptor) {
  std::string f = dir_.file("img");
  Bytes content = key_bytes(10000, 3);
  write_file(f, content);
  // The length starts at -1 so that a correct value can only come from the call.
  sec_buffer_s buf{-1, nullptr};
  ASSERT_EQ(sec__read_file_to_memory(f.c_str(), -1, &buf), 0);
  // This must stop the test on a mismatch, because the memcmp below reads content.size() bytes
  // from the returned buffer.
  ASSERT_EQ(buf.length, 10000);
  EXPECT_EQ(std::memcmp(buf.value, content.data(), content.size()), 0);
  // The image belongs to the caller, who gives it back together with its length.
  sec__safe_free(buf.value, static_cast<std::size_t>(buf.length));

  int fd = open(f.c_str(), O_RDONLY);
  // Reading on from this offset would yield 9500 bytes instead of 10000.
  lseek(fd, 500, SEEK_SET);
  sec_buffer_s viafd{-1, nullptr};
  ASSERT_EQ(sec__read_file_to_memory(nullptr, fd, &viafd), 0);
  EXPECT_EQ(viafd.length, 10000) << "the image must be the whole file whatever the offset";
  sec__safe_free(viafd.value, static_cast<std::size_t>(viafd.length));
  close(fd);

  std::string e = dir_.file("empty");
  write_file(e, {});
  // The pointer starts non-null, so the nullptr check below shows that the call set it for an
  // empty file. The test never dereferences it.
  sec_buffer_s none{-1, reinterpret_cast<void *>(0x1)};
  ASSERT_EQ(sec__read_file_to_memory(e.c_str(), -1, &none), 0);
  EXPECT_EQ(none.length, 0);
  EXPECT_EQ(none.value, nullptr);

  sec_buffer_s untouched{7, nullptr};
  EXPECT_EQ(sec__read_file_to_memory(dir_.file("missing").c_str(), -1, &untouched), 21);
  EXPECT_EQ(untouched.length, 7) << "a failed read must leave the buffer alone";
}

TEST_F(FileUtils, FreeSpaceTest) {
  std::string f = dir_.file("grow");
  write_file(f, {1, 2, 3, 4});
  // Growth by nothing never looks at the file system, even for a bogus path.
  EXPECT_EQ(sec__test_filesys_space("/nonexistent/dir/file", -1, 0, 1), 0);
  EXPECT_EQ(sec__test_filesys_space(f.c_str(), -1, 4096, 1), 0);
  EXPECT_EQ(sec__test_filesys_space(f.c_str(), -1, 0, 2), 0);
  // A bad last argument is an argument error, 23 with its own message id, and not the 21 that a
  // lack of space gives.
  EXPECT_EQ(sec__test_filesys_space(f.c_str(), -1, 1, 3), 23);
  EXPECT_EQ(recorded_id(), "2650-951");
  // More than any file system holds: refused with the no-space message.
  EXPECT_EQ(sec__test_filesys_space(f.c_str(), -1, std::int64_t{1} << 55, 1), 21);
  EXPECT_EQ(recorded_id(), "2650-960");
  int fd = open(f.c_str(), O_RDONLY);
  // With no path given, the file system has to be found through the descriptor.
  EXPECT_EQ(sec__test_filesys_space(nullptr, fd, std::int64_t{1} << 55, 1), 21);
  close(fd);
  EXPECT_EQ(sec__test_filesys_space(dir_.file("missing").c_str(), -1, 10, 1), 21);
}

TEST_F(FileUtils, WriteWholeBufferAndReportFullFileSystem) {
  std::string f = dir_.file("out");
  // The file is created beforehand because sec__write_to_file works on a descriptor that is
  // already open.
  write_file(f, {}, 0644);
  int fd = open(f.c_str(), O_RDWR);
  Bytes data = key_bytes(70000, 1);
  ASSERT_EQ(sec__write_to_file(f.c_str(), fd, data.data(), static_cast<unsigned>(data.size()), "t"), 0);
  close(fd);
  EXPECT_EQ(read_file(f), data);

  // Every write to /dev/full fails with ENOSPC, which gives a full file system without filling
  // one. Where the device cannot be opened, this part is skipped.
  int full = open("/dev/full", O_WRONLY);
  if (full >= 0) {
    EXPECT_EQ(sec__write_to_file("/dev/full", full, data.data(), 10, "t"), 21);
    EXPECT_EQ(recorded_id(), "2650-960");
    close(full);
  }
}

TEST_F(FileUtils, ChangeModeOfPresentAndMissingFile) {
  std::string f = dir_.file("m");
  // Starting from 0444 makes sure the 0644 seen below was set by the call.
  write_file(f, {1}, 0444);
  EXPECT_EQ(sec__change_file_perms(f.c_str(), 0644), 0);
  EXPECT_EQ(file_mode(f), 0644u);
  EXPECT_EQ(sec__change_file_perms(dir_.file("missing").c_str(), 0644), 21);
  std::uint32_t t = 0;
  EXPECT_EQ(sec__time_file(f.c_str(), &t), 0);
  // One billion seconds after the epoch falls in September 2001, so the time of a file written
  // just now lies above it, while the initial 0 does not.
  EXPECT_GT(t, 1000000000u);
}

// A child process holds a classic record lock on the file for hold_ms.
pid_t hold_lock_in_child(const std::string &path, short type, int hold_ms, int ready_fd) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    // Zeroed l_start and l_len, counted from SEEK_SET, make the lock cover the whole file,
    // including bytes added later.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0)
      _exit(2);
    // The byte is sent only after the lock is granted, so a parent that has read it knows the lock
    // is held.
    char c = 'r';
    if (write(ready_fd, &c, 1) != 1)
      _exit(3);
    // There is no explicit unlock: the kernel drops the record lock when the child ends. _exit
    // skips the exit handlers and stdio buffers inherited from the test process.
    usleep(static_cast<useconds_t>(hold_ms) * 1000);
    _exit(0);
  }
  return pid;
}

// User plus system time of all threads in this process, so a helper thread that spins is counted
// too. The child holding the lock is not.
double cpu_seconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

class FileLock : public FileUtils {
 protected:
  void SetUp() override {
    path_ = dir_.file("locked");
    write_file(path_, {1, 2, 3}, 0644);
    ASSERT_EQ(pipe(ready_), 0);
  }
  void TearDown() override {
    // The guard matters: kill(-1, ...) would signal every process this user may signal. A holder
    // still sleeping is killed so that it does not outlive its test, then reaped.
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(ready_[0]);
    close(ready_[1]);
  }
  // Returns once the child holds the lock. It overwrites child_, so an earlier holder must be
  // reaped first.
  void start_holder(short type, int hold_ms) {
    child_ = hold_lock_in_child(path_, type, hold_ms, ready_[1]);
    char c = 0;
    ASSERT_EQ(read(ready_[0], &c, 1), 1) << "lock holder did not start";
  }
  std::string path_;
  int ready_[2] = {-1, -1};
  pid_t child_ = -1;
};

TEST_F(FileLock, LockHeldTooLongGivesUpAfterOneToTwoSecondsWithoutSpinning) {
  // Five seconds outlast the longest accepted wait of 3.0 s, so the call can end only by giving
  // up.
  start_holder(F_WRLCK, 5000);
  int fd = open(path_.c_str(), O_RDWR);
  double cpu0 = cpu_seconds();
  auto t0 = Clock::now();
  EXPECT_EQ(sec__readlock_file(fd, "test"), 30);
  double waited = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = cpu_seconds() - cpu0;
  EXPECT_EQ(recorded_id(), "2650-978") << "administrator should read: cannot lock trusted host list or key file";
  EXPECT_GE(waited, 0.9);
  EXPECT_LE(waited, 3.0);
  EXPECT_LT(cpu, 0.2) << "waiting for a lock burned " << cpu << " s of processor time";
  // The time-out leaves no lock behind: once the holder is gone it is free.
  kill(child_, SIGKILL);
  // Once the child is reaped its lock is gone, so the write lock below does not race with its
  // exit.
  waitpid(child_, nullptr, 0);
  // Keeps TearDown from signalling a process id that may have been reused.
  child_ = -1;
  EXPECT_EQ(sec__writelock_file(fd, "test"), 0);
  close(fd);
}

TEST_F(FileLock, LockReleasedWithinASecondIsObtained) {
  start_holder(F_WRLCK, 400);
  int fd = open(path_.c_str(), O_RDWR);
  auto t0 = Clock::now();
  EXPECT_EQ(sec__writelock_file(fd, "test"), 0);
  double waited = std::chrono::duration<double>(Clock::now() - t0).count();
  // The clock starts after the child has taken its lock, so slightly less than 400 ms may remain.
  // The bound of 0.2 s leaves room for that.
  EXPECT_GE(waited, 0.2) << "got the lock while another process held it";
  EXPECT_LT(waited, 1.5) << "lock came long after it was released";
  EXPECT_EQ(sec__unlock_file(fd, "test"), 0);
  close(fd);
}

TEST_F(FileLock, ReadLocksShareAndExcludeWriters) {
  // The hold has to cover the read check and then the writer's full wait of up to two seconds.
  start_holder(F_RDLCK, 3000);
  int fd = open(path_.c_str(), O_RDWR);
  EXPECT_EQ(sec__readlock_file(fd, "test"), 0) << "two readers must share the file";
  // Dropping our own lock first leaves the child's read lock as the only thing in the writer's
  // way.
  EXPECT_EQ(sec__unlock_file(fd, "test"), 0);
  EXPECT_EQ(sec__writelock_file(fd, "test"), 30) << "a writer got in beside a reader";
  close(fd);
}

TEST_F(FileLock, ThreadsOfOneProcessExcludeEachOther) {
  // Each open() holds its own lock, so one worker's unlock or close cannot
  // drop the lock another worker holds.
  int fd1 = open(path_.c_str(), O_RDWR), fd2 = open(path_.c_str(), O_RDWR), fd3 = open(path_.c_str(), O_RDWR);
  ASSERT_EQ(sec__writelock_file(fd1, "t1"), 0);
  std::atomic<bool> got{false};
  std::thread other([&] {
    if (sec__readlock_file(fd2, "t2") == 0)
      got = true;
  });
  // Time for the thread to start and block. Together with the 100 ms below it stays well under the
  // one-second minimum wait, so the thread is still waiting when fd1 is unlocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(got.load()) << "a second holder in the same process ignored the write lock";
  close(fd3);  // closing another descriptor of the file must not free it
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got.load()) << "closing another descriptor dropped the lock";
  EXPECT_EQ(sec__unlock_file(fd1, "t1"), 0);
  // The join makes the result final before it is read.
  other.join();
  EXPECT_TRUE(got.load());
  close(fd1);
  close(fd2);
}

// Thread body for the cancellation test. A normal return gives nullptr, which the join can tell
// from PTHREAD_CANCELED. The argument points into the test's frame and stays valid because the
// test joins the thread.
void *lock_waiter(void *arg) {
  int fd = *static_cast<int *>(arg);
  sec__writelock_file(fd, "waiter");
  return nullptr;
}

TEST_F(FileLock, CancelledWaiterLeavesNoLockBehind) {
  int holder = open(path_.c_str(), O_RDWR), waiter_fd = open(path_.c_str(), O_RDWR);
  ASSERT_EQ(sec__writelock_file(holder, "holder"), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, lock_waiter, &waiter_fd), 0);
  // Long enough for the thread to be waiting, short enough that its wait has not timed out when
  // the cancel arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pthread_cancel(t);
  void *res = nullptr;
  pthread_join(t, &res);
  EXPECT_EQ(res, PTHREAD_CANCELED);
  EXPECT_EQ(sec__unlock_file(holder, "holder"), 0);
  // Had the cancelled waiter's helper gone on to take the lock, this would fail.
  start_holder(F_WRLCK, 100);
  // waiter_fd stays open up to here, so a lock left on it could not have vanished through a close
  // before the child tried.
  close(holder);
  close(waiter_fd);
}

TEST_F(FileLock, BadDescriptorIsAnArgumentError) {
  // A negative descriptor is refused as 23, distinct from the 30 of a lock that could not be had
  // in time.
  EXPECT_EQ(sec__readlock_file(-1, "caller"), 23);
  EXPECT_EQ(recorded_id(), "2650-951");
  EXPECT_EQ(sec__unlock_file(-3, "caller"), 23);
}

}  // namespace
