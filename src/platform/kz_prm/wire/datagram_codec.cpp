/*
 * Converts between the structures of the protocol and its datagrams, byte by byte in big-endian
 * order, so neither host byte order nor struct padding matters. The encoders let encodeCommon
 * write the first 20 bytes and put their own fields from offset 20 on; payloads, signatures and
 * the MAC are left to the caller. decode() checks the common part, sets the keyed trailer aside
 * and then reads the body by kind. It does not check the MAC or a signature but returns the spans
 * needed for that, and these point into the input, which must outlive the result.
 */
#include "platform/kz_prm/wire/datagram_codec.h"

namespace kzprm::wire {
namespace {

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
  // The highest byte goes first: 0x01020304 is stored as 01 02 03 04, with shifts of 24, 16, 8 and
  // 0.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// out needs room for 20 bytes. Any version other than kVersionKeyed is written as plain.
void encodeCommon(const Common& c, Kind kind, uint8_t* out) {
  const bool keyed = c.version == kVersionKeyed;
  put32(out, kMagic);
  out[4] = keyed ? kVersionKeyed : kVersionPlain;
  out[5] = static_cast<uint8_t>(kind);
  out[6] = c.domain;
  // decode() refuses a datagram in which this byte is not 0.
  out[7] = 0;
  put16(out + 8, c.dstNode);
  // A plain datagram does not name its sender here. The field must then be 0, or decode() reports
  // kBadReserved.
  put16(out + 10, keyed ? c.srcNode : 0);
  put64(out + 12, c.boot);
}

// Works on a copy and keeps whatever was filled in before the failure, so a caller must look at
// error before using other fields.
Decoded failed(Decoded d, DecodeError e) {
  d.error = e;
  return d;
}

}  // namespace

// Writes 36 bytes; the payload of h.length bytes has to follow directly, because decode() wants
// the body to end exactly where it does.
void encodeDataHeader(const DataHeader& h, uint8_t* out) {
  encodeCommon(h.common, Kind::kData, out);
  put32(out + 20, h.seq);
  put32(out + 24, h.base);
  put32(out + 28, h.flags);
  put32(out + 32, h.length);
}

void encodeAck(const Ack& a, uint8_t* out) {
  encodeCommon(a.common, Kind::kAck, out);
  put64(out + 20, a.ackedBoot);
  put32(out + 28, a.seq);
}

void encodeChallenge(const Challenge& c, uint8_t* out) {
  encodeCommon(c.common, Kind::kChallenge, out);
  put64(out + 20, c.nonce);
}

void encodeResponse(const Response& r, uint8_t* out) {
  encodeCommon(r.common, Kind::kResponse, out);
  put64(out + 20, r.nonce);
  put32(out + 28, r.base);
}

// Each record follows as encodeRecordHeader's 16 bytes and then its payload. The count is not
// checked here, but decode() refuses fewer than 2 or more than kMaxBundle.
void encodeBundleHeader(const Common& common, uint16_t count, uint8_t* out) {
  encodeCommon(common, Kind::kDataBundle, out);
  put16(out + 20, count);
  put16(out + 22, 0);
}

void encodeRecordHeader(const DataHeader& h, uint8_t* out) {
  put32(out, h.seq);
  put32(out + 4, h.base);
  put32(out + 8, h.flags);
  put32(out + 12, h.length);
}

// out needs kAckBundleHeaderSize plus 4 bytes per seq. The count is stored in 16 bits and decode()
// takes 2 to kMaxAckBundle, so the caller has to keep seqs within that.
void encodeAckBundle(const Common& common, uint64_t ackedBoot, std::span<const uint32_t> seqs, uint8_t* out) {
  encodeCommon(common, Kind::kAckBundle, out);
  put64(out + 20, ackedBoot);
  put16(out + 28, static_cast<uint16_t>(seqs.size()));
  put16(out + 30, 0);
  for (size_t i = 0; i < seqs.size(); ++i) put32(out + kAckBundleHeaderSize + 4 * i, seqs[i]);
}

// Carries acks and data in one datagram: the seqs come right after the header and the records
// right after the seqs. Offset 30, which is reserved in an ack bundle, holds the number of records
// here.
void encodeAckedDataHeader(const Common& common, uint64_t ackedBoot, std::span<const uint32_t> seqs,
                           uint16_t count, uint8_t* out) {
  encodeCommon(common, Kind::kDataAcked, out);
  put64(out + 20, ackedBoot);
  put16(out + 28, static_cast<uint16_t>(seqs.size()));
  put16(out + 30, count);
  for (size_t i = 0; i < seqs.size(); ++i) put32(out + kAckedDataHeaderSize + 4 * i, seqs[i]);
}

// sigLen is part of the bytes that decode() returns as signedPart, so it must be final before the
// signature is made. The signature itself goes right after this header.
void encodeHeartbeat(const Heartbeat& hb, uint16_t sigLen, uint8_t* out) {
  encodeCommon(hb.common, Kind::kHeartbeat, out);
  put32(out + 20, hb.seq);
  put32(out + 24, hb.token);
  put16(out + 28, hb.view);
  put16(out + 30, sigLen);
  put32(out + 32, hb.intervalMs);
}

void encodeKeyId(uint64_t keyId, uint8_t* out) { put64(out, keyId); }

const char* decodeErrorText(DecodeError error) {
  switch (error) {
    case DecodeError::kNone: return "no error";
    case DecodeError::kTooShort: return "datagram too short";
    case DecodeError::kBadMagic: return "not a reliable-messaging datagram";
    case DecodeError::kBadVersion: return "unknown datagram version";
    case DecodeError::kBadKind: return "unknown datagram kind";
    case DecodeError::kBadReserved: return "reserved field not zero";
    case DecodeError::kBadDomain: return "unknown domain";
    case DecodeError::kBadNode: return "node number out of range";
    case DecodeError::kBadLength: return "length does not match the datagram";
    case DecodeError::kBadSequence: return "sequence numbers inconsistent";
  }
  return "unknown error";
}

// The kind decides which member was filled. The three data kinds share data.common, and the
// reference is valid only as long as the Decoded.
const Common& Decoded::common() const {
  switch (kind) {
    case Kind::kAck:
    case Kind::kAckBundle: return ack.common;
    case Kind::kChallenge: return challenge.common;
    case Kind::kResponse: return response.common;
    case Kind::kHeartbeat: return heartbeat.common;
    case Kind::kData:
    case Kind::kDataBundle:
    case Kind::kDataAcked: break;
  }
  return data.common;
}

namespace {

// Reads count records from at to the end of body, as a data bundle's; fills
// d.records and d.data.
DecodeError decodeRecords(std::span<const uint8_t> body, size_t at, size_t count, const Common& c, Decoded& d) {
  // Callers must have checked that at lies within body and that count is at least 1, since front()
  // is used at the end.
  const uint8_t* p = body.data();
  d.data.common = c;
  d.records.reserve(count);
  size_t bytesInAll = 0;
  for (size_t i = 0; i < count; ++i) {
    // at never passes the end of body, so this subtraction cannot wrap.
    if (body.size() - at < kRecordHeaderSize) return DecodeError::kTooShort;
    Record r;
    r.header.common = c;
    r.header.seq = get32(p + at);
    r.header.base = get32(p + at + 4);
    r.header.flags = get32(p + at + 8);
    r.header.length = get32(p + at + 12);
    at += kRecordHeaderSize;
    if (r.header.length > kMaxPayload || body.size() - at < r.header.length) return DecodeError::kBadLength;
    bytesInAll += kRecordHeaderSize + r.header.length;
    // The limit covers record headers as well as payloads: two records of 100 bytes count as 2 *
    // (16 + 100) = 232.
    if (bytesInAll > kMaxPayload) return DecodeError::kBadLength;
    if (r.header.seq == 0 || r.header.base == 0 || r.header.base > r.header.seq) return DecodeError::kBadSequence;
    // Records must be consecutive and share one base: seqs 7, 8, 9 with base 5 pass, 7 and 9 do
    // not. A bundle cannot run past the largest seq either, because the next one would be 0, which
    // is refused above.
    if (i > 0 &&
        (r.header.seq != d.records.back().header.seq + 1 || r.header.base != d.records.back().header.base))
      return DecodeError::kBadSequence;
    // Refers to the input without copying.
    r.bytes = p + at;
    at += r.header.length;
    d.records.push_back(r);
  }
  if (at != body.size()) return DecodeError::kBadLength;
  // Lets a caller that looks at data alone see the first record.
  d.data = d.records.front().header;
  return DecodeError::kNone;
}

// Reads count ack seqs (none 0) at at into d.ackSeqs.
DecodeError decodeAckSeqs(const uint8_t* p, size_t at, size_t count, Decoded& d) {
  // Reads without a bounds check, so the caller must have made sure that 4 * count bytes are there
  // and that count is not 0.
  d.ackSeqs.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t seq = get32(p + at + 4 * i);
    if (seq == 0) return DecodeError::kBadSequence;
    d.ackSeqs.push_back(seq);
  }
  d.ack.seq = d.ackSeqs.front();
  return DecodeError::kNone;
}

}  // namespace

