// The broadcast layer's message between group daemons: a 16-byte header, then
// the payload of an upper layer.
//
// Every multi-byte field is in the sender's byte order, which the sender marks
// in bits 6 and 7 of the ack-flag byte: 0x80 little endian, anything else big
// endian. A receiver converts the header, then each layer converts its payload,
// before anything reads a field. Offsets count from the first byte.
//
//   offset size field
//   0      2    domain.nodeNum            domain id: node number (0xFFFF wildcard)
//   2      2    domain.nodeIncarnation    domain id: incarnation
//   4      2    group.groupNum            group number, 0 = name-server group
//   6      2    group.groupIncarnation
//   8      2    sequenceNumber            meaning per kind
//   10     2    lowWaterMark              sender's low-water mark of the group
//   12     1    ackFlag                   bits 0-5 EPBAckFlag, bits 6-7 byte order
//   13     1    messageType               EPBMessageType
//   14     1    mgMessageHeader           metagroup message type (MG kinds, ACK, NACK)
//   15     1    daemonReleaseLevel        sender's code level 1..15
//   16     n    payload                   at most kPBPayloadLength bytes
//
// NACK payload (20 bytes): reason (32 bits) at payload offset 0, a copy of the
// refused message's 14 header bytes at offset 4, 2 bytes of padding.
// Sequence list (GIME, PING, PING-RSP, RECOVER, ARQ): payloadLength / 2
// sequence numbers of 16 bits.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

constexpr unsigned int kPBHeaderLength = 16;
constexpr unsigned int kPBMaxMessageLength = 15000;
constexpr unsigned int kPBPayloadLength = kPBMaxMessageLength - kPBHeaderLength;
// The first 14 bytes: domain, group, sequenceNumber, lowWaterMark, ackFlag, messageType.
constexpr unsigned int kPBMessageHeaderLength = 14;

// Node number of the wildcard domain id, used by a daemon that is in no domain.
constexpr NodeNum kWildCardDomainId = 0xFFFF;

namespace pbwire {
constexpr unsigned int kDomainNodeNum = 0;
constexpr unsigned int kDomainIncarnation = 2;
constexpr unsigned int kGroupNum = 4;
constexpr unsigned int kGroupIncarnation = 6;
constexpr unsigned int kSequenceNumber = 8;
constexpr unsigned int kLowWaterMark = 10;
constexpr unsigned int kAckFlag = 12;
constexpr unsigned int kMessageType = 13;
constexpr unsigned int kMgMessageHeader = 14;
constexpr unsigned int kDaemonReleaseLevel = 15;

// NACK payload, offsets from the payload's start.
constexpr unsigned int kNackReason = 0;
constexpr unsigned int kNackRefusedHeader = 4;
constexpr unsigned int kNackPayloadLength = 20;
// The part a receiver needs: reason and the refused header.
constexpr unsigned int kNackMinimumPayload = kNackRefusedHeader + kPBMessageHeaderLength;

constexpr unsigned int kSequenceEntryLength = 2;
}  // namespace pbwire

enum EPBMessageType : std::uint8_t {
  kAck = 0,
  kGimeMessage = 1,
  kMetagroupBroadcast = 2,
  kSupplicantBroadcast = 3,
  kMetagroupMessage = 4,
  kSupplicantMessage = 5,
  kNack = 6,
  kPing = 7,
  kPingResponse = 8,
  kRecover = 9,
  kSelectiveARQ = 10,
  kSolicitRecover = 11,
};
constexpr std::uint8_t kPBLastMessageType = kSolicitRecover;

enum EPBAckFlag : std::uint8_t {
  kUnusedAckType = 0,
  kType1 = 1,
  kResponseRequired = 2,
  kNoAck = 3,
  kAckRequired = 4,
  kNackableBroadcast = 5,
  kSticky = 6,
  kSend = 7,
};

enum EPBEndianType : std::uint8_t {
  PB_BIG_ENDIAN = 0,
  PB_LITTLE_ENDIAN = 0x80,
};

// What this daemon stamps into every header it builds: the host's own order.
constexpr EPBEndianType kPBHostEndian =
    kHostByteOrder == ByteOrder::kLittle ? PB_LITTLE_ENDIAN : PB_BIG_ENDIAN;

// The byte order that the bits 6 and 7 of an ack-flag byte announce.
constexpr ByteOrder pbByteOrderOfEndianBits(std::uint8_t bits) {
  return (bits & 0xC0) == PB_LITTLE_ENDIAN ? ByteOrder::kLittle : ByteOrder::kBig;
}

enum EPBNackReasonCodes : std::uint32_t {
  kPBNameServerNack = 0,
  kPBUnknownDomain = 1,
  kPBUnknownGroup = 2,
  kPBUnknownMessageType = 3,
  kPBNotGroupLeader = 4,
  kPBUnknownACKFlag = 5,
  kPBYoureNotInMyGroup = 6,
  kPBImAPotatoe = 7,
  kPBImBacklevel = 8,
  kPBYouAreBacklevel = 9,
};

// The ack-flag byte: the flag in bits 0 to 5, the byte order in bits 6 and 7.
class PBEndianAckFlag {
 public:
  constexpr PBEndianAckFlag(std::uint8_t v = 0) : value(v) {}

  constexpr EPBAckFlag ackFlag() const { return static_cast<EPBAckFlag>(value & 0x3F); }
  constexpr EPBEndianType endian() const { return static_cast<EPBEndianType>(value & 0xC0); }
  constexpr void setAckFlag(EPBAckFlag f) {
    value = static_cast<std::uint8_t>((value & 0xC0) | (f & 0x3F));
  }
  constexpr void setEndian(EPBEndianType e) {
    value = static_cast<std::uint8_t>((value & 0x3F) | (e & 0xC0));
  }
  constexpr bool operator==(EPBAckFlag f) const { return ackFlag() == f; }
  constexpr bool operator!=(EPBAckFlag f) const { return ackFlag() != f; }
  constexpr operator EPBAckFlag() const { return ackFlag(); }

  std::uint8_t value;
};

// The 14-byte header as values, in this daemon's own order.
struct PBMessageHeader {
  NodeId domain{};
  GroupId group{};
  SequenceNum sequenceNumber{};
  SequenceNum lowWaterMark{};
  PBEndianAckFlag ackFlag{};
  EPBMessageType messageType = kAck;
};
