// Guards the ACL file editor as the cluster-management server uses it: names
// from outside become identities and comments, so a name that would add a
// line, a stanza or an entry of its own, or make the daemon refuse the whole
// file, is refused before the file is touched; repeated edits through fresh
// editors (a restarted manager) keep exactly one entry per identity, and a
// new stanza gets the given entries and then the two defaults; the new file
// is "<path>.new_file", made afresh, never written through a link;
// a lock another process holds is waited for, then the edit is refused;
// lines of any length are kept or dropped whole, and the new file takes the
// process's default file mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/aclfile/acl_file.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class AclFileEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/acl_editor_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ + "/var/cfg");
    fs::create_directories(root_ + "/var/lck");
    ::setenv("KZ_TAV_VAR_DIR", (root_ + "/var").c_str(), 1);
    ::setenv("KZ_CFG_DIR", (root_ + "/var/cfg").c_str(), 1);
    ::setenv("KZ_TAV_INSTALL_DIR", (root_ + "/norq").c_str(), 1);
    std::ofstream(acl()) << "DEFAULT\n\troot@LOCALHOST * rw\n";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string acl() const { return root_ + "/var/cfg/kztav.acls"; }
  std::string root_;
};

TEST_F(AclFileEditor, TextsThatWouldForgeLinesAreRefusedBeforeTheFileIsTouched) {
  struct Case {
    const char* stanza;
    const char* identity;
    const char* comment;
    bool entryBad;
  } cases[] = {
      {"ZEQ.NodeAuthenticate", "host:evil\n\t*", "c", true},
      {"ZEQ.NodeAuthenticate", "two words", "c", true},
      {"ZEQ.NodeAuthenticate", "a#b", "c", true},
      {"ZEQ.NodeAuthenticate", "a//b", "c", true},
      {"ZEQ.NodeAuthenticate", "x\"y", "c", true},
      {"ZEQ.NodeAuthenticate", "evil:x", "c", true},
      {"ZEQ.NodeAuthenticate", "", "c", true},
      {"ZEQ.NodeAuthenticate", "host:n1", "node\nOTHER", true},
      {"ZEQ.NodeAuthenticate", "host:n1", "tab\tinside", true},
      {"ZEQ.Node Authenticate", "host:n1", "c", false},
      {"\tZEQ.NodeAuthenticate", "host:n1", "c", false},
      {"ZEQ.NodeAuthenticate\nOTHER", "host:n1", "c", false},
  };
  std::string before = slurp(acl());
  for (const Case& c : cases) {
    ACLFile::StanzaEntry e;
    EXPECT_EQ(e.init(c.identity, ACLFile::kBoth, ACLFile::kReadWrite, c.comment), !c.entryBad) << c.identity;
    // An entry built field by field is checked by the edit as well.
    e.identity = c.identity;
    e.comment = c.comment;
    ACLFile f;
    EXPECT_EQ(f.AddOrUpdateEntries(c.stanza, &e, 1), ACLFile::kBadText) << c.stanza << " " << c.identity;
  }
  // An identity too long is refused (cut, it would name another principal);
  // a comment too long is cut to 128 characters.
  ACLFile::StanzaEntry too_long;
  EXPECT_FALSE(too_long.init(std::string(129, 'n').c_str(), ACLFile::kBoth, ACLFile::kRead, ""));
  ACLFile::StanzaEntry long_comment;
  EXPECT_TRUE(long_comment.init("nobody@LOCALHOST", ACLFile::kBoth, ACLFile::kRead, std::string(200, 'c').c_str()));
  EXPECT_EQ(long_comment.comment, std::string(128, 'c'));
  EXPECT_EQ(slurp(acl()), before);
  EXPECT_FALSE(fs::exists(acl() + ".orig"));
}

