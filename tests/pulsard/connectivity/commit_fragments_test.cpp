// Guards commits sent in fragments: the interval list merges and complements pieces
// exactly, a commit one byte larger than the fragment size goes in two pieces (and
// never to a peer older than 1.10), a cluster whose commits need several fragments
// forms and survives lost pieces through the acknowledgements, and pieces that are
// forged, oversized, outside their commit or from outside the group are refused;
// a mayor that relays a commit in pieces says whether it broadcasts them.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstring>

#include "conn_sim.h"
#include "pulsard/connectivity/commit_fragment_codec.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "hb_common/util/byte_cursor.h"

namespace {

using csim::World;

std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals(const msg_fragm& m) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> v;
  for (const msg_fragm_elem& e : m.get_list()) v.push_back({e.offset, e.offset + e.nbytes});
  return v;
}

using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(MsgFragm, PiecesMergeAndLeaveTheRightGaps) {
  struct Case {
    Spans added;  // [start, end)
    Spans list;
    Spans gaps;
    bool filled;
  };
  const std::vector<Case> cases = {
      {{{0, 100}, {100, 200}}, {{0, 200}}, {{200, 300}}, false},
      {{{0, 100}, {150, 200}}, {{0, 100}, {150, 200}}, {{100, 150}, {200, 300}}, false},
      {{{150, 200}, {0, 100}}, {{0, 100}, {150, 200}}, {{100, 150}, {200, 300}}, false},
      {{{50, 60}, {0, 300}}, {{0, 300}}, {}, true},
      {{{0, 120}, {100, 220}, {200, 300}}, {{0, 300}}, {}, true},
      {{{10, 20}, {30, 40}, {50, 60}, {5, 55}}, {{5, 60}}, {{0, 5}, {60, 300}}, false},
      {{{100, 200}, {100, 200}}, {{100, 200}}, {{0, 100}, {200, 300}}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    msg_fragm m(0, 300);
    for (auto [a, b] : cases[i].added) m.add(a, b - a);
    EXPECT_EQ(intervals(m), cases[i].list) << "case " << i;
    EXPECT_EQ(intervals(m.get_complement()), cases[i].gaps) << "case " << i;
    EXPECT_EQ(m.is_filled(), cases[i].filled) << "case " << i;
  }
  msg_fragm m(0, 12000);
  m.add(0, 5120);
  m.add(10240, 1760);
  EXPECT_EQ(intervals(m.get_complement()), (Spans{{5120, 10240}})) << "the mayor would not resend one gap";
  EXPECT_TRUE(m.is_present(0, 5120));
  EXPECT_FALSE(m.is_present(5000, 200));
}

TEST(CommitFragmenting, SizeAndVersionDecideWhetherACommitGoesInPieces) {
  csim::Options o;
  o.nodes = 2;
  World w(o);
  w.start_all();
  CommitFragments& f = w.layer(0).fragments();
  EXPECT_FALSE(f.should_fragment_commit_msg(version{1, 14}, 5120)) << "a commit of exactly the fragment size was cut";
  EXPECT_TRUE(f.should_fragment_commit_msg(version{1, 14}, 5121));
  EXPECT_TRUE(f.should_fragment_commit_msg(version{1, 10}, 5121));
  EXPECT_FALSE(f.should_fragment_commit_msg(version{1, 8}, 9000)) << "a peer older than 1.10 would get fragments";
}

struct FragmentTraffic {
  int fragments = 0;
  int acks = 0;
  std::vector<std::uint32_t> piece_sizes;
};

TEST(CommitFragmenting, ClusterFormsWithCommitsInSeveralPieces) {
  csim::Options o;
  o.nodes = 8;
  o.commit_fragment_size = 24;  // a commit of 8 members (68 bytes) takes 3 pieces
  World w(o);
  FragmentTraffic t;
  w.drop_filter = [&](const csim::WirePacket& p) {
    if (p.kind == COMMIT_FRAGMENT) {
      ++t.fragments;
      t.piece_sizes.push_back(load_u32(p.bytes.data() + PACKET_HEADER_SIZE + 4, kHostOrder));
    }
    return false;
  };
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << "no stable group with fragmented commits:\n"
                                                                << w.log_tail(7);
  EXPECT_GT(t.fragments, 0) << "no commit travelled in fragments";
  for (std::uint32_t s : t.piece_sizes) EXPECT_LE(s, 24u) << "a piece is larger than the fragment size";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(w.layer(i).fragments().refused(), 0u) << "node " << i << " refused pieces";
}

// A group of 16 whose commit (132 bytes) is too long for a subnet broadcast of the
// 200-byte interfaces (72 bytes) but goes in 24-byte pieces, which fit: the mayor
// says it sends the commit one by one when it relays it whole, and broadcasts the
// pieces, saying so (547), when it relays it in pieces.
TEST(CommitFragmenting, TheMayorSaysHowItSendsThePieces) {
  csim::Options o;
  o.nodes = 16;
  o.mtu = 200;
  o.commit_fragment_size = 24;
  World w(o);
  w.watch_log("Broadcasting COMMIT message on my subnet");
  w.watch_log("Sending COMMIT message on my subnet");
  unsigned long to_broadcast = 0;
  w.drop_filter = [&](const csim::WirePacket& p) {
    if (p.kind == COMMIT_FRAGMENT && (p.destination & htonl(0xFF)) == htonl(0xFF)) ++to_broadcast;
    return false;
  };
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 180)) << w.log_tail(15);
  unsigned long broadcasting = 0;
  for (int i = 0; i < 16; ++i) broadcasting += w.log_hits(i, "Broadcasting COMMIT message on my subnet");
  EXPECT_GT(broadcasting, 0u) << "no mayor said it broadcast the pieces of the group's commit";
  EXPECT_GT(to_broadcast, 0u) << "no piece went to the subnet's broadcast address";
}

