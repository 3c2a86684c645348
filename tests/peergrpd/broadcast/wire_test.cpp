// Guards the broadcast layer's wire format and message container: the header
// layout at its offsets in both byte orders, the ack-flag byte, converting a
// received message from the other byte order (header, own payloads, and the
// upper layers' converters), reference counting, and the message caches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "peergrpd/broadcast/cache/pb_message_cache.h"
#include "peergrpd/broadcast/cache/pb_sticky_cache.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"

namespace {

// The opposite of this host's order, so a message written with it needs conversion whichever kind
// of host runs the test.
constexpr ByteOrder kOther = kHostByteOrder == ByteOrder::kLittle ? ByteOrder::kBig : ByteOrder::kLittle;

// The two-byte fields hold 0x01 to 0x0C in rising order. Written big endian they read 1, 2, 3 and
// so on, so a swapped or misplaced field shows at once.
PBMessageHeader SampleHeader() {
  PBMessageHeader h;
  h.domain = NodeId(0x0102, SequenceNum(0x0304));
  h.group = GroupId(0x0506, SequenceNum(0x0708));
  h.sequenceNumber = SequenceNum(0x090A);
  h.lowWaterMark = SequenceNum(0x0B0C);
  h.ackFlag.setAckFlag(kAckRequired);
  h.messageType = kSupplicantBroadcast;
  return h;
}

// A container holding what a sender of `order` put on the wire.
PBContainer* Received(const PBMessageHeader& h, ByteOrder order, const std::vector<std::uint8_t>& payload,
                      std::uint8_t endianBits) {
  auto* c = new PBContainer(static_cast<unsigned int>(payload.size()));
  PBMessageHeader w = h;
  // The bits are passed separately from the order because several bit patterns stand for big
  // endian. The caller must keep the two in agreement, or the header would be converted wrongly.
  w.ackFlag.setEndian(static_cast<EPBEndianType>(endianBits));
  pbWriteHeader(c->MessageBytes(), w, order);
  std::copy(payload.begin(), payload.end(), c->PayloadAddr());
  c->payloadLength = static_cast<std::uint32_t>(payload.size());
  return c;
}

TEST(WireFormat, HeaderFieldsSitAtTheirOffsetsInTheGivenOrder) {
  std::uint8_t big[16] = {};
  pbWriteHeader(big, SampleHeader(), ByteOrder::kBig);
  // Only the first 14 bytes are compared; the last two header bytes are not part of this check.
  const std::uint8_t expected[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, kAckRequired, kSupplicantBroadcast};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(big[i], expected[i]) << "byte " << i;
  std::uint8_t little[16] = {};
  pbWriteHeader(little, SampleHeader(), ByteOrder::kLittle);
  // The domain's node number 0x0102 puts its low byte 2 first in little endian.
  EXPECT_EQ(little[0], 2);
  EXPECT_EQ(little[1], 1);
  PBMessageHeader back = pbReadHeader(little, ByteOrder::kLittle);
  EXPECT_EQ(back.group, SampleHeader().group);
  EXPECT_EQ(back.lowWaterMark, SampleHeader().lowWaterMark);
}

TEST(WireFormat, AckFlagAndByteOrderBitsAreSetIndependently) {
  // Starts with both top bits set. Setting the ack flag changes only the low bits, 0xC0 to 0xC6,
  // and setting the byte order changes only the top two, 0xC6 to 0x86.
  PBEndianAckFlag f(0xC0);
  f.setAckFlag(kSticky);
  EXPECT_EQ(f.value, 0xC6);
  f.setEndian(PB_LITTLE_ENDIAN);
  EXPECT_EQ(f.value, 0x86);
  EXPECT_TRUE(f == kSticky);
  EXPECT_EQ(f.endian(), PB_LITTLE_ENDIAN);
}

TEST(WireFormat, ContainersBuiltHereCarryThisHostsByteOrder) {
  auto* c = new PBContainer(0);
  EXPECT_EQ(c->AckFlag().endian(), kPBHostEndian);
  // With an empty payload the wire length is the 16-byte header alone.
  EXPECT_EQ(c->WireLength(), 16u);
  EXPECT_EQ(c->DaemonReleaseLevel(), 15);
  EXPECT_FALSE(c->DecodeEndianness()) << "our own order must not be converted";
  // The creator holds the only reference, so this call deletes the container.
  c->DecrementReferenceCount();
}

// One row pairs the bits in the ack-flag byte with the order the fields are really written in and
// says whether this host has to convert. On a little-endian host only the 0x80 row expects no
// conversion; on a big-endian host it is the only one that does.
struct EndianCase {
  std::uint8_t bits;
  ByteOrder wire;
  bool converts;
};

class Conversion : public ::testing::TestWithParam<EndianCase> {};

TEST_P(Conversion, HeaderIsReadInTheSendersOrder) {
  const EndianCase& e = GetParam();
  PBContainer* c = Received(SampleHeader(), e.wire, {}, e.bits);
  EXPECT_EQ(c->DecodeEndianness(), e.converts);
  PBMessageHeader h = c->Header();
  EXPECT_EQ(h.group.groupNum, 0x0506);
  EXPECT_EQ(h.sequenceNumber.GetValue(), 0x090A);
  EXPECT_EQ(h.ackFlag.ackFlag(), kAckRequired) << "the ack flag must survive the conversion";
  EXPECT_EQ(h.ackFlag.endian(), kPBHostEndian) << "after conversion the message is marked as ours";
  // The first call leaves the message marked with the host's order, and that mark stops a second
  // swap. Without it group 0x0506 would turn into 0x0605.
  EXPECT_FALSE(c->DecodeEndianness()) << "a message must never be converted twice";
  EXPECT_EQ(c->Header().group.groupNum, 0x0506);
  c->DecrementReferenceCount();
}

// Bits 0x80 mean little endian; 0x00, 0x40 and 0xC0 all mean big endian.
INSTANTIATE_TEST_SUITE_P(
    EndianBits, Conversion,
    ::testing::Values(EndianCase{0x80, ByteOrder::kLittle, kHostByteOrder != ByteOrder::kLittle},
                      EndianCase{0x00, ByteOrder::kBig, kHostByteOrder != ByteOrder::kBig},
                      EndianCase{0x40, ByteOrder::kBig, kHostByteOrder != ByteOrder::kBig},
                      EndianCase{0xC0, ByteOrder::kBig, kHostByteOrder != ByteOrder::kBig}));

TEST(WireFormat, GroupOneFromTheOtherOrderIsGroupOne) {
  PBMessageHeader h = SampleHeader();
  h.group = GroupId(1, SequenceNum(1));
  PBContainer* c = Received(h, kOther, {}, kOther == ByteOrder::kLittle ? 0x80 : 0x00);
  // On the wire, read in our own order, the number looks like 0x0100.
  EXPECT_EQ(get_u16(c->MessageBytes() + pbwire::kGroupNum, kHostByteOrder), 0x0100);
  // The bytes stay as the sender wrote them until this call, which is why the raw read above still
  // sees the swapped number.
  EXPECT_TRUE(c->DecodeEndianness());
  EXPECT_EQ(c->Group().groupNum, 1);
  c->DecrementReferenceCount();
}

TEST(WireFormat, SequenceListEntriesAreSwappedOnceAndAnOddByteIgnored) {
  PBMessageHeader h = SampleHeader();
  h.messageType = kSelectiveARQ;
  // Three entries of two bytes and one byte left over. Entry 1 is 0x0101 and looks the same when
  // swapped, so entries 0 and 2 are the ones that reveal a missing conversion.
  std::vector<std::uint8_t> payload(7);
  for (int i = 0; i < 3; ++i) pbWriteSequenceEntry(payload.data(), i, SequenceNum(static_cast<std::uint16_t>(0x0100 + i)), kOther);
  payload[6] = 0xEE;
  PBContainer* c = Received(h, kOther, payload, kOther == ByteOrder::kLittle ? 0x80 : 0x00);
  ASSERT_TRUE(c->DecodeEndianness());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(pbReadSequenceEntry(c->PayloadAddr(), i, kHostByteOrder).GetValue(), 0x0100 + i) << "entry " << i;
  // The spare byte belongs to no entry and must keep its value.
  EXPECT_EQ(c->PayloadAddr()[6], 0xEE);
  c->DecrementReferenceCount();
}

TEST(WireFormat, NackReasonAndRefusedHeaderAreConverted) {
  PBMessageHeader h = SampleHeader();
  h.messageType = kNack;
  // Four bytes of reason followed by the 16-byte header of the refused message.
  std::vector<std::uint8_t> payload(20);
  pbWriteNackPayload(payload.data(), kPBUnknownGroup, SampleHeader(), kOther);
  PBContainer* c = Received(h, kOther, payload, kOther == ByteOrder::kLittle ? 0x80 : 0x00);
  ASSERT_TRUE(c->DecodeEndianness());
  // 16 bytes of header plus the 20 of payload; conversion changes no length.
  EXPECT_EQ(c->WireLength(), 36u);
  EPBNackReasonCodes reason;
  PBMessageHeader refused;
  ASSERT_TRUE(pbReadNackPayload(c->PayloadAddr(), c->payloadLength, kHostByteOrder, &reason, &refused));
  EXPECT_EQ(reason, kPBUnknownGroup);
  EXPECT_EQ(refused.sequenceNumber.GetValue(), 0x090A);
  c->DecrementReferenceCount();
}

namespace {
// A whole datagram as a big-endian daemon sends it: the header of group
// 0x0506.0x0708 in domain 0x0102.0x0304, sequence 0x090A, low-water mark
// 0x0B0C, ack flag `ack` with the big-endian bits (0x00), the type, then the
// payload's bytes.
std::vector<std::uint8_t> BigDatagram(std::uint8_t ack, std::uint8_t type, std::vector<std::uint8_t> payload) {
  // The closing 0x0F is the release level 15 that the test reads back.
  std::vector<std::uint8_t> d = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                 0x09, 0x0A, 0x0B, 0x0C, ack, type, 0x00, 0x0F};
  d.resize(kPBHeaderLength + payload.size());
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(d.data() + kPBHeaderLength, payload.data(), payload.size());
  return d;
}

PBContainer* ReceivedBytes(const std::vector<std::uint8_t>& d) {
  // The container gets room for kPBPayloadLength bytes whatever the datagram's size, so
  // payloadLength must be set to the real one. The datagram has to hold at least a whole header,
  // since the subtraction is unsigned.
  auto* c = new PBContainer(kPBPayloadLength);
  std::memcpy(c->MessageBytes(), d.data(), d.size());
  c->payloadLength = static_cast<std::uint32_t>(d.size() - kPBHeaderLength);
  return c;
}
}  // namespace

