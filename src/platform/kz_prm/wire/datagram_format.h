// The library's datagram on the wire. All fields are big-endian (network
// order), fixed width, packed, at the offsets given; nothing is a memory image.
//
// Two versions share the layout. Version 1 is the plain form, spoken by nodes
// without a domain key. Version 2 is the keyed envelope, spoken by nodes that
// hold one: the same datagram with the sender's node number at offset 10, two
// more kinds, and a trailer that authenticates every byte before it. A node
// speaks and takes one version only, so keyed and plain nodes refuse each
// other's datagrams.
//
// Common header, 20 bytes, first in every datagram:
//   off size field
//     0    4 magic     0x4B5A504D ("KZPM")
//     4    1 version   1 plain, 2 keyed
//     5    1 kind      1 data, 2 ack, 5 data bundle, 6 ack bundle, 7 acked
//                      data, 8 heartbeat (management domains only); keyed
//                      only: 3 challenge, 4 response
//     6    1 domain    the sender's token domain: 0 peer, 1 server side of a
//                      management domain, 2 managed-node side
//     7    1 reserved  0
//     8    2 dstNode   node number the sender addressed (checked, never trusted
//                      as an identity)
//    10    2 srcNode   version 1: reserved, 0. Version 2: the sender's own node
//                      number in the peer domain (0 in management domains); it
//                      must name the node the source address belongs to
//    12    8 boot      the sending instance's id (changes when it restarts)
//
// Data, after the common header (16 bytes), then `length` message bytes:
//    20    4 seq       1, 2, 3 ... per sending instance and destination
//    24    4 base      lowest seq still unsettled at the sender when sent
//    28    4 flags     the caller's flag word, carried unchanged
//    32    4 length    message bytes that follow (0..15000)
//
// Ack, after the common header (12 bytes):
//    20    8 ackedBoot the data sender's boot being acknowledged
//    28    4 seq       the data seq acknowledged
//
// Data bundle: the messages that waited for one destination while the
// datagram before them was in flight, sent as one datagram (still one in
// flight per destination). After the common header (4 bytes):
//    20    2 count     records that follow, 2..kMaxBundle
//    22    2 reserved  0
// then count records, each the data fields above (seq, base, flags, length,
// 16 bytes) and its `length` message bytes; seqs ascend by one, every record
// has the same base, the records fill the datagram exactly and are at most
// kMaxPayload bytes in all (headers and message bytes).
//
// Ack bundle: the acks of a data bundle in one datagram. After the common
// header (12 bytes):
//    20    8 ackedBoot as in an ack
//    28    2 count     seqs that follow, 2..kMaxAckBundle
//    30    2 reserved  0
//    32    4 seq       count times, each a data seq acknowledged (not 0)
//
// Acked data: data records for one destination that also carry the acks the
// sender owed that node (acks ride on data going the same way instead of
// costing a datagram each). After the common header (12 bytes):
//    20    8 ackedBoot as in an ack
//    28    2 ackCount  seqs that follow, 1..kMaxAckBundle
//    30    2 count     records after the seqs, 1..kMaxBundle
//    32    4 seq       ackCount times, each a data seq acknowledged (not 0)
// then count records as in a data bundle (same rules; one record is allowed).
//
// Challenge (keyed only), after the common header (8 bytes): a receiver that
// hears of a sending instance it has not verified asks the sending node which
// instance is its current one:
//    20    8 nonce     random, fresh for every challenge
//
// Response (keyed only), after the common header (12 bytes); `boot` of the
// common header is the responder's current instance:
//    20    8 nonce     the challenge's nonce
//    28    4 base      the responder's base toward the challenger: its lowest
//                      seq still unsettled there, else the next seq it will give
//
// Heartbeat (management domains, domain 1 or 2), after the common header
// (16 bytes), then the signature:
//    20    4 seq       1, 2, 3 ... per sending instance
//    24    4 token     the sender's user token (its daemon's function level)
//    28    2 view      the sender's count of its associations with the
//                      receiver: it rises each time the sender adds or resumes
//                      the receiver or gives it up, so a receiver that kept
//                      hearing the sender learns that the sender lost it
//    30    2 sigLen    signature bytes that follow, 0..kMaxHeartbeatSignature
//    32    4 interval  milliseconds between the sender's heartbeats (0: not
//                      said), so that a receiver tuned to a shorter interval
//                      waits for the sender's
//    36    sigLen      the sender's signature with its host private key over
//                      bytes 0..35, when it has one (0 bytes otherwise)
// A node takes a node's heartbeat only when its seq is above the last one of
// that instance (or it comes from a later instance).
//
// Keyed trailer, last in every version 2 datagram (40 bytes), at the end:
//   +0     8 keyId     the first 8 bytes of SHA-256("kz_prm key id" || key)
//   +8    32 mac       HMAC-SHA256 with the domain key over every byte before
//                      the mac (header, body, message bytes and keyId)
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzprm::wire {

constexpr uint32_t kMagic = 0x4B5A504D;
constexpr uint8_t kVersionPlain = 1;
constexpr uint8_t kVersionKeyed = 2;

enum class Kind : uint8_t {
  kData = 1,
  kAck = 2,
  kChallenge = 3,
  kResponse = 4,
  kDataBundle = 5,
  kAckBundle = 6,
  kDataAcked = 7,
  kHeartbeat = 8,
};

constexpr size_t kCommonSize = 20;
constexpr size_t kDataHeaderSize = kCommonSize + 16;
constexpr size_t kAckSize = kCommonSize + 12;
constexpr size_t kChallengeSize = kCommonSize + 8;
constexpr size_t kResponseSize = kCommonSize + 12;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kMacSize = 32;
constexpr size_t kTrailerSize = kKeyIdSize + kMacSize;
constexpr size_t kMaxPayload = 15000;
constexpr size_t kBundleHeaderSize = kCommonSize + 4;
constexpr size_t kRecordHeaderSize = 16;
constexpr size_t kMaxBundle = 32;
constexpr size_t kAckBundleHeaderSize = kCommonSize + 12;
constexpr size_t kMaxAckBundle = 128;
constexpr size_t kAckedDataHeaderSize = kCommonSize + 12;
constexpr size_t kHeartbeatSize = kCommonSize + 16;
constexpr size_t kMaxHeartbeatSignature = 512;
// The largest datagram any kind makes (an acked data datagram that is full).
constexpr size_t kMaxDatagram = kAckedDataHeaderSize + 4 * kMaxAckBundle + kMaxPayload + kTrailerSize;

// Decoded fields, in host order.
struct Common {
  uint8_t version = kVersionPlain;
  Kind kind = Kind::kData;
  uint8_t domain = 0;
  uint16_t dstNode = 0;
  uint16_t srcNode = 0;  // version 2 only; 0 in version 1
  uint64_t boot = 0;
};

struct DataHeader {
  Common common;
  uint32_t seq = 0;
  uint32_t base = 0;
  uint32_t flags = 0;
  uint32_t length = 0;
};

struct Ack {
  Common common;
  uint64_t ackedBoot = 0;
  uint32_t seq = 0;
};

// One record of a data bundle: its fields (common is the bundle's) and bytes.
struct Record {
  DataHeader header;
  const uint8_t* bytes = nullptr;
};

struct Challenge {
  Common common;
  uint64_t nonce = 0;
};

struct Response {
  Common common;
  uint64_t nonce = 0;
  uint32_t base = 0;
};

struct Heartbeat {
  Common common;
  uint32_t seq = 0;
  uint32_t token = 0;
  uint16_t view = 0;
  uint32_t intervalMs = 0;
};

}  // namespace kzprm::wire
