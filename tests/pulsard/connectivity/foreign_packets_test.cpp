// Guards what a daemon reads of packets from a node of the other byte order: one
// packet of every kind that travels between daemons, written out by hand from the
// layouts as a big-endian sender puts it on the wire (integers most significant
// byte first, address words in network order, texts as they are), at the lengths
// the layouts give; each is read by the daemon's own readers (the packet header,
// then the kind's body decoder with the sender's order) and every field is checked.
// Old-form bodies (peers before 1.8) are read too.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pulsard/connectivity/adapter_configuration_codec.h"
#include "pulsard/connectivity/commit_fragment_codec.h"
#include "pulsard/connectivity/daemon_routing_codec.h"
#include "pulsard/connectivity/group_connections_codec.h"
#include "pulsard/membership/commit_body.h"
#include "pulsard/membership/join_body.h"
#include "pulsard/membership/proclaim_body.h"
#include "pulsard/membership/ptc_body.h"
#include "pulsard/membership/ring_bodies.h"
#include "pulsard/protocol/aux_record.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "hb_common/types/gsid_array_codec.h"
#include "hb_common/util/byte_cursor.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- bytes by hand -------------------------------------------------------------

Bytes hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}
void be32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void text(Bytes& b, const std::string& s, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::uint32_t addr(const char* dotted) { return inet_addr(dotted); }  // as held, network order

// The 76-byte header of a big-endian sender: adapter 10.0.1.2 of group 10.0.1.4,
// to 10.0.1.1 in the same group, version 1.14 unless given, built at 0x658C2F3A,
// unstable, machines list 7 on offset 0, instance 1.
Bytes header(std::uint32_t kind, std::size_t len, std::uint16_t minor = 14) {
  Bytes h = hex("00000000 00000000");  // unsigned
  be32(h, kind);
  be32(h, static_cast<std::uint32_t>(len));
  h = h + hex("0001");
  h.push_back(static_cast<std::uint8_t>(minor >> 8));
  h.push_back(static_cast<std::uint8_t>(minor));
  return h + hex("0A000102 4553F101"    // from_id
                 "0A000104 4553F11A"    // from_group
                 "0A000101 4553F102"    // to_id
                 "0A000104 4553F11A"    // to_group
                 "0A000102"             // requestor
                 "658C2F3A"             // reserved: build time
                 "00000001"             // status: unstable
                 "00000007 00000000 00000001");  // machinesId, fromOffset, machinesInst
}

// A 32-byte configuration entry: type, adapter number, network, padding, defined, address.
Bytes entry(const std::string& type, std::uint32_t adapter, std::uint16_t network, const char* defined,
            const char* current) {
  Bytes e;
  text(e, type, 16);
  be32(e, adapter);
  e.push_back(static_cast<std::uint8_t>(network >> 8));
  e.push_back(static_cast<std::uint8_t>(network));
  e = e + hex("0000");
  e = e + hex(defined) + hex(current);
  return e;
}
// The 20-byte form of peers before 1.8: type[8], u16 adapter, i16 network, defined, address.
Bytes entry16(const std::string& type, std::uint16_t adapter, std::uint16_t network, const char* defined) {
  Bytes e;
  text(e, type, 8);
  e.push_back(static_cast<std::uint8_t>(adapter >> 8));
  e.push_back(static_cast<std::uint8_t>(adapter));
  e.push_back(static_cast<std::uint8_t>(network >> 8));
  e.push_back(static_cast<std::uint8_t>(network));
  return e + hex(defined) + hex(defined);
}

// ---- reading as the daemon does ------------------------------------------------

struct Read {
  std::unique_ptr<packet_str> p = std::make_unique<packet_str>();
  ByteOrder order = ByteOrder::kLittle;
  PacketError error = PacketError::kTooShort;
  const std::uint8_t* body() const { return p->message; }
  std::size_t len() const { return static_cast<std::size_t>(p->len); }
};

Read read(const Bytes& packet) {
  Read r;
  r.error = decode_packet(packet.data(), packet.size(), *r.p, r.order);
  return r;
}

// Every header field of header() as the receiver holds it.
void expect_header(const Read& r, std::int32_t kind, std::size_t len, std::int16_t minor = 14) {
  ASSERT_EQ(r.error, PacketError::kNone) << packet_error_text(r.error);
  EXPECT_EQ(r.order, ByteOrder::kBig) << "the packet was not recognised as the other byte order";
  const packet_str& p = *r.p;
  EXPECT_EQ(p.Treceive.tv_sec, 0);
  EXPECT_EQ(p.Treceive.tv_usec, 0);
  EXPECT_EQ(p.kind, kind);
  EXPECT_EQ(p.len, static_cast<std::int32_t>(len));
  EXPECT_EQ(p.vers.major, 1);
  EXPECT_EQ(p.vers.minor, minor);
  EXPECT_EQ(p.from_id, (GSid_t{{addr("10.0.1.2"), 0x4553F101}}));
  EXPECT_EQ(p.from_group, (GSid_t{{addr("10.0.1.4"), 0x4553F11A}}));
  EXPECT_EQ(p.to_id, (GSid_t{{addr("10.0.1.1"), 0x4553F102}}));
  EXPECT_EQ(p.to_group, (GSid_t{{addr("10.0.1.4"), 0x4553F11A}}));
  EXPECT_EQ(p.requestor, addr("10.0.1.2"));
  EXPECT_EQ(p.reserved, 0x658C2F3Au);
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.origin.server.machinesId, 7u);
  EXPECT_EQ(p.origin.server.fromOffset, 0u);
  EXPECT_EQ(p.origin.server.machinesInst, 1u);
}

