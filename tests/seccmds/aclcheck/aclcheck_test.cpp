// aclcheck as an administrator runs it: checking ACL files line by line,
// listing them, saving their compiled form, and its messages and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/command_run.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Matches may overlap, as the search resumes one character further: "aa" occurs twice in "aaa".
// The tests count "2650-" to learn how many messages were printed.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Aclcheck : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "aclcheck-XXXXXX").string();
    // mkdtemp() writes the final name over the X's in place, so it is given t's own buffer, and t
    // is copied to dir_ only afterwards.
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::trunc | std::ios::binary) << text;
    // The mode is set explicitly because the umask would trim the one the stream creates the file
    // with; the stream is a temporary, so the text is already written out by now.
    chmod(p.c_str(), mode);
    return p;
  }
  cmdrun::Result run(const std::vector<std::string>& args) {
    // The C locale keeps the message texts fixed for the comparisons.
    return cmdrun::run("aclcheck", args, {{"LC_ALL", "C"}});
  }
  static Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(Aclcheck, TheFourLineExampleSavesItsCompiledFormByteForByte) {
  std::string acl = file("four.acl", "u unix opsb rw\nu unix opsa r\nn\nu dce opsb c\n", 0640);
  auto r = run({"-s", "-v", "-f", acl});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "type = u; mech = unix; id = opsb; permission = rw\n"
            "type = u; mech = unix; id = opsa; permission = r\n"
            "type = n; permission = \n"
            "type = u; mech = dce; id = opsb; permission = c\n");
  const Bytes want = {
      0x85, 0x01, 0x02, 0x03, 0x00,
      0x1a, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x04, 'd', 'c', 'e', 0x00,
      0x01, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 'o', 'p', 's', 'b', 0x00,
      0x11, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x27, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x05, 'u', 'n', 'i', 'x', 0x00,
      0x01, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 'o', 'p', 's', 'a', 0x00,
      0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 'o', 'p', 's', 'b', 0x00,
  };
  EXPECT_EQ(read(acl + ".cacl"), want);
  struct stat a, c;
  ASSERT_EQ(stat(acl.c_str(), &a), 0);
  ASSERT_EQ(stat((acl + ".cacl").c_str(), &c), 0);
  // Masking with 07777 drops the file type bits, leaving the permissions the cache must share with
  // the ACL file.
  EXPECT_EQ(c.st_mode & 07777, 0640u);
  EXPECT_EQ(c.st_uid, a.st_uid);
  EXPECT_EQ(c.st_gid, a.st_gid);
  // Written again whether or not the cache is current.
  file("four.acl", "n\n", 0640);
  EXPECT_EQ(run({"-s", "-f", acl}).status, 0);
  // Whole contents are compared, so bytes left over from the longer first cache would fail the
  // test.
  EXPECT_EQ(read(acl + ".cacl"), (Bytes{0x85, 1, 2, 1, 0, 17, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

// Anybody who may read an ACL file or its cache can hold a lock on it; that
// must keep neither the check nor the save from running.
TEST_F(Aclcheck, LocksHeldOnTheFileAndItsCacheStopNeitherTheCheckNorTheSave) {
  std::string acl = file("locked.acl", "u unix root rw\n");
  ASSERT_EQ(run({"-s", "-f", acl}).status, 0);
  // The permission changes from rw to r, so the listing and the cache below can only match if the
  // second run really read and saved the new text.
  file("locked.acl", "u unix root r\n");
  int text = open(acl.c_str(), O_RDWR | O_CLOEXEC);
  int cache = open((acl + ".cacl").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(text, 0);
  ASSERT_GE(cache, 0);
  struct flock w {};
  w.l_type = F_WRLCK;
  w.l_whence = SEEK_SET;
  struct flock r = w;
  r.l_type = F_RDLCK;
  // These locks belong to the open file description, not to the process, and last until the
  // close() calls after the run. l_start and l_len are zero, which covers the whole file.
  ASSERT_EQ(fcntl(text, F_OFD_SETLK, &w), 0);
  ASSERT_EQ(fcntl(cache, F_OFD_SETLK, &r), 0);
  auto res = run({"-s", "-v", "-f", acl});
  close(text);
  close(cache);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, "type = u; mech = unix; id = root; permission = r\n");
  EXPECT_EQ(read(acl + ".cacl"), (Bytes{0x85, 1, 2, 1, 0, 0x1b, 0, 0, 0, 4, 1, 0, 0, 0, 5, 'u', 'n', 'i', 'x', 0,
                                        1, 1, 0, 0, 0, 5, 0, 'r', 'o', 'o', 't', 0}));
}

TEST_F(Aclcheck, CommentsOnlyGiveTheFiveByteCache) {
  std::string acl = file("c.acl", "# nothing but comments\n\n   # and blanks\n");
  auto r = run({"-v", "-s", "-f", acl});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A file of comments gets a cache although it has no entries; the zero-length file in a later
  // test gets none.
  EXPECT_EQ(read(acl + ".cacl"), (Bytes{0x85, 0x01, 0x02, 0x00, 0x00}));
}

TEST_F(Aclcheck, TheFirstErrorStopsTheRunUnlessContinued) {
  std::string acl = file("e.acl", "n\nuser unix root\no r\ng x rZ\ng X\n");
  auto stop = run({"-f", acl});
  EXPECT_EQ(stop.status, 42);
  EXPECT_EQ(count_of(stop.err, "2650-"), 1) << stop.err;
  EXPECT_TRUE(has(stop.err, "line 2")) << stop.err;

  // With -s the stopping error also says why no cache was written.
  auto saved = run({"-s", "-f", acl});
  EXPECT_EQ(saved.status, 42);
  EXPECT_EQ(count_of(saved.err, "2650-"), 2) << saved.err;
  EXPECT_TRUE(has(saved.err, "2650-176")) << saved.err;
  EXPECT_FALSE(fs::exists(acl + ".cacl"));

  auto cont = run({"-c", "-s", "-f", acl});
  EXPECT_EQ(cont.status, 0);
  EXPECT_TRUE(has(cont.err, "2650-179")) << cont.err;  // line 2
  EXPECT_TRUE(has(cont.err, "2650-180")) << cont.err;  // line 4
  EXPECT_TRUE(has(cont.err, "2650-176")) << cont.err;  // no cache after errors
  EXPECT_FALSE(fs::exists(acl + ".cacl"));

  // The second line repeats the first in different case and is the error that stops the run; the
  // repeated n entry is reached only with -c, where 2650-174 shows up.
  std::string dup = file("d.acl", "g staff r\ng Staff w\nn\nn\n");
  auto d = run({"-f", dup});
  EXPECT_EQ(d.status, 43);
  EXPECT_TRUE(has(d.err, "2650-175")) << d.err;
  EXPECT_FALSE(has(d.err, "2650-174")) << d.err;
  auto dc = run({"-c", "-f", dup});
  EXPECT_EQ(dc.status, 0);
  EXPECT_TRUE(has(dc.err, "2650-174")) << dc.err;

  std::string perm = file("p.acl", "o rZ\n");
  EXPECT_EQ(run({"-f", perm}).status, 36);
  // With its prefix and newline this line is 2003 bytes long.
  std::string longline = file("l.acl", "g " + std::string(2000, 'a') + "\n");
  EXPECT_EQ(run({"-f", longline}).status, 37);
}

TEST_F(Aclcheck, OptionsAndTheirMessages) {
  std::string acl = file("ok.acl", "n r\n");
  // Option order matters in the rows: -x before -h gives the message alone and status 0, while -h
  // before -x gives the message with the syntax and status 4.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> want;    // texts on standard error
    std::vector<std::string> unwant;  // texts that must not appear
  } cases[] = {
      {{"-h"}, 0, {"aclcheck: Checks an ACL file", "Options:"}, {"2650-"}},
      {{"-h", "-h"}, 4, {"2650-160", "-h", "Syntax:"}, {"Options:"}},
      {{"-x", "-h"}, 0, {"2650-161"}, {"Syntax:", "Options:"}},
      {{"-h", "-x"}, 4, {"2650-161", "Syntax:"}, {"Options:"}},
      {{"-c"}, 4, {"2650-162", "Syntax:"}, {}},
      {{"-f", acl, "-f", acl}, 4, {"2650-160", "-f"}, {}},
      {{"-v", "-v", "-f", acl}, 4, {"2650-160", "-v"}, {}},
      {{"-f"}, 4, {"2650-161"}, {}},
      {{"-S", "-v", "-f", acl}, 0, {"2650-163"}, {}},
      {{"-S", "-f", acl}, 0, {}, {"2650-163"}},
      {{"-t", "tpl", "-v", "-f", acl}, 0, {"2650-163"}, {}},
      {{"-f", (dir_ / "missing.acl").string()}, 105, {"2650-168"}, {}},
      {{"-f", dir_.string()}, 105, {"2650-168"}, {}},
      {{"-u", "root", "-f", "sub/x.acl"}, 4, {"2650-165"}, {}},
      {{"-u", "no-such-user-here", "-f", "x.acl"}, 15, {"2650-140"}, {}},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    std::string line;
    for (auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    // Even the help text goes to standard error, so standard output has to be empty for each row.
    EXPECT_EQ(r.out, "") << line;
    for (auto& w : c.want) EXPECT_TRUE(has(r.err, w)) << line << " lacks " << w << "\n" << r.err;
    for (auto& w : c.unwant) EXPECT_FALSE(has(r.err, w)) << line << " has " << w << "\n" << r.err;
  }
  // The table shows only that 2650-163 appears; this checks that it is printed just once.
  auto s = run({"-S", "-v", "-f", acl});
  EXPECT_EQ(count_of(s.err, "2650-163"), 1);
}

TEST_F(Aclcheck, EmptyFilesPassAndRelativeNamesFollowTheCurrentDirectory) {
  std::string empty = file("empty.acl", "");
  auto quiet = run({"-s", "-f", empty});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  auto verbose = run({"-v", "-f", empty});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_TRUE(has(verbose.err, "2650-171")) << verbose.err;
  EXPECT_FALSE(fs::exists(empty + ".cacl"));

  file("rel.acl", "n r\n");
  char old[4097];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The working directory belongs to the whole process, so it is restored straight after the run,
  // before any result is judged.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  auto r = run({"-s", "-f", "rel.acl"});
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "rel.acl.cacl"));
}

// With -u the file lies in the user's home directory: root's home is
// replaced, for one child process only, by a directory of the test.
TEST_F(Aclcheck, UserFilesMustBeTheirOwnersAndWritableByNobodyElse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give root a home of the test's own";
  struct passwd* pw = getpwnam("root");
  ASSERT_NE(pw, nullptr);
  // The home path is copied because getpwnam() returns static storage that a later lookup may
  // overwrite.
  std::string home = pw->pw_dir;
  file("mine.acl", "n r\n", 0644);
  file("groupw.acl", "n r\n", 0664);
  std::string other = file("other.acl", "n r\n", 0644);
  ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int status;
    // A null msg means that only the exit status is checked.
    const char* msg;
  } cases[] = {
      {"mine.acl", {}, 0, nullptr},
      {"mine.acl", {"-s"}, 0, "2650-164"},
      {"groupw.acl", {}, 36, "2650-169"},
      {"other.acl", {}, 36, "2650-169"},
  };
  for (const Case& c : cases) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(out[0]);
      // The child gets its own mount namespace and makes its mounts private first, so binding the
      // test directory over root's home reaches neither the parent nor the rest of the system.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(dir_.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) != 0)
        _exit(200);
      std::vector<std::string> args{"-u", "root", "-f", c.name};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      auto r = run(args);
      // The report is the exit status on its first line followed by the command's standard error;
      // the parent splits it at the first newline.
      std::string report = std::to_string(r.status) + "\n" + r.err;
      if (write(out[1], report.data(), report.size()) < 0) _exit(201);
      _exit(0);
    }
    // The parent's copy of the write end must be closed, or the read loop would never see end of
    // file. Reading comes before waitpid() so that a child with a long report cannot block on a
    // full pipe.
    close(out[1]);
    std::string report;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 200) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(report.substr(0, report.find('\n')), std::to_string(c.status)) << c.name << "\n" << report;
    if (c.msg) {
      EXPECT_TRUE(has(report, c.msg)) << c.name << "\n" << report;
    }
  }
  // With -u the -s option is accepted and the status is 0, but no cache is written; 2650-164 is
  // the message for that case.
  EXPECT_FALSE(fs::exists(dir_ / "mine.acl.cacl"));
}

}  // namespace