TEST(CommitFragmenting, LostPiecesAreSentAgainAndTheCommitStillArrives) {
  csim::Options o;
  o.nodes = 6;
  o.commit_fragment_size = 20;
  World w(o);
  int dropped = 0;
  int acks = 0;
  // Every first piece at offset 20 to node 2 is lost once per commit round.
  std::set<std::uint32_t> lost_for;
  w.drop_filter = [&](const csim::WirePacket& p) {
    if (p.kind == COMMIT_FRAGMENT_ACK) ++acks;
    if (p.kind != COMMIT_FRAGMENT || p.destination != w.address(1)) return false;
    const std::uint32_t at = load_u32(p.bytes.data() + PACKET_HEADER_SIZE, kHostOrder);
    const std::uint32_t gid_inst = load_u32(p.bytes.data() + 32, kHostOrder);
    if (at != 20 || lost_for.count(gid_inst) != 0) return false;
    lost_for.insert(gid_inst);
    ++dropped;
    return true;
  };
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 180)) << "a lost piece kept the group from forming:\n"
                                                                << w.log_tail(1);
  EXPECT_GT(dropped, 0) << "the test lost no piece";
  EXPECT_GT(acks, 0) << "the receiver never told the mayor what it missed";
}

// Node 1 is made to wait for a commit of a group, as after agreeing to its PTC; then
// pieces arrive from a configured adapter.
class ForgedFragments : public ::testing::Test {
 protected:
  void SetUp() override {
    o.nodes = 3;
    o.commit_fragment_size = 20;
    w = std::make_unique<World>(o);
    w->start_all();
    ASSERT_TRUE(w->run_until([&] { return w->converged(); }, 120));
    server_state& s = w->engine(1).state_for_update(0);
    s.committing_client = 1;
    s.waiting = 1;
    s.waiting_GSid = w->adapter_id(2);
    gid = GSgid_t{{w->address(2), w->state(2).my_gid.w[1] + 1}};
    s.waiting_GSgid = gid;
  }
  std::vector<std::uint8_t> fragment(const GSid_t& from, std::uint32_t at, std::uint32_t n, std::uint32_t total,
                                     std::uint8_t fill = 0, const std::uint8_t* src = nullptr) {
    packet_str p{};
    p.kind = COMMIT_FRAGMENT;
    p.vers = kDaemonVersion;
    p.from_id = from;
    p.from_group = gid;
    p.to_id = w->adapter_id(1);
    p.to_group = gid;
    p.origin.server.machinesId = 7;
    p.origin.server.machinesInst = 1;
    std::vector<std::uint8_t> data(n, fill);
    if (src != nullptr) std::memcpy(data.data(), src + at, n);
    const auto body = encode_commit_fragment(commit_fragment_hdr{at, n, total}, data.data());
    p.len = static_cast<std::int32_t>(body.size());
    std::memcpy(p.message, body.data(), body.size());
    std::vector<std::uint8_t> out(PACKET_HEADER_SIZE + body.size());
    out.resize(encode_packet(p, kHostOrder, out.data(), out.size()));
    return out;
  }
  unsigned long refused() { return w->layer(1).fragments().refused(); }

