// The ACL file update from fixtures: stanzas added after the old content, a
// complete file left alone without a refresh, a wrong any-root entry
// replaced (and the stanza reduced to its two entries), a missing file and
// template refused without leaving a new file, and a lock held too long.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "domainmgrd/peerdomain/setup/acl_update.h"
#include "platform/norq_rmf/rm_errors.h"
#include "tests/domainmgrd/peerdomain/setup/domain_tree_fixture.h"

namespace {

using namespace dmg;
using dmgtest::DomainTree;
namespace fs = std::filesystem;

std::string message(const norq_base::CErrorException& e) {
  char* t = nullptr;
  cu_get_errmsg_1(e.getError(), &t);
  std::string s = t ? t : "";
  cu_rel_errmsg_1(t);
  return s;
}

TEST_F(DomainTree, StanzasAreAddedAfterTheOldContentAndTheDaemonRefreshed) {
  const std::string old = "# the node's ACLs\nZEQ.Host\n    * * r\n";
  write(cfg() / "kztav.acls", old);
  int refreshed = 0;
  updateACLFile([&] { ++refreshed; });
  EXPECT_EQ(read(cfg() / "kztav.acls"),
            old + "DEFAULT\n    root@LOCALHOST       *       rw\n    LOCALHOST            *       r\n"
                  "    none:root            *       rw\n\n"
                  "\nZEQ.PeerDomain\n    none:root            *       rw\n    none:any_root        C       rw\n\n");
  EXPECT_EQ(refreshed, 1);
  EXPECT_FALSE(fs::exists(cfg() / "kztav.acls.new"));

  // Complete now: the second update leaves it alone.
  std::string after = read(cfg() / "kztav.acls");
  updateACLFile([&] { ++refreshed; });
  EXPECT_EQ(read(cfg() / "kztav.acls"), after);
  EXPECT_EQ(refreshed, 1);
}

TEST_F(DomainTree, WrongAnyRootEntryIsReplacedAndOtherEntriesOfTheStanzaDropped) {
  write(cfg() / "kztav.acls",
        "ZEQ.PeerDomain\n    none:any_root        C       r\n    someone@node9        *       rw\n\n"
        "DEFAULT\n    none:root            *       rw\n");
  updateACLFile({});
  EXPECT_EQ(read(cfg() / "kztav.acls"),
            "ZEQ.PeerDomain\n    none:root        *         rw\n    none:any_root        C       rw\n\n"
            "DEFAULT\n    none:root            *       rw\n");
}

TEST_F(DomainTree, NoFileAndNoTemplateIsRefusedWithoutANewFile) {
  try {
    updateACLFile({});
    ADD_FAILURE() << "no error";
  } catch (const norq_base::CErrorException& e) {
    EXPECT_NE(message(e).find("fopen"), std::string::npos) << message(e);
  }
  EXPECT_FALSE(fs::exists(cfg() / "kztav.acls.new"));
  EXPECT_FALSE(fs::exists(cfg() / "kztav.acls"));

  // With the installed template, the new file starts from it.
  write(root_ / "norq/cfg/kztav.acls", "ZEQ.Sensor\n    * * r\n");
  updateACLFile({});
  EXPECT_EQ(read(cfg() / "kztav.acls").rfind("ZEQ.Sensor\n    * * r\n", 0), 0u);
}

TEST_F(DomainTree, LockHeldLongerThanTheTriesIsAnError) {
  write(cfg() / "kztav.acls", "");
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(acl_lock_file().c_str(), O_RDWR | O_CREAT, 0660);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLK, &fl);
    ::sleep(5);
    ::_exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  try {
    updateACLFile({});
    ADD_FAILURE() << "no error";
  } catch (const norq_base::CErrorException& e) {
    EXPECT_NE(message(e).find("lock(" + acl_lock_file() + ")"), std::string::npos) << message(e);
  }
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
