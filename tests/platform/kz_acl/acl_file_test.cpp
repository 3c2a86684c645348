// Loading ACL files and their ".cacl" caches: when a cache is used, written,
// refused or replaced, and the resolution of names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kz_acl/acl_file.h"
#include "tests/platform/kz_acl/acl_support.h"
#include "platform/kz_tr/tr.h"

namespace {

namespace fs = std::filesystem;
using acltest::Bytes;
using acltest::bytes_of;
using acltest::compile;
using acltest::listing;
using acltest::pending_id;

class AclFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "aclfile-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    acl_ = (dir_ / "test.acl").string();
    cache_ = acl_ + ".cacl";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& path, const std::string& text, std::time_t mtime) {
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
    chmod(path.c_str(), 0644);
    set_mtime(path, mtime);
  }
  void write(const std::string& path, const Bytes& b, std::time_t mtime) {
    write(path, std::string(b.begin(), b.end()), mtime);
  }
  static void set_mtime(const std::string& path, std::time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
  }

  // Loads and returns the listing (or "rc=N").
  std::vector<std::string> load(unsigned flags, unsigned* out = nullptr) {
    sec_buffer_s acl{};
    unsigned got = 0;
    int rc = sec_read_acl_file(acl_.c_str(), nullptr, nullptr, flags, &acl, &got);
    if (out) *out = got;
    if (rc) return {"rc=" + std::to_string(rc)};
    auto l = acl.length ? listing(&acl) : std::vector<std::string>{};
    sec_release_acl(&acl);
    return l;
  }

  Bytes compiled(const std::string& text) {
    sec_buffer_s acl{};
    EXPECT_EQ(compile(text, &acl), 0);
    Bytes b = bytes_of(acl);
    sec_release_acl(&acl);
    return b;
  }

  fs::path dir_;
  std::string acl_, cache_;
  std::time_t t0_ = std::time(nullptr) - 1000;
};

const std::vector<std::string> kText = {"1:::1"};
const std::vector<std::string> kCached = {"1:::2"};

