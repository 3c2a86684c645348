// Guards the pieces under the reliable-messaging library: the datagram format
// (byte layout, every malformed form refused), the node table file, the
// receiver's once-and-in-order rules, and the application handle table.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/kz_prm/config/node_table.h"
#include "platform/kz_prm/delivery/recv_stream.h"
#include "platform/kz_prm/prm_handle_table.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace kzprm {
namespace {

// Compares against literal bytes, because a round trip alone would not notice an encoder and
// decoder that were wrong in the same way.
TEST(DatagramFormat, DataHeaderIsBigEndianAtFixedOffsets) {
  wire::DataHeader h;
  h.common.domain = 2;
  h.common.dstNode = 0x0ABC;
  // Every byte of boot differs, so swapped or shifted bytes show up in the comparison.
  h.common.boot = 0x0102030405060708ULL;
  h.seq = 0x11223344;
  h.base = 0x11223300;
  h.flags = 0xC0000000;
  h.length = 3;
  std::vector<uint8_t> d(wire::kDataHeaderSize);
  wire::encodeDataHeader(h, d.data());
  const std::vector<uint8_t> expected = {
      0x4B, 0x5A, 0x50, 0x4D, 1, 1, 2, 0, 0x0A, 0xBC, 0, 0,  //
      1,    2,    3,    4,    5, 6, 7, 8,                    // boot
      0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x00,        // seq, base
      0xC0, 0,    0,    0,    0,    0,    0,    3};          // flags, length
  EXPECT_EQ(d, expected);
  // The header announces three bytes of payload, and decoding checks that against the size of the
  // datagram, so they must be appended first.
  d.insert(d.end(), {'a', 'b', 'c'});
  wire::Decoded back = wire::decode(d);
  ASSERT_EQ(back.error, wire::DecodeError::kNone);
  EXPECT_EQ(back.kind, wire::Kind::kData);
  EXPECT_EQ(back.data.common.boot, h.common.boot);
  EXPECT_EQ(back.data.common.dstNode, 0x0ABC);
  EXPECT_EQ(back.data.seq, h.seq);
  EXPECT_EQ(back.data.base, h.base);
  EXPECT_EQ(back.data.flags, h.flags);
  EXPECT_EQ(std::string(back.payload.begin(), back.payload.end()), "abc");
}

TEST(DatagramFormat, AckRoundTrips) {
  wire::Ack a;
  a.common.dstNode = 7;
  a.common.boot = 99;
  a.ackedBoot = 0xFFFFFFFFFFFFFFFFULL;
  // Above the largest signed 32-bit number, so a decoder that passed the value through a signed
  // type would not give it back unchanged in a wider field.
  a.seq = 4000000000u;
  std::vector<uint8_t> d(wire::kAckSize);
  wire::encodeAck(a, d.data());
  wire::Decoded back = wire::decode(d);
  ASSERT_EQ(back.error, wire::DecodeError::kNone);
  EXPECT_EQ(back.kind, wire::Kind::kAck);
  EXPECT_EQ(back.ack.ackedBoot, a.ackedBoot);
  EXPECT_EQ(back.ack.seq, a.seq);
  EXPECT_EQ(back.ack.common.dstNode, 7);
}

TEST(DatagramFormat, EveryMalformedFormIsRefused) {
  wire::DataHeader h;
  h.common.dstNode = 1;
  h.common.boot = 5;
  h.seq = 3;
  h.base = 2;
  h.length = 4;
  // The valid datagram has 40 bytes, a header of 36 and a payload of 4, with base 2 below seq 3.
  // Every case below is made from it.
  std::vector<uint8_t> good(wire::kDataHeaderSize);
  wire::encodeDataHeader(h, good.data());
  good.insert(good.end(), {1, 2, 3, 4});
  ASSERT_EQ(wire::decode(good).error, wire::DecodeError::kNone);

  // Copies the valid datagram and changes a single byte, so each refusal can be traced to one
  // field.
  auto with = [&](size_t offset, uint8_t value) {
    auto d = good;
    d[offset] = value;
    return d;
  };
  // Byte 5 holds the kind. As an ack the 40 bytes are too long for the fixed 32, and cut to 31
  // they are one too short.
  const std::vector<uint8_t> asAck = with(5, 2);
  // The numeric fields are big-endian, so byte 33 is the second highest of the length: 0x3B there
  // gives 0x003B0004, or 3866628. Bytes 23 and 27 are the lowest of seq and base, so 4 in byte 27
  // puts base above seq 3.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    wire::DecodeError error;
  } cases[] = {
      {"empty", {}, wire::DecodeError::kTooShort},
      {"common header cut", std::vector<uint8_t>(good.begin(), good.begin() + 19), wire::DecodeError::kTooShort},
      {"data header cut", std::vector<uint8_t>(good.begin(), good.begin() + 35), wire::DecodeError::kTooShort},
      {"magic", with(1, 0), wire::DecodeError::kBadMagic},
      {"version", with(4, 3), wire::DecodeError::kBadVersion},
      {"keyed without its trailer", with(4, 2), wire::DecodeError::kTooShort},
      {"kind", with(5, 9), wire::DecodeError::kBadKind},
      {"domain", with(6, 3), wire::DecodeError::kBadDomain},
      {"reserved byte", with(7, 1), wire::DecodeError::kBadReserved},
      {"reserved half-word", with(11, 1), wire::DecodeError::kBadReserved},
      {"length above 15000", with(33, 0x3B), wire::DecodeError::kBadLength},
      {"length short of the datagram", with(35, 3), wire::DecodeError::kBadLength},
      {"length past the datagram", with(35, 5), wire::DecodeError::kBadLength},
      {"seq 0", with(23, 0), wire::DecodeError::kBadSequence},
      {"base above seq", with(27, 4), wire::DecodeError::kBadSequence},
      {"base 0", with(27, 0), wire::DecodeError::kBadSequence},
      {"ack too long", asAck, wire::DecodeError::kBadLength},
      {"ack cut", std::vector<uint8_t>(asAck.begin(), asAck.begin() + 31), wire::DecodeError::kTooShort},
  };
  for (auto& c : cases) EXPECT_EQ(wire::decode(c.bytes).error, c.error) << c.what;
}

