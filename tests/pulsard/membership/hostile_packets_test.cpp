// Guards the daemon against malformed and hostile packets: every case below reaches a
// member of a formed group over its module, is traced and dropped (or answered as the
// protocol says), and leaves the group as it was; nothing crashes the daemon.
// Hosts: nodes 0..3 form the group (node 3 leads); node 4 is configured but never
// started, so its address is a configured sender that is not in the group.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>
#include <chrono>
#include <thread>

#include "pulsard/membership/proclaim_body.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "hb_common/util/byte_cursor.h"
#include "sim_cluster.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kLeader = 3;
constexpr int kOutsider = 4;

struct Builder {
  int kind = HEART_BEAT;
  GSid_t from{}, from_group{}, to{}, to_group{};
  Bytes body;
  version vers = kDaemonVersion;
  ByteOrder order = kHostOrder;
  int len_override = -2;  // -2: body size
  std::uint32_t machinesId = 7, machinesInst = 1;

  Bytes build() const {
    auto p = std::make_unique<packet_str>();
    std::memset(p.get(), 0, sizeof(packet_str));
    p->kind = kind;
    p->len = static_cast<int>(body.size());
    p->vers = vers;
    p->from_id = from;
    p->from_group = from_group;
    p->to_id = to;
    p->to_group = to_group;
    p->status = Hb_Group_Stable;
    p->origin.server.machinesId = machinesId;
    p->origin.server.machinesInst = machinesInst;
    std::memcpy(p->message, body.data(), body.size());
    Bytes out(PACKET_MAX_SIZE);
    out.resize(encode_packet(*p, order, out.data(), out.size()));
    if (len_override != -2) store_u32(out.data() + 12, static_cast<std::uint32_t>(len_override), order);
    return out;
  }
};

// Little writers for bodies in host order.
struct Body {
  Bytes b;
  Body& i32(std::int32_t v) {
    std::uint8_t x[4];
    store_u32(x, static_cast<std::uint32_t>(v), kHostOrder);
    b.insert(b.end(), x, x + 4);
    return *this;
  }
  Body& raw(std::uint32_t v) {
    std::uint8_t x[4];
    store_raw32(x, v);
    b.insert(b.end(), x, x + 4);
    return *this;
  }
  Body& id(const GSid_t& g) { return raw(g.w[0]).i32(static_cast<std::int32_t>(g.w[1])); }
  Body& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

struct Case {
  const char* name;
  int target;
  // Builds the bytes and the source address from the formed world.
  std::function<Bytes(sim::World&, std::uint32_t& source)> make;
  bool counted_as_dropped;
  const char* expected_trace = nullptr;  // a phrase the target's log must show
};

class HostilePackets : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Options o;
    o.nodes = 5;
    w = std::make_unique<sim::World>(o);
    for (int i = 0; i < 4; ++i) w->start_node(i);
    ASSERT_TRUE(w->run_until([&] { return w->converged(); }, 120)) << w->log_tail(kLeader);
    w->run_for(2);
  }
  std::unique_ptr<sim::World> w;
};

GSid_t outsider_id(sim::World& w) { return GSid_t{{w.address(kOutsider), 0x40000001}}; }