// A caller who may not search the file's directory cannot stat it: that is the
// file the command cannot find (2650-168, 105), not a failed open; a file it
// finds but may not read is the failed open (2650-170, 37).
TEST_F(Aclcheck, AFileTheCallerCannotReachIsJudgedAsItsStatAnswers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  // mkdtemp() creates the directory for its owner alone; opening it up makes the modes set below
  // the only obstacle for the other user.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  fs::create_directory(dir_ / "closed");
  file("closed/hidden.acl", "n r\n", 0644);
  ASSERT_EQ(chmod((dir_ / "closed").c_str(), 0700), 0);
  file("unreadable.acl", "n r\n", 0600);
  struct Case {
    std::string path;
    int status;
    const char* msg;
  } cases[] = {
      {(dir_ / "closed" / "hidden.acl").string(), 105, "2650-168"},
      {(dir_ / "unreadable.acl").string(), 37, "2650-170"},
  };
  for (const Case& c : cases) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(out[0]);
      // The group is changed first, since the process loses the right to do so once it has given
      // up uid 0.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
      auto r = run({"-f", c.path});
      std::string report = std::to_string(r.status) + "\n" + r.err;
      if (write(out[1], report.data(), report.size()) < 0) _exit(201);
      _exit(0);
    }
    close(out[1]);
    std::string report;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(report.substr(0, report.find('\n')), std::to_string(c.status)) << c.path << "\n" << report;
    EXPECT_TRUE(has(report, c.msg)) << c.path << "\n" << report;
    if (c.status == 105) {
      // On Linux errno 13 is EACCES: the lookup was refused, whereas an absent file would give 2
      // (ENOENT) under the same message number.
      EXPECT_TRUE(has(report, "errno = 13")) << report;
    }
  }
}