TEST_F(AclFileEditor, RepeatedEditsKeepOneEntryPerIdentity) {
  for (int restart = 0; restart < 3; ++restart) {
    ACLFile f;  // a new editor each time, as after a restart
    ACLFile::StanzaEntry e[3];
    ASSERT_TRUE(e[0].init("*", ACLFile::kBoth, ACLFile::kRead, "any authenticated node"));
    ASSERT_TRUE(e[1].init("UNAUTHENT", ACLFile::kBoth, ACLFile::kRead, ""));
    ASSERT_TRUE(e[2].init("host:node1.example.com", ACLFile::kResources, ACLFile::kReadWrite, "node1.example.com"));
    ASSERT_EQ(f.AddOrUpdateEntries("ZEQ.NodeAuthenticate", e, 3), ACLFile::kDone);
  }
  std::string text = slurp(acl());
  EXPECT_EQ(count(text, "ZEQ.NodeAuthenticate\n"), 1) << text;
  EXPECT_EQ(count(text, "\t                             *\t* r  # any authenticated node\n"), 1) << text;
  EXPECT_EQ(count(text, "UNAUTHENT\t* r \n"), 1) << text;
  EXPECT_EQ(count(text, "host:node1.example.com\tR rw # node1.example.com\n"), 1) << text;
  EXPECT_EQ(count(text, "root@LOCALHOST\t* rw # root on this node always has access\n"), 1) << text;
  EXPECT_EQ(count(text, "LOCALHOST\t* r  # every one else"), 1) << text;
  EXPECT_EQ(text.rfind("DEFAULT\n\troot@LOCALHOST * rw\n", 0), 0u) << "other stanzas stay as they were";

  ACLFile f;
  char* gone[] = {const_cast<char*>("host:NODE1.EXAMPLE.com")};
  EXPECT_EQ(f.DeleteEntries("ZEQ.NodeAuthenticate", gone, 1), ACLFile::kDone);
  EXPECT_EQ(count(slurp(acl()), "node1"), 0) << "identities match without regard to case";
}

// The defaults follow the given entries even where these name the same
// identity: the given one, first, decides, and once it is deleted the
// default is what is left.
TEST_F(AclFileEditor, ANewStanzaGetsTheGivenEntriesThenBothDefaults) {
  ACLFile f;
  ACLFile::StanzaEntry e[2];
  ASSERT_TRUE(e[0].init("LOCALHOST", ACLFile::kBoth, ACLFile::kReadWrite, "given"));
  ASSERT_TRUE(e[1].init("host:n2", ACLFile::kBoth, ACLFile::kRead, ""));
  ASSERT_EQ(f.AddOrUpdateEntries("ZEQ.ManagedNode", e, 2), ACLFile::kDone);
  std::string stanza = slurp(acl()).substr(std::string("DEFAULT\n\troot@LOCALHOST * rw\n").size());
  EXPECT_EQ(stanza,
            "ZEQ.ManagedNode\n"
            "\t                     LOCALHOST\t* rw # given\n"
            "\t                       host:n2\t* r \n"
            "\t                root@LOCALHOST\t* rw # root on this node always has access\n"
            "\t                     LOCALHOST\t* r  # every one else on this node can read only\n");
  char* gone[] = {const_cast<char*>("localhost")};
  ASSERT_EQ(f.DeleteEntries("ZEQ.ManagedNode", gone, 1), ACLFile::kDone);
  std::string now = slurp(acl());
  EXPECT_EQ(count(now, "LOCALHOST\t* rw # given"), 0) << now;
  EXPECT_EQ(count(now, "LOCALHOST\t* r  # every one else on this node can read only"), 1) << now;
}