std::vector<Case> cases() {
  auto from_member = [](sim::World& w, Builder& b, std::uint32_t& src) {
    b.from = w.adapter_id(0);
    b.from_group = w.state(0).my_gid;
    b.to = w.adapter_id(kLeader);
    b.to_group = w.state(kLeader).my_gid;
    src = w.address(0);
  };
  auto from_outsider = [](sim::World& w, Builder& b, std::uint32_t& src, int to) {
    b.from = outsider_id(w);
    b.from_group = outsider_id(w);
    b.to = w.adapter_id(to);
    b.to_group = w.state(to).my_gid;
    src = w.address(kOutsider);
  };
  auto from_leader_to = [](sim::World& w, Builder& b, std::uint32_t& src, int to) {
    b.from = w.adapter_id(kLeader);
    b.from_group = GSgid_t{{w.address(kLeader), w.state(kLeader).my_gid.w[1] + 1}};
    b.to = w.adapter_id(to);
    b.to_group = b.from_group;
    src = w.address(kLeader);
  };
  return {
      {"ten_bytes", kLeader,
       [](sim::World& w, std::uint32_t& src) {
         src = w.address(0);
         return Bytes(10, 0x41);
       },
       true},
      {"length_beyond_the_bytes", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = DEATH_IN_FAMILY;
         b.len_override = 100;
         return b.build();
       },
       true},
      {"negative_length", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = DEATH_IN_FAMILY;
         b.len_override = -1;
         return b.build();
       },
       true},
      {"length_12345", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = DEATH_IN_FAMILY;
         b.len_override = 12345;
         Bytes out = b.build();
         out.resize(PACKET_HEADER_SIZE + 12345, 0);
         return out;
       },
       true},
      {"join_of_5000_members", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_outsider(w, b, src, kLeader);
         b.kind = JOIN_REQUEST;
         b.body = Body().i32(4999).id(outsider_id(w)).b;
         return b.build();
       },
       true},
      {"join_list_longer_than_its_body", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_outsider(w, b, src, kLeader);
         b.kind = JOIN_REQUEST;
         b.body = Body().i32(3).id(outsider_id(w)).b;
         return b.build();
       },
       true},
      {"join_configuration_of_200_entries", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_outsider(w, b, src, kLeader);
         b.kind = JOIN_REQUEST;
         b.body = Body().i32(0).id(outsider_id(w)).i32(199).i32(48).zeros(64).b;
         return b.build();
       },
       true},
      {"join_naming_an_unconfigured_adapter", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_outsider(w, b, src, kLeader);
         b.kind = JOIN_REQUEST;
         Body body;
         body.i32(0).id(outsider_id(w)).i32(0).i32(48).zeros(16).i32(0).i32(0);
         body.raw(0x09090909).raw(0x09090909);  // defined, address: 9.9.9.9
         b.body = body.b;
         return b.build();
       },
       true, "is not in the configuration"},
      {"ptc_of_256_configuration_entries", 0,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_leader_to(w, b, src, 0);
         b.kind = PTC;
         b.body = Body().i32(256).i32(48).zeros(64).b;
         return b.build();
       },
       true, "last_node value (256) is invalid"},
      {"ptc_with_no_networks_per_node", 0,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_leader_to(w, b, src, 0);
         b.kind = PTC;
         b.body = Body().i32(0).i32(0).zeros(32 + 12).b;
         return b.build();
       },
       true, "max_networks value (0) is invalid"},
      {"ptc_with_more_entries_than_the_network", 0,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_leader_to(w, b, src, 0);
         b.kind = PTC;
         b.body = Body().i32(20).i32(48).zeros(21 * 32 + 12).b;
         return b.build();
       },
       true, "last_node value (20) is invalid"},
      {"commit_with_last_id_minus_5", 0,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_leader_to(w, b, src, 0);
         b.kind = COMMIT;
         b.body = Body().i32(-5).b;
         return b.build();
       },
       true},
      {"commit_record_of_length_0", 0,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_leader_to(w, b, src, 0);
         b.kind = COMMIT;
         b.body = Body().i32(0).id(w.adapter_id(0)).i32(1).i32(0).b;
         return b.build();
       },
       true, "malformed member list or records"},
      {"commit_broadcast_record_past_the_body", 0,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_leader_to(w, b, src, 0);
         b.kind = COMMIT_BROADCAST;
         b.body = Body().i32(0).id(w.adapter_id(0)).i32(1).i32(400).zeros(8).b;
         return b.build();
       },
       true},
      {"death_report_without_body", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = DEATH_IN_FAMILY;
         return b.build();
       },
       true},
      {"ping_of_8_bytes", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = PING;
         b.body = Body().i32(1).i32(0).b;
         return b.build();
       },
       true},
      {"proclaim_with_a_cut_node_record", 0,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_outsider(w, b, src, 0);
         b.kind = GROUP_PROCLAIM;
         b.body = Body().i32(1).id(outsider_id(w)).id(outsider_id(w)).zeros(50).b;
         return b.build();
       },
       true},
      {"join_to_a_member_from_an_identity_without_instance", 0,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_outsider(w, b, src, 0);
         b.from = GSid_t{{w.address(kOutsider), 0}};
         b.kind = JOIN_REQUEST;
         b.body = Body().i32(0).id(b.from).b;
         return b.build();
       },
       true, "the destination has no instance word"},
      {"from_an_unconfigured_source_address", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = DEATH_IN_FAMILY;
         b.body = Body().id(w.adapter_id(1)).b;
         src = w.address(99);
         return b.build();
       },
       true},
      {"claiming_another_nodes_identity", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = DEATH_IN_FAMILY;
         b.body = Body().id(w.adapter_id(1)).b;
         src = w.address(kOutsider);
         return b.build();
       },
       true, "came from 10.1.0.5 of node 5"},
      {"other_byte_order_with_interoperability_off", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = DEATH_IN_FAMILY;
         b.body = Body().id(w.adapter_id(1)).b;
         b.order = other_order(kHostOrder);
         return b.build();
       },
       true, "2523-004"},
      {"from_another_configuration_instance", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = DEATH_IN_FAMILY;
         b.body = Body().id(w.adapter_id(1)).b;
         b.machinesInst = 2;
         return b.build();
       },
       false, "different Instance number"},
      {"unknown_kind_99", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = 99;
         return b.build();
       },
       false},
      // A local client's request kind that arrives from the network: named, and
      // served by nobody.
      {"client_request_kind_from_the_network", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = 141;  // HB_DISABLE_ADAPTER
         b.body = Body().i32(0).b;
         return b.build();
       },
       false, "Received a [HB_DISABLE_ADAPTER] Monitor Message."},
      {"grace_request_with_a_4_byte_record", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_member(w, b, src);
         b.kind = GRACE_REQUEST;
         b.body = Body().i32(1).i32(4).b;
         return b.build();
       },
       false},
      {"dissolve_from_outside_the_group", 0,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_outsider(w, b, src, 0);
         b.kind = DISSOLVE_GROUP;
         return b.build();
       },
       false},
      {"commit_for_another_group", 0,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_leader_to(w, b, src, 0);
         b.kind = COMMIT;
         b.body = Body().i32(0).id(w.adapter_id(0)).b;
         return b.build();
       },
       false},
      {"death_report_for_the_leader_from_outside", kLeader,
       [=](sim::World& w, std::uint32_t& src) {
         Builder b;
         from_outsider(w, b, src, kLeader);
         b.kind = DEATH_IN_FAMILY;
         b.body = Body().id(w.adapter_id(1)).b;
         return b.build();
       },
       false},
  };
}

