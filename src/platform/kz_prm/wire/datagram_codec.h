// Encoder and decoder of the datagram format in datagram_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/kz_prm/wire/datagram_format.h"

namespace kzprm::wire {

// Writes the data header into out (kDataHeaderSize bytes); the message bytes
// follow it on the wire and are not copied here.
void encodeDataHeader(const DataHeader& header, uint8_t* out);

// Writes a whole ack into out (kAckSize bytes).
void encodeAck(const Ack& ack, uint8_t* out);

enum class DecodeError {
  kNone,
  kTooShort,
  kBadMagic,
  kBadVersion,
  kBadKind,
  kBadReserved,
  kBadDomain,
  kBadNode,
  kBadLength,
  kBadSequence,
};

// Text naming a decode error, for traces.
const char* decodeErrorText(DecodeError error);

// Result of decoding one datagram; payload points into the caller's bytes.
struct Decoded {
  DecodeError error = DecodeError::kNone;
  Kind kind = Kind::kData;
  DataHeader data;
  Ack ack;
  std::span<const uint8_t> payload;
};

// Checks every field and length of a received datagram; never reads past
// bytes.size().
Decoded decode(std::span<const uint8_t> bytes);

}  // namespace kzprm::wire
