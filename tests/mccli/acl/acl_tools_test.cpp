// The ACL stanza tools on a private ACL tree (KZ_CFG_DIR, KZ_TAV_VAR_DIR,
// KZ_TAV_INSTALL_DIR): aclstanzaput replaces, adds and removes stanzas read
// from its input, keeps the old file as ".orig", starts from the default
// copy when there is no file, refuses bad input before touching anything
// and gives up on a lock another process holds; aclstanzarm removes stanzas
// with its documented exit codes; and a running tavd takes the new file at
// its next refresh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "mccli/aclstanzaput/stanza_put.h"
#include "tests/mccli/support/run_command.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

namespace fs = std::filesystem;
using mcclitest::run;

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void spit(const std::string& p, const std::string& s) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// A private tree with the three settings the tools read.
struct Tree {
  std::string root;
  Tree() {
    char tmpl[] = "/tmp/mccli_acl_XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root + "/var/cfg");
    fs::create_directories(root + "/var/lck");
    fs::create_directories(root + "/norq/cfg");
  }
  ~Tree() { fs::remove_all(root); }
  std::map<std::string, std::string> env() const {
    return {{"KZ_TAV_VAR_DIR", root + "/var"}, {"KZ_CFG_DIR", root + "/var/cfg"}, {"KZ_TAV_INSTALL_DIR", root + "/norq"}};
  }
  std::string acl() const { return root + "/var/cfg/kztav.acls"; }
  std::string lock() const { return root + "/var/lck/kztav.acls.lock"; }
  std::string dflt() const { return root + "/norq/cfg/kztav.acls"; }
  // Files of the cfg directory other than the ACL file and its backup.
  int strays() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(root + "/var/cfg")) {
      std::string f = e.path().filename().string();
      if (f != "kztav.acls" && f != "kztav.acls.orig") ++n;
    }
    return n;
  }
};

// Holds the writers' lock from a child process until destroyed.
struct LockHolder {
  pid_t pid = -1;
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0660);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      ::fcntl(fd, F_SETLKW, &fl);
      char c = 1;
      ssize_t w = ::write(ready[1], &c, 1);
      (void)w;
      ::pause();
      ::_exit(0);
    }
    char c;
    ssize_t r = ::read(ready[0], &c, 1);
    (void)r;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolder() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

const char* kAcl =
    "# the node's ACLs\n"
    "ZEQ.TestRsrc\n"
    "\troot@LOCALHOST * rw\n"
    "\tLOCALHOST      * r\n"
    "\n"
    "\tx@y            R q\n"
    "DEFAULT\n"
    "\troot@LOCALHOST * rw\n";