// Messages that waited for one destination travel as one data bundle, their
// acks as one ack bundle; every record is checked as a lone datagram is.
TEST(DatagramFormat, BundlesRoundTripAndEveryMalformedBundleIsRefused) {
  // Domain, node and boot travel once in the bundle's header; the decoder has to hand the boot on
  // to every record.
  wire::Common c;
  c.dstNode = 2;
  c.boot = 77;
  std::vector<uint8_t> good(wire::kBundleHeaderSize);
  wire::encodeBundleHeader(c, 3, good.data());
  for (uint32_t seq = 5; seq <= 7; ++seq) {
    wire::DataHeader h;
    h.seq = seq;
    h.base = 4;
    h.flags = 0xC0000000u + seq;
    // Different lengths make the record starts uneven: 24, then 24 + 16 + 1 = 41, then 41 + 16 + 2
    // = 59, with the end at 78. A decoder assuming equal records would fail.
    h.length = seq - 4;  // 1, 2 and 3 bytes
    uint8_t r[wire::kRecordHeaderSize];
    wire::encodeRecordHeader(h, r);
    good.insert(good.end(), r, r + sizeof r);
    // Each payload byte repeats the record's seq, so a slice taken at the wrong offset is noticed.
    good.insert(good.end(), h.length, static_cast<uint8_t>(seq));
  }
  wire::Decoded d = wire::decode(good);
  ASSERT_EQ(d.error, wire::DecodeError::kNone);
  ASSERT_EQ(d.kind, wire::Kind::kDataBundle);
  ASSERT_EQ(d.records.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const wire::Record& r = d.records[i];
    EXPECT_EQ(r.header.seq, 5 + i);
    EXPECT_EQ(r.header.base, 4u);
    EXPECT_EQ(r.header.flags, 0xC0000005u + i);
    EXPECT_EQ(r.header.common.boot, 77u);
    ASSERT_EQ(r.header.length, 1 + i);
    for (uint32_t b = 0; b < r.header.length; ++b) EXPECT_EQ(r.bytes[b], 5 + i);
  }
  EXPECT_EQ(d.data.seq, 5u) << "the first record stands for the bundle in traces";

  const uint32_t seqs[] = {5, 6, 7};
  // An ack bundle is a 32-byte header with four bytes for each seq, here 44 in all.
  std::vector<uint8_t> acks(wire::kAckBundleHeaderSize + sizeof seqs);
  wire::encodeAckBundle(c, 99, seqs, acks.data());
  wire::Decoded a = wire::decode(acks);
  ASSERT_EQ(a.error, wire::DecodeError::kNone);
  ASSERT_EQ(a.kind, wire::Kind::kAckBundle);
  EXPECT_EQ(a.ack.ackedBoot, 99u);
  EXPECT_EQ(a.ackSeqs, (std::vector<uint32_t>{5, 6, 7}));

  // Takes the datagram by value, so the same helper spoils copies of both the data bundle and the
  // ack bundle.
  auto with = [](std::vector<uint8_t> d, size_t offset, uint8_t value) {
    d[offset] = value;
    return d;
  };
  // Record offsets: the first at 24, the second at 41, the third at 59.
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  // Byte 21 is the low byte of the record count. With 4 there the decoder looks for a record at
  // offset 78, where the datagram ends. Byte 59 + 15 makes the third record claim 9 bytes where 3
  // are left, and 41 + 3 turns the seqs into 5, 9, 7.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    wire::DecodeError error;
  } cases[] = {
      {"bundle header cut", std::vector<uint8_t>(good.begin(), good.begin() + 23), wire::DecodeError::kTooShort},
      {"a single record", with(good, 21, 1), wire::DecodeError::kBadLength},
      {"more records than allowed", with(good, 21, 33), wire::DecodeError::kBadLength},
      {"count past the records", with(good, 21, 4), wire::DecodeError::kTooShort},
      {"reserved", with(good, 23, 1), wire::DecodeError::kBadReserved},
      {"record cut", std::vector<uint8_t>(good.begin(), good.begin() + 50), wire::DecodeError::kTooShort},
      {"record length past the datagram", with(good, 59 + 15, 9), wire::DecodeError::kBadLength},
      {"record length above 15000", with(good, 24 + 13, 0x3B), wire::DecodeError::kBadLength},
      {"bytes after the last record", longer, wire::DecodeError::kBadLength},
      {"seqs not consecutive", with(good, 41 + 3, 9), wire::DecodeError::kBadSequence},
      {"bases differ", with(good, 41 + 7, 3), wire::DecodeError::kBadSequence},
      {"record seq 0", with(good, 24 + 3, 0), wire::DecodeError::kBadSequence},
      {"ack bundle of one", with(acks, 29, 1), wire::DecodeError::kBadLength},
      {"ack bundle count past its seqs", with(acks, 29, 4), wire::DecodeError::kTooShort},
      {"ack bundle reserved", with(acks, 31, 1), wire::DecodeError::kBadReserved},
      {"ack bundle seq 0", with(acks, 32 + 7, 0), wire::DecodeError::kBadSequence},
  };
  for (auto& k : cases) EXPECT_EQ(wire::decode(k.bytes).error, k.error) << k.what;
}

