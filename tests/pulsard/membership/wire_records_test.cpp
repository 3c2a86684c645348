// Guards the membership message bodies on the wire: the byte layouts peers rely on
// (proposal with its trailer in both configuration forms, commit with its grace
// record, join, proclaim with both node-record forms) and reading them back when the
// sender used the other byte order.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pulsard/membership/commit_body.h"
#include "pulsard/membership/join_body.h"
#include "pulsard/membership/proclaim_body.h"
#include "pulsard/membership/ptc_body.h"
#include "pulsard/membership/ring_bodies.h"
#include "pulsard/protocol/aux_record.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const ByteOrder kOrders[] = {ByteOrder::kLittle, ByteOrder::kBig};

config_array sample_config(int entries) {
  config_array c{};
  c.last_node = entries - 1;
  c.max_networks = 48;
  for (int i = 0; i < entries; ++i) {
    config_entry& e = c.node[i];
    std::snprintf(e.type, sizeof e.type, "eth%d", i);
    e.adapter = static_cast<std::uint32_t>((i + 1) * 48 + (i % 3));
    e.network = static_cast<std::int16_t>(i % 3);
    e.defined = htonl(0x0A010000u + static_cast<std::uint32_t>(i + 1));
    e.address = i == 1 ? htonl(0x0A0100F0u) : e.defined;
  }
  return c;
}

TEST(WireRecords, ProposalCarriesItsConfigurationAndTrailerInBothForms) {
  const config_array c = sample_config(3);
  for (ByteOrder order : kOrders) {
    for (version v : {kDaemonVersion, version{1, 6}}) {
      SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor));
      Bytes buf(kPtcMaxBodySize);
      ByteWriter w(buf.data(), buf.size(), order);
      ASSERT_TRUE(encode_ptc_body(w, c, v, true));
      const bool new_form = ptc_new_form(v);
      const std::size_t expected = new_form ? 32 * 2 + 52 : 20 * 2 + 36;
      ASSERT_EQ(w.position(), expected) << "proposal body of the wrong size";
      const std::size_t trailer = new_form ? 8 + 32 * 3 : 4 + 20 * 3;
      EXPECT_EQ(load_u32(buf.data() + trailer, order), 2u) << "trailer type is not PTC_IN_PREV_STABLE";
      EXPECT_EQ(load_u32(buf.data() + trailer + 4, order), 12u) << "trailer length is not 12";
      EXPECT_EQ(buf[trailer + 8], 1) << "the in-last-stable-group flag is not at byte 8 of the trailer";
      ptc_body out;
      ASSERT_EQ(decode_ptc_body(buf.data(), w.position(), order, v, out), PtcBodyError::kNone);
      ASSERT_EQ(out.config.last_node, 2);
      EXPECT_TRUE(out.has_trailer);
      EXPECT_EQ(out.prev_stable_flag, 1);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out.config.node[i].defined, c.node[i].defined);
        EXPECT_EQ(out.config.node[i].address, c.node[i].address);
        EXPECT_EQ(out.config.node[i].adapter, c.node[i].adapter);
        EXPECT_STREQ(out.config.node[i].type, c.node[i].type);
      }
    }
  }
}

TEST(WireRecords, ProposalNumberedWithOtherNetworkCountsIsRenumbered) {
  config_array c = sample_config(2);
  c.node[0].adapter = 5 * 64 + 10;  // node 5, offset 10 of 64
  c.node[1].adapter = 5 * 64 + 50;  // offset 50: no such offset here
  Bytes buf(kPtcMaxBodySize);
  ByteWriter w(buf.data(), buf.size(), kHostOrder);
  encode_ptc_body(w, c, kDaemonVersion, false);
  store_u32(buf.data() + 4, 64, kHostOrder);  // the sender numbered 64 networks per node
  ptc_body out;
  ASSERT_EQ(decode_ptc_body(buf.data(), w.position(), kHostOrder, kDaemonVersion, out), PtcBodyError::kNone);
  ASSERT_EQ(out.config.last_node, 0) << "the entry on offset 50 was not dropped";
  EXPECT_EQ(out.config.node[0].adapter, 5u * 48 + 10);
}