TEST_F(HostilePackets, EachIsDroppedAndTheGroupStaysAsItWas) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const GSgid_t gid = w->state(kLeader).my_gid;
    const unsigned long dropped_before = w->engine(c.target).dropped_packets();
    std::uint32_t source = 0;
    Bytes bytes = c.make(*w, source);
    w->inject(c.target, bytes, source);
    w->run_for(1.5);
    if (c.counted_as_dropped) {
      EXPECT_GT(w->engine(c.target).dropped_packets(), dropped_before)
          << "the packet was not traced and dropped; log:\n"
          << w->log_tail(c.target, 15);
    }
    if (c.expected_trace != nullptr) {
      EXPECT_NE(w->log_tail(c.target, 60).find(c.expected_trace), std::string::npos)
          << "the daemon did not say \"" << c.expected_trace << "\"; log:\n"
          << w->log_tail(c.target, 15);
    }
    EXPECT_TRUE(w->converged()) << "the group changed after the packet:\n" << w->log_tail(c.target, 30);
    EXPECT_EQ(w->state(kLeader).my_gid, gid) << "the group was re-formed after the packet";
  }
}

TEST_F(HostilePackets, AFloodOfThemLeavesDeathDetectionWorking) {
  for (int round = 0; round < 20; ++round)
    for (const Case& c : cases()) {
      std::uint32_t source = 0;
      w->inject(c.target, c.make(*w, source), source);
    }
  w->run_for(2);
  ASSERT_TRUE(w->converged());
  const sim::usec killed_at = w->now();
  w->kill_node(1);
  EXPECT_TRUE(w->run_until([&] { return w->first_notification(kLeader, Hb_Death, w->address(1), killed_at); }, 30))
      << "after the flood the leader no longer noticed a death";
}

