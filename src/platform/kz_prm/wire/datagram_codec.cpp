#include "platform/kz_prm/wire/datagram_codec.h"

namespace kzprm::wire {
namespace {

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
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

void encodeCommon(const Common& c, uint8_t* out) {
  put32(out, kMagic);
  out[4] = kVersion;
  out[5] = static_cast<uint8_t>(c.kind);
  out[6] = c.domain;
  out[7] = 0;
  put16(out + 8, c.dstNode);
  put16(out + 10, 0);
  put64(out + 12, c.boot);
}

}  // namespace

void encodeDataHeader(const DataHeader& h, uint8_t* out) {
  Common c = h.common;
  c.kind = Kind::kData;
  encodeCommon(c, out);
  put32(out + 20, h.seq);
  put32(out + 24, h.base);
  put32(out + 28, h.flags);
  put32(out + 32, h.length);
}

void encodeAck(const Ack& a, uint8_t* out) {
  Common c = a.common;
  c.kind = Kind::kAck;
  encodeCommon(c, out);
  put64(out + 20, a.ackedBoot);
  put32(out + 28, a.seq);
}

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

Decoded decode(std::span<const uint8_t> bytes) {
  Decoded d;
  const uint8_t* p = bytes.data();
  if (bytes.size() < kCommonSize) {
    d.error = DecodeError::kTooShort;
    return d;
  }
  if (get32(p) != kMagic) {
    d.error = DecodeError::kBadMagic;
    return d;
  }
  if (p[4] != kVersion) {
    d.error = DecodeError::kBadVersion;
    return d;
  }
  if (p[7] != 0 || get16(p + 10) != 0) {
    d.error = DecodeError::kBadReserved;
    return d;
  }
  Common c;
  c.domain = p[6];
  c.dstNode = get16(p + 8);
  c.boot = get64(p + 12);
  if (c.domain > 2) {
    d.error = DecodeError::kBadDomain;
    return d;
  }
  if (c.dstNode >= 4096) {
    d.error = DecodeError::kBadNode;
    return d;
  }
  switch (p[5]) {
    case static_cast<uint8_t>(Kind::kData): {
      c.kind = Kind::kData;
      if (bytes.size() < kDataHeaderSize) {
        d.error = DecodeError::kTooShort;
        return d;
      }
      d.kind = Kind::kData;
      d.data.common = c;
      d.data.seq = get32(p + 20);
      d.data.base = get32(p + 24);
      d.data.flags = get32(p + 28);
      d.data.length = get32(p + 32);
      if (d.data.length > kMaxPayload || bytes.size() - kDataHeaderSize != d.data.length) {
        d.error = DecodeError::kBadLength;
        return d;
      }
      if (d.data.seq == 0 || d.data.base == 0 || d.data.base > d.data.seq) {
        d.error = DecodeError::kBadSequence;
        return d;
      }
      d.payload = bytes.subspan(kDataHeaderSize, d.data.length);
      return d;
    }
    case static_cast<uint8_t>(Kind::kAck): {
      c.kind = Kind::kAck;
      if (bytes.size() != kAckSize) {
        d.error = bytes.size() < kAckSize ? DecodeError::kTooShort : DecodeError::kBadLength;
        return d;
      }
      d.kind = Kind::kAck;
      d.ack.common = c;
      d.ack.ackedBoot = get64(p + 20);
      d.ack.seq = get32(p + 28);
      if (d.ack.seq == 0) {
        d.error = DecodeError::kBadSequence;
        return d;
      }
      return d;
    }
    default:
      d.error = DecodeError::kBadKind;
      return d;
  }
}

}  // namespace kzprm::wire