TEST(WireRecords, CommitCarriesMembersAndTheGraceLeft) {
  GSid_array g{};
  g.last_id = 2;
  for (int i = 0; i < 3; ++i) g.id[i] = GSid_t{{htonl(0x0A010001u + static_cast<std::uint32_t>(i)), 0x40000010u + static_cast<std::uint32_t>(i)}};
  const timeval grace{8, 250000};
  for (ByteOrder order : kOrders) {
    for (const timeval* gr : {static_cast<const timeval*>(nullptr), &grace}) {
      Bytes buf(commit_body_size(g.last_id, gr != nullptr));
      ByteWriter w(buf.data(), buf.size(), order);
      ASSERT_TRUE(encode_commit_body(w, g, gr));
      EXPECT_EQ(w.position(), gr ? 8u * 2 + 12 + 16 : 8u * 2 + 12);
      commit_body out;
      ASSERT_EQ(decode_commit_body(buf.data(), w.position(), order, out), CommitBodyError::kNone);
      EXPECT_EQ(out.group.last_id, 2);
      EXPECT_EQ(out.group.id[2], g.id[2]);
      EXPECT_EQ(out.has_grace, gr != nullptr);
      if (gr) {
        EXPECT_EQ(out.grace.tv_sec, 8);
        EXPECT_EQ(out.grace.tv_usec, 250000);
      }
    }
  }
}

TEST(WireRecords, JoinAndProclaimReadBackInEitherOrder) {
  GSid_array g{};
  g.last_id = 1;
  g.id[0] = GSid_t{{htonl(0x0A010002u), 0x40000002u}};
  g.id[1] = GSid_t{{htonl(0x0A010005u), 0x40000005u}};
  const config_array c = sample_config(2);
  ccst_node node{};
  node.number = 7;
  std::strcpy(node.type, "a_very_long_interface");
  std::strcpy(node.name, "hostname-of-eighteen");
  node.defined = htonl(0x0A010005u);
  node.address = htonl(0x0A0100F5u);
  for (ByteOrder order : kOrders) {
    for (version v : {kDaemonVersion, version{1, 4}}) {
      Bytes buf(4096);
      ByteWriter w(buf.data(), buf.size(), order);
      ASSERT_TRUE(encode_join_body(w, g, &c, v));
      join_body j;
      ASSERT_EQ(decode_join_body(buf.data(), w.position(), order, v, j), JoinBodyError::kNone);
      EXPECT_EQ(j.group.last_id, 1);
      EXPECT_EQ(j.group.id[1], g.id[1]);
      ASSERT_TRUE(j.has_config);
      ASSERT_EQ(j.config.last_node, 1);
      EXPECT_EQ(j.config.node[1].address, c.node[1].address);
    }
    for (NodeRecordForm form : {NodeRecordForm::kFull, NodeRecordForm::kOld}) {
      Bytes buf(kProclaimIdsSize + kExternalNodeSize);
      ByteWriter w(buf.data(), buf.size(), order);
      ASSERT_TRUE(encode_proclaim_body(w, g.id[1], g.id[0], &node, form));
      EXPECT_EQ(w.position(), kProclaimIdsSize + node_record_size(form));
      proclaim_body p;
      ASSERT_EQ(decode_proclaim_body(buf.data(), w.position(), order, form, p), ProclaimBodyError::kNone);
      EXPECT_EQ(p.id, g.id[1]);
      ASSERT_TRUE(p.has_node);
      EXPECT_EQ(p.node.number, 7);
      EXPECT_EQ(p.node.defined, node.defined);
      EXPECT_EQ(p.node.address, node.address);
      EXPECT_STREQ(p.node.type, "a_very_long_int") << "the interface name keeps 15 characters";
      EXPECT_STREQ(p.node.name, "hostname-of-eight") << "the host name keeps 17 characters";
    }
  }
}

TEST(WireRecords, RingBodiesReadBackAndRefuseShortOnes) {
  const GSid_t id{{htonl(0x0A010003u), 0x48000003u}}, gid{{htonl(0x0A010004u), 0x48000009u}};
  for (ByteOrder order : kOrders) {
    std::uint8_t b[kPingBodySize];
    ByteWriter w(b, sizeof b, order);
    encode_ping_body(w, id, gid);
    GSid_t a{}, c{};
    ASSERT_TRUE(decode_ping_body(b, sizeof b, order, a, c));
    EXPECT_EQ(a, id);
    EXPECT_EQ(c, gid);
    EXPECT_FALSE(decode_ping_body(b, sizeof b - 1, order, a, c));
    std::uint8_t d[kDeathBodySize];
    ByteWriter wd(d, sizeof d, order);
    encode_death_body(wd, id);
    ASSERT_TRUE(decode_death_body(d, sizeof d, order, a));
    EXPECT_EQ(a, id);
    EXPECT_FALSE(decode_death_body(d, 7, order, a));
    std::uint8_t n[kPtcNak2Size];
    ByteWriter wn(n, sizeof n, order);
    encode_ptc_nak2(wn, PTCNAK_REASON_ASYMMETRIC);
    std::uint32_t reason = 0;
    ASSERT_TRUE(decode_ptc_nak2(n, sizeof n, order, reason));
    EXPECT_EQ(reason, PTCNAK_REASON_ASYMMETRIC);
  }
}

}  // namespace