// A flood of bad packets writes a bounded share of trace lines and then says how many
// it left out, so it cannot wrap the log and erase what came before.
TEST_F(HostilePackets, AFloodWritesOnlyAShareOfTraceLines) {
  const std::uint32_t source = w->address(0);
  for (int i = 0; i < 1000; ++i) w->inject(kLeader, Bytes(10, 0x41), source);
  EXPECT_EQ(w->engine(kLeader).dropped_packets(), 1000u) << "every bad packet is still counted";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the share is given again over time
  w->inject(kLeader, Bytes(10, 0x41), source);
  const std::string log = w->log_tail(kLeader, 5);
  EXPECT_NE(log.find("more packets were dropped without a line of their own"), std::string::npos) << log;
}

// Old packets of live peers played back unmodified from their own addresses (as with
// signing off): the leader's GROUP_PROCLAIM of an earlier group, and a member's
// NOT_YOUR_NEIGHBOR under an earlier id. Neither may make a member declare a live peer
// dead or the group re-form.
TEST(ReplayedPackets, OldPacketsOfLivePeersLeaveTheGroupAsItIs) {
  sim::Options o;
  o.nodes = 5;
  sim::World w(o);
  std::vector<Bytes> proclaims;
  w.drop_filter = [&](const sim::WirePacket& p) {
    if (p.kind == GROUP_PROCLAIM && p.from_node == kLeader && proclaims.empty()) proclaims.push_back(p.bytes);
    return false;
  };
  for (int i = 0; i < 4; ++i) w.start_node(i);
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << w.log_tail(kLeader);
  w.run_for(2);
  w.drop_filter = nullptr;
  ASSERT_FALSE(proclaims.empty()) << "the leader never proclaimed";
  const GSgid_t gid = w.state(0).my_gid;
  const sim::usec replayed_at = w.now();

  for (int member = 0; member < kLeader; ++member) w.inject(member, proclaims.front(), w.address(kLeader));
  Builder b;
  b.kind = NOT_YOUR_NEIGHBOR;
  b.from = GSid_t{{w.address(1), w.adapter_id(1).w[1] - 100}};
  b.from_group = b.from;
  for (int member : {0, 2, kLeader}) {
    b.to = w.adapter_id(member);
    b.to_group = gid;
    w.inject(member, b.build(), w.address(1));
  }
  w.run_for(20);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w.state(i).my_gid, gid) << "node " << i << " left its group after old packets:\n" << w.log_tail(i);
    for (int peer = 0; peer < 4; ++peer)
      EXPECT_EQ(w.first_notification(i, Hb_Death, w.address(peer), replayed_at), nullptr)
          << "node " << i << " declared live node " << peer << " dead";
  }
}

// A member that dissolved its view keeps its id and proclaims a group of its own,
// formed after the one it is still listed in: that proclaim is its own, not an old one
// played back, and the member watching it reports it at once.
TEST(ReplayedPackets, AMemberProclaimingAGroupFormedSinceUnderItsIdIsReportedAtOnce) {
  sim::Options o;
  o.nodes = 5;
  sim::World w(o);
  w.watch_log("Sender probably restarted");
  for (int i = 0; i < 4; ++i) w.start_node(i);
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << w.log_tail(kLeader);
  const GSgid_t gid = w.state(0).my_gid;
  const GSid_t member = w.adapter_id(1);
  Builder b;
  b.kind = GROUP_PROCLAIM;
  b.from = member;
  b.from_group = GSgid_t{{member.w[0], gid.w[1] + 10}};
  b.body.resize(PACKET_MAX_BODY);
  ByteWriter bw(b.body.data(), b.body.size(), kHostOrder);
  ASSERT_TRUE(encode_proclaim_body(bw, b.from, b.from_group, &w.state(1).myself, NodeRecordForm::kOld));
  b.body.resize(bw.position());
  for (int n : {0, 2, kLeader}) {
    b.to = w.adapter_id(n);
    b.to_group = w.state(n).my_gid;
    w.inject(n, b.build(), w.address(1));
  }
  unsigned long said = 0;
  for (int n : {0, 2, kLeader}) said += w.log_hits(n, "Sender probably restarted");
  EXPECT_GT(said, 0u) << "the member's own proclaim was taken for one played back:\n" << w.log_tail(0);
}

}  // namespace