TEST_F(AclFiles, EmptyAndCommentOnlyFilesLoadAsTheEmptyAclWithoutACache) {
  write(acl_, "", t0_);
  unsigned out = 99;
  EXPECT_EQ(load(SEC_ACL_F_CACHE, &out), std::vector<std::string>{});
  EXPECT_EQ(out, 0u);
  write(acl_, "# only\n\n", t0_);
  EXPECT_EQ(load(SEC_ACL_F_CACHE, &out), std::vector<std::string>{});
  EXPECT_EQ(out, SEC_ACL_F_TEXT | 0u);
  EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(AclFiles, ACacheIsUsedOnlyWhenNewerWithTheSameOwnerAndMode) {
  write(acl_, "n r\n", t0_);
  write(cache_, compiled("n w\n"), t0_);
  unsigned out = 0;
  EXPECT_EQ(load(0, &out), kText);  // the same second: not current
  EXPECT_TRUE(out & SEC_ACL_F_TEXT);
  set_mtime(cache_, t0_ + 1);
  EXPECT_EQ(load(0, &out), kCached);
  EXPECT_FALSE(out & SEC_ACL_F_TEXT);
  EXPECT_EQ(load(SEC_ACL_F_TEXT), kText);
  chmod(cache_.c_str(), 0600);
  EXPECT_EQ(load(0), kText);
  chmod(cache_.c_str(), 0644);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(cache_.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(load(0), kText);
  }
}

TEST_F(AclFiles, CachesThatFailTheirCheckFallBackToTheText) {
  write(acl_, "n r\n", t0_);
  Bytes garbage{0x85, 1, 2, 5, 0, 0xff, 0xff, 0xff, 0x7f};
  for (unsigned flags : {0u, unsigned{SEC_ACL_F_CONVERT}}) {
    write(cache_, garbage, t0_ + 5);
    EXPECT_EQ(load(flags), kText) << flags;
    EXPECT_EQ(pending_id(), "");
  }
  // A cache of the other byte order is converted only when asked.
  Bytes other = compiled("n w\n");
  ASSERT_EQ(other.size(), 22u);
  other[2] = 1;
  auto flip = [&](std::size_t at, std::size_t n) { std::reverse(other.begin() + at, other.begin() + at + n); };
  flip(3, 2);   // sub-ACL count
  flip(5, 4);   // sub-ACL length
  flip(10, 4);  // entry count
  flip(16, 4);  // permission bits
  flip(20, 2);  // identity length
  write(cache_, other, t0_ + 5);
  EXPECT_EQ(load(0), kText);
  EXPECT_EQ(load(SEC_ACL_F_CONVERT), kCached);
}

// A lock somebody holds on the text or on its cache stops neither the load
// nor the writing of a new cache.
TEST_F(AclFiles, LocksHeldOnTheTextAndItsCacheStopNeitherLoadNorCache) {
  write(acl_, "n r\n", t0_ + 10);
  write(cache_, compiled("n w\n"), t0_);
  int text = open(acl_.c_str(), O_RDWR | O_CLOEXEC);
  int cache = open(cache_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(text, 0);
  ASSERT_GE(cache, 0);
  struct flock w {};
  w.l_type = F_WRLCK;
  w.l_whence = SEEK_SET;
  struct flock r = w;
  r.l_type = F_RDLCK;
  ASSERT_EQ(fcntl(text, F_OFD_SETLK, &w), 0);
  ASSERT_EQ(fcntl(cache, F_OFD_SETLK, &r), 0);
  unsigned out = 0;
  EXPECT_EQ(load(SEC_ACL_F_CACHE, &out), kText);
  EXPECT_EQ(out, SEC_ACL_F_TEXT | SEC_ACL_F_CACHE) << "the stale cache was replaced";
  close(text);
  close(cache);
  std::ifstream in(cache_, std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), compiled("n r\n"));
}

TEST_F(AclFiles, LoadingWithTheCacheFlagWritesACurrentCacheOnce) {
  write(acl_, "u unix root rw\n", t0_);
  chmod(acl_.c_str(), 0640);
  unsigned out = 0;
  EXPECT_EQ(load(SEC_ACL_F_CACHE, &out), (std::vector<std::string>{"4:unix:root:3"}));
  EXPECT_TRUE(out & SEC_ACL_F_CACHE);
  struct stat a, c;
  ASSERT_EQ(stat(acl_.c_str(), &a), 0);
  ASSERT_EQ(stat(cache_.c_str(), &c), 0);
  EXPECT_EQ(c.st_mode & 07777, 0640u);
  EXPECT_EQ(c.st_uid, a.st_uid);
  EXPECT_EQ(c.st_gid, a.st_gid);
  std::ifstream in(cache_, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, compiled("u unix root rw\n"));

  // The cache written now is current for a later second; writing it again
  // unforced does nothing.
  set_mtime(cache_, t0_ + 10);
  sec_buffer_s acl{};
  ASSERT_EQ(compile("n\n", &acl), 0);
  EXPECT_EQ(sec__cache_aclbuffer(acl_.c_str(), &acl, 0), 1);
  EXPECT_EQ(sec__cache_aclbuffer(acl_.c_str(), &acl, 1), 0);
  sec_release_acl(&acl);
  EXPECT_EQ(load(0), (std::vector<std::string>{"1:::0"}));
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_TRUE(e.path().filename() == "test.acl" || e.path().filename() == "test.acl.cacl") << e.path();
}

TEST_F(AclFiles, ACacheWhoseOwnershipOrModeDiffersIsNotReplaced) {
  write(acl_, "n r\n", t0_);
  write(cache_, compiled("n w\n"), t0_ - 5);
  chmod(cache_.c_str(), 0600);
  sec_buffer_s acl{};
  ASSERT_EQ(compile("n\n", &acl), 0);
  EXPECT_EQ(sec__cache_aclbuffer(acl_.c_str(), &acl, 1), 37);
  EXPECT_EQ(pending_id(), "2650-150");
  fs::remove(cache_);
  fs::create_symlink(dir_ / "target", cache_);
  EXPECT_EQ(sec__cache_aclbuffer(acl_.c_str(), &acl, 1), 37);
  EXPECT_FALSE(fs::exists(dir_ / "target"));
  sec_release_acl(&acl);
}

// The writer looks at the cache by its name before it opens it: a current
// cache is left alone (1) even when it could not be opened for writing, and
// one that must be rewritten but cannot be opened is the failed open (2650-151).
// Here the writer has no descriptor left to open with.
TEST_F(AclFiles, TheCacheIsJudgedByItsNameBeforeItIsOpenedForWriting) {
  write(acl_, "n r\n", t0_);
  write(cache_, compiled("n w\n"), t0_ + 5);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sec_buffer_s acl{};
    if (compile("n\n", &acl) != 0) _exit(2);
    int probe = dup(0);
    close(probe);
    struct rlimit rl = {static_cast<rlim_t>(probe), static_cast<rlim_t>(probe)};
    setrlimit(RLIMIT_NOFILE, &rl);
    int current = sec__cache_aclbuffer(acl_.c_str(), &acl, 0);
    int forced = sec__cache_aclbuffer(acl_.c_str(), &acl, 1);
    bool said = pending_id() == "2650-151";
    _exit(current == 1 && forced == 37 && said ? 0 : 10 + current);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the current cache's result";
}

// A cache reached through a link is used when what it names is current and
// carries the ACL file's owner and mode.
TEST_F(AclFiles, ACacheThatIsALinkIsUsedAsWhatItNames) {
  write(acl_, "n r\n", t0_);
  std::string target = (dir_ / "elsewhere.cacl").string();
  write(target, compiled("n w\n"), t0_ + 5);
  fs::create_symlink(target, cache_);
  EXPECT_EQ(load(0), kCached);
}

// A name too long for its cache is refused as such before the ACL file is
// looked at (the file need not exist).
TEST_F(AclFiles, ACacheNameTooLongIsRefusedBeforeTheFileIsLookedAt) {
  sec_buffer_s acl{};
  ASSERT_EQ(compile("n\n", &acl), 0);
  std::string name = "/" + std::string(4095, 'a');
  EXPECT_EQ(sec__cache_aclbuffer(name.c_str(), &acl, 1), 37);
  EXPECT_EQ(pending_id(), "2650-148");
  sec_release_acl(&acl);
}

TEST_F(AclFiles, AWriterThatCannotCreateItsTemporaryFileLeavesNoCache) {
  write(acl_, "n r\n", t0_);
  // The cache file can be opened, the temporary file not: the child has
  // room for exactly one more descriptor.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sec_buffer_s acl{};
    if (compile("n\n", &acl) != 0) _exit(2);
    int probe = dup(0);
    close(probe);
    struct rlimit rl = {static_cast<rlim_t>(probe + 1), static_cast<rlim_t>(probe + 1)};
    setrlimit(RLIMIT_NOFILE, &rl);
    int rc = sec__cache_aclbuffer(acl_.c_str(), &acl, 1);
    _exit(rc == 37 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "test.acl");
}

// A file that cannot be opened (here: no descriptor left) is still judged
// by its name's stat first: an empty one is the empty ACL, a missing one is
// not found (37), and only one with contents fails on the open (37).
TEST_F(AclFiles, AFileThatCannotBeOpenedIsJudgedByItsStatFirst) {
  write(acl_, "", t0_);
  write(acl_ + ".full", "n r\n", t0_);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int probe = dup(0);
    close(probe);
    struct rlimit rl = {static_cast<rlim_t>(probe), static_cast<rlim_t>(probe)};
    setrlimit(RLIMIT_NOFILE, &rl);
    sec_buffer_s acl{};
    int empty = sec_read_acl_file(acl_.c_str(), nullptr, nullptr, SEC_ACL_F_TEXT, &acl, nullptr);
    int gone = sec_read_acl_file((acl_ + ".none").c_str(), nullptr, nullptr, SEC_ACL_F_TEXT, &acl, nullptr);
    int full = sec_read_acl_file((acl_ + ".full").c_str(), nullptr, nullptr, SEC_ACL_F_TEXT, &acl, nullptr);
    _exit(empty == 0 && acl.length == 0 && gone == 37 && full == 37 ? 0 : 10 + empty);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the empty file's result";
}

TEST_F(AclFiles, NamesResolveAgainstTheCurrentDirectoryOrAHomeDirectory) {
  char path[SEC_ACL_PATH_MAX + 1];
  uid_t uid = 0;
  ASSERT_EQ(sec__get_aclfname("/abs/name", nullptr, path, nullptr), 0);
  EXPECT_STREQ(path, "/abs/name");
  char cwd[4097];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(sec__get_aclfname("rel.acl", nullptr, path, nullptr), 0);
  EXPECT_EQ(std::string(path), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "rel.acl");

  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(sec__get_aclfname("sub/name", pw->pw_name, path, &uid), 4);
  EXPECT_EQ(pending_id(), "2650-165");
  ASSERT_EQ(sec__get_aclfname("name", pw->pw_name, path, &uid), 0);
  std::string home = pw->pw_dir;
  EXPECT_EQ(std::string(path), home + (home.back() == '/' ? "" : "/") + "name");
  EXPECT_EQ(uid, pw->pw_uid);
  EXPECT_EQ(sec__get_aclfname("name", "no-such-user-here", path, &uid), 15);
  EXPECT_EQ(pending_id(), "2650-140");
  // A refused call hands back the empty ACL and no flags, not what it was given.
  char stale[4];
  sec_buffer_s acl{4, stale};
  unsigned flags = SEC_ACL_F_TEXT | SEC_ACL_F_CACHE;
  EXPECT_EQ(sec_read_acl_file("name", "", nullptr, SEC_ACL_F_CACHE, &acl, &flags), 4);
  EXPECT_EQ(pending_id(), "2650-134");
  EXPECT_EQ(acl.length, 0);
  EXPECT_EQ(acl.value, nullptr);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(sec_read_acl_file(nullptr, nullptr, nullptr, 0, &acl, nullptr), 4);
  EXPECT_EQ(sec_read_acl_file((dir_ / "missing").c_str(), nullptr, nullptr, 0, &acl, nullptr), 37);
  EXPECT_EQ(pending_id(), "2650-135");
  EXPECT_EQ(sec_read_acl_file(dir_.c_str(), nullptr, nullptr, 0, &acl, nullptr), 37);  // a directory
}

TEST_F(AclFiles, TheFirstBadLineStopsTheLoad) {
  write(acl_, "n r\nbad\ng x\n", t0_);
  EXPECT_EQ(load(0), (std::vector<std::string>{"rc=42"}));
  write(acl_, "g x\ng X\n", t0_);
  EXPECT_EQ(load(0), (std::vector<std::string>{"rc=43"}));
}

// Root's own file is read whatever its size; a file in a user's home is held
// to the cap (the user could fill it for root's daemon to hold in memory).
TEST_F(AclFiles, OnlyAUsersFileIsHeldToTheCapWhichItsMessageNames) {
  write(acl_, "n r\n", t0_);
  ASSERT_EQ(::truncate(acl_.c_str(), static_cast<off_t>(SEC_ACL_FILE_MAX) + 1), 0);  // sparse
  EXPECT_EQ(load(SEC_ACL_F_TEXT), kText);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give root a home of the test's own";
  struct passwd* pw = getpwnam("root");
  ASSERT_NE(pw, nullptr);
  std::string home = pw->pw_dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(out[0]);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(dir_.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) != 0)
      _exit(200);
    sec_buffer_s acl{};
    int rc = sec_read_acl_file("test.acl", "root", nullptr, SEC_ACL_F_TEXT, &acl, nullptr);
    std::string msg = std::to_string(rc) + "\n";
    cu_error_t* e = nullptr;
    char* text = nullptr;
    if (cu_get_error_1(&e) == 0 && cu_get_errmsg_1(e, &text) == 0 && text) msg += text;
    if (::write(out[1], msg.data(), msg.size()) < 0) _exit(201);
    _exit(acl.value == nullptr ? 0 : 202);
  }
  close(out[1]);
  std::string msg;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 200) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(WEXITSTATUS(st), 0) << msg;
  EXPECT_EQ(msg.rfind("37\n2650-182", 0), 0u) << msg;
  EXPECT_NE(msg.find(std::to_string(SEC_ACL_FILE_MAX + 1) + " bytes"), std::string::npos) << msg;
  EXPECT_NE(msg.find("at most " + std::to_string(SEC_ACL_FILE_MAX) + " bytes"), std::string::npos) << msg;
}