// Every record of the broadcast layer as a big-endian daemon sends it,
// written out byte by byte from the layout, converted as received and read
// by the layer's readers: the header of each kind, the NACK's reason and
// refused header, and the sequence lists.
TEST(WireFormat, BigEndianFixturesOfEveryRecordReadAsTheyWereSent) {
  // Walks the message types by value, so a type added before kPBLastMessageType is covered without
  // a change here, though with an empty payload unless it is named below.
  for (std::uint8_t type = kAck; type <= kPBLastMessageType; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    std::vector<std::uint8_t> payload;
    // The NACK payload is reason 2, then a header whose sequence 0x0011 and mark 0x0010 differ
    // from those of the outer header, so reading the wrong one of the two would show. The list
    // types carry 0x0011, 0x0100 and 0xFFFE, none of which reads the same when swapped.
    if (type == kNack)
      payload = {0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                 0x00, 0x11, 0x00, 0x10, kAckRequired, kSupplicantBroadcast, 0x00, 0x00};
    else if (type == kGimeMessage || type == kPing || type == kPingResponse || type == kRecover ||
             type == kSelectiveARQ)
      payload = {0x00, 0x11, 0x01, 0x00, 0xFF, 0xFE};
    PBContainer* c = ReceivedBytes(BigDatagram(kResponseRequired, type, payload));
    // Only the layer's own payloads: the others go to converters not registered here.
    PBSetPayloadConverters(PBPayloadConverters{});
    ASSERT_TRUE(c->DecodeEndianness());
    PBMessageHeader h = c->Header();
    EXPECT_EQ(h.domain, NodeId(0x0102, SequenceNum(0x0304)));
    EXPECT_EQ(h.group, GroupId(0x0506, SequenceNum(0x0708)));
    EXPECT_EQ(h.sequenceNumber.GetValue(), 0x090A);
    EXPECT_EQ(h.lowWaterMark.GetValue(), 0x0B0C);
    EXPECT_EQ(h.ackFlag.ackFlag(), kResponseRequired);
    EXPECT_EQ(h.messageType, type);
    EXPECT_EQ(c->DaemonReleaseLevel(), 15);
    if (type == kNack) {
      EPBNackReasonCodes reason;
      PBMessageHeader refused;
      ASSERT_TRUE(pbReadNackPayload(c->PayloadAddr(), c->payloadLength, kHostByteOrder, &reason, &refused));
      EXPECT_EQ(reason, kPBUnknownGroup);
      EXPECT_EQ(refused.group, GroupId(0x0506, SequenceNum(0x0708)));
      EXPECT_EQ(refused.sequenceNumber.GetValue(), 0x11);
      EXPECT_EQ(refused.lowWaterMark.GetValue(), 0x10);
      EXPECT_EQ(refused.messageType, kSupplicantBroadcast);
    } else if (!payload.empty()) {
      // Six payload bytes at two per entry make three.
      ASSERT_EQ(pbSequenceListCount(c->payloadLength), 3u);
      EXPECT_EQ(pbReadSequenceEntry(c->PayloadAddr(), 0, kHostByteOrder).GetValue(), 0x0011);
      EXPECT_EQ(pbReadSequenceEntry(c->PayloadAddr(), 1, kHostByteOrder).GetValue(), 0x0100);
      EXPECT_EQ(pbReadSequenceEntry(c->PayloadAddr(), 2, kHostByteOrder).GetValue(), 0xFFFE);
    }
    c->DecrementReferenceCount();
  }
}