TEST(AclStanzaPut, ReplacesRemovesAndAppendsStanzasAndKeepsTheOldFile) {
  Tree t;
  spit(t.acl(), kAcl);
  auto r = run("aclstanzaput", {}, t.env(), {}, "ZEQ.TestRsrc\n\tnobody@LOCALHOST C l\nOTHER\n\tLOCALHOST * r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(t.acl()),
            "# the node's ACLs\n"
            "ZEQ.TestRsrc\n"
            "\tnobody@LOCALHOST C l\n"
            "\n"  // the blank line ended the old entries: those after it stay
            "\tx@y            R q\n"
            "DEFAULT\n"
            "\troot@LOCALHOST * rw\n"
            "OTHER\n"
            "\tLOCALHOST * r\n");
  EXPECT_EQ(slurp(t.acl() + ".orig"), kAcl);
  EXPECT_EQ(t.strays(), 0);
  // A header alone removes its stanza; one of a stanza not in the file changes nothing.
  r = run("aclstanzaput", {}, t.env(), {}, "DEFAULT\nNOSUCH\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(t.acl()).find("DEFAULT"), std::string::npos);
  EXPECT_EQ(slurp(t.acl()).find("NOSUCH"), std::string::npos);
  // A header and an empty line: a stanza without entries.
  r = run("aclstanzaput", {}, t.env(), {}, "OTHER\n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(t.acl()).find("OTHER\n\n"), std::string::npos);
  EXPECT_EQ(slurp(t.acl()).find("\tLOCALHOST * r\n"), std::string::npos);
}

TEST(AclStanzaPut, StartsFromTheDefaultCopyWithoutABackup) {
  Tree t;
  spit(t.dflt(), "DEFAULT\n\troot@LOCALHOST * rw\n");
  auto r = run("aclstanzaput", {}, t.env(), {}, "OTHER\n\tLOCALHOST * r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(t.acl()), "DEFAULT\n\troot@LOCALHOST * rw\nOTHER\n\tLOCALHOST * r\n");
  EXPECT_FALSE(fs::exists(t.acl() + ".orig"));
  fs::remove(t.dflt());
  fs::remove(t.acl());
  r = run("aclstanzaput", {}, t.env(), {}, "OTHER\n\tLOCALHOST * r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot open default ACL file"), std::string::npos) << r.err;
}

// Only an ACL file that cannot be opened is missing. One that opened and
// then could not be read whole (here a directory in its place), or a large
// one, is never replaced by the default copy: that would drop every stanza
// it held.
TEST(AclStanzaPut, AnAclFileThatOpensIsNeverTakenForAMissingOne) {
  Tree t;
  spit(t.dflt(), "DEFAULT\n\troot@LOCALHOST * rw\n");
  // 17 MiB of stanzas and comment lines.
  std::string big = kAcl;
  const std::string comment = "# " + std::string(1000, 'c') + "\n";
  while (big.size() < (17u << 20)) big += comment;
  big += "LAST\n\tLOCALHOST * r\n";
  spit(t.acl(), big);
  auto r = run("aclstanzaput", {}, t.env(), {}, "OTHER\n\tLOCALHOST * r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string now = slurp(t.acl());
  EXPECT_EQ(now.size(), big.size() + std::string("OTHER\n\tLOCALHOST * r\n").size());
  EXPECT_EQ(now.compare(0, big.size(), big), 0) << "the stanzas of the large file were lost";
  EXPECT_EQ(slurp(t.acl() + ".orig").size(), big.size());

  fs::remove(t.acl());
  fs::remove(t.acl() + ".orig");
  fs::create_directories(t.acl());
  r = run("aclstanzaput", {}, t.env(), {}, "OTHER\n\tLOCALHOST * r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot read ACL file " + t.acl() + ", errno = " + std::to_string(EISDIR)), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_directory(t.acl()));
  EXPECT_FALSE(fs::exists(t.acl() + ".orig"));
  EXPECT_EQ(t.strays(), 0) << "no temporary file left";
}

// It takes no options and no operands: words after its name change nothing,
// the stanzas on standard input are put all the same.
TEST(AclStanzaPut, WordsAfterItsNameAreNotLookedAt) {
  Tree t;
  spit(t.acl(), kAcl);
  auto r = run("aclstanzaput", {"-h", "OTHER"}, t.env(), {}, "OTHER\n\tLOCALHOST * r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(t.acl()), std::string(kAcl) + "OTHER\n\tLOCALHOST * r\n");
  EXPECT_EQ(slurp(t.acl() + ".orig"), kAcl);
  r = run("aclstanzaput", {"-Y"}, t.env(), {}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No stanza input detected\n");
}

// A line of the ACL file longer than any input line is copied whole: it
// stops no edit of the file.
TEST(AclStanzaPut, LongLinesOfTheAclFileAreKeptWhole) {
  Tree t;
  std::string comment = "# " + std::string(2000, 'c') + "\n";
  spit(t.acl(), comment + kAcl);
  auto r = run("aclstanzaput", {}, t.env(), {}, "OTHER\n\tLOCALHOST * r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(t.acl()), comment + kAcl + "OTHER\n\tLOCALHOST * r\n");
}

TEST(AclStanzaPut, BadInputFailsBeforeTheFileIsTouched) {
  Tree t;
  spit(t.acl(), kAcl);
  std::string seventeen, long_stanza = "BIG\n", long_line = "BIG\n\t" + std::string(2000, 'x') + "\n";
  for (int i = 0; i < 17; ++i) seventeen += "S" + std::to_string(i) + "\n\tx * r\n";
  for (int i = 0; i < 65; ++i) long_stanza += "\tx * r\n";
  struct Case {
    std::string input, message;
  } cases[] = {{"", "No stanza input detected"},
               {"# only a comment\n", "No stanza input detected"},
               {"A\n\tx * r\nA\n\ty * r\n", "Found duplicate stanza name A"},
               {seventeen, "Too many stanzas in input"},
               {long_stanza, "Too many stanza lines in stanza name BIG"},
               {long_line, "Line too long"}};
  for (const Case& c : cases) {
    auto r = run("aclstanzaput", {}, t.env(), {}, c.input);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(slurp(t.acl()), kAcl);
  EXPECT_FALSE(fs::exists(t.acl() + ".orig"));
  EXPECT_EQ(t.strays(), 0);
}

TEST(AclStanzaTools, ALockHeldByAnotherProcessMakesBothGiveUpAfterTheirWait) {
  Tree t;
  spit(t.acl(), kAcl);
  LockHolder holder(t.lock());
  auto start = std::chrono::steady_clock::now();
  auto r = run("aclstanzaput", {}, t.env(), {}, "OTHER\n\tLOCALHOST * r\n");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("too many attempts"), std::string::npos) << r.err;
  EXPECT_GE(waited, std::chrono::seconds(4));
  start = std::chrono::steady_clock::now();
  r = run("aclstanzarm", {"-v", "-f", t.acl(), "DEFAULT"}, t.env());
  waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("Unexpected return value from ACLFile::DeleteStanza() of 2"), std::string::npos) << r.out;
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_EQ(slurp(t.acl()), kAcl);
}

TEST(AclStanzaRm, RemovesStanzasWithTheirEntriesAndKeepsComments) {
  Tree t;
  spit(t.acl(), "ZEQ.A\n\tx * r\n# kept\n\n\ty * r\nDEFAULT\n\troot@LOCALHOST * rw\nZEQ.B\n\tz C q\n");
  auto r = run("aclstanzarm", {"-v", "-f", t.acl(), "ZEQ.A", "ZEQ.B", "ZEQ.A"}, t.env());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("removing stanza \"ZEQ.B\" from ACL file " + t.acl()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("success! Original file has been backed up to " + t.acl() + ".orig"), std::string::npos);
  EXPECT_EQ(slurp(t.acl()), "# kept\nDEFAULT\n\troot@LOCALHOST * rw\n");
  EXPECT_EQ(slurp(t.acl() + ".orig"), "ZEQ.A\n\tx * r\n# kept\n\n\ty * r\nDEFAULT\n\troot@LOCALHOST * rw\nZEQ.B\n\tz C q\n");
  EXPECT_EQ(t.strays(), 0);
  // Exit codes: no arguments 1, -h 0, an unknown option 4 (the usage says so).
  EXPECT_EQ(run("aclstanzarm", {}, t.env()).status, 1);
  EXPECT_EQ(run("aclstanzarm", {"-h"}, t.env()).status, 0);
  r = run("aclstanzarm", {"-x"}, t.env());
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.out.find("4 - bad arguments"), std::string::npos) << r.out;
}

TEST(AclStanzaTools, TheMonitoringDaemonTakesThePutFileAtItsNextRefresh) {
  tavdtest::TavdNode node;
  node.before_start = [](tavdtest::TavdNode& n) {
    spit(n.var() + "/cfg/kztav.acls", "DEFAULT\n\tnobody@LOCALHOST * rw\n");
    fs::create_directories(n.var() + "/lck");
  };
  node.start();
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  std::map<std::string, std::string> env = {{"KZ_TAV_VAR_DIR", node.var()}, {"KZ_CFG_DIR", node.var() + "/cfg"},
                                            {"KZ_TAV_INSTALL_DIR", node.install_dir()}};
  auto denied = run("reslist-api", {"-s", "ZEQ.TestRsrc::"}, env);
  auto r = run("aclstanzaput", {}, env, {}, "DEFAULT\n\troot@LOCALHOST * rw\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto before_refresh = run("reslist-api", {"-s", "ZEQ.TestRsrc::"}, env);
  EXPECT_EQ(before_refresh.err, denied.err) << "the daemon read the file before its refresh";
  ASSERT_EQ(node.opctl("refresh kztav").status, 0);
  std::string allowed;
  for (int i = 0; i < 50; ++i) {
    allowed = run("reslist-api", {"-s", "ZEQ.TestRsrc::"}, env).err;
    if (allowed != denied.err) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(allowed, denied.err) << "denied: " << denied.err << "allowed: " << allowed << node.logs();
  EXPECT_NE(denied.err.find("ERROR::ZEQ.TestRsrc::"), std::string::npos) << denied.err;
}

}  // namespace
