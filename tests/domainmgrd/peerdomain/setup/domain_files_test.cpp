// The domain list files and the autostart markers as other programs read
// them: one-line files with one newline ("IW" when empty), the clean-up of a
// definition that no domain has any more (its tree and link gone, the
// current and default files back to the node's own definition), foreign
// definitions left alone, a repeated line kept once at the end, a list too
// large for the buffer refused, markers with their text and NUL byte.
#include <gtest/gtest.h>

#include "domainmgrd/peerdomain/setup/autostart.h"
#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "tests/domainmgrd/peerdomain/setup/domain_tree_fixture.h"

namespace {

using namespace dmg;
using dmgtest::DomainTree;
namespace fs = std::filesystem;

const std::string kIW = "0IWidentifier000000000";
const std::string kA = "1AAAAAAAAAAAAAAAAAAAAA";

TEST_F(DomainTree, OneLineFilesHoldOneLine) {
  changeDomainFile(curdomainfile(), "");
  EXPECT_EQ(read(curdomainfile()), "IW\n");
  changeDomainFile(curdomainfile(), (kA + "\n").c_str());
  EXPECT_EQ(read(curdomainfile()), kA + "\n");
  EXPECT_EQ(readDomainFile(curdomainfile()), kA);
  write(defdomainfile(), " \t" + kA + " trailing\n");
  EXPECT_EQ(readDomainFile(defdomainfile()), kA);
  // Only the first 256 bytes are read: what follows the line, however long, changes nothing.
  write(defdomainfile(), kA + "\n" + std::string(2 << 20, 'x'));
  EXPECT_EQ(readDomainFile(defdomainfile()), kA);
  EXPECT_EQ(findIWDomainId(), kIW);
}

// A node fresh from installation has neither one-line file: it is in no domain.
TEST_F(DomainTree, AMissingOneLineFileNamesNoDomain) {
  fs::remove(curdomainfile());
  EXPECT_EQ(readDomainFile(curdomainfile()), "");
  fs::create_directory(curdomainfile());
  EXPECT_THROW(readDomainFile(curdomainfile()), std::exception);
}

TEST_F(DomainTree, CleanupRemovesUndefinedDomainsAndRepairsTheOneLineFiles) {
  write(cfg() / "clusters", kIW + " IW\n" + kA + " gone\nC7 foreign\n1BBBBBBBBBBBBBBBBBBBBB kept\n");
  write(var() / kA / "cfg/x", "x");
  fs::create_directory_symlink(var() / kA, var() / "gone");
  changeDomainFile(curdomainfile(), kA.c_str());
  changeDomainFile(defdomainfile(), kA.c_str());
  cleanupDomainDefn(nullptr, [](const std::string& n) { return n == "kept"; }, kIW);
  EXPECT_EQ(read(cfg() / "clusters"), kIW + " IW\nC7 foreign\n1BBBBBBBBBBBBBBBBBBBBB kept\n");
  EXPECT_FALSE(fs::exists(var() / kA));
  EXPECT_FALSE(fs::exists(fs::symlink_status(var() / "gone")));
  EXPECT_EQ(read(curdomainfile()), kIW + "\n");
  EXPECT_EQ(read(defdomainfile()), kIW + "\n");
  EXPECT_TRUE(checkForForeignDomainDefn());
}

// A current-domain file that cannot be read fails the clean-up: taken as
// empty, it would keep naming the domain just removed, and the list would be
// rewritten as if nothing named it.
TEST_F(DomainTree, ACleanUpThatCannotReadTheCurrentDomainFileFails) {
  const std::string list = kIW + " IW\n" + kA + " gone\n";
  write(cfg() / "clusters", list);
  fs::remove(curdomainfile());
  fs::create_directory(curdomainfile());  // opens, and every read of it fails
  changeDomainFile(defdomainfile(), kA.c_str());
  try {
    cleanupDomainDefn(kA.c_str(), [](const std::string&) { return false; }, kIW);
    ADD_FAILURE() << "the clean-up went on without the current domain file";
  } catch (const norq_base::CErrorException& e) {
    EXPECT_NE(std::string(e.what()).find("read"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read(cfg() / "clusters"), list);
  EXPECT_EQ(read(defdomainfile()), kA + "\n");
}

TEST_F(DomainTree, ListLinesThatWouldNameOutsideTheTreeAreLeftAlone) {
  write(var() / "victim/keep", "x");
  write(cfg() / "clusters", kIW + " IW\n1CCCCCCCCCCCCCCCCCCCCC ../victim\n");
  cleanupDomainDefn(nullptr, [](const std::string&) { return false; }, kIW);
  EXPECT_EQ(read(var() / "victim/keep"), "x");
  // Under a gone domain's name only its link is the domain's: a directory
  // standing there instead stays with what it holds.
  write(var() / "other/keep", "x");
  write(cfg() / "clusters", kIW + " IW\n" + kA + " other\n");
  cleanupDomainDefn(nullptr, [](const std::string&) { return false; }, kIW);
  EXPECT_EQ(read(var() / "other/keep"), "x");
}

TEST_F(DomainTree, AddingKeepsOneLineAtTheEndAndTooLargeAListIsRefused) {
  addDomainDefn("d1", kA.c_str());
  addDomainDefn("d2", "1DDDDDDDDDDDDDDDDDDDDD");
  addDomainDefn("d1", kA.c_str());
  EXPECT_EQ(read(cfg() / "clusters"), kIW + " IW\n1DDDDDDDDDDDDDDDDDDDDD d2\n" + kA + " d1\n");
  std::string big = kIW + " IW\n";
  while (big.size() < 4096) big += "# padding padding padding padding\n";
  big.resize(4096);
  write(cfg() / "clusters", big);
  EXPECT_THROW(addDomainDefn("d3", kA.c_str()), norq_base::CErrorException);
  EXPECT_EQ(read(cfg() / "clusters"), big);
}

TEST_F(DomainTree, AutostartMarkersCarryTheirTextAndAreNeverRewritten) {
  enableAutoStart();
  enableAutoStart();
  std::string m = read(autostart_marker());
  ASSERT_EQ(m.size(), 72u);
  EXPECT_EQ(m.substr(m.size() - 10), std::string("domains.\n") + '\0');
  enableOnlineAutoStart();
  EXPECT_EQ(read(online_autostart_marker()).size(), 73u);
  write(autostart_marker(), "someone else's");
  enableAutoStart();
  EXPECT_EQ(read(autostart_marker()), "someone else's");
  disableAutoStart();
  disableAutoStart();
  EXPECT_FALSE(fs::exists(autostart_marker()));
}

}  // namespace