// The new file is "<path>.new_file", made afresh: a link standing at that
// name is removed, not written through, and the file it points to is left
// alone; an edit that fails leaves its new file for the next one to remove.
TEST_F(AclFileEditor, TheNewFileIsMadeAfreshUnderItsOwnName) {
  std::string target = root_ + "/elsewhere";
  std::ofstream(target) << "not the ACL file\n";
  ASSERT_EQ(::symlink(target.c_str(), (acl() + ".new_file").c_str()), 0);
  ACLFile f;
  ACLFile::StanzaEntry e;
  ASSERT_TRUE(e.init("host:n1", ACLFile::kBoth, ACLFile::kRead, ""));
  ASSERT_EQ(f.AddOrUpdateEntries("ZEQ.NodeAuthenticate", &e, 1), ACLFile::kDone);
  EXPECT_EQ(slurp(target), "not the ACL file\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(acl() + ".new_file")));
  EXPECT_FALSE(fs::is_symlink(acl()));
  EXPECT_EQ(count(slurp(acl()), "host:n1"), 1);

  // Removing the only stanza would put an empty file in place: refused, the
  // ACL file kept, the new file left; the next edit makes it afresh.
  std::ofstream(acl(), std::ios::trunc) << "DEFAULT\n\troot@LOCALHOST * rw\n";
  ASSERT_EQ(f.DeleteStanza("DEFAULT"), ACLFile::kSwapError);
  EXPECT_EQ(slurp(acl()), "DEFAULT\n\troot@LOCALHOST * rw\n");
  EXPECT_TRUE(fs::exists(acl() + ".new_file"));
  ASSERT_EQ(f.AddOrUpdateEntries("DEFAULT", &e, 1), ACLFile::kDone);
  EXPECT_FALSE(fs::exists(acl() + ".new_file"));
  EXPECT_EQ(count(slurp(acl()), "host:n1"), 1);
}

TEST_F(AclFileEditor, ALockHeldElsewhereIsWaitedForThenTheEditIsRefused) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    int fd = ::open((root_ + "/var/lck/kztav.acls.lock").c_str(), O_WRONLY | O_CREAT, 0660);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLKW, &fl);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  std::string before = slurp(acl());
  ACLFile f;
  ACLFile::StanzaEntry e;
  ASSERT_TRUE(e.init("host:n1", ACLFile::kBoth, ACLFile::kRead, ""));
  auto start = std::chrono::steady_clock::now();
  int status = f.AddOrUpdateEntries("ZEQ.NodeAuthenticate", &e, 1);
  auto waited = std::chrono::steady_clock::now() - start;
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(status, ACLFile::kNoLock);
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_EQ(slurp(acl()), before);
  // Once the lock is free the same edit goes through.
  EXPECT_EQ(f.AddOrUpdateEntries("ZEQ.NodeAuthenticate", &e, 1), ACLFile::kDone);
}

// A comment of 100 KiB whose rest, past the editor's 511 characters, begins
// like a stanza header and like an entry of the edited identity: copied whole,
// and its rest never read as lines of their own. An entry line as long, of the
// identity deleted, goes whole.
TEST_F(AclFileEditor, LinesOfAnyLengthAreCopiedOrDroppedWhole) {
  std::string pad(511 - 1, 'x');
  std::string longComment = "#" + pad + "DEFAULT and more " + std::string(100 * 1024, 'c') + "\n";
  std::string longEntry = "\tnobody@LOCALHOST * r # " + std::string(70 * 1024, 'e') + "\n";
  std::string other = "OTHER\n\troot@LOCALHOST * rw\n";
  std::ofstream(acl(), std::ios::trunc) << longComment << "DEFAULT\n" << longEntry << "\troot@LOCALHOST * rw\n" << other;
  ACLFile editor(acl().c_str());
  char* gone[] = {const_cast<char*>("nobody@LOCALHOST")};
  ASSERT_EQ(editor.DeleteEntries("DEFAULT", gone, 1), ACLFile::kDone);
  EXPECT_EQ(slurp(acl()), longComment + "DEFAULT\n\troot@LOCALHOST * rw\n" + other);
  ACLFile::StanzaEntry e;
  ASSERT_TRUE(e.init("guest@LOCALHOST", ACLFile::kBoth, ACLFile::kRead, ""));
  ASSERT_EQ(editor.AddOrUpdateEntries("OTHER", &e, 1), ACLFile::kDone);
  std::string now = slurp(acl());
  EXPECT_EQ(now.rfind(longComment, 0), 0u) << "the long comment stays whole at the top";
  EXPECT_EQ(count(now, "\nDEFAULT\n"), 1);
}

TEST_F(AclFileEditor, TheNewFileTakesTheProcesssDefaultMode) {
  ACLFile::StanzaEntry e;
  ASSERT_TRUE(e.init("guest@LOCALHOST", ACLFile::kBoth, ACLFile::kRead, ""));
  for (mode_t mask : {mode_t{077}, mode_t{022}}) {
    mode_t old = ::umask(mask);
    int rc = ACLFile(acl().c_str()).AddOrUpdateEntries("DEFAULT", &e, 1);
    ::umask(old);
    ASSERT_EQ(rc, ACLFile::kDone);
    struct stat st {};
    ASSERT_EQ(::stat(acl().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
}

}  // namespace