  csim::Options o;
  std::unique_ptr<World> w;
  GSgid_t gid{};
};

TEST_F(ForgedFragments, PiecesOutsideTheirCommitOrOfImplausibleSizeAreRefused) {
  const GSid_t mayor = w->adapter_id(2);
  struct Case {
    const char* what;
    std::uint32_t at, n, total;
  };
  const std::vector<Case> cases = {
      {"total beyond any commit", 0, 20, 0x7FFFFFFF},
      {"piece past the total", 20, 20, 30},
      {"offset wrapping around", 0xFFFFFFF0u, 20, 100},
      {"empty piece", 0, 0, 100},
      {"empty commit", 0, 1, 0},
  };
  const msg_fragm* earlier = w->layer(1).fragments().reassembly(0);  // the formation's last commit
  const std::uint32_t earlier_total = earlier != nullptr ? earlier->tot_bytes() : 0;
  for (const Case& c : cases) {
    const unsigned long before = refused();
    w->inject(1, fragment(mayor, c.at, c.n, c.total), w->address(2));
    EXPECT_EQ(refused(), before + 1) << c.what << " was not refused";
  }
  const msg_fragm* now = w->layer(1).fragments().reassembly(0);
  EXPECT_EQ(now != nullptr ? now->tot_bytes() : 0, earlier_total) << "a refused piece started a reassembly";
  // A genuine first piece, then one claiming another total and one from another sender.
  w->inject(1, fragment(mayor, 0, 20, 60), w->address(2));
  ASSERT_NE(w->layer(1).fragments().reassembly(0), nullptr);
  unsigned long before = refused();
  w->inject(1, fragment(mayor, 20, 20, 5000), w->address(2));
  EXPECT_EQ(refused(), before + 1) << "a piece changing the commit's size was taken";
  EXPECT_EQ(w->layer(1).fragments().reassembly(0)->get_list().size(), 1u);
}

// The leader replaces a mayor that went silent after part of its pieces by another
// member of the subnet, which sends the same commit again from the start: node 1
// holds the first mayor's piece and must finish the commit from the second one's.
TEST_F(ForgedFragments, ACommitHalfSentByASilentMayorIsFinishedFromItsReplacement) {
  GSid_array g{};
  g.last_id = 2;
  for (int i = 0; i < 3; ++i) g.id[i] = w->adapter_id(i);
  std::vector<std::uint8_t> body(4 + 24);
  ByteWriter bw(body.data(), body.size(), kHostOrder);
  bw.i32(2);
  for (int i = 0; i < 3; ++i) {
    bw.raw32(g.id[i].w[0]);
    bw.u32(g.id[i].w[1]);
  }
  const auto total = static_cast<std::uint32_t>(body.size());
  auto piece = [&](const GSid_t& from, std::uint32_t at, std::uint32_t n) {
    return fragment(from, at, n, total, 0, body.data());
  };
  const GSid_t first = w->adapter_id(0);
  const GSid_t second = w->adapter_id(2);
  w->inject(1, piece(first, 0, 20), w->address(0));
  ASSERT_NE(w->layer(1).fragments().reassembly(0), nullptr);
  const unsigned long before = refused();
  w->inject(1, piece(second, 0, 20), w->address(2));
  w->inject(1, piece(second, 20, total - 20), w->address(2));
  EXPECT_EQ(refused(), before) << "the replacement mayor's pieces were refused";
  EXPECT_EQ(w->state(1).my_gid, gid) << "node 1 never applied the commit the replacement mayor finished:\n"
                                     << w->log_tail(1);
}

