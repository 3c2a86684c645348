// Who may have this node test connectivity before it is in a domain: the
// authenticated root user of another host that harvested it, for a while
// after that harvest, and no one else.
#include "domainmgrd/peerdomain/actions/pending_joins.h"

#include <gtest/gtest.h>

namespace {

using dmg::PendingJoins;
using namespace std::chrono_literals;

TEST(PendingJoins, OnlyTheRemoteRootOfAnotherHostIsNamed) {
  struct Case {
    std::uint16_t flags;
    const char* network;
    const char* named;
  } cases[] = {
      {0, "root@node1", "root@node1"},
      {0, "root@10.1.0.2", "root@10.1.0.2"},
      {rmp::kIdentityKernelCreds, "root@0x5d00000000000001", ""},  // root here: allowed anyway
      {rmp::kIdentityKernelCreds | rmp::kIdentityFromPeer, "root@node1", ""},
      {rmp::kIdentityFromPeer, "root@node1", ""},
      {0, "admin@node1", ""},
      {0, "rooted@node1", ""},
      {0, "root@", ""},
      {0, "node1", ""},
  };
  for (const Case& c : cases) {
    rmp::ClientIdentity id;
    id.flags = c.flags;
    id.network = c.network;
    EXPECT_EQ(dmg::remote_root_of(&id), c.named) << c.network << " flags " << c.flags;
  }
  EXPECT_EQ(dmg::remote_root_of(nullptr), "");
}

TEST(PendingJoins, AHarvestAllowsItsCallerForTheWindowOnly) {
  PendingJoins p;
  auto t0 = PendingJoins::Clock::now();
  EXPECT_FALSE(p.allows("root@node1", t0));
  p.note("root@node1", "rdom", t0);
  EXPECT_TRUE(p.allows("root@node1", t0 + 1s));
  EXPECT_TRUE(p.allows("root@node1", t0 + dmg::kPendingJoinWindow));
  EXPECT_FALSE(p.allows("root@node1", t0 + dmg::kPendingJoinWindow + 1s)) << "the window ended";
  EXPECT_FALSE(p.allows("root@node2", t0 + 1s)) << "another host harvested nothing";
  EXPECT_FALSE(p.allows("", t0 + 1s));
  // A later harvest opens the window again.
  p.note("root@node1", "rdom", t0 + dmg::kPendingJoinWindow);
  EXPECT_TRUE(p.allows("root@node1", t0 + dmg::kPendingJoinWindow + 1s));
  // No caller, no entry.
  p.note("", "rdom", t0);
  EXPECT_FALSE(p.allows("", t0));
}

TEST(PendingJoins, ManyCallersKeepTheNewestWithinTheBound) {
  PendingJoins p;
  auto t0 = PendingJoins::Clock::now();
  for (std::size_t i = 0; i <= dmg::kMaxPendingJoins; ++i)
    p.note("root@host" + std::to_string(i), "d", t0 + std::chrono::seconds(i));
  auto later = t0 + std::chrono::seconds(dmg::kMaxPendingJoins + 1);
  EXPECT_FALSE(p.allows("root@host0", later)) << "the oldest made room";
  for (std::size_t i = 1; i <= dmg::kMaxPendingJoins; ++i)
    EXPECT_TRUE(p.allows("root@host" + std::to_string(i), later)) << i;
}

}  // namespace
