// Guards the protocol under network faults: a partition splits the group in two and
// healing it merges them again; a lossy network still forms one group; a member that
// never hears the proposal is left out after the retries; a lost commit relay is
// re-sent through another member of the subnet.
#include <gtest/gtest.h>

#include <set>

#include "pulsard/protocol/message_kinds.h"
#include "sim_cluster.h"

namespace {

// The nodes of side (all alive) share one group that is exactly side.
bool side_formed(sim::World& w, const std::set<int>& side) {
  const GSgid_t gid = w.state(*side.begin()).my_gid;
  for (int i : side) {
    const server_state& s = w.state(i);
    if (s.my_gid != gid || s.my_group.last_id + 1 != static_cast<int>(side.size())) return false;
    if (s.committing_client || s.committing_leader) return false;
    for (int j : side)
      if (!adapter_is_in_GSid_array(s.my_group, GSid_t{{w.address(j), 0}})) return false;
  }
  return true;
}

TEST(Faults, PartitionSplitsTheGroupAndHealingMergesIt) {
  sim::Options o;
  o.nodes = 4;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60));
  w.run_for(2);
  w.partition({0, 1});  // hosts 10.1.0.1-2 lose 10.1.0.3-4
  ASSERT_TRUE(w.run_until([&] { return side_formed(w, {0, 1}) && side_formed(w, {2, 3}); }, 90))
      << "the two sides did not each form a group:\n"
      << w.log_tail(1);
  EXPECT_NE(w.state(0).my_gid, w.state(3).my_gid);
  EXPECT_EQ(w.state(0).my_leader.w[0], w.address(1)) << "the lower side is not led by 10.1.0.2";
  w.partition({});
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << "the sides did not merge after the partition healed:\n"
                                                                << w.log_tail(3);
  EXPECT_EQ(w.state(0).my_leader.w[0], w.address(3));
}

TEST(Faults, LossyNetworkStillFormsOneGroup) {
  sim::Options o;
  o.nodes = 5;
  sim::World w(o);
  unsigned long long seed = 12345;
  w.drop_filter = [&](const sim::WirePacket&) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % 100 < 15;  // 15 % of all packets lost
  };
  w.start_all();
  EXPECT_TRUE(w.run_until([&] { return w.converged(); }, 300)) << "no stable group under 15 % loss:\n"
                                                                << w.log_tail(4);
}

TEST(Faults, MemberThatNeverHearsTheProposalIsLeftOut) {
  sim::Options o;
  o.nodes = 4;
  sim::World w(o);
  const std::uint32_t deaf = w.address(1);
  w.drop_filter = [&](const sim::WirePacket& p) { return p.kind == PTC && p.destination == deaf; };
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return side_formed(w, {0, 2, 3}) && w.state(3).my_gstatus == Hb_Group_Stable; }, 120))
      << "the others did not commit without the deaf member:\n"
      << w.log_tail(3);
  EXPECT_NE(w.log_tail(3, 400).find("2523-098 PTC ACK time has expired"), std::string::npos)
      << "the leader did not report that it committed without an answer";
  w.drop_filter = nullptr;
  EXPECT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << "the member did not join once it could hear";
}

TEST(Faults, LostCommitRelayIsSentThroughAnotherMember) {
  sim::Options o;
  o.nodes = 4;
  sim::World w(o);
  int lost = 0;
  // The first two commit relays to 10.1.0.1 (the first member of the subnet, so the
  // mayor of every group it is in) are lost.
  w.drop_filter = [&](const sim::WirePacket& p) {
    if (p.kind == COMMIT_BROADCAST && p.destination == w.address(0) && lost < 2) {
      ++lost;
      return true;
    }
    return false;
  };
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << w.log_tail(3);
  EXPECT_EQ(lost, 2);
  bool resent = false;
  for (int i = 0; i < 4; ++i) resent |= w.log_tail(i, 400).find("picking new Mayors") != std::string::npos;
  EXPECT_TRUE(resent) << "no leader re-sent the lost commit relay";
}

}  // namespace
