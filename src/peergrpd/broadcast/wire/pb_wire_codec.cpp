/*
 * Moves the header, NACK payload and sequence entries between byte buffers and values, field by
 * field at fixed offsets, so no struct layout reaches the wire. The read and write functions are
 * told the byte order; the swap functions reverse bytes where they lie and cannot tell which order
 * they started from. A message is therefore swapped at most once, and read in the host's order
 * afterwards.
 */
#include "peergrpd/broadcast/wire/pb_wire_codec.h"

namespace {

void swapAt(std::uint8_t* p) {
  std::uint8_t t = p[0];
  p[0] = p[1];
  p[1] = t;
}

}  // namespace

PBMessageHeader pbReadHeader(const std::uint8_t* msg, ByteOrder order) {
  PBMessageHeader h;
  h.domain.nodeNum = get_u16(msg + pbwire::kDomainNodeNum, order);
  h.domain.nodeIncarnation = SequenceNum(get_u16(msg + pbwire::kDomainIncarnation, order));
  h.group.groupNum = get_u16(msg + pbwire::kGroupNum, order);
  h.group.groupIncarnation = SequenceNum(get_u16(msg + pbwire::kGroupIncarnation, order));
  h.sequenceNumber = SequenceNum(get_u16(msg + pbwire::kSequenceNumber, order));
  h.lowWaterMark = SequenceNum(get_u16(msg + pbwire::kLowWaterMark, order));
  // The byte is kept whole, so its order bits still tell how the buffer was marked although the
  // fields are now host values.
  h.ackFlag = PBEndianAckFlag(msg[pbwire::kAckFlag]);
  // A kind above kPBLastMessageType comes through unchanged; the range check is the caller's.
  h.messageType = static_cast<EPBMessageType>(msg[pbwire::kMessageType]);
  return h;
}

// The order bits in h.ackFlag must already match order, as they are copied and not derived from
// it. Bytes 14 and 15 of a full message header are not touched.
void pbWriteHeader(std::uint8_t* msg, const PBMessageHeader& h, ByteOrder order) {
  put_u16(msg + pbwire::kDomainNodeNum, h.domain.nodeNum, order);
  put_u16(msg + pbwire::kDomainIncarnation, h.domain.nodeIncarnation.GetValue(), order);
  put_u16(msg + pbwire::kGroupNum, h.group.groupNum, order);
  put_u16(msg + pbwire::kGroupIncarnation, h.group.groupIncarnation.GetValue(), order);
  put_u16(msg + pbwire::kSequenceNumber, h.sequenceNumber.GetValue(), order);
  put_u16(msg + pbwire::kLowWaterMark, h.lowWaterMark.GetValue(), order);
  msg[pbwire::kAckFlag] = h.ackFlag.value;
  msg[pbwire::kMessageType] = h.messageType;
}

void pbSwapHeaderInPlace(std::uint8_t* msg) {
  for (unsigned int off = 0; off < pbwire::kAckFlag; off += 2) swapAt(msg + off);
  PBEndianAckFlag f(msg[pbwire::kAckFlag]);
  // A second call would swap the fields back yet still mark them as host order. On a little-endian
  // host a flag byte of 0x04 becomes 0x84.
  f.setEndian(kPBHostEndian);
  msg[pbwire::kAckFlag] = f.value;
}

void pbWriteNackPayload(std::uint8_t* payload, EPBNackReasonCodes reason,
                        const PBMessageHeader& refused, ByteOrder order) {
  put_u32(payload + pbwire::kNackReason, reason, order);
  pbWriteHeader(payload + pbwire::kNackRefusedHeader, refused, order);
  payload[pbwire::kNackPayloadLength - 2] = 0;
  payload[pbwire::kNackPayloadLength - 1] = 0;
}

bool pbReadNackPayload(const std::uint8_t* payload, std::uint32_t payloadLength, ByteOrder order,
                       EPBNackReasonCodes* reason, PBMessageHeader* refused) {
  // The minimum is 4 + 14 = 18 bytes, so the two padding bytes may be absent. On false neither
  // output is written.
  if (payloadLength < pbwire::kNackMinimumPayload) return false;
  *reason = static_cast<EPBNackReasonCodes>(get_u32(payload + pbwire::kNackReason, order));
  *refused = pbReadHeader(payload + pbwire::kNackRefusedHeader, order);
  return true;
}

void pbSwapNackPayloadInPlace(std::uint8_t* payload, std::uint32_t payloadLength) {
  if (payloadLength < pbwire::kNackMinimumPayload) return;
  std::uint8_t* r = payload + pbwire::kNackReason;
  std::uint8_t t0 = r[0], t1 = r[1];
  r[0] = r[3];
  r[1] = r[2];
  r[2] = t1;
  r[3] = t0;
  std::uint8_t* h = payload + pbwire::kNackRefusedHeader;
  for (unsigned int off = 0; off < pbwire::kAckFlag; off += 2) swapAt(h + off);
}

// The index counts entries, not bytes: entry 3 lies at offset 6. It is not checked here and must
// be below pbSequenceListCount().
SequenceNum pbReadSequenceEntry(const std::uint8_t* payload, std::uint32_t index, ByteOrder order) {
  return SequenceNum(get_u16(payload + index * pbwire::kSequenceEntryLength, order));
}

void pbWriteSequenceEntry(std::uint8_t* payload, std::uint32_t index, SequenceNum s,
                          ByteOrder order) {
  put_u16(payload + index * pbwire::kSequenceEntryLength, s.GetValue(), order);
}

void pbSwapSequenceListInPlace(std::uint8_t* payload, std::uint32_t payloadLength) {
  // A 7-byte payload gives 3 entries; its last byte stays as it is.
  std::uint32_t n = pbSequenceListCount(payloadLength);
  for (std::uint32_t i = 0; i < n; ++i) swapAt(payload + i * pbwire::kSequenceEntryLength);
}
