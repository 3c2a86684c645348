// Guards typed key files shared between processes: a process holding the
// file lock makes readers and writers answer 30 within about two seconds and
// leaves the file untouched; several processes adding keys at once lose none
// and never hand a reader a torn file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "support.h"

using namespace msstest;
using Clock = std::chrono::steady_clock;

namespace {

// A child process that holds a whole-file lock of the given kind on path
// until it is stopped (or for ten seconds at most).
class LockHolder {
 public:
  LockHolder(const std::string &path, short type) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(stop_) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      alarm(10);
      close(ready[0]);
      close(stop_[1]);
      int fd = open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
      struct flock fl {};
      fl.l_type = type;
      fl.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_OFD_SETLKW, &fl) != 0)
        _exit(1);
      char c = 'x';
      if (write(ready[1], &c, 1) != 1)
        _exit(1);
      (void)!read(stop_[0], &c, 1);  // returns when the parent closes its end
      _exit(0);
    }
    close(ready[1]);
    close(stop_[0]);
    char c = 0;
    locked_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() {
    close(stop_[1]);
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int stop_[2] = {-1, -1};
  bool locked_ = false;
};

class MssKeyFileLock : public ::testing::Test {
 protected:
  void SetUp() override {
    Bytes v = pattern(8, 1);
    sec_key_s k = key_of(SEC_C_KEYTYPE_DES_MD5, 1, v);
    ASSERT_EQ(sec_write_typed_key(file_.c_str(), &k), 0) << recorded().message;
  }
  // Runs call, checks it answers 30 after waiting one to about two seconds.
  void expect_lock_timeout(const char *what, const std::function<int()> &call) {
    SCOPED_TRACE(what);
    auto start = Clock::now();
    int rc = call();
    double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(rc, 30) << "a key file locked by another process must be reported as not lockable";
    EXPECT_EQ(recorded().id, "2650-437");
    EXPECT_GE(waited, 0.9) << "the library must wait for the lock before giving up";
    EXPECT_LE(waited, 4.0) << "the library must give up within about two seconds";
  }

  TempDir dir_;
  std::string file_ = dir_.file("keys");
};

int read_active(const std::string &f) {
  sec_key_s k{};
  int rc = sec_read_typed_key(f.c_str(), -1, &k);
  sec_release_typed_key(&k);
  return rc;
}

int add_key(const std::string &f, std::int32_t version) {
  Bytes v = pattern(8, 7);
  sec_key_s k = key_of(SEC_C_KEYTYPE_DES_MD5, version, v);
  return sec_write_typed_key(f.c_str(), &k);
}

TEST_F(MssKeyFileLock, WriterHoldingTheLockMakesEveryCallAnswer30) {
  Bytes before = read_file(file_);
  LockHolder holder(file_, F_WRLCK);
  ASSERT_TRUE(holder.locked());
  expect_lock_timeout("read one key", [&] { return read_active(file_); });
  expect_lock_timeout("add a key", [&] { return add_key(file_, 2); });
  EXPECT_EQ(read_file(file_), before) << "calls that did not get the lock must not change the file";
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"keys"});
}

TEST_F(MssKeyFileLock, ReaderHoldingTheLockStopsWritersOnly) {
  LockHolder holder(file_, F_RDLCK);
  ASSERT_TRUE(holder.locked());
  auto start = Clock::now();
  EXPECT_EQ(read_active(file_), 0) << "readers must not exclude each other";
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);
  expect_lock_timeout("add a key", [&] { return add_key(file_, 2); });
}

TEST_F(MssKeyFileLock, ConcurrentWritersLoseNoKeyAndReadersSeeNoTornFile) {
  // Four processes add eight keys each with version -1 while a fifth keeps
  // reading; every add must land under its own version.
  constexpr int kWriters = 4, kEach = 8;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; w++) {
    pid_t pid = fork();
    if (pid == 0) {
      alarm(30);
      for (int i = 0; i < kEach; i++) {
        int rc = 30;
        for (int tries = 0; tries < 5 && rc == 30; tries++)
          rc = add_key(file_, -1);
        if (rc != 0)
          _exit(rc);
      }
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  int done_pipe[2];
  ASSERT_EQ(pipe(done_pipe), 0);
  pid_t reader = fork();
  if (reader == 0) {
    alarm(30);
    close(done_pipe[1]);
    fcntl(done_pipe[0], F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 5000; i++) {
      int rc = read_active(file_);
      if (rc != 0 && rc != 30)
        _exit(rc);
      char c;
      if (read(done_pipe[0], &c, 1) == 0)
        break;  // the writers are done
    }
    _exit(0);
  }
  close(done_pipe[0]);
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a writer failed with code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  close(done_pipe[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a reader saw code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << " while keys were added";

  kz_int32_t size = 0;
  sec_key_t keys = nullptr;
  ASSERT_EQ(sec_read_typed_keyfile(file_.c_str(), nullptr, &size, &keys), 0);
  std::vector<sec_key_s> buf(static_cast<std::size_t>(size) / sizeof(sec_key_s));
  kz_int32_t count = size;
  ASSERT_EQ(sec_read_typed_keyfile(file_.c_str(), buf.data(), &count, &keys), 0);
  ASSERT_EQ(count, 1 + kWriters * kEach) << "keys added at the same time were lost";
  for (int i = 0; i < count; i++) {
    EXPECT_EQ(keys[i].version, count - i) << "versions chosen for -1 must be distinct and without gaps";
    sec_release_typed_key(&keys[i]);
  }
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"keys"}) << "no temporary file may be left behind";
}

}  // namespace