TEST(NodeTableFile, ParsesNodesAndRefusesBadTables) {
  std::string why;
  auto t = NodeTable::parse(
      "# node address port\n"
      "1 10.0.0.1 12347\n"
      "\n"
      "2 10.0.0.2 12347   # second node\n"
      "2 10.1.0.2 12347\n"
      "4095 127.0.0.1 1\n"
      "4096 127.0.0.1 2\n"
      "65535 127.0.0.1 3\n"
      "1 10.0.0.1 12347\n",  // the same line twice is harmless
      &why);
  ASSERT_TRUE(t) << why;
  // Seven entries give five nodes: node 2 has two addresses, and the repeated line for node 1 adds
  // nothing.
  EXPECT_EQ(t->nodes().size(), 5u);
  ASSERT_EQ(t->endpointsOf(2).size(), 2u);
  // Endpoints keep the order of the file, so the second line for node 2 is at index 1.
  EXPECT_EQ(endpointText(t->endpointsOf(2)[1]), "10.1.0.2:12347");
  EXPECT_EQ(t->nodeAt(Endpoint{inet_addr("10.1.0.2"), 12347}), 2);
  // -1 means that no node has the endpoint; it cannot clash with a node, since numbers start at 0.
  EXPECT_EQ(t->nodeAt(Endpoint{inet_addr("10.1.0.2"), 12348}), -1) << "the port is part of the identity";
  EXPECT_EQ(t->nodeAt(Endpoint{inet_addr("10.9.9.9"), 12347}), -1);
  EXPECT_TRUE(t->endpointsOf(3).empty());

  // says is a fragment that must occur in the message, which leaves the rest of the wording free.
  // The last entry gives one endpoint to two nodes, and nodeAt could then not name a single owner.
  struct Bad {
    const char* text;
    const char* says;
  } bad[] = {
      {"1 10.0.0.1\n", "line 1"},
      {"1 10.0.0.1 12347 extra\n", "unexpected"},
      {"65536 10.0.0.1 12347\n", "0..65535"},
      {"-1 10.0.0.1 12347\n", "0..65535"},
      {"x 10.0.0.1 12347\n", "0..65535"},
      {"1 10.0.0.300 12347\n", "IPv4"},
      {"1 0.0.0.0 12347\n", "IPv4"},
      {"1 10.0.0.1 0\n", "port"},
      {"1 10.0.0.1 65536\n", "port"},
      {"1 10.0.0.1 12347\n2 10.0.0.1 12347\n", "line 2: 10.0.0.1:12347 is listed for node 1 and node 2"},
  };
  for (auto& b : bad) {
    std::string message;
    EXPECT_FALSE(NodeTable::parse(b.text, &message)) << b.text;
    EXPECT_NE(message.find(b.says), std::string::npos) << b.text << " gave: " << message;
  }
  std::string message;
  EXPECT_FALSE(NodeTable::load("/nonexistent/kz_prm.nodes", &message));
  // The message has to name the path, so that whoever reads it knows which table could not be
  // loaded.
  EXPECT_NE(message.find("/nonexistent/kz_prm.nodes"), std::string::npos) << message;
}

