// Reading and writing the broadcast header, the NACK payload and sequence
// lists at their byte offsets, in an explicit byte order (see pb_wire_format.h).
// Pure functions over caller buffers; the caller guarantees the lengths named.
#pragma once

#include <cstdint>

#include "peergrpd/broadcast/wire/pb_wire_format.h"

// Reads the 14 header bytes at msg in the given order.
PBMessageHeader pbReadHeader(const std::uint8_t* msg, ByteOrder order);
// Writes the 14 header bytes at msg in the given order; the ack-flag byte is
// written whole, byte-order bits included.
void pbWriteHeader(std::uint8_t* msg, const PBMessageHeader& h, ByteOrder order);
// Swaps the six 16-bit fields of the 14 header bytes at msg in place and marks
// the byte order as this host's.
void pbSwapHeaderInPlace(std::uint8_t* msg);

// Writes the 20-byte NACK payload at payload.
void pbWriteNackPayload(std::uint8_t* payload, EPBNackReasonCodes reason,
                        const PBMessageHeader& refused, ByteOrder order);
// Reads a NACK payload of payloadLength bytes; false when it is too short to
// hold the reason and the refused header.
bool pbReadNackPayload(const std::uint8_t* payload, std::uint32_t payloadLength, ByteOrder order,
                       EPBNackReasonCodes* reason, PBMessageHeader* refused);
// Swaps the reason and the refused header of a NACK payload in place (when
// long enough; a shorter one is left alone for the receive path to drop).
void pbSwapNackPayloadInPlace(std::uint8_t* payload, std::uint32_t payloadLength);

// Entries of a sequence list of payloadLength bytes; an odd last byte is no entry.
constexpr std::uint32_t pbSequenceListCount(std::uint32_t payloadLength) {
  return payloadLength / pbwire::kSequenceEntryLength;
}
SequenceNum pbReadSequenceEntry(const std::uint8_t* payload, std::uint32_t index, ByteOrder order);
void pbWriteSequenceEntry(std::uint8_t* payload, std::uint32_t index, SequenceNum s,
                          ByteOrder order);
// Swaps every whole entry of a sequence list once.
void pbSwapSequenceListInPlace(std::uint8_t* payload, std::uint32_t payloadLength);
