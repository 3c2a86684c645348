// A domain's files on a node as set-up and clean-up leave them: the 21
// directories with their modes, the name link, the node definition file and
// the domain list line of a member; nothing beyond the tree for a non-member;
// names and identifiers from other nodes that would reach outside the tree,
// or an identifier another domain uses, refused with nothing touched.
#include <gtest/gtest.h>

#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/peerdomain/setup/local_setup.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "platform/norq_base/c_exception.h"
#include "tests/domainmgrd/peerdomain/setup/domain_tree_fixture.h"

namespace {

using namespace dmg;
using dmgtest::DomainTree;
namespace fs = std::filesystem;

kz_resource_handle_t handle(std::uint32_t tag) {
  kz_resource_handle_t h{};
  h.id1 = 0x11223344;
  h.id2 = tag;
  h.id3 = 0x55667788;
  h.id4 = 9;
  return h;
}

TEST_F(DomainTree, MemberSetUpMakesTheTreeLinkNodeFileAndListLine) {
  kz_resource_handle_t h = handle(1);
  std::string id = domain_id_of(h);
  int acl_calls = 0;
  write(var() / id / "cfg" / "stale", "old");  // an earlier tree's content goes
  setupDomainLocal(1, "dom1", h, 3, {.updateACL = [&] { ++acl_calls; }});
  for (const DomainDirEntry& d : kDomainDirs)
    EXPECT_EQ(mode_of(var() / (id + d.path)), d.mode) << d.path;
  EXPECT_EQ(mode_of(var() / id / "soc"), 0755u);
  EXPECT_EQ(mode_of(var() / id / "soc/mc"), 0754u);
  EXPECT_FALSE(fs::exists(var() / id / "cfg" / "stale"));
  EXPECT_EQ(fs::read_symlink(var() / "dom1"), var() / id);
  EXPECT_EQ(read(var() / id / "cfg/nodedef.cfg"), "3 -------- -------- " + id + " dom1 3\n");
  EXPECT_EQ(mode_of(var() / id / "cfg/nodedef.cfg"), 0644u);
  EXPECT_EQ(read(cfg() / "clusters"), "0IWidentifier000000000 IW\n" + id + " dom1\n");
  EXPECT_EQ(acl_calls, 1);

  cleanupDomainTree("dom1", h);
  EXPECT_FALSE(fs::exists(var() / id));
  EXPECT_FALSE(fs::exists(fs::symlink_status(var() / "dom1")));
}

TEST_F(DomainTree, NonMemberGetsTheTreeOnly) {
  kz_resource_handle_t h = handle(2);
  setupDomainLocal(0, "dom2", h, 0, {.updateACL = [] { FAIL() << "no ACL change for a non-member"; }});
  EXPECT_TRUE(fs::is_directory(var() / domain_id_of(h) / "registry/local_tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(var() / "dom2")));
  EXPECT_FALSE(fs::exists(var() / domain_id_of(h) / "cfg/nodedef.cfg"));
  EXPECT_EQ(read(cfg() / "clusters"), "0IWidentifier000000000 IW\n");
}

TEST_F(DomainTree, NamesThatLeaveTheTreeAndIdsInUseAreRefused) {
  fs::create_directories(root_ / "outside");
  write(root_ / "outside/keep", "x");
  for (const char* bad : {"../outside", "a/b", "..", ".", "with blank", "tab\tname", "IW", "cfg", "lck", "opctl", ""}) {
    EXPECT_THROW(setupDomainLocal(1, bad, handle(3), 1, {}), norq_base::CErrorException) << bad;
  }
  EXPECT_EQ(read(root_ / "outside/keep"), "x");
  EXPECT_FALSE(fs::exists(var() / domain_id_of(handle(3))));

  // Another domain already owns the identifier: its tree stays.
  kz_resource_handle_t h = handle(4);
  setupDomainLocal(1, "first", h, 1, {});
  write(var() / domain_id_of(h) / "cfg/machine.lst", "first's");
  EXPECT_THROW(setupDomainLocal(1, "second", h, 1, {}), norq_base::CErrorException);
  EXPECT_EQ(read(var() / domain_id_of(h) / "cfg/machine.lst"), "first's");
  EXPECT_FALSE(fs::exists(fs::symlink_status(var() / "second")));

  // A directory under the name is never removed for a name.
  fs::create_directories(var() / "taken/inside");
  EXPECT_THROW(setupDomainLocal(1, "taken", handle(5), 1, {}), norq_base::CErrorException);
  EXPECT_TRUE(fs::is_directory(var() / "taken/inside"));
  EXPECT_FALSE(fs::exists(var() / domain_id_of(handle(5))));
}

TEST_F(DomainTree, CleanupRemovesTheLinkNotWhatItPointsTo) {
  fs::create_directories(root_ / "elsewhere");
  write(root_ / "elsewhere/keep", "x");
  fs::create_directory_symlink(root_ / "elsewhere", var() / "dom6");
  cleanupDomainTree("dom6", handle(6));
  EXPECT_FALSE(fs::exists(fs::symlink_status(var() / "dom6")));
  EXPECT_EQ(read(root_ / "elsewhere/keep"), "x");
}

}  // namespace