// Sets only what the order rules depend on. The header's length keeps its default, as run passes
// the payload separately.
wire::DataHeader data(uint64_t boot, uint32_t seq, uint32_t base) {
  wire::DataHeader h;
  h.common.boot = boot;
  h.seq = seq;
  h.base = base;
  return h;
}

// One arriving datagram and what it must cause. delivered and acked are separate because a repeat
// is acknowledged without being delivered again.
struct Step {
  uint64_t boot;
  uint32_t seq, base;
  int64_t atMs;
  std::vector<uint32_t> delivered;  // seqs handed over (payload byte = seq)
  std::vector<uint32_t> acked;
};

void run(const std::vector<Step>& steps) {
  // One stream lives through all the steps, so each expectation depends on the steps before it and
  // their order matters.
  RecvStream s;
  int i = 0;
  for (const auto& st : steps) {
    // The payload keeps only the low eight bits of the seq, so 0xFFFFFFF0 is delivered as 0xF0
    // while its ack carries the full number.
    std::vector<uint8_t> payload{static_cast<uint8_t>(st.seq)};
    auto out = s.accept(data(st.boot, st.seq, st.base), payload, st.atMs);
    std::vector<uint32_t> got;
    for (auto& d : out.deliver) got.push_back(d.bytes.at(0));
    EXPECT_EQ(got, st.delivered) << "step " << i << " (seq " << st.seq << ") delivered";
    EXPECT_EQ(out.acks, st.acked) << "step " << i << " (seq " << st.seq << ") acknowledged";
    ++i;
  }
}

TEST(ReceiveOrder, DeliversOnceInOrderAndAcksOnlyWhatWasDelivered) {
  // Seq 3 arrives with base 2, which says that 2 is still to come, so it waits without an ack.
  // When 2 arrives, both are delivered and acknowledged in one step. Seq 200 gets no ack either,
  // and 4 is then taken as usual.
  run({
      {7, 1, 1, 0, {1}, {1}},
      {7, 1, 1, 0, {}, {1}},        // repeat: ack again, no delivery
      {7, 3, 2, 0, {}, {}},         // early: kept, not acknowledged
      {7, 3, 2, 0, {}, {}},         // early repeat: kept once
      {7, 2, 2, 0, {2, 3}, {2, 3}}, // the gap fills
      {7, 200, 4, 0, {}, {}},       // too far ahead: dropped
      {7, 4, 4, 0, {4}, {4}},
  });
}