const GSid_t kMember2{{addr("10.0.1.2"), 0x4553F101}};
const GSid_t kMember3{{addr("10.0.1.3"), 0x4553F103}};
const GSid_t kGroup{{addr("10.0.1.4"), 0x4553F11A}};

void expect_entry(const config_entry& e, std::uint32_t adapter, const char* defined) {
  EXPECT_STREQ(e.type, "eth0");
  EXPECT_EQ(e.adapter, adapter);
  EXPECT_EQ(e.network, 0);
  EXPECT_EQ(e.defined, addr(defined));
  EXPECT_EQ(e.address, addr(defined));
}

// ---- the kinds -----------------------------------------------------------------

TEST(ForeignPackets, KindsWithoutABodyReadTheirHeader) {
  for (int kind : {PTC_NAK, PTC_ACK, COMMIT_NAK, COMMIT_ACK, COMMIT_BROADCAST_NAK, COMMIT_BROADCAST_ACK, DISSOLVE_GROUP,
                   BAD_MESSAGE, REFRESH_PROPAGATION, PING_ACK, NOT_YOUR_NEIGHBOR}) {
    SCOPED_TRACE(daemon_msg_type_name(kind));
    Bytes b = header(static_cast<std::uint32_t>(kind), 0);
    ASSERT_EQ(b.size(), 76u);
    expect_header(read(b), kind, 0);
  }
}

TEST(ForeignPackets, HeartbeatDeathAndPing) {
  // HEART_BEAT with the 16-byte grace: start {0x658C2F3A s, 500000 us}, length {30 s, 0}.
  Read r = read(header(HEART_BEAT, 16) + hex("658C2F3A 0007A120 0000001E 00000000"));
  expect_header(r, HEART_BEAT, 16);
  timeval start{}, length{};
  ASSERT_TRUE(decode_heartbeat_grace(r.body(), r.len(), r.order, start, length));
  EXPECT_EQ(start.tv_sec, 0x658C2F3A);
  EXPECT_EQ(start.tv_usec, 500000);
  EXPECT_EQ(length.tv_sec, 30);
  EXPECT_EQ(length.tv_usec, 0);

  r = read(header(DEATH_IN_FAMILY, 8) + hex("0A000103 4553F103"));
  expect_header(r, DEATH_IN_FAMILY, 8);
  GSid_t dead{};
  ASSERT_TRUE(decode_death_body(r.body(), r.len(), r.order, dead));
  EXPECT_EQ(dead, kMember3);

  // PING and the relayed PING_BROADCAST: last_id 1, the pinger's id and group.
  for (int kind : {PING, PING_BROADCAST}) {
    r = read(header(static_cast<std::uint32_t>(kind), 20) + hex("00000001 0A000102 4553F101 0A000104 4553F11A"));
    expect_header(r, kind, 20);
    GSid_t id{};
    GSgid_t gid{};
    ASSERT_TRUE(decode_ping_body(r.body(), r.len(), r.order, id, gid));
    EXPECT_EQ(id, kMember2);
    EXPECT_EQ(gid, kGroup);
  }
}

