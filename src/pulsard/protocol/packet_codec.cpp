/*
 * Converts packets between the in-memory record and wire bytes. Decoding works out the sender's
 * order from the raw header, reads the header fields in that order and checks len before the body
 * is copied. Encoding checks len and capacity before it writes. Bodies are copied unconverted in
 * both directions, so the order reported by decoding must go along with the packet to whoever
 * reads its body.
 */
#include "pulsard/protocol/packet_codec.h"

#include <cstring>

#include "hb_common/types/id_codec.h"
#include "hb_common/util/byte_cursor.h"

const char* packet_error_text(PacketError e) {
  switch (e) {
    case PacketError::kNone: return "ok";
    case PacketError::kTooShort: return "shorter than a packet header";
    case PacketError::kBadLength: return "body length out of range";
    case PacketError::kTruncated: return "body shorter than its length";
  }
  return "unknown";
}

ByteOrder packet_byte_order(const void* bytes, std::size_t n) {
  // The version fields end at byte 20, so a shorter input cannot be examined.
  if (n < 20) return kHostOrder;
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t kind = load_u32(b + 8, kHostOrder);
  std::uint16_t major = load_u16(b + 16, kHostOrder);
  // Works because real kinds and major versions are small. Kind 10 from a sender of the other
  // order reads as 0x0A000000, and major 1 reads as 0x0100; either one is enough.
  bool foreign = (kind & 0xFFFF0000u) != 0 || (major & 0xFF00u) != 0;
  return foreign ? other_order(kHostOrder) : kHostOrder;
}

int get_packet_endian(const void* bytes, std::size_t n) {
  if (n < 20) return 0;
  return packet_byte_order(bytes, n) == kHostOrder ? 1234 : 4321;
}

// The sequence of writes fixes the wire offsets and must match decode_packet_header. The caller's
// buffer must hold all 76 bytes.
void encode_packet_header(const packet_str& p, ByteOrder order, std::uint8_t out[PACKET_HEADER_SIZE]) {
  ByteWriter w(out, PACKET_HEADER_SIZE, order);
  w.i32(p.Treceive.tv_sec);
  w.i32(p.Treceive.tv_usec);
  w.i32(p.kind);
  w.i32(p.len);
  w.i16(p.vers.major);
  w.i16(p.vers.minor);
  encode_gsid(w, p.from_id);
  encode_gsid(w, p.from_group);
  encode_gsid(w, p.to_id);
  encode_gsid(w, p.to_group);
  // Already in network order in memory, so it is written without conversion.
  w.raw32(p.requestor);
  w.u32(p.reserved);
  w.i32(p.status);
  w.u32(p.origin.server.machinesId);
  w.u32(p.origin.server.fromOffset);
  w.u32(p.origin.server.machinesInst);
}

std::size_t encode_packet(const packet_str& p, ByteOrder order, void* out, std::size_t capacity) {
  // The sign is tested before the cast, which would turn a negative len into a huge size.
  if (p.len < 0 || static_cast<std::size_t>(p.len) > PACKET_MAX_BODY) return 0;
  std::size_t total = PACKET_HEADER_SIZE + static_cast<std::size_t>(p.len);
  if (capacity < total) return 0;
  auto* o = static_cast<std::uint8_t*>(out);
  encode_packet_header(p, order, o);
  std::memcpy(o + PACKET_HEADER_SIZE, p.message, static_cast<std::size_t>(p.len));
  return total;
}

PacketError decode_packet_header(const void* bytes, std::size_t n, packet_str& out, ByteOrder& sender) {
  // On this return neither out nor sender has been set; after kBadLength both have been.
  if (bytes == nullptr || n < PACKET_HEADER_SIZE) return PacketError::kTooShort;
  sender = packet_byte_order(bytes, n);
  ByteReader r(bytes, PACKET_HEADER_SIZE, sender);
  packet_str& p = out;
  // Read in the sender's order like every other number, so that a receiver of the
  // other order sees the real key version and signature length.
  r.i32(p.Treceive.tv_sec);
  r.i32(p.Treceive.tv_usec);
  r.i32(p.kind);
  r.i32(p.len);
  r.i16(p.vers.major);
  r.i16(p.vers.minor);
  decode_gsid(r, p.from_id);
  decode_gsid(r, p.from_group);
  decode_gsid(r, p.to_id);
  decode_gsid(r, p.to_group);
  r.raw32(p.requestor);
  r.u32(p.reserved);
  r.i32(p.status);
  r.u32(p.origin.server.machinesId);
  r.u32(p.origin.server.fromOffset);
  r.u32(p.origin.server.machinesInst);
  if (p.len < 0 || static_cast<std::size_t>(p.len) > PACKET_MAX_BODY) return PacketError::kBadLength;
  return PacketError::kNone;
}

PacketError decode_packet(const void* bytes, std::size_t n, packet_str& out, ByteOrder& sender) {
  PacketError e = decode_packet_header(bytes, n, out, sender);
  if (e != PacketError::kNone) return e;
  std::size_t body = static_cast<std::size_t>(out.len);
  // The subtraction cannot wrap, as the header step has ensured n is at least 76. With n 100 and
  // len 30, only 24 body bytes arrived and the packet is truncated.
  if (n - PACKET_HEADER_SIZE < body) return PacketError::kTruncated;
  // Bytes of out.message past len keep whatever they held before.
  std::memcpy(out.message, static_cast<const std::uint8_t*>(bytes) + PACKET_HEADER_SIZE, body);
  return PacketError::kNone;
}

void server_msg_hdr_cpy(packet_str* destination, const packet_str* source) {
  if (destination == nullptr || source == nullptr) return;
  // Copies everything laid out before message. That includes len, so the destination then states
  // the source's body length without having its body.
  std::memcpy(destination, source, offsetof(packet_str, message));
}
