// Encoder and decoder of the datagram format in datagram_format.h. The keyed
// trailer is made and checked by the domain key (auth/domain_key.h); these
// functions only place and find it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/kz_prm/wire/datagram_format.h"

namespace kzprm::wire {

// Each encoder writes its kind's fixed part into out (kDataHeaderSize,
// kAckSize, kChallengeSize, kResponseSize bytes) in the version its Common
// names; the message bytes of a data datagram and the keyed trailer follow on
// the wire and are not written here. Challenges and responses exist only in
// the keyed version.
void encodeDataHeader(const DataHeader& header, uint8_t* out);
void encodeAck(const Ack& ack, uint8_t* out);
void encodeChallenge(const Challenge& challenge, uint8_t* out);
void encodeResponse(const Response& response, uint8_t* out);
// A data bundle's fixed part (kBundleHeaderSize bytes) for count records, and
// one record's header (kRecordHeaderSize bytes: seq, base, flags, length of h).
void encodeBundleHeader(const Common& common, uint16_t count, uint8_t* out);
void encodeRecordHeader(const DataHeader& h, uint8_t* out);
// An ack bundle whole: kAckBundleHeaderSize + 4 * seqs.size() bytes.
void encodeAckBundle(const Common& common, uint64_t ackedBoot, std::span<const uint32_t> seqs, uint8_t* out);

// An acked data datagram's fixed part and seqs: kAckedDataHeaderSize +
// 4 * seqs.size() bytes; count records follow (encodeRecordHeader).
void encodeAckedDataHeader(const Common& common, uint64_t ackedBoot, std::span<const uint32_t> seqs,
                           uint16_t count, uint8_t* out);

// A heartbeat's fixed part (kHeartbeatSize bytes) announcing sigLen signature
// bytes, which follow on the wire.
void encodeHeartbeat(const Heartbeat& hb, uint16_t sigLen, uint8_t* out);

// Writes a big-endian 64-bit key id (the trailer's first field).
void encodeKeyId(uint64_t keyId, uint8_t* out);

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

// Result of decoding one datagram; the spans point into the caller's bytes.
struct Decoded {
  DecodeError error = DecodeError::kNone;
  uint8_t version = kVersionPlain;
  Kind kind = Kind::kData;
  DataHeader data;
  Ack ack;
  Challenge challenge;
  Response response;
  Heartbeat heartbeat;
  std::span<const uint8_t> payload;  // data: the message bytes; heartbeat: the signature
  std::span<const uint8_t> signedPart;  // heartbeat: the bytes its signature covers
  // Data bundle and acked data: the records in order (data.common is the
  // datagram's common header); each record's header.length bytes are at its bytes.
  std::vector<Record> records;
  // Ack bundle and acked data: ack.common and ack.ackedBoot as for an ack,
  // and the seqs.
  std::vector<uint32_t> ackSeqs;
  // Version 2: the trailer's key id, the bytes the mac covers, and the mac.
  uint64_t keyId = 0;
  std::span<const uint8_t> covered;
  std::span<const uint8_t> mac;

  const Common& common() const;
};

// Checks every field and length of a received datagram, in either version;
// never reads past bytes.size(). It does not check the mac.
Decoded decode(std::span<const uint8_t> bytes);

}  // namespace kzprm::wire