TEST(ForeignPackets, JoinRequestInBothConfigurationForms) {
  // Members 10.0.1.2 and 10.0.1.3; configuration of both (nodes 1 and 2, offset 0).
  Bytes body = hex("00000001 0A000102 4553F101 0A000103 4553F103") + hex("00000001 00000030") +
               entry("eth0", 48, 0, "0A000102", "0A000102") + entry("eth0", 96, 0, "0A000103", "0A000103");
  ASSERT_EQ(body.size(), 20u + 8 + 64);  // 12 + 8n, then 8 + 32(m + 1)
  Read r = read(header(JOIN_REQUEST, body.size()) + body);
  expect_header(r, JOIN_REQUEST, body.size());
  auto j = std::make_unique<join_body>();
  ASSERT_EQ(decode_join_body(r.body(), r.len(), r.order, r.p->vers, *j), JoinBodyError::kNone);
  ASSERT_EQ(j->group.last_id, 1);
  EXPECT_EQ(j->group.id[0], kMember2);
  EXPECT_EQ(j->group.id[1], kMember3);
  ASSERT_TRUE(j->has_config);
  ASSERT_EQ(j->config.last_node, 1);
  expect_entry(j->config.node[0], 48, "10.0.1.2");
  expect_entry(j->config.node[1], 96, "10.0.1.3");

  // A 1.6 peer: 20-byte entries numbered 16 per node, renumbered to 48 on reading.
  body = hex("00000001 0A000102 4553F101 0A000103 4553F103") + hex("00000001") +
         entry16("eth0", 16, 0, "0A000102") + entry16("eth0", 32, 0, "0A000103");
  ASSERT_EQ(body.size(), 20u + 4 + 40);
  r = read(header(JOIN_REQUEST, body.size(), 6) + body);
  expect_header(r, JOIN_REQUEST, body.size(), 6);
  j = std::make_unique<join_body>();
  ASSERT_EQ(decode_join_body(r.body(), r.len(), r.order, r.p->vers, *j), JoinBodyError::kNone);
  ASSERT_TRUE(j->has_config);
  ASSERT_EQ(j->config.last_node, 1);
  expect_entry(j->config.node[0], 48, "10.0.1.2");
  expect_entry(j->config.node[1], 96, "10.0.1.3");
}

TEST(ForeignPackets, ProposalAndItsRefusal) {
  // PTC, new form: last_node 0, max_networks 48, one entry, the in-previous-stable trailer.
  Bytes body = hex("00000000 00000030") + entry("eth0", 48, 0, "0A000102", "0A000102") +
               hex("00000002 0000000C 01000000");
  ASSERT_EQ(body.size(), 52u);  // 32n + 52
  Read r = read(header(PTC, body.size()) + body);
  expect_header(r, PTC, body.size());
  auto ptc = std::make_unique<ptc_body>();
  ASSERT_EQ(decode_ptc_body(r.body(), r.len(), r.order, r.p->vers, *ptc), PtcBodyError::kNone);
  ASSERT_EQ(ptc->config.last_node, 0);
  expect_entry(ptc->config.node[0], 48, "10.0.1.2");
  ASSERT_TRUE(ptc->has_trailer);
  EXPECT_EQ(ptc->trailer_type, PTC_IN_PREV_STABLE);
  EXPECT_EQ(ptc->prev_stable_flag, 1);

  // Old form of a 1.6 peer: last_node, 20-byte entries, the same trailer (20n + 36).
  body = hex("00000000") + entry16("eth0", 16, 0, "0A000102") + hex("00000002 0000000C 00000000");
  ASSERT_EQ(body.size(), 36u);
  r = read(header(PTC, body.size(), 6) + body);
  expect_header(r, PTC, body.size(), 6);
  ptc = std::make_unique<ptc_body>();
  ASSERT_EQ(decode_ptc_body(r.body(), r.len(), r.order, r.p->vers, *ptc), PtcBodyError::kNone);
  expect_entry(ptc->config.node[0], 48, "10.0.1.2");
  EXPECT_EQ(ptc->prev_stable_flag, 0);

  // PTC_NAK2: one PTC_NAK_INFO record with reason 2 (asymmetric).
  r = read(header(PTC_NAK2, 12) + hex("00000003 0000000C 00000002"));
  expect_header(r, PTC_NAK2, 12);
  std::uint32_t reason = 0;
  ASSERT_TRUE(decode_ptc_nak2(r.body(), r.len(), r.order, reason));
  EXPECT_EQ(reason, PTCNAK_REASON_ASYMMETRIC);
}

