// Guards the request side of the group client protocol: the two frame
// headers, the byte layout of every request body in both byte orders, and
// the decoder's refusal of bodies whose lengths and counts lie.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto/peer_grp/frame_assembler.h"
#include "proto/peer_grp/frame_header.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "proto/peer_grp/request_bodies.h"

namespace {

using pgwire::Order;
using Bytes = std::vector<std::uint8_t>;

constexpr Order kOrders[] = {Order::kLittle, Order::kBig};

std::uint32_t u32_at(const Bytes& b, std::size_t off, Order o) { return pgwire::load_u32(b.data() + off, o); }

cohort_protocol_hdr sample_hdr() { return {7, {0x1234, 9}, {3, 2}}; }

cohort_gattr sample_attrs() {
  cohort_gattr a;
  a.cohort_version = 1;
  a.supp_version = 15;
  a.length = 44;
  a.batch_control = PEER_GRP_BATCH_BOTH;
  a.num_phases = PEER_GRP_N_PHASE;
  a.src_refl_num_phases = PEER_GRP_1_PHASE;
  a.default_vote = PEER_GRP_VOTE_REJECT;
  a.merge_ctrl = PEER_GRP_DONTCARE_MERGE;
  a.time_limit = 60;
  a.src_refl_time_limit = 30;
  a.group_name = "tav_peers";
  a.src_grp_name = "";
  return a;
}

// One of every request kind, with variable parts filled.
std::vector<CohortRequest> sample_requests() {
  cohort_init_msg init;
  init.pid = 4242;
  init.responsiveness = {PEER_GRP_PING_RESPONSIVENESS, 120, 120, 0};
  init.supp_version = 15;
  init.supp_euid = 1000;
  init.supp_egid = 100;
  init.sock_ctrl = PEER_GRP_ENABLE_DOMAIN_EVENT;
  init.deactivate_script = "/usr/bin/deact";
  init.cwd = "/tmp";

  cohort_join_msg join{5, sample_attrs(), 11, "tav_peers"};
  cohort_state_msg state;
  state.hdr = sample_hdr();
  state.num_phases = PEER_GRP_N_PHASE;
  state.time_limit = 60;
  state.value = std::string("st\0te", 5);
  cohort_message_msg msg;
  msg.hdr = sample_hdr();
  msg.num_phases = PEER_GRP_1_PHASE;
  msg.value = std::string(2048, 'm');
  cohort_leave_msg leave{sample_hdr(), PEER_GRP_1_PHASE, 10, 77};
  cohort_expel_msg expel{sample_hdr(), PEER_GRP_N_PHASE, 30, 2, {{1, 1}, {2, 3}}, "flag"};
  cohort_subscribe_msg sub{3, PEER_GRP_SUBSCRIBE_ALL_MEMBERSHIP | PEER_GRP_SUBSCRIBE_PERSISTENCE, "allAdapterMembership"};
  cohort_vote_msg vote{sample_hdr(), PEER_GRP_VOTE_APPROVE, PEER_GRP_VOTE_REJECT, "abc", "hello"};
  cohort_change_attributes_msg attrs{sample_hdr(), PEER_GRP_N_PHASE, 5, 1, sample_attrs(), {{4, 4}}};
  return {init,
          join,
          state,
          msg,
          leave,
          expel,
          cohort_merge_msg{"xy"},
          sub,
          cohort_unsubscribe_msg{3},
          vote,
          cohort_responsiveness_ack_msg{PEER_GRP_CALLBACK_OK, {17, 4}},
          attrs,
          cohort_goodbye_msg{5},
          cohort_change_responsiveness_msg{{PEER_GRP_PING_RESPONSIVENESS | PEER_GRP_KEEP_CHECK_RESPONSIVENESS, 10, 5, 0}},
          cohort_dissolve_domain_msg{{1, 2, 3}},
          cohort_master_hostmbrship_ack_msg{6, {8, 1}}};
}

TEST(PeerGrpRequestCodec, EveryRequestSurvivesEncodingInBothOrders) {
  for (Order o : kOrders) {
    for (const auto& req : sample_requests()) {
      Bytes frame = encode_request(req, o);
      bool small = request_type(req) == COHORT_INIT_MSG;
      cohort_msg_hdr h = small ? decode_small_msg_hdr(frame.data(), o) : decode_msg_hdr(frame.data(), o);
      std::size_t hsize = small ? kSmallMsgHdrSize : kMsgHdrSize;
      ASSERT_EQ(h.type, request_type(req));
      ASSERT_EQ(h.length, frame.size() - hsize) << cohort_msg_type(h.type);
      CohortRequest back;
      ASSERT_EQ(decode_request(h.type, frame.data() + hsize, h.length, o, back), WireStatus::kOk)
          << "type " << h.type;
      EXPECT_TRUE(back == req) << "type " << h.type;
    }
  }
}

TEST(PeerGrpRequestCodec, BodiesHaveTheDocumentedSizesAndOffsets) {
  for (Order o : kOrders) {
    // Init without a script: the directory starts at offset 48.
    cohort_init_msg init;
    init.cwd = "/var";
    init.supp_euid = 0xA1B2C3D4;
    Bytes b = encode_request_body(init, o);
    ASSERT_EQ(b.size(), 52u);
    EXPECT_EQ(u32_at(b, 24, o), 0u);
    EXPECT_EQ(u32_at(b, 32, o), 0xA1B2C3D4u);
    EXPECT_EQ(u32_at(b, 40, o), 4u);
    EXPECT_EQ(std::memcmp(b.data() + 48, "/var", 4), 0);

    // A vote with a 3-byte state value has its message length at 31.
    cohort_vote_msg vote{sample_hdr(), 1, 0, "abc", "hi"};
    b = encode_request_body(vote, o);
    ASSERT_EQ(b.size(), 24u + 4 + 3 + 4 + 2);
    EXPECT_EQ(u32_at(b, 24, o), 3u);
    EXPECT_EQ(u32_at(b, 31, o), 2u);

    cohort_join_msg join{1, sample_attrs(), 11, std::string(32, 'n')};
    b = encode_request_body(join, o);
    ASSERT_EQ(b.size(), kJoinMsgSize);
    EXPECT_EQ(pgwire::load_u16(b.data() + 92, o), 11u);
    EXPECT_EQ(std::string(b.begin() + 94, b.begin() + 126), std::string(32, 'n'));
    EXPECT_EQ(std::string(b.begin() + 4 + 24, b.begin() + 4 + 24 + 9), "tav_peers");

    // The protocol header's provider: instance at 12, node at 14.
    cohort_leave_msg leave{{9, {0xBEEF, -1}, {5, 6}}, 1, 3, 0};
    b = encode_request_body(leave, o);
    ASSERT_EQ(b.size(), kLeaveMsgSize);
    EXPECT_EQ(u32_at(b, 4, o), 0xBEEFu);
    EXPECT_EQ(u32_at(b, 8, o), 0xFFFFFFFFu);
    EXPECT_EQ(pgwire::load_u16(b.data() + 12, o), 5u);
    EXPECT_EQ(pgwire::load_u16(b.data() + 14, o), 6u);
    EXPECT_EQ(encode_request_body(cohort_change_attributes_msg{}, o).size(), kChangeAttributesFixedSize + 4);
  }
}

TEST(PeerGrpRequestCodec, KnownLittleAndBigEndianBytesOfAGoodbye) {
  const Bytes little = {13, 0, 0, 0, 4, 0, 0, 0, 0x05, 0x01, 0, 0};
  const Bytes big = {0, 13, 0, 0, 0, 0, 0, 4, 0, 0, 0x01, 0x05};
  EXPECT_EQ(encode_request(cohort_goodbye_msg{0x105}, Order::kLittle), little);
  EXPECT_EQ(encode_request(cohort_goodbye_msg{0x105}, Order::kBig), big);
}

TEST(PeerGrpRequestCodec, DecodingFollowsTheFieldRules) {
  for (Order o : kOrders) {
    // A subscribe whose name fills its 32 bytes keeps all of them.
    cohort_subscribe_msg sub{1, 8, std::string(32, 'g')};
    Bytes b = encode_request_body(sub, o);
    CohortRequest back;
    ASSERT_EQ(decode_request(COHORT_SUBSCRIBE_MSG, b.data(), b.size(), o, back), WireStatus::kOk);
    EXPECT_EQ(std::get<cohort_subscribe_msg>(back).group_name.size(), 32u);

    // An init whose directory length is 0 takes the text up to the next NUL.
    cohort_init_msg init;
    b = encode_request_body(init, o);
    const char tail[] = "/home/x\0junk";
    b.insert(b.end(), tail, tail + sizeof tail - 1);
    ASSERT_EQ(decode_request(COHORT_INIT_MSG, b.data(), b.size(), o, back), WireStatus::kOk);
    EXPECT_EQ(std::get<cohort_init_msg>(back).cwd, "/home/x");

    // A negative script length means no script.
    pgwire::store_u32(b.data() + 24, static_cast<std::uint32_t>(-5), o);
    ASSERT_EQ(decode_request(COHORT_INIT_MSG, b.data(), b.size(), o, back), WireStatus::kOk);
    EXPECT_TRUE(std::get<cohort_init_msg>(back).deactivate_script.empty());

    // Switch votes are kept as sent; the daemon's reading makes them null.
    cohort_vote_msg vote{sample_hdr(), PEER_GRP_VOTE_CONTINUE_AND_SWITCH_ALPHA_OMEGA, 0, "", ""};
    b = encode_request_body(vote, o);
    ASSERT_EQ(decode_request(COHORT_VOTE_MSG, b.data(), b.size(), o, back), WireStatus::kOk);
    EXPECT_EQ(peer_grp_kept_vote(std::get<cohort_vote_msg>(back).vote_value), PEER_GRP_NULL_VOTE);
    EXPECT_EQ(peer_grp_kept_vote(PEER_GRP_VOTE_REJECT), PEER_GRP_VOTE_REJECT);

    // An expel without a flag and without providers.
    cohort_expel_msg expel{sample_hdr(), 1, 0, 0, {}, ""};
    b = encode_request_body(expel, o);
    ASSERT_EQ(b.size(), kExpelFixedSize + 8);
    ASSERT_EQ(decode_request(COHORT_EXPEL_MSG, b.data(), b.size(), o, back), WireStatus::kOk);
    EXPECT_TRUE(std::get<cohort_expel_msg>(back).providers.empty());

    // Bytes after a body's parts are not read.
    b = encode_request_body(cohort_goodbye_msg{2}, o);
    b.resize(b.size() + 9, 0xEE);
    ASSERT_EQ(decode_request(COHORT_GOODBYE_MSG, b.data(), b.size(), o, back), WireStatus::kOk);
    EXPECT_EQ(std::get<cohort_goodbye_msg>(back).provider_token, 2);
  }
}

// A body that claims more than it holds.
struct Malformed {
  const char* what;
  std::uint16_t type;
  CohortRequest base;
  std::size_t patch_at;   // a 32-bit field to overwrite (SIZE_MAX: none)
  std::uint32_t patch;
  std::ptrdiff_t resize;  // bytes to drop from the end (negative) or keep
  WireStatus want;
};

TEST(PeerGrpRequestCodec, LyingLengthsAndCountsAreRefused) {
  constexpr std::size_t kNone = SIZE_MAX;
  cohort_vote_msg vote{sample_hdr(), 1, 0, "abc", "hello"};
  cohort_state_msg state;
  state.value = "four";
  cohort_expel_msg expel{sample_hdr(), 1, 0, 0, {{1, 1}}, "f"};
  cohort_init_msg init;
  init.deactivate_script = "/s";
  init.cwd = "/d";
  const Malformed table[] = {
      {"vote state size past the end", COHORT_VOTE_MSG, vote, 24, 1000, 0, WireStatus::kLengthPastEnd},
      {"vote state size negative", COHORT_VOTE_MSG, vote, 24, 0xFFFFFFFF, 0, WireStatus::kBadLength},
      {"vote message length past the end", COHORT_VOTE_MSG, vote, 31, 6, 0, WireStatus::kLengthPastEnd},
      {"vote cut inside its message length", COHORT_VOTE_MSG, vote, kNone, 0, -8, WireStatus::kLengthPastEnd},
      {"state value of 4 GiB", COHORT_CHANGE_STATE_MSG, state, 24, 0xFFFFFFF0, 0, WireStatus::kBadLength},
      {"state value one byte short", COHORT_CHANGE_STATE_MSG, state, kNone, 0, -1, WireStatus::kLengthPastEnd},
      {"expel count past the end", COHORT_EXPEL_MSG, expel, 28, 0x40000000, 0, WireStatus::kLengthPastEnd},
      {"expel count negative", COHORT_EXPEL_MSG, expel, 28, 0x80000000, 0, WireStatus::kBadLength},
      {"expel flag length past the end", COHORT_EXPEL_MSG, expel, 36, 2, 0, WireStatus::kLengthPastEnd},
      {"expel without its flag length", COHORT_EXPEL_MSG, expel, kNone, 0, -5, WireStatus::kLengthPastEnd},
      {"init script past the end", COHORT_INIT_MSG, init, 24, 100, 0, WireStatus::kLengthPastEnd},
      {"init directory past the end", COHORT_INIT_MSG, init, 40, 3, 0, WireStatus::kLengthPastEnd},
      {"init without its fixed part", COHORT_INIT_MSG, init, kNone, 0, -5, WireStatus::kShort},
  };
  for (Order o : kOrders) {
    for (const auto& m : table) {
      Bytes b = encode_request_body(m.base, o);
      if (m.patch_at != kNone) pgwire::store_u32(b.data() + m.patch_at, m.patch, o);
      if (m.resize < 0) b.resize(b.size() - static_cast<std::size_t>(-m.resize));
      CohortRequest back;
      EXPECT_EQ(decode_request(m.type, b.data(), b.size(), o, back), m.want) << m.what;
    }
  }
}

TEST(PeerGrpRequestCodec, EveryFixedPartOneByteShortIsRefused) {
  const std::pair<std::uint16_t, std::size_t> fixed[] = {
      {COHORT_INIT_MSG, kInitFixedSize},         {COHORT_JOIN_MSG, kJoinMsgSize},
      {COHORT_CHANGE_STATE_MSG, 28},             {COHORT_PROVIDER_MSG_MSG, 28},
      {COHORT_LEAVE_MSG, kLeaveMsgSize},         {COHORT_EXPEL_MSG, kExpelFixedSize + 8},
      {COHORT_SUBSCRIBE_MSG, kSubscribeMsgSize}, {COHORT_UNSUBSCRIBE_MSG, kTokenMsgSize},
      {COHORT_VOTE_MSG, 32},                     {COHORT_RESPONSIVENESS_ACK_MSG, kResponsivenessAckSize},
      {COHORT_CHANGE_ATTRIBUTES_MSG, kChangeAttributesFixedSize}, {COHORT_GOODBYE_MSG, kTokenMsgSize},
      {COHORT_CHANGE_RESPONSIVENESS_MSG, kChangeResponsivenessSize},
      {COHORT_DISSOLVE_DOMAIN_MSG, kDissolveDomainSize}, {COHORT_MASTER_HOSTMBRSHIP_ACK, kMasterHostMbrAckSize},
  };
  Bytes zeros(200, 0);
  for (const auto& [type, size] : fixed) {
    CohortRequest back;
    EXPECT_EQ(decode_request(type, zeros.data(), size - 1, Order::kLittle, back), WireStatus::kShort) << type;
    EXPECT_EQ(decode_request(type, zeros.data(), size, Order::kLittle, back), WireStatus::kOk) << type;
  }
  CohortRequest back;
  EXPECT_EQ(decode_request(0, zeros.data(), 8, Order::kLittle, back), WireStatus::kBadType);
  EXPECT_EQ(decode_request(17, zeros.data(), 8, Order::kLittle, back), WireStatus::kBadType);
}

// --- Framing -------------------------------------------------------------

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PeerGrpFraming, RequestStreamIsCutTheSameHoweverItIsSplit) {
  for (Order o : kOrders) {
    cohort_init_msg init;
    init.cwd = std::string(40, 'd');
    Bytes stream = concat({encode_request(init, o), encode_request(cohort_goodbye_msg{1}, o),
                           encode_request(cohort_vote_msg{sample_hdr(), 1, 0, "s", ""}, o)});
    // Whole, byte by byte, and in pieces of 1, 2 and the rest of every header.
    for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      FrameAssembler a(FrameAssembler::Stream::kRequests, o, kMaxRequestBody);
      std::vector<FrameAssembler::Frame> frames;
      for (std::size_t off = 0; off < stream.size(); off += step)
        ASSERT_TRUE(a.feed(stream.data() + off, std::min(step, stream.size() - off), frames));
      ASSERT_EQ(frames.size(), 3u) << "step " << step;
      EXPECT_TRUE(frames[0].small_header);
      EXPECT_EQ(frames[0].hdr.type, COHORT_INIT_MSG);
      EXPECT_EQ(frames[0].body.size(), 88u);
      EXPECT_FALSE(frames[1].small_header);
      EXPECT_EQ(frames[1].hdr.type, COHORT_GOODBYE_MSG);
      EXPECT_EQ(frames[2].hdr.type, COHORT_VOTE_MSG);
      EXPECT_EQ(a.buffered(), 0u);
      EXPECT_TRUE(a.init_framed());
    }
  }
}