// A member restarts; the NOT_YOUR_NEIGHBOR answers it sent while it was alone are
// captured, and played back (from its own address, as they were) once it is in the
// group again under that same incarnation: nobody may declare it dead. The same for a
// NOT_YOUR_NEIGHBOR of a newer incarnation that names a group older than the one now
// formed. A real restart after the group formed is still reported at once.
TEST(ReplayedPackets, NotYourNeighborAboutAnOlderGroupChangesNothing) {
  sim::Options o;
  o.nodes = 5;
  sim::World w(o);
  std::vector<std::pair<int, Bytes>> answers;  // destination node, packet
  sim::usec alone_until = 0;  // no proclaims before this: the restarted member stays alone
  w.drop_filter = [&](const sim::WirePacket& p) {
    if (p.kind == NOT_YOUR_NEIGHBOR && p.from_node == 1)
      for (int n = 0; n < 4; ++n)
        if (w.address(n) == p.destination) answers.emplace_back(n, p.bytes);
    return w.now() < alone_until && p.kind == GROUP_PROCLAIM;
  };
  for (int i = 0; i < 4; ++i) w.start_node(i);
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << w.log_tail(kLeader);
  w.kill_node(1);
  alone_until = w.now() + 5000000;
  w.start_node(1);
  ASSERT_TRUE(w.run_until([&] { return !answers.empty(); }, 30)) << "the restarted member never answered:\n"
                                                                   << w.log_tail(1);
  ASSERT_TRUE(w.run_until(
      [&] { return w.converged() && id_is_in_GSid_array(w.state(0).my_group, w.adapter_id(1)); }, 120))
      << w.log_tail(kLeader);
  w.run_for(5);
  const GSgid_t gid = w.state(0).my_gid;
  const GSid_t member = w.adapter_id(1);
  sim::usec replayed_at = w.now();
  for (const auto& [dest, bytes] : answers) w.inject(dest, bytes, w.address(1));
  Builder b;
  b.kind = NOT_YOUR_NEIGHBOR;
  b.from = GSid_t{{member.w[0], member.w[1] + 100}};        // a newer incarnation...
  b.from_group = GSid_t{{member.w[0], gid.w[1] - 1}};       // ...in a group older than ours
  for (int n : {0, 2, kLeader}) {
    b.to = w.adapter_id(n);
    b.to_group = w.state(n).my_gid;
    w.inject(n, b.build(), w.address(1));
  }
  w.run_for(20);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w.state(i).my_gid, gid) << "node " << i << " left its group after played-back answers:\n"
                                      << w.log_tail(i);
    EXPECT_EQ(w.first_notification(i, Hb_Death, member.w[0], replayed_at), nullptr)
        << "node " << i << " declared the live member dead:\n" << w.log_tail(i);
  }

  // The member's daemon really restarts after the group formed: its answer names a
  // group newer than ours and is taken.
  replayed_at = w.now();
  b.from = GSid_t{{member.w[0], member.w[1] + 100}};
  b.from_group = GSid_t{{member.w[0], gid.w[1] + 100}};
  b.to = w.adapter_id(0);
  b.to_group = gid;
  w.inject(0, b.build(), w.address(1));
  EXPECT_TRUE(w.run_until([&] { return w.first_notification(kLeader, Hb_Death, member.w[0], replayed_at); }, 10))
      << "a restarted member's answer was not taken:\n" << w.log_tail(0);
}