TEST(ForeignPackets, ProclaimWithEitherNodeRecord) {
  // Full record (304 bytes): number, type[16], name[256], defined, address,
  // devName[15], a zero byte, objectPointer.
  Bytes full = hex("00000001");
  text(full, "eth0", 16);
  text(full, "node1", 256);
  full = full + hex("0A000102 0A000102");
  text(full, "eth0", 15);
  full = full + hex("00 00000000");
  ASSERT_EQ(full.size(), 304u);
  Bytes ids = hex("00000001 0A000102 4553F101 0A000104 4553F11A");
  Read r = read(header(GROUP_PROCLAIM, 20 + full.size()) + ids + full);
  expect_header(r, GROUP_PROCLAIM, 324);
  auto pb = std::make_unique<proclaim_body>();
  ASSERT_EQ(decode_proclaim_body(r.body(), r.len(), r.order, NodeRecordForm::kFull, *pb), ProclaimBodyError::kNone);
  EXPECT_EQ(pb->last_id, 1);
  EXPECT_EQ(pb->id, kMember2);
  ASSERT_TRUE(pb->has_node);
  EXPECT_EQ(pb->node.number, 1);
  EXPECT_STREQ(pb->node.type, "eth0");
  EXPECT_STREQ(pb->node.name, "node1");
  EXPECT_EQ(pb->node.defined, addr("10.0.1.2"));
  EXPECT_EQ(pb->node.address, addr("10.0.1.2"));
  EXPECT_STREQ(pb->node.devName, "eth0");

  // The old record (112 bytes): name[64], the rest the same.
  Bytes old = hex("00000002");
  text(old, "eth0", 16);
  text(old, "node2", 64);
  old = old + hex("0A000103 0A000103");
  text(old, "", 15);
  old = old + hex("00 00000000");
  ASSERT_EQ(old.size(), 112u);
  r = read(header(GROUP_PROCLAIM, 20 + old.size()) + ids + old);
  pb = std::make_unique<proclaim_body>();
  ASSERT_EQ(decode_proclaim_body(r.body(), r.len(), r.order, NodeRecordForm::kOld, *pb), ProclaimBodyError::kNone);
  EXPECT_EQ(pb->node.number, 2);
  EXPECT_STREQ(pb->node.name, "node2");
  EXPECT_EQ(pb->node.defined, addr("10.0.1.3"));
}

