// Guards the stop on the daemon's own empty member list: a peer's list may be empty
// and is only dropped, but when a death report or a join request reaches a leader
// whose own list holds not even its adapter, the daemon writes 2523-069 and stops
// through the assertion report instead of forming a group from nothing.
// Hosts: nodes 1..4 form the group (node 4 leads); node 0 is configured but never
// started, the lowest address, so its join is one a leader takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "hb_common/util/byte_cursor.h"
#include "hb_common/util/fatal.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "sim_cluster.h"

namespace {

constexpr int kLeader = 4;
constexpr int kJoiner = 0;

// The leader's log, shown on standard error before the stop so that the death test
// sees the message the daemon wrote.
sim::World* g_world = nullptr;
void print_leader_log(const char*, int) {
  if (g_world != nullptr) std::fputs(g_world->log_tail(kLeader, 20).c_str(), stderr);
}

std::vector<std::uint8_t> packet(int kind, const GSid_t& from, const GSgid_t& from_group, const GSid_t& to,
                                 const GSgid_t& to_group, const std::vector<GSid_t>& body_ids, bool with_count) {
  packet_str p{};
  p.kind = kind;
  p.vers = kDaemonVersion;
  p.from_id = from;
  p.from_group = from_group;
  p.to_id = to;
  p.to_group = to_group;
  p.status = Hb_Group_Stable;
  p.origin.server.machinesId = 7;
  p.origin.server.machinesInst = 1;
  ByteWriter w(p.message, sizeof p.message, kHostOrder);
  if (with_count) w.u32(static_cast<std::uint32_t>(body_ids.size()) - 1);
  for (const GSid_t& id : body_ids) {
    w.raw32(id.w[0]);
    w.u32(id.w[1]);
  }
  p.len = static_cast<int>(w.position());
  std::vector<std::uint8_t> out(PACKET_MAX_SIZE);
  out.resize(encode_packet(p, kHostOrder, out.data(), out.size()));
  return out;
}

enum class Arrival { kDeathReport, kJoinRequest };

void leader_with_an_empty_own_list_meets(Arrival what) {
  sim::Options o;
  o.nodes = 5;
  sim::World w(o);
  for (int i = 1; i < o.nodes; ++i) w.start_node(i);
  if (!w.run_until([&] { return w.converged(); }, 120)) {
    std::fputs("the group never formed\n", stderr);
    return;
  }
  w.run_for(2);
  g_world = &w;
  set_pulsar_fatal_report(print_leader_log);
  const server_state& leader = w.state(kLeader);
  std::vector<std::uint8_t> bytes;
  std::uint32_t source = 0;
  if (what == Arrival::kDeathReport) {
    bytes = packet(DEATH_IN_FAMILY, w.adapter_id(1), leader.my_gid, w.adapter_id(kLeader), leader.my_gid,
                   {w.adapter_id(2)}, false);
    source = w.address(1);
  } else {
    const GSid_t joiner{{w.address(kJoiner), 0x40000001}};
    bytes = packet(JOIN_REQUEST, joiner, joiner, w.adapter_id(kLeader), leader.my_gid, {joiner}, true);
    source = w.address(kJoiner);
  }
  clear_GSid_array(w.engine(kLeader).state_for_update(0).my_group);
  w.inject(kLeader, bytes, source);
  w.run_for(1);
  std::fprintf(stderr, "the daemon went on with an empty group of its own:\n%s", w.log_tail(kLeader, 12).c_str());
}

TEST(OwnGroup, AnEmptyOwnListStopsTheDaemon) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(leader_with_an_empty_own_list_meets(Arrival::kDeathReport),
               "2523-069 No members in current group.*Assertion `source.last_id >= 0' failed")
      << "a death report";
  EXPECT_DEATH(leader_with_an_empty_own_list_meets(Arrival::kJoinRequest),
               "2523-069 No members in current group.*Assertion `base->last_id >= 0' failed")
      << "a join request";
}

}  // namespace
