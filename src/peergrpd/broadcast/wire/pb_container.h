// The one message container that travels through every layer of the group
// daemon: a buffer holding the 16-byte broadcast header and its payload.
//
// Reference counted: the creator holds the first reference; whoever keeps the
// container beyond the current call takes one of its own, and the last release
// frees it. The header accessors read and write the header in this daemon's
// own byte order, which is what a container holds once it was built here or
// converted on receipt (DecodeEndianness). Payload bytes belong to the upper
// layer that fills them; payloadLength never exceeds PayloadCapacity().
//
// Dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/broadcast/wire/pb_wire_format.h"

class TraceStream;

class PBContainer {
 public:
  // Allocates room for the header, payloadLength payload bytes (at most
  // kPBPayloadLength) and the library's trailer; stamps this daemon's byte
  // order and code level; refcount 1.
  explicit PBContainer(unsigned int payloadLength);
  PBContainer(const PBContainer&) = delete;
  PBContainer& operator=(const PBContainer&) = delete;

  void IncrementReferenceCount();
  // The release that reaches 0 deletes the container.
  void DecrementReferenceCount();

  std::uint8_t* MessageBytes() { return message; }
  const std::uint8_t* MessageBytes() const { return message; }
  std::uint8_t* PayloadAddr() { return message + kPBHeaderLength; }
  const std::uint8_t* PayloadAddr() const { return message + kPBHeaderLength; }
  unsigned int PayloadCapacity() const { return payloadCapacity; }
  // Header and payload: what goes on the wire.
  unsigned int WireLength() const { return kPBHeaderLength + payloadLength; }

  // The 14 header bytes as values; setting writes all of them.
  PBMessageHeader Header() const;
  void SetHeader(const PBMessageHeader& h);
  EPBMessageType MessageType() const { return static_cast<EPBMessageType>(message[pbwire::kMessageType]); }
  void SetMessageType(EPBMessageType t) { message[pbwire::kMessageType] = t; }
  PBEndianAckFlag AckFlag() const { return PBEndianAckFlag(message[pbwire::kAckFlag]); }
  // Keeps the byte-order bits.
  void SetAckFlag(EPBAckFlag f);
  // Keeps the ack flag.
  void SetEndian(EPBEndianType e);
  std::uint8_t MgMessageHeader() const { return message[pbwire::kMgMessageHeader]; }
  void SetMgMessageHeader(std::uint8_t v) { message[pbwire::kMgMessageHeader] = v; }
  std::uint8_t DaemonReleaseLevel() const { return message[pbwire::kDaemonReleaseLevel]; }
  void SetDaemonReleaseLevel(std::uint8_t v) { message[pbwire::kDaemonReleaseLevel] = v; }
  SequenceNum SequenceNumber() const;
  void SetSequenceNumber(SequenceNum s);
  GroupId Group() const;
  NodeId Domain() const;
  SequenceNum LowWaterMark() const;

  // Converts a received message from the sender's byte order: the header,
  // then the payload by kind (see pb_payload_converters.h). True when it
  // converted, false when the message was in this daemon's order already.
  // The caller has set payloadLength from the received length.
  bool DecodeEndianness();

  std::uint32_t payloadLength;
  int codeLevel;
  EPBEndianType endianType;
  bool msgAllocatedByLib;
  std::uint32_t refcount;

  static std::int32_t numberOfPBContainersConstructed;
  static std::int32_t numberOfPBContainersDestructed;

 protected:
  // Only the last release deletes; a destruction with holders left stops the daemon.
  virtual ~PBContainer();

 private:
  std::uint8_t* message;
  unsigned int payloadCapacity;
};

// "Container at <addr> (D=... G=... HWM=... LWM=... <kind> DRL=... plLen=...)".
TraceStream& operator<<(TraceStream& ts, PBContainer& c);
TraceStream& operator<<(TraceStream& ts, PBContainer* c);
std::ostream& operator<<(std::ostream& os, PBContainer* c);