Decoded decode(std::span<const uint8_t> bytes) {
  Decoded d;
  // Has to come before the first read, as the common fields are fetched without further checks.
  if (bytes.size() < kCommonSize) return failed(d, DecodeError::kTooShort);
  const uint8_t* p = bytes.data();
  if (get32(p) != kMagic) return failed(d, DecodeError::kBadMagic);
  if (p[4] != kVersionPlain && p[4] != kVersionKeyed) return failed(d, DecodeError::kBadVersion);
  d.version = p[4];
  const bool keyed = d.version == kVersionKeyed;
  if (p[7] != 0 || (!keyed && get16(p + 10) != 0)) return failed(d, DecodeError::kBadReserved);
  Common c;
  c.version = d.version;
  c.domain = p[6];
  c.dstNode = get16(p + 8);
  c.srcNode = keyed ? get16(p + 10) : 0;
  c.boot = get64(p + 12);
  if (c.domain > 2) return failed(d, DecodeError::kBadDomain);

  // The body is everything before the keyed trailer.
  std::span<const uint8_t> body = bytes;
  if (keyed) {
    if (bytes.size() < kCommonSize + kTrailerSize) return failed(d, DecodeError::kTooShort);
    body = bytes.first(bytes.size() - kTrailerSize);
    // The key id opens the trailer and the MAC closes it; covered is everything in front of the
    // MAC.
    d.keyId = get64(bytes.data() + body.size());
    d.covered = bytes.first(bytes.size() - kMacSize);
    d.mac = bytes.last(kMacSize);
  }
  // Tells a cut datagram from one with extra bytes: where 32 are expected, 30 give kTooShort and
  // 33 give kBadLength.
  auto exact = [&](size_t size) {
    return body.size() == size ? DecodeError::kNone
                               : (body.size() < size ? DecodeError::kTooShort : DecodeError::kBadLength);
  };
  // The byte may be no known kind at this point; the default case below turns such a datagram
  // away.
  c.kind = static_cast<Kind>(p[5]);
  switch (p[5]) {
    case static_cast<uint8_t>(Kind::kData): {
      // Without this check the subtraction in the length test below would wrap around to a huge
      // value.
      if (body.size() < kDataHeaderSize) return failed(d, DecodeError::kTooShort);
      d.kind = Kind::kData;
      d.data.common = c;
      d.data.seq = get32(p + 20);
      d.data.base = get32(p + 24);
      d.data.flags = get32(p + 28);
      d.data.length = get32(p + 32);
      if (d.data.length > kMaxPayload || body.size() - kDataHeaderSize != d.data.length)
        return failed(d, DecodeError::kBadLength);
      // Both numbers start at 1 and base may not be beyond seq: seq 9 with base 4 passes, seq 4
      // with base 9 does not.
      if (d.data.seq == 0 || d.data.base == 0 || d.data.base > d.data.seq)
        return failed(d, DecodeError::kBadSequence);
      d.payload = body.subspan(kDataHeaderSize, d.data.length);
      return d;
    }
    case static_cast<uint8_t>(Kind::kAck): {
      if (DecodeError e = exact(kAckSize); e != DecodeError::kNone) return failed(d, e);
      d.kind = Kind::kAck;
      d.ack.common = c;
      d.ack.ackedBoot = get64(p + 20);
      d.ack.seq = get32(p + 28);
      if (d.ack.seq == 0) return failed(d, DecodeError::kBadSequence);
      return d;
    }
    case static_cast<uint8_t>(Kind::kDataBundle): {
      if (body.size() < kBundleHeaderSize) return failed(d, DecodeError::kTooShort);
      if (get16(p + 22) != 0) return failed(d, DecodeError::kBadReserved);
      const size_t count = get16(p + 20);
      // A bundle of one is refused; a single message travels as kData.
      if (count < 2 || count > kMaxBundle) return failed(d, DecodeError::kBadLength);
      d.kind = Kind::kDataBundle;
      if (DecodeError e = decodeRecords(body, kBundleHeaderSize, count, c, d); e != DecodeError::kNone)
        return failed(d, e);
      return d;
    }
    case static_cast<uint8_t>(Kind::kDataAcked): {
      if (body.size() < kAckedDataHeaderSize) return failed(d, DecodeError::kTooShort);
      const size_t acks = get16(p + 28);
      const size_t count = get16(p + 30);
      // Unlike the plain bundles, one ack and one record are enough here, since the datagram
      // already joins the two.
      if (acks < 1 || acks > kMaxAckBundle || count < 1 || count > kMaxBundle)
        return failed(d, DecodeError::kBadLength);
      // decodeAckSeqs relies on this check, and so does the start offset given to decodeRecords.
      if (body.size() - kAckedDataHeaderSize < 4 * acks) return failed(d, DecodeError::kTooShort);
      d.kind = Kind::kDataAcked;
      d.ack.common = c;
      d.ack.ackedBoot = get64(p + 20);
      if (DecodeError e = decodeAckSeqs(p, kAckedDataHeaderSize, acks, d); e != DecodeError::kNone)
        return failed(d, e);
      if (DecodeError e = decodeRecords(body, kAckedDataHeaderSize + 4 * acks, count, c, d); e != DecodeError::kNone)
        return failed(d, e);
      return d;
    }
    case static_cast<uint8_t>(Kind::kAckBundle): {
      if (body.size() < kAckBundleHeaderSize) return failed(d, DecodeError::kTooShort);
      if (get16(p + 30) != 0) return failed(d, DecodeError::kBadReserved);
      const size_t count = get16(p + 28);
      if (count < 2 || count > kMaxAckBundle) return failed(d, DecodeError::kBadLength);
      // Also makes the reads in decodeAckSeqs stay within the body.
      if (DecodeError e = exact(kAckBundleHeaderSize + 4 * count); e != DecodeError::kNone) return failed(d, e);
      d.kind = Kind::kAckBundle;
      d.ack.common = c;
      d.ack.ackedBoot = get64(p + 20);
      if (DecodeError e = decodeAckSeqs(p, kAckBundleHeaderSize, count, d); e != DecodeError::kNone)
        return failed(d, e);
      return d;
    }
    case static_cast<uint8_t>(Kind::kChallenge): {
      // Challenges and responses exist only in the keyed version; in a plain datagram their kind
      // counts as unknown.
      if (!keyed) return failed(d, DecodeError::kBadKind);
      if (DecodeError e = exact(kChallengeSize); e != DecodeError::kNone) return failed(d, e);
      d.kind = Kind::kChallenge;
      d.challenge.common = c;
      d.challenge.nonce = get64(p + 20);
      return d;
    }
    case static_cast<uint8_t>(Kind::kResponse): {
      if (!keyed) return failed(d, DecodeError::kBadKind);
      if (DecodeError e = exact(kResponseSize); e != DecodeError::kNone) return failed(d, e);
      d.kind = Kind::kResponse;
      d.response.common = c;
      d.response.nonce = get64(p + 20);
      d.response.base = get32(p + 28);
      if (d.response.base == 0) return failed(d, DecodeError::kBadSequence);
      return d;
    }
    case static_cast<uint8_t>(Kind::kHeartbeat): {
      // Heartbeats are not accepted in domain 0, though other kinds are.
      if (c.domain == 0) return failed(d, DecodeError::kBadDomain);
      if (body.size() < kHeartbeatSize) return failed(d, DecodeError::kTooShort);
      const size_t sig = get16(p + 30);
      if (sig > kMaxHeartbeatSignature) return failed(d, DecodeError::kBadLength);
      // The stated signature length must account for the whole rest of the body: with 64 stated,
      // 63 bytes give kTooShort and 65 give kBadLength.
      if (DecodeError e = exact(kHeartbeatSize + sig); e != DecodeError::kNone) return failed(d, e);
      d.kind = Kind::kHeartbeat;
      d.heartbeat.common = c;
      d.heartbeat.seq = get32(p + 20);
      d.heartbeat.token = get32(p + 24);
      d.heartbeat.view = get16(p + 28);
      d.heartbeat.intervalMs = get32(p + 32);
      if (d.heartbeat.seq == 0) return failed(d, DecodeError::kBadSequence);
      d.signedPart = body.first(kHeartbeatSize);
      // For a heartbeat, payload holds the signature, and is empty when the stated length is 0.
      d.payload = body.subspan(kHeartbeatSize, sig);
      return d;
    }
    default:
      return failed(d, DecodeError::kBadKind);
  }
}

}  // namespace kzprm::wire