TEST(ForeignPackets, CommitsAndTheirFragments) {
  // COMMIT and COMMIT_BROADCAST: two members, then the grace record {1, 16, {30 s, 0}}.
  const Bytes body = hex("00000001 0A000102 4553F101 0A000103 4553F103") + hex("00000001 00000010 0000001E 00000000");
  ASSERT_EQ(body.size(), commit_body_size(1, true));
  for (int kind : {COMMIT, COMMIT_BROADCAST}) {
    SCOPED_TRACE(daemon_msg_type_name(kind));
    Read r = read(header(static_cast<std::uint32_t>(kind), body.size()) + body);
    expect_header(r, kind, body.size());
    auto c = std::make_unique<commit_body>();
    ASSERT_EQ(decode_commit_body(r.body(), r.len(), r.order, *c), CommitBodyError::kNone);
    ASSERT_EQ(c->group.last_id, 1);
    EXPECT_EQ(c->group.id[0], kMember2);
    EXPECT_EQ(c->group.id[1], kMember3);
    ASSERT_TRUE(c->has_grace);
    EXPECT_EQ(c->grace.tv_sec, 30);
    EXPECT_EQ(c->grace.tv_usec, 0);
  }

  // COMMIT_FRAGMENT: the first 20 of the 36 commit bytes, in the mayor's order.
  Bytes frag = hex("00000000 00000014 00000024") + Bytes(body.begin(), body.begin() + 20);
  Read r = read(header(COMMIT_FRAGMENT, frag.size()) + frag);
  expect_header(r, COMMIT_FRAGMENT, 32);
  commit_fragment_hdr h{};
  const std::uint8_t* piece = nullptr;
  ASSERT_TRUE(decode_commit_fragment(r.body(), r.len(), r.order, h, piece));
  EXPECT_EQ(h.init_byte_offset, 0u);
  EXPECT_EQ(h.num_bytes, 20u);
  EXPECT_EQ(h.tot_bytes, 36u);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(load_u32(piece, r.order), 1u) << "the piece is the commit body as the mayor wrote it";

  // COMMIT_FRAGMENT_ACK: two intervals, {0, 20} and {20, 16} (4 + 8n bytes).
  r = read(header(COMMIT_FRAGMENT_ACK, 20) + hex("00000002 00000000 00000014 00000014 00000010"));
  expect_header(r, COMMIT_FRAGMENT_ACK, 20);
  auto ack = std::make_unique<commit_fragment_ack>();
  ASSERT_TRUE(decode_commit_fragment_ack(r.body(), r.len(), r.order, *ack));
  ASSERT_EQ(ack->num_frags, 2u);
  EXPECT_EQ(ack->frags[0].offset, 0u);
  EXPECT_EQ(ack->frags[0].nbytes, 20u);
  EXPECT_EQ(ack->frags[1].offset, 20u);
  EXPECT_EQ(ack->frags[1].nbytes, 16u);
}

TEST(ForeignPackets, NodeConnectivityListOf16Offsets) {
  // last_id 16; entry 0: serial number 7 and a zero word; offset 0 in the group,
  // offset 1 unknown (UNKNOWN_IP_ADDR, a number, so written most significant byte
  // first: FF FF FF FE), the rest zero. 12 + 8 x 16 = 140 bytes.
  Bytes body = hex("00000010 00000007 00000000 0A000104 4553F11A FFFFFFFE 00000000");
  body.resize(140, 0);
  Read r = read(header(NODE_CONNECTIVITY, body.size()) + body);
  expect_header(r, NODE_CONNECTIVITY, 140);
  auto list = std::make_unique<GSid_array>();
  ByteReader br(r.body(), r.len(), r.order);
  ASSERT_TRUE(decode_ncm_list(br, *list, GSidArrayForm::kUsedPrefix));
  ASSERT_EQ(list->last_id, 16);
  EXPECT_EQ(list->id[0].w[0], 7u) << "entry 0 holds numbers, both in the sender's order";
  EXPECT_EQ(list->id[0].w[1], 0u);
  EXPECT_EQ(list->id[1], kGroup);
  EXPECT_EQ(list->id[2].w[0], UNKNOWN_IP_ADDR);
  EXPECT_EQ(list->id[16], (GSid_t{{0, 0}}));
}