TEST(PeerGrpFraming, InvalidRequestHeadersAreDroppedAloneAndOversizedOnesBreakTheStream) {
  Order o = Order::kLittle;
  Bytes bad17 = {17, 0, 9, 0};  // a small header of type 17
  Bytes stream = concat({bad17, encode_request(cohort_init_msg{}, o)});
  FrameAssembler a(FrameAssembler::Stream::kRequests, o, kMaxRequestBody);
  std::vector<FrameAssembler::Frame> frames;
  ASSERT_TRUE(a.feed(stream.data(), stream.size(), frames));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].dropped_header);
  EXPECT_TRUE(frames[0].body.empty());
  EXPECT_EQ(frames[1].hdr.type, COHORT_INIT_MSG);

  // After init: a header of type 0, then one announcing 4 GiB.
  Bytes type0(8, 0);
  Bytes huge(8);
  encode_msg_hdr({COHORT_VOTE_MSG, 0xFFFFFFFF}, o, huge.data());
  frames.clear();
  Bytes rest = concat({type0, huge});
  EXPECT_FALSE(a.feed(rest.data(), rest.size(), frames));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].dropped_header);
  EXPECT_TRUE(a.broken());
  EXPECT_NE(a.error().find("4294967295"), std::string::npos);
  Bytes more = encode_request(cohort_goodbye_msg{1}, o);
  EXPECT_FALSE(a.feed(more.data(), more.size(), frames));
  EXPECT_EQ(frames.size(), 1u);
}

}  // namespace