// Declared outside the test so that lambdas without captures can add to it.
std::vector<std::string> gConverted;

TEST(WireFormat, UpperLayerPayloadsGoToTheirRegisteredConverters) {
  PBPayloadConverters conv;
  conv.nameServerMessages = [](PBContainer*) { gConverted.push_back("ns"); };
  conv.metagroupBroadcast = [](PBContainer*) { gConverted.push_back("mg-bcast"); };
  conv.metagroupMessage = [](PBContainer*) { gConverted.push_back("mg-msg"); };
  conv.supplicantBroadcastOrMessage = [](PBContainer* c) {
    // Recording the length shows that the converter receives the container with its payload size
    // already set.
    gConverted.push_back("supp " + std::to_string(c->payloadLength));
  };
  PBSetPayloadConverters(conv);
  // Group 0 goes to the name-server converter for both types tried. In group 4 the type decides,
  // and a plain ack reaches no converter, so seven cases leave six entries.
  struct {
    GroupNum group;
    EPBMessageType type;
  } cases[] = {{0, kAck}, {0, kSupplicantMessage}, {4, kMetagroupBroadcast}, {4, kMetagroupMessage},
               {4, kSupplicantBroadcast}, {4, kSupplicantMessage}, {4, kAck}};
  for (auto& k : cases) {
    PBMessageHeader h = SampleHeader();
    h.group = GroupId(k.group, SequenceNum(1));
    h.messageType = k.type;
    PBContainer* c = Received(h, kOther, {1, 2, 3}, kOther == ByteOrder::kLittle ? 0x80 : 0x00);
    c->DecodeEndianness();
    c->DecrementReferenceCount();
  }
  EXPECT_EQ(gConverted, (std::vector<std::string>{"ns", "ns", "mg-bcast", "mg-msg", "supp 3", "supp 3"}));
  // The converters stay set beyond this test, so an empty set is put back to keep later tests from
  // calling these lambdas.
  PBSetPayloadConverters(PBPayloadConverters{});
}

