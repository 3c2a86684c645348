// Guards the notification side of the group client protocol: the byte layout
// of every notification in both byte orders (sizes, field order, padding of
// subscription fields), and the decoder's refusal of field lists and counts
// that do not add up.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "proto/peer_grp/frame_assembler.h"
#include "proto/peer_grp/frame_header.h"
#include "proto/peer_grp/notification.h"
#include "proto/peer_grp/peer_grp_rc.h"

namespace {

using pgwire::Order;
using Bytes = std::vector<std::uint8_t>;

// Encodes notifications and checks them in three ways: decoded again they must equal the original,
// chosen words must sit at exact offsets, and damaged bodies must be refused with a particular
// status. One set of samples feeds the round trip, the buffer reuse and the token patching, so a
// new kind of notification added there is covered by all three. Offsets count from the start of
// the body unless a whole frame is examined, where the header of 8 bytes, or 4 for the init reply,
// comes first. Almost all tests loop over both of these orders.
constexpr Order kOrders[] = {Order::kLittle, Order::kBig};

std::uint32_t u32_at(const Bytes& b, std::size_t off, Order o) { return pgwire::load_u32(b.data() + off, o); }

// Sets many optional fields at once, so the round trip also checks that each one is found again
// behind fields of varying length.
ProtocolNotification full_protocol_notice() {
  ProtocolNotification p;
  p.notification_type = PEER_GRP_N_PHASE_NOTIFICATION;
  p.provider_token = 4;
  p.protocol_type = PEER_GRP_JOIN;
  p.summary_code = PEER_GRP_EXPLICIT_APPROVE;
  p.time_limit = 60;
  p.use_cached_fields = 0x400;
  p.protocol_token = cohort_protocol_token{12, 3};
  p.lowest_group_level = cohort_lowest_group_level{15, 15};
  p.phase_info = peer_grp_phase_info_t{2, 1};
  p.proposing_provider = peer_grp_provider_t{11, 2};
  p.whats_changed = PEER_GRP_PROPOSED_MEMBERSHIP | PEER_GRP_ONGOING_MEMBERSHIP;
  p.current_providers = std::vector<peer_grp_provider_t>{{11, 1}};
  p.changing_providers = std::vector<peer_grp_provider_t>{{11, 2}};
  p.leave_info = std::vector<peer_grp_leave_info_t>{{PEER_GRP_VOLUNTARY_LEAVE, 9}};
  p.expel_info = ExpelInfo{1, "fl"};
  // The explicit length keeps the NUL as a fourth byte of the state. Built from the literal alone,
  // the string would end after three.
  p.current_state = std::string("cur\0", 4);
  p.proposed_state = std::string("new");
  // A state that is present but empty, which must come back different from one that was never set.
  p.source_state = std::string("");
  p.provider_message = std::string(2048, 'x');
  cohort_gattr a;
  a.group_name = "g";
  p.new_attributes = a;
  ResultList list;
  list.field_id = COHORT_ALL_LIST_FIELD;
  // The contents flags announce both a state value and a message, and both texts are filled. The
  // next entry has no flag and no text, so the decoder must move on correctly over either shape.
  list.entries.push_back({{1, 1}, PEER_GRP_VOTE_HAS_STATE_VALUE | PEER_GRP_VOTE_HAS_PBM, 1, 1, 0, "sv", "msg"});
  list.entries.push_back({{2, 1}, 0, 3, 2, 0, "", ""});
  p.result_list = list;
  return p;
}

// The fields of a subscription notice, among them a state of 5 bytes that needs padding and alias
// entries of both 4 and 16 bytes.
SubscriptionNotification full_subscription_notice() {
  SubscriptionNotification s;
  s.subscriber_token = 2;
  s.subscription_type = PEER_GRP_SUBSCRIPTION_STATE | PEER_GRP_SUBSCRIPTION_MEMBERSHIP |
                        PEER_GRP_SUBSCRIPTION_DELTA_LEAVE | PEER_GRP_SUBSCRIPTION_SPECIAL_DATA;
  s.group_protocol_token = {5, 2};
  s.ack_required = 1;
  s.current_state = std::string("abcde");
  s.current_providers = std::vector<peer_grp_provider_t>{{0, 1}, {0, 3}};
  s.changing_providers = std::vector<peer_grp_provider_t>{{0, 2}};
  s.special_data = peer_grp_special_data_transfer_t{3, 7, 0};
  s.leave_info = std::vector<peer_grp_leave_info_t>{{PEER_GRP_HOST_FAILURE, 0}};
  // Address bytes contain zeros, so each string needs its length; without it the text would stop
  // after the first byte.
  s.current_aliases = AliasBlock{PEER_GRP_CURRENT_ADAPTER_ALIAS_ARRAY, 4, {std::string("\x0a\x00\x00\x01", 4), std::string("\x0a\x00\x00\x03", 4)}};
  s.changing_aliases = AliasBlock{PEER_GRP_CHANGING_ADAPTER_ALIAS_ARRAY, 16, {std::string(16, '\x7f')}};
  return s;
}

// Lists several variants of the kinds whose layout depends on a value inside them: domain events
// by event type, adapter packages by package number, and delayed errors with and without
// attributes.
std::vector<PeerGrpNotification> sample_notifications() {
  InitialSetupNotification init{3, {2048, 256, 32}, 1, "domainmgrd", peer_grp_version_from_quick(0x02040100), 15, 2, {1, 3}};
  // Package 1 carries the network names and types, package 2 the adapter entries.
  AdapterInfoNotification pkg1;
  pkg1.number_of_packages = 2;
  pkg1.package_number = 1;
  pkg1.network_names = {"net_a", "net_b"};
  pkg1.network_types = {"ether"};
  AdapterInfoNotification pkg2;
  pkg2.number_of_packages = 2;
  pkg2.package_number = 2;
  pkg2.entries = {{0x0a000001, 1, 1, 2, "eth0", 0, 0}, {0x0a000101, 1, 1, 2, "eth1", 1, 0}};
  DomainEventNotification discover;
  discover.domain_event_type = PEER_GRP_DOMAIN_DISCOVER;
  discover.gs_domain = {1, 7, 3};
  discover.ip_addr = 0x0a000009;
  discover.instance_id = 4;
  DomainEventNotification merge;
  merge.domain_event_type = PEER_GRP_DOMAIN_MERGE;
  merge.gs_domain = {1, 7, 3};
  merge.other_domain = {2, 1, 5};
  DomainEventNotification version;
  version.domain_event_type = PEER_GRP_DOMAIN_VERSION;
  version.version = peer_grp_version_from_quick(0x0203000A);
  version.limits = {2048, 256, 32};
  DomainEventNotification nodes;
  nodes.domain_event_type = PEER_GRP_DOMAIN_NODE_CONFIG;
  nodes.nodes = {1, 2, 5};
  ProtocolNotification approved;
  approved.notification_type = PEER_GRP_APPROVED_NOTIFICATION;
  approved.protocol_token = cohort_protocol_token{1, 1};
  // The order matters to the buffer reuse test, where the long protocol notice is followed by a
  // much shorter one.
  return {ResponsivenessNotification{{PEER_GRP_PING_RESPONSIVENESS, 120, 120, 0}, {77, 0}},
          DelayedErrorNotification{5, PEER_GRP_JOIN, PEER_GRP_DUPLICATE_INSTANCE_NUMBER, std::string(128, 'r'), {}},
          DelayedErrorNotification{5, PEER_GRP_JOIN, PEER_GRP_BAD_GROUP_ATTRIBUTES, std::string(128, 'r'), cohort_gattr{}},
          full_protocol_notice(),
          approved,
          AnnouncementNotification{3, PEER_GRP_TIME_LIMIT_EXCEEDED, {{11, 2}, {11, 3}}},
          full_subscription_notice(),
          FfdcNotification{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq"},
          init,
          pkg1,
          pkg2,
          discover,
          merge,
          version,
          nodes};
}

// Picks the header form from the first 16-bit word and returns the decoded header with its size,
// so callers find the body in either kind of frame. The frame must hold a complete header.
std::pair<cohort_msg_hdr, std::size_t> header_of(const Bytes& frame, Order o) {
  if (pgwire::load_u16(frame.data(), o) == PEER_GRP_NOTIFICATION_RESERVED_2)
    return {decode_small_msg_hdr(frame.data(), o), kSmallMsgHdrSize};
  return {decode_msg_hdr(frame.data(), o), kMsgHdrSize};
}

TEST(PeerGrpNotificationCodec, EveryNotificationSurvivesEncodingInBothOrders) {
  for (Order o : kOrders) {
    for (const auto& n : sample_notifications()) {
      Bytes frame = encode_notification(n, o);
      auto [h, hsize] = header_of(frame, o);
      ASSERT_EQ(h.type, notification_type(n));
      // The header's length counts the body only, in both header forms.
      ASSERT_EQ(h.length, frame.size() - hsize);
      PeerGrpNotification back;
      ASSERT_EQ(decode_notification(h.type, frame.data() + hsize, h.length, o, back), WireStatus::kOk)
          << "type " << h.type;
      EXPECT_TRUE(back == n) << "type " << h.type;
    }
  }
}

TEST(PeerGrpNotificationCodec, AReusedBufferHoldsExactlyTheNewFrame) {
  // Each frame goes into a buffer that last held a different one (a longer
  // one first, the 4-byte-header frame among them): nothing of the old frame
  // may remain.
  for (Order o : kOrders) {
    const auto samples = sample_notifications();
    // Larger than the first frames and filled with 0xEE, so a missed resize or an unwritten
    // padding byte shows in the comparison.
    Bytes reused(4096, 0xEE);
    for (const auto& n : samples) {
      // The buffer is carried from one sample to the next and not reset, so each frame overwrites
      // the one before.
      encode_notification_into(n, o, reused);
      EXPECT_EQ(reused, encode_notification(n, o)) << "type " << notification_type(n);
    }
  }
}

TEST(PeerGrpNotificationCodec, PatchingTheTokenGivesTheFrameOfTheNewToken) {
  // Frames that carry a member's token take the new one exactly as encoding
  // with it would; every other frame stays as it was.
  for (Order o : kOrders) {
    for (const auto& n : sample_notifications()) {
      PeerGrpNotification with = n;
      bool carries = false;
      // The comma puts both assignments under the if. The variant copy gets the token that the
      // patch should produce, and the flag records that patching applies.
      if (auto* p = std::get_if<ProtocolNotification>(&with)) p->provider_token = -7, carries = true;
      if (auto* a = std::get_if<AnnouncementNotification>(&with)) a->provider_token = -7, carries = true;
      Bytes frame = encode_notification(n, o);
      // The return value tells whether the frame has a provider token. A subscription notice has a
      // subscriber token instead, which must be left alone.
      EXPECT_EQ(patch_notification_token(frame, -7, o), carries) << "type " << notification_type(n);
      // Comparing the whole frame proves that nothing but the token changed, and in frames without
      // one nothing at all.
      EXPECT_EQ(frame, encode_notification(with, o)) << "type " << notification_type(n);
    }
    // Ten bytes leave only two after an 8-byte header, too few for a token. The patch must refuse
    // without writing.
    Bytes shortFrame(10, 0);
    EXPECT_FALSE(patch_notification_token(shortFrame, 1, o));
    EXPECT_EQ(shortFrame, Bytes(10, 0));
  }
}

TEST(PeerGrpNotificationCodec, ProtocolNotificationSizesAndFieldOrder) {
  for (Order o : kOrders) {
    ProtocolNotification bare;
    Bytes frame = encode_notification(bare, o);
    // 8 bytes of header and 28 of fixed part; optional fields start at body offset 28.
    EXPECT_EQ(frame.size(), 8u + 28u) << "no optional field";

    // The lowest group level comes second although its id is 0x10000.
    ProtocolNotification p;
    p.protocol_token = cohort_protocol_token{1, 2};
    p.lowest_group_level = cohort_lowest_group_level{14, 15};
    p.current_state = std::string("abcde");
    p.result_list = ResultList{COHORT_VOTER_LIST_FIELD, {}};
    Bytes b = encode_notification_body(p, o);
    // The word at offset 20 has one bit for each field present, here 0x210101 for four fields.
    EXPECT_EQ(u32_at(b, 20, o), 0x1u | 0x100u | 0x10000u | 0x200000u);
    EXPECT_EQ(u32_at(b, 28, o), COHORT_PROTOCOL_TOKEN_FIELD);
    // Each field starts with an id and a length word. The token adds 8 bytes of data, so the
    // second field begins 16 bytes after the first.
    EXPECT_EQ(u32_at(b, 28 + 16, o), COHORT_LOWEST_GROUP_LEVEL_FIELD);
    std::size_t state_at = 28 + 16 + 12;
    EXPECT_EQ(u32_at(b, state_at, o), COHORT_CURRENT_GROUP_STATE_FIELD);
    // 9 is the length word of 4 bytes plus the 5 characters.
    EXPECT_EQ(u32_at(b, state_at + 4, o), 9u) << "a 5-byte state is not padded here";
    // Without padding the next field starts at 56 + 8 + 9 = 73, so readers must not assume aligned
    // words.
    std::size_t list_at = state_at + 8 + 9;
    EXPECT_EQ(u32_at(b, list_at, o), COHORT_VOTER_LIST_FIELD);
    EXPECT_EQ(u32_at(b, list_at + 4, o), 4u) << "an empty result list is its count";
    EXPECT_EQ(b.size(), list_at + 12);

    // An expel field without a flag is phase and a zero length.
    ProtocolNotification e;
    e.expel_info = ExpelInfo{3, ""};
    b = encode_notification_body(e, o);
    // 8 bytes of data: the phase at offset 36 and the flag's length at offset 40.
    EXPECT_EQ(u32_at(b, 32, o), 8u);
    EXPECT_EQ(u32_at(b, 40, o), 0u);
  }
}

// The field length is an upper bound worked out from the entries, not the bytes used, so the
// encoder has to clear the rest.
TEST(PeerGrpNotificationCodec, ResultListLengthIsTheBoundWithZerosAfterTheEntries) {
  for (Order o : kOrders) {
    ProtocolNotification p;
    p.result_list = ResultList{COHORT_ALL_LIST_FIELD, {{{1, 1}, PEER_GRP_VOTE_HAS_STATE_VALUE, 1, 1, 0, "sv", ""}}};
    Bytes b = encode_notification_body(p, o);
    // Bound 4 + 36 + 2; written: count, provider, contents, vote, summary, leave, 4 + 2.
    EXPECT_EQ(u32_at(b, 32, o), 42u);
    EXPECT_EQ(b.size(), 28u + 8 + 42);
    // The entry data ends after 4 + 20 + 6 = 30 of the 42 bytes. Body offsets 66 to 77 must be
    // zero, or leftovers of a reused buffer would go out.
    for (std::size_t i = 28 + 8 + 4 + 20 + 6; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;
  }
}

TEST(PeerGrpNotificationCodec, SubscriptionFieldsArePaddedToFourBytes) {
  for (Order o : kOrders) {
    SubscriptionNotification s;
    s.current_state = std::string("abcde");
    s.current_providers = std::vector<peer_grp_provider_t>{{1, 1}};
    Bytes b = encode_notification_body(s, o);
    // The fixed part of 24 bytes, the state with its 8-byte field header and 12 bytes of data,
    // then one provider with 8 + 8.
    ASSERT_EQ(b.size(), 24u + 8 + 12 + 8 + 8);
    EXPECT_EQ(u32_at(b, 24, o), COHORT_CURRENT_GROUP_STATE_FIELD);
    // The field length includes the padding: length word 4, text 5, filler 3. The word after it
    // keeps the true text length of 5, which lets the reader drop the filler.
    EXPECT_EQ(u32_at(b, 28, o), 12u);
    EXPECT_EQ(u32_at(b, 32, o), 5u);
    EXPECT_EQ(std::memcmp(b.data() + 36, "abcde\0\0\0", 8), 0);
    EXPECT_EQ(u32_at(b, 44, o), COHORT_CURRENT_PROVIDERS_FIELD) << "the next field starts on a 4-byte boundary";

    SubscriptionNotification a;
    a.current_aliases = AliasBlock{2, 4, {"\x01\x02\x03\x04", "\x05\x06\x07\x08"}};
    b = encode_notification_body(a, o);
    // Two entries of 4 bytes and 20 fixed bytes give 28.
    EXPECT_EQ(u32_at(b, 28, o), 2u * 4 + 20) << "entries x size + 20";
  }
}

TEST(PeerGrpNotificationCodec, FixedSizesOfTheOtherNotifications) {
  for (Order o : kOrders) {
    InitialSetupNotification init;
    init.number_of_configured_nodes = 3;
    // The count alone does not add bytes; the list is written from the vector, which is still
    // empty.
    EXPECT_EQ(encode_notification(init, o).size(), 4u + 84) << "no node list without domain events";
    init.configured_nodes = {1, 2, 3};
    Bytes frame = encode_notification(init, o);
    EXPECT_EQ(frame.size(), 4u + 84 + 12);
    // The small header keeps its length as a 16-bit word at offset 2: 84 + 12 = 96.
    EXPECT_EQ(pgwire::load_u16(frame.data() + 2, o), 96u) << "small header length";

    AdapterInfoNotification pkg;
    pkg.package_number = 1;
    pkg.network_names = {"a", "b"};
    pkg.network_types = {"ether"};
    // Behind the 48 fixed bytes come two network names in slots of 48 and one type in a slot of
    // 16.
    EXPECT_EQ(encode_notification(pkg, o).size(), 8u + 48 + 96 + 16);
    // Slot texts keep their NUL: a 48-byte network name is cut to 47.
    pkg.network_names = {std::string(48, 'n')};
    Bytes body = encode_notification_body(pkg, o);
    PeerGrpNotification back;
    ASSERT_EQ(decode_notification(PEER_GRP_NOTIFICATION_RESERVED_3, body.data(), body.size(), o, back), WireStatus::kOk);
    EXPECT_EQ(std::get<AdapterInfoNotification>(back).network_names.at(0), std::string(47, 'n'));

    Bytes ffdc = encode_notification(FfdcNotification{"short"}, o);
    EXPECT_EQ(ffdc.size(), 8u + 52);
    // The length word says 43 although the id has 5 characters, because it describes the slot. The
    // damage table uses 44 as the first refused value.
    EXPECT_EQ(pgwire::load_u16(ffdc.data() + 8 + 4, o), 43u);

    EXPECT_EQ(encode_notification(ResponsivenessNotification{}, o).size(), 8u + 32);
    EXPECT_EQ(encode_notification(AnnouncementNotification{0, 0, {{1, 1}}}, o).size(), 8u + 16 + 4);
    // The 3-byte request text is not padded, so the attribute block of 88 bytes starts at an odd
    // offset.
    EXPECT_EQ(encode_notification(DelayedErrorNotification{1, 1, PEER_GRP_BAD_GROUP_ATTRIBUTES, "req", cohort_gattr{}}, o)
                  .size(),
              8u + 16 + 3 + 88);
    // The event type decides how long the part after the first 8 bytes is, so the same object is
    // resized by changing the type alone.
    DomainEventNotification ev;
    ev.domain_event_type = PEER_GRP_DOMAIN_DISCOVER;
    EXPECT_EQ(encode_notification(ev, o).size(), 8u + 8 + 20);
    ev.domain_event_type = PEER_GRP_DOMAIN_MERGE;
    EXPECT_EQ(encode_notification(ev, o).size(), 8u + 8 + 24);
    ev.domain_event_type = PEER_GRP_DOMAIN_VERSION;
    EXPECT_EQ(encode_notification(ev, o).size(), 8u + 8 + 24);
  }
}

// A valid body, damaged by one change.
struct Damage {
  const char* what;
  PeerGrpNotification base;
  // Gets the encoded body and its byte order, so that a word it overwrites is stored as the
  // decoder will read it.
  std::function<void(Bytes&, Order)> damage;
  // The exact status matters, since it shows that the intended check refused the body and not
  // another one.
  WireStatus want;
};

// In a protocol body the word at 0 is the type, 20 the present word, 28 the first field's id, 32
// its length and 36 its data. Each row breaks one rule and should leave the others intact.
TEST(PeerGrpNotificationCodec, DamagedBodiesAreRefused) {
  // Makes a change that overwrites one word at a body offset. The offset must lie within the
  // encoded body, as nothing here checks it.
  auto set32 = [](std::size_t off, std::uint32_t v) {
    return [off, v](Bytes& b, Order o) { pgwire::store_u32(b.data() + off, v, o); };
  };
  // Drops bytes from the end. Cutting 12 from the 44-byte token body leaves 32, so the field id is
  // there but its length is not.
  auto cut = [](std::size_t n) { return [n](Bytes& b, Order) { b.resize(b.size() - n); }; };
  ProtocolNotification token_only;
  token_only.protocol_token = cohort_protocol_token{1, 1};
  ProtocolNotification state_only;
  state_only.current_state = std::string("abc");
  ProtocolNotification leave_only;
  leave_only.leave_info = std::vector<peer_grp_leave_info_t>{{1, 2}};
  ProtocolNotification list_only;
  list_only.result_list = ResultList{COHORT_ALL_LIST_FIELD, {{{1, 1}, PEER_GRP_VOTE_HAS_PBM, 1, 1, 0, "", "m"}}};
  SubscriptionNotification sub_state;
  sub_state.current_state = std::string("abcde");
  SubscriptionNotification sub_alias;
  sub_alias.current_aliases = AliasBlock{2, 4, {"\x01\x02\x03\x04"}};
  InitialSetupNotification init;
  init.number_of_configured_nodes = 2;
  init.configured_nodes = {1, 2};

  const Damage table[] = {
      {"type word differs from the header", token_only, set32(0, 4), WireStatus::kBadType},
      {"field longer than the body", token_only, set32(32, 100), WireStatus::kLengthPastEnd},
      {"field length negative", token_only, set32(32, 0xFFFFFFF8), WireStatus::kBadLength},
      {"token field of 7 bytes", token_only,
       [](Bytes& b, Order o) {
         // The length word and the body both shrink by one, so the field still ends exactly at the
         // body's end. What gets refused is the size 7 itself, not a length past the end.
         pgwire::store_u32(b.data() + 32, 7, o);
         b.pop_back();
       },
       WireStatus::kBadLength},
      {"field missing from the present word", token_only, set32(20, 0), WireStatus::kBadField},
      {"present word names a field not there", token_only, set32(20, 0x3), WireStatus::kBadField},
      {"field id of two bits", token_only, set32(28, 0x3), WireStatus::kBadField},
      {"subscription-only field in a protocol notice", token_only, set32(28, 0x1000), WireStatus::kBadField},
      {"field header cut short", token_only, cut(12), WireStatus::kBadField},
      {"the same field twice", token_only,
       [](Bytes& b, Order) { b.insert(b.end(), b.begin() + 28, b.begin() + 44); }, WireStatus::kBadField},
      {"state length word beyond its field", state_only, set32(36, 4), WireStatus::kBadLength},
      {"leave count against its length", leave_only, set32(36, 5), WireStatus::kBadLength},
      {"result list count beyond its field", list_only, set32(36, 1000), WireStatus::kLengthPastEnd},
      {"result list message beyond its field", list_only, set32(36 + 24, 999), WireStatus::kLengthPastEnd},
      {"subscription field length not a multiple of 4", sub_state, set32(28, 10), WireStatus::kBadLength},
      {"subscription state longer than its field", sub_state, set32(32, 9), WireStatus::kLengthPastEnd},
      {"subscription padding that does not match", sub_state, set32(32, 2), WireStatus::kBadLength},
      {"alias entry of 17 bytes", sub_alias, set32(32 + 12, 17), WireStatus::kBadLength},
      {"alias count beyond its field", sub_alias, set32(32 + 8, 1000), WireStatus::kLengthPastEnd},
      {"alias count negative", sub_alias, set32(32 + 8, 0xFFFFFFFF), WireStatus::kBadLength},
      {"init reply with a node count beyond its list", init, set32(80, 3), WireStatus::kLengthPastEnd},
      {"init reply with a negative node count", init, set32(80, 0x80000000), WireStatus::kBadLength},
      {"init reply cut short", init, cut(2), WireStatus::kLengthPastEnd},
      {"announcement count beyond its list", AnnouncementNotification{1, 0, {{1, 1}}}, set32(12, 2),
       WireStatus::kLengthPastEnd},
      {"delayed error for bad attributes without them",
       DelayedErrorNotification{1, 1, PEER_GRP_BAD_GROUP_ATTRIBUTES, "", cohort_gattr{}}, cut(1), WireStatus::kShort},
      {"ffdc id length beyond its slot", FfdcNotification{"x"}, [](Bytes& b, Order o) { pgwire::store_u16(b.data() + 4, 44, o); },
       WireStatus::kBadLength},
      {"unknown domain event", DomainEventNotification{}, set32(4, 9), WireStatus::kBadType},
      {"domain merge cut short", DomainEventNotification{PEER_GRP_DOMAIN_MERGE, {}, 0, 0, {}, {}, {}, {}}, cut(1),
       WireStatus::kShort},
      {"adapter package beyond its entries",
       AdapterInfoNotification{0, 0, 0, 2, 2, 0, {}, {}, {AdapterInfoEntry{}}}, set32(24, 2),
       WireStatus::kLengthPastEnd},
      {"adapter package 1 with another slot size",
       AdapterInfoNotification{0, 0, 0, 1, 1, 0, {"n"}, {}, {}}, set32(40, 32), WireStatus::kBadLength},
  };
  for (Order o : kOrders) {
    for (const auto& d : table) {
      // Encoded afresh for each row and order, so damage from one row does not reach the next.
      Bytes b = encode_notification_body(d.base, o);
      // Taken from the intact base. That is what makes an overwritten type word disagree with the
      // header.
      std::uint16_t frame_type = static_cast<std::uint16_t>(notification_type(d.base));
      d.damage(b, o);
      PeerGrpNotification back;
      EXPECT_EQ(decode_notification(frame_type, b.data(), b.size(), o, back), d.want) << d.what;
    }
  }
}

TEST(PeerGrpNotificationCodec, TypesWithoutALayoutAreRefused) {
  Bytes b(40, 0);
  for (std::uint16_t t : {1, 8, 102, 103, 55}) {
    // The type word in the body is set to the type passed in, so the refusal comes from the
    // unknown type and not from a mismatch between the two.
    pgwire::store_u32(b.data(), t, Order::kLittle);
    PeerGrpNotification back;
    EXPECT_EQ(decode_notification(t, b.data(), b.size(), Order::kLittle, back), WireStatus::kBadType) << t;
  }
  PeerGrpNotification back;
  // Three bytes cannot hold the 4-byte type word, which is reported as short before the type is
  // considered.
  EXPECT_EQ(decode_notification(0, b.data(), 3, Order::kLittle, back), WireStatus::kShort);
}

// The stream mixes an 8-byte, a 4-byte and another 8-byte header. The assembler must choose the
// form for each frame; a wrong choice would misplace all frames after it.
TEST(PeerGrpFraming, NotificationStreamFramesTheInitReplyByItsType) {
  for (Order o : kOrders) {
    DomainEventNotification version;
    version.domain_event_type = PEER_GRP_DOMAIN_VERSION;
    Bytes stream = encode_notification(version, o);  // sent to every client, even before the reply
    Bytes reply = encode_notification(InitialSetupNotification{}, o);
    Bytes ann = encode_notification(AnnouncementNotification{}, o);
    stream.insert(stream.end(), reply.begin(), reply.end());
    stream.insert(stream.end(), ann.begin(), ann.end());
    // Steps of 1 and 5 split headers and bodies at many points, and the last step delivers the
    // whole stream at once.
    for (std::size_t step : {std::size_t{1}, std::size_t{5}, stream.size()}) {
      // A new assembler for each step, because it holds partial frames between calls.
      FrameAssembler a(FrameAssembler::Stream::kNotifications, o, kMaxNotificationBody);
      std::vector<FrameAssembler::Frame> frames;
      for (std::size_t off = 0; off < stream.size(); off += step)
        ASSERT_TRUE(a.feed(stream.data() + off, std::min(step, stream.size() - off), frames));
      // Checked as an assertion before the frames are indexed.
      ASSERT_EQ(frames.size(), 3u);
      EXPECT_EQ(frames[0].hdr.type, PEER_GRP_DOMAIN_NOTIFICATION);
      EXPECT_TRUE(frames[1].small_header);
      // The init reply without nodes is its fixed 84 bytes, which also shows that the 4-byte
      // header was not counted as body.
      EXPECT_EQ(frames[1].body.size(), 84u);
      EXPECT_EQ(frames[2].hdr.type, PEER_GRP_ANNOUNCEMENT_NOTIFICATION);
    }
  }
}

}  // namespace