TEST(ReceiveOrder, BaseSkipsWhatTheSenderSettledElsewhere) {
  // A base says that every lower seq is settled. After 5 the stream waits for 6 and keeps 8; base
  // 8 then moves it past 6 and 7, so the kept 8 goes out before 9. The late 7 is still
  // acknowledged, though it is never delivered.
  run({
      {7, 5, 5, 0, {5}, {5}},       // first contact: earlier seqs were settled before us
      {7, 8, 6, 0, {}, {}},         // early, 6 and 7 missing
      {7, 9, 8, 0, {8, 9}, {8, 9}}, // sender purged 6 and 7: take 8 and 9
      {7, 7, 7, 0, {}, {7}},        // a late copy of a skipped one is not delivered
  });
}

TEST(ReceiveOrder, ABaseFarAheadSkipsAtOnce) {
  // A base near the top of the sequence space once made the receiver step
  // through four billion numbers.
  auto t0 = std::chrono::steady_clock::now();
  // Seq 3 is kept because 2 is missing. The new base lies far above it, yet 3 was received and
  // must be delivered before the stream jumps ahead; only the numbers that never arrived are
  // skipped.
  run({
      {7, 1, 1, 0, {1}, {1}},
      {7, 3, 2, 0, {}, {}},
      {7, 0xFFFFFFF0u, 0xFFFFFFF0u, 0, {3, 0xF0}, {3, 0xFFFFFFF0u}},
      {7, 0xFFFFFFF1u, 0xFFFFFFF0u, 0, {0xF1}, {0xFFFFFFF1u}},
  });
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(ReceiveOrder, NewSenderInstanceStartsAfreshButLateOldDatagramsAreStale) {
  // A higher boot takes over at once and its seqs start again at 1. While it is active, boot 100
  // gets neither delivery nor ack. Boot 150 is lower than 200 too, but it comes kTakeoverMs after
  // the last datagram of 200, at 30, and is accepted.
  run({
      {100, 1, 1, 0, {1}, {1}},
      {100, 2, 2, 0, {2}, {2}},
      {200, 1, 1, 10, {1}, {1}},   // the sender restarted
      {100, 3, 3, 20, {}, {}},     // late datagram of the old instance
      {200, 2, 2, 30, {2}, {2}},
      // An older id after long silence is a sender whose clock went back.
      {150, 1, 1, 30 + RecvStream::kTakeoverMs, {1}, {1}},
  });
}

TEST(HandleTable, HandlesAreSmallPositiveAndStaleOnesFindNothing) {
  HandleTable<std::string> table;
  std::string a = "a", b = "b";
  // The table works with the address of the caller's object: lookup gives back that same pointer,
  // not a copy.
  int32_t ha = table.add(&a);
  int32_t hb = table.add(&b);
  EXPECT_GT(ha, 0);
  EXPECT_GT(hb, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(table.lookup(ha), &a);
  table.remove(ha);
  table.remove(ha);  // twice is harmless
  EXPECT_EQ(table.lookup(ha), nullptr);
  std::string c = "c";
  int32_t hc = table.add(&c);  // reuses a's slot
  EXPECT_NE(hc, ha) << "a reused slot must not give the old handle back";
  EXPECT_EQ(table.lookup(ha), nullptr) << "a stale handle named the new object";
  EXPECT_EQ(table.lookup(hc), &c);
  EXPECT_EQ(table.lookup(hb), &b);
  // Zero, a negative number and the largest positive one were never handed out. Each must give
  // null and not index outside the table.
  EXPECT_EQ(table.lookup(0), nullptr);
  EXPECT_EQ(table.lookup(-5), nullptr);
  EXPECT_EQ(table.lookup(0x7FFFFFFF), nullptr);
  // Counts live objects, here b and c. The second removal of the same handle must not have lowered
  // the number again.
  EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace kzprm