TEST(ForeignPackets, GroupConnectivityPackedAndUnpackedRecords) {
  // Header (28): serial 5, msg_len, 2 records, the leader's id and group. Record 1,
  // packed (16 bytes): the group, offset 0, len 16, packed, 2 entries, bitmap bytes
  // 0x60 (nodes 1 and 2) and 0x80 (node 8) at indices 0 and 1. Record 2, unpacked
  // (272 bytes): the unknown group on offset 1 with node 3 (byte 0, bit 0x10).
  Bytes rec1 = hex("0A000104 4553F11A 00 10 01 02 60 80 00 01");
  ASSERT_EQ(rec1.size(), 16u);
  Bytes rec2 = hex("FFFFFFFE 00000000 01 10 00 01 10");
  rec2.resize(272, 0);
  Bytes body = hex("00000005");
  be32(body, static_cast<std::uint32_t>(28 + rec1.size() + rec2.size()));
  body = body + hex("00000002 0A000104 4553F101 0A000104 4553F11A") + rec1 + rec2;
  ASSERT_EQ(body.size(), 316u);
  for (int kind : {GROUP_CONNECTIVITY, GROUP_CONNECTIVITY_BROADCAST}) {
    SCOPED_TRACE(daemon_msg_type_name(kind));
    Read r = read(header(static_cast<std::uint32_t>(kind), body.size()) + body);
    expect_header(r, kind, body.size());
    GroupConnectionsReader gr(r.body(), r.len(), r.order);
    group_connections_header h{};
    ASSERT_EQ(gr.header(h), GroupConnectionsError::kNone);
    EXPECT_EQ(h.serial_number, 5u);
    EXPECT_EQ(h.msg_len, 316);
    EXPECT_EQ(h.group_count, 2);
    EXPECT_EQ(h.group_leader, (GSid_t{{addr("10.0.1.4"), 0x4553F101}}));
    EXPECT_EQ(h.group_id, kGroup);
    auto g = std::make_unique<group_nodes>();
    ASSERT_TRUE(gr.next(*g)) << group_connections_error_text(gr.error());
    EXPECT_EQ(g->group_id, kGroup);
    EXPECT_EQ(g->adapter_index, 0);
    EXPECT_EQ(g->nodes[0], 0x60);
    EXPECT_EQ(g->nodes[1], 0x80);
    EXPECT_EQ(g->nodes[2], 0);
    ASSERT_TRUE(gr.next(*g)) << group_connections_error_text(gr.error());
    EXPECT_EQ(gr.record_offset(), 28u + 16) << "the second record starts len bytes after the packed one";
    EXPECT_EQ(g->group_id.w[0], UNKNOWN_IP_ADDR);
    EXPECT_EQ(g->adapter_index, 1);
    EXPECT_EQ(g->nodes[0], 0x10);
    EXPECT_FALSE(gr.next(*g));
    EXPECT_EQ(gr.error(), GroupConnectionsError::kNone);
    // What a mayor relays: the same records in this host's order.
    std::vector<std::uint8_t> host;
    ASSERT_TRUE(group_connections_to_host_order(r.body(), r.len(), r.order, host));
    GroupConnectionsReader again(host.data(), host.size(), kHostOrder);
    ASSERT_EQ(again.header(h), GroupConnectionsError::kNone);
    EXPECT_EQ(h.msg_len, 316);
  }
}