TEST(Container, LastReleaseDeletesAndHoldersKeepItAlive) {
  // The counter is shared by all containers of the process, so only its change is compared.
  std::int32_t before = PBContainer::numberOfPBContainersDestructed;
  auto* c = new PBContainer(10);
  PBMessageCache cache;
  // append takes over a reference and adds none of its own, so one has to be added for the cache
  // beforehand. The count goes 1, 2, then 1 after the creator lets go, and emptying the cache
  // brings it to 0.
  c->IncrementReferenceCount();
  cache.append(SequenceNum(7), c);  // the cache holds the second reference
  c->DecrementReferenceCount();     // the creator lets go
  EXPECT_EQ(PBContainer::numberOfPBContainersDestructed, before) << "a cached container was freed";
  cache.removeMultiple(pbs_blow_em_all_away);
  EXPECT_EQ(PBContainer::numberOfPBContainersDestructed, before + 1);
  EXPECT_EQ(cache.numberOfElements(), 0);
}

TEST(MessageCache, KeepsWrapAroundOrderAndRefusesDuplicates) {
  PBMessageCache cache;
  std::vector<PBContainer*> cs;
  // Inserted out of order and across the wrap: 0xFFFE comes before 0 and 1 although it is the
  // largest as a plain number.
  for (std::uint16_t s : {1, 0xFFFE, 0}) {
    cs.push_back(new PBContainer(0));
    EXPECT_TRUE(cache.append(SequenceNum(s), cs.back()));
  }
  // Number 0 already belongs to cs[2], so the call is refused even though it offers another
  // container.
  EXPECT_FALSE(cache.append(SequenceNum(0), cs[0])) << "a number already cached must not be stored again";
  std::vector<int> order;
  SequenceNum s;
  PBContainer* c = nullptr;
  // initIteration delivers the first entry itself, so the body runs before iterateNext is called;
  // endIteration then closes the walk.
  for (int more = cache.initIteration(s, c); more; more = cache.iterateNext(s, c)) order.push_back(s.GetValue());
  cache.endIteration();
  EXPECT_EQ(order, (std::vector<int>{0xFFFE, 0, 1}));
  // An invented address that is only compared and never followed. It shows that a failed lookup
  // leaves the output argument alone.
  PBContainer* untouched = reinterpret_cast<PBContainer*>(0x1);
  EXPECT_FALSE(cache.lookupAndRemove(SequenceNum(5), untouched));
  EXPECT_EQ(untouched, reinterpret_cast<PBContainer*>(0x1));
  EXPECT_TRUE(cache.lookupAndRemove(SequenceNum(0), c));
  EXPECT_EQ(c, cs[2]);
  // lookupAndRemove hands the cache's reference to the caller, who must release it. The other two
  // containers go with the cache's own clean-up below.
  c->DecrementReferenceCount();
  cache.removeMultiple(pbs_blow_em_all_away);
}

TEST(StickyCache, HoldsAReferencePerQueuedContainerInOrder) {
  PBStickyCache q;
  // An empty queue gives null at once, and the iteration is closed all the same.
  EXPECT_EQ(q.initIteration(), nullptr);
  q.endIteration();
  auto* a = new PBContainer(0);
  auto* b = new PBContainer(0);
  q.insert(a);
  q.insert(b);
  // One reference for the creator and one added by insert itself, unlike the message cache, which
  // takes over the caller's.
  EXPECT_EQ(a->refcount, 2u);
  EXPECT_EQ(q.initIteration(), a);
  EXPECT_EQ(q.iterateNext(), b);
  EXPECT_EQ(q.iterateNext(), nullptr);
  q.endIteration();
  EXPECT_TRUE(q.remove(a));
  EXPECT_EQ(a->refcount, 1u);
  // The container is no longer queued, so the second removal reports false.
  EXPECT_FALSE(q.remove(a));
  // Drops only the queue's references: b goes from 2 to 1 and lives until the creator's release
  // below.
  q.deleteAll();
  EXPECT_EQ(b->refcount, 1u);
  a->DecrementReferenceCount();
  b->DecrementReferenceCount();
}

}  // namespace