// With Perf at level 2 a load records its open (point 4) beside its other
// timed steps; at level 1 it does not.
TEST_F(AclFiles, ALoadTracesTheTimeOfItsOpenAtPerfLevelTwo) {
  write(acl_, "n r\n", t0_);
  auto points = [&](const char* levels) {
    std::string trace = (dir_ / (std::string("trace") + levels[std::strlen(levels) - 1])).string();
    EXPECT_EQ(tr_set_filename_1(trace.c_str()), 0);
    EXPECT_EQ(tr_set_trace_levels_1(levels), 0);
    sec_buffer_s acl{};
    EXPECT_EQ(sec_read_acl_file(acl_.c_str(), nullptr, nullptr, SEC_ACL_F_TEXT, &acl, nullptr), 0);
    sec_release_acl(&acl);
    tr_flush_1();
    std::ifstream in(trace);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string two = points("_SEL:Perf=2");
  std::string one = points("_SEL:Perf=1");
  EXPECT_EQ(tr_set_trace_levels_1("_SEL:Perf=0"), 0);
  EXPECT_NE(two.find("open: "), std::string::npos) << two;
  EXPECT_NE(two.find("parse and compile: "), std::string::npos) << two;
  EXPECT_EQ(one.find("open: "), std::string::npos) << one;
  EXPECT_NE(one.find("parse and compile: "), std::string::npos) << one;
  EXPECT_NE(one.find("lock, read and close: "), std::string::npos) << one;
}

TEST(AclData, CopiesTheBytesUnexamined) {
  unsigned char b[] = {1, 2, 3};
  sec_buffer_s acl{};
  ASSERT_EQ(sec_read_acl_from_data(3, b, &acl), 0);
  EXPECT_EQ(bytes_of(acl), (Bytes{1, 2, 3}));
  std::free(acl.value);
  EXPECT_EQ(sec_read_acl_from_data(0, b, &acl), 4);
  EXPECT_EQ(sec_read_acl_from_data(3, nullptr, &acl), 4);
}

}  // namespace