TEST(ForeignPackets, GraceRequestAndAdapterConfiguration) {
  Read r = read(header(GRACE_REQUEST, 16) + hex("00000001 00000010 0000000A 00000000"));
  expect_header(r, GRACE_REQUEST, 16);
  AuxRecordWalker walk(r.body(), r.len(), r.order);
  aux_record rec{};
  ASSERT_TRUE(walk.next(rec));
  EXPECT_EQ(rec.type, GRACE_INTERVAL);
  EXPECT_EQ(rec.len, 16);
  timeval interval{};
  ASSERT_TRUE(aux_grace_interval(rec, r.order, interval));
  EXPECT_EQ(interval.tv_sec, 10);
  EXPECT_FALSE(walk.next(rec));
  EXPECT_FALSE(walk.malformed());

  // ADAPTER_CONFIGURATION(_BROADCAST): group, serial 9, one 32-byte entry (52 + 32n).
  const Bytes body = hex("0A000104 4553F11A 00000009 00000000 00000030") + entry("eth0", 48, 0, "0A000102", "0A000102");
  ASSERT_EQ(body.size(), 52u);
  for (int kind : {ADAPTER_CONFIGURATION, ADAPTER_CONFIGURATION_BROADCAST}) {
    SCOPED_TRACE(daemon_msg_type_name(kind));
    r = read(header(static_cast<std::uint32_t>(kind), body.size()) + body);
    expect_header(r, kind, body.size());
    auto ac = std::make_unique<adapter_configuration_hdr>();
    ASSERT_TRUE(decode_adapter_configuration(r.body(), r.len(), r.order, r.p->vers, *ac));
    EXPECT_EQ(ac->gid, kGroup);
    EXPECT_EQ(ac->serial_number, 9u);
    EXPECT_FALSE(ac->old_form);
    ASSERT_EQ(ac->config.last_node, 0);
    expect_entry(ac->config.node[0], 48, "10.0.1.2");
  }
  // A 1.6 peer's: 20-byte entries (36 + 20n).
  const Bytes old = hex("0A000104 4553F11A 00000009 00000000") + entry16("eth0", 16, 0, "0A000102");
  ASSERT_EQ(old.size(), 36u);
  r = read(header(ADAPTER_CONFIGURATION, old.size(), 6) + old);
  auto ac = std::make_unique<adapter_configuration_hdr>();
  ASSERT_TRUE(decode_adapter_configuration(r.body(), r.len(), r.order, r.p->vers, *ac));
  ASSERT_TRUE(ac->old_form);
  ASSERT_EQ(ac->config16.last_node, 0);
  EXPECT_EQ(ac->config16.node[0].adapter, 16);
  EXPECT_EQ(ac->config16.node[0].defined, addr("10.0.1.2"));
}

TEST(ForeignPackets, DaemonRoutingMessages) {
  // Port 12347, ttl 3, version 1, 40 expansion bytes carried as they are, two
  // destinations (nodes 2 and 3), a 4-byte payload.
  Bytes expansion;
  for (int i = 0; i < 40; ++i) expansion.push_back(static_cast<std::uint8_t>(i));
  const Bytes body = hex("0000303B 00000003 00000001") + expansion + hex("00000002 00000002 00000003") +
                     hex("00000004 61626364");
  ASSERT_EQ(body.size(), 60u + 4 * 2 + 4);
  Read r = read(header(DAEMON_ROUTING_MESSAGE, body.size()) + body);
  expect_header(r, DAEMON_ROUTING_MESSAGE, body.size());
  daemon_routing_request req;
  std::uint32_t num_nodes = 0;
  std::int32_t size = 0;
  ASSERT_EQ(decode_daemon_routing(r.body(), r.len(), r.order, req, num_nodes, size), DaemonRoutingDecode::kOk);
  EXPECT_EQ(req.port_number, 12347u);
  EXPECT_EQ(req.ttl, 3);
  EXPECT_EQ(req.daemon_routing_version, 1u);
  EXPECT_EQ(std::memcmp(req.expansion, expansion.data(), 40), 0) << "the expansion bytes must not be converted";
  EXPECT_EQ(num_nodes, 2u);
  EXPECT_EQ(req.dest_nodes, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::string(req.msg.begin(), req.msg.end()), "abcd");

  // DAEMON_ROUTING_PRM_MESSAGE: the payload alone, between {address, 0xDEADBEEF} ids.
  Bytes prm = header(DAEMON_ROUTING_PRM_MESSAGE, 4) + hex("61626364");
  for (std::size_t at : {24u, 40u}) prm[at] = 0xDE, prm[at + 1] = 0xAD, prm[at + 2] = 0xBE, prm[at + 3] = 0xEF;
  r = read(prm);
  ASSERT_EQ(r.error, PacketError::kNone);
  EXPECT_EQ(r.p->kind, DAEMON_ROUTING_PRM_MESSAGE);
  EXPECT_EQ(r.p->from_id.w[1], kDeadBeef);
  EXPECT_EQ(r.p->to_id.w[1], kDeadBeef);
  EXPECT_EQ(std::string(r.body(), r.body() + r.len()), "abcd") << "the payload is opaque";
}

}  // namespace