TEST_F(ForgedFragments, ACommitAssembledFromANonMemberIsNotApplied) {
  // Node 0 sends a whole, well-formed commit naming only nodes 1 and 2: its sender
  // is not among the members, so it counts for nothing.
  GSid_array g{};
  g.last_id = 1;
  g.id[0] = w->adapter_id(1);
  g.id[1] = w->adapter_id(2);
  std::vector<std::uint8_t> body(4 + 16);
  ByteWriter bw(body.data(), body.size(), kHostOrder);
  bw.i32(1);
  for (int i = 0; i < 2; ++i) {
    bw.raw32(g.id[i].w[0]);
    bw.u32(g.id[i].w[1]);
  }
  const GSid_t outsider = w->adapter_id(0);
  const GSgid_t before_gid = w->state(1).my_gid;
  auto piece = [&](std::uint32_t at, std::uint32_t n) {
    packet_str p{};
    p.kind = COMMIT_FRAGMENT;
    p.vers = kDaemonVersion;
    p.from_id = outsider;
    p.from_group = gid;
    p.to_id = w->adapter_id(1);
    p.to_group = gid;
    p.origin.server.machinesId = 7;
    p.origin.server.machinesInst = 1;
    const auto b = encode_commit_fragment(commit_fragment_hdr{at, n, static_cast<std::uint32_t>(body.size())}, body.data() + at);
    p.len = static_cast<std::int32_t>(b.size());
    std::memcpy(p.message, b.data(), b.size());
    std::vector<std::uint8_t> out(PACKET_HEADER_SIZE + b.size());
    out.resize(encode_packet(p, kHostOrder, out.data(), out.size()));
    return out;
  };
  const unsigned long before = refused();
  w->inject(1, piece(0, 12), w->address(0));
  w->inject(1, piece(12, 8), w->address(0));
  EXPECT_EQ(refused(), before + 1) << "a commit from outside its group was not refused";
  EXPECT_EQ(w->state(1).my_gid, before_gid) << "node 2 took a group from a forged commit";
}

// A refresh renumbers the networks while a commit is half assembled: the pieces
// held move with the network's record, and a network the refresh removes leaves
// nothing behind for the next one at its offset.
TEST_F(ForgedFragments, AHalfAssembledCommitMovesWithItsNetwork) {
  w->inject(1, fragment(w->adapter_id(2), 0, 20, 60), w->address(2));
  ASSERT_NE(w->layer(1).fragments().reassembly(0), nullptr);
  ProtocolEngine& e = w->engine(1);
  const server_state_offset_pair there[] = {{0, 5}, {-1, -1}};
  e.move_offsets(there);
  const msg_fragm* moved = w->layer(1).fragments().reassembly(5);
  ASSERT_NE(moved, nullptr) << "the pieces stayed behind at the old offset";
  EXPECT_EQ(intervals(*moved), (Spans{{0, 20}}));
  EXPECT_EQ(moved->tot_bytes(), 60u);
  EXPECT_EQ(w->layer(1).fragments().reassembly(0), nullptr) << "the old offset still holds the pieces";
  w->run_for(3);  // the acknowledgement timer now runs for offset 5
  const server_state_offset_pair back[] = {{5, 0}, {-1, -1}};
  e.move_offsets(back);
  ASSERT_NE(w->layer(1).fragments().reassembly(0), nullptr);
  EXPECT_EQ(intervals(*w->layer(1).fragments().reassembly(0)), (Spans{{0, 20}}));
  w->layer(1).fragments().release_offset(0);
  EXPECT_EQ(w->layer(1).fragments().reassembly(0), nullptr);
}

TEST_F(ForgedFragments, PiecesForACommitNotAwaitedAreRefused) {
  w->engine(1).state_for_update(0).committing_client = 0;
  const unsigned long before = refused();
  w->inject(1, fragment(w->adapter_id(2), 0, 20, 60), w->address(2));
  EXPECT_EQ(refused(), before + 1);
}

}  // namespace
