/*
 * Converts each small request body to and from bytes, with the overload picked by the struct type.
 * The bytes carry no mark of their type, so the caller must choose the struct from the request
 * kind. Encoders share one helper that allocates the buffer and lets a lambda fill it; decoders
 * read through a cursor and return whether the reads succeeded.
 */
#include "proto/hb_client/request_bodies_codec.h"

#include <cstring>

#include "hb_common/util/byte_cursor.h"

namespace {

// The size must equal what fill writes, since nothing here compares the two. The writer points
// into the vector's storage, so the vector must not be resized while fill runs.
template <typename F>
BodyBytes make(std::size_t size, ByteOrder order, F&& fill) {
  BodyBytes out(size, 0);
  ByteWriter w(out.data(), out.size(), order);
  fill(w);
  return out;
}

}  // namespace

BodyBytes encode_body(const NetworkBody& b, ByteOrder order) {
  return make(2, order, [&](ByteWriter& w) { w.i16(b.network); });
}
BodyBytes encode_body(const AdapterAddressBody& b, ByteOrder order) {
  return make(4, order, [&](ByteWriter& w) { w.raw32(b.address); });
}
BodyBytes encode_body(const NetworkAddressBody& b, ByteOrder order) {
  return make(8, order, [&](ByteWriter& w) {
    w.i16(b.network);
    // Padding that moves the address from offset 2 to offset 4.
    w.zeros(2);
    w.raw32(b.address);
  });
}
BodyBytes encode_body(const NetworkGraceBody& b, ByteOrder order) {
  return make(8, order, [&](ByteWriter& w) {
    w.i16(b.network);
    w.zeros(2);
    w.i32(b.seconds);
  });
}
BodyBytes encode_body(const IntBody& b, ByteOrder order) {
  return make(4, order, [&](ByteWriter& w) { w.i32(b.value); });
}
BodyBytes encode_body(const SeqBody& b, ByteOrder order) {
  return make(4, order, [&](ByteWriter& w) { w.u32(b.sequence); });
}
BodyBytes encode_body(const SubscriptionNameBody& b, ByteOrder order) {
  // All 32 bytes go out as held and no terminator is added, so a name that fills the field encodes
  // here but is refused by decode_body.
  return make(32, order, [&](ByteWriter& w) { w.bytes(b.name, sizeof b.name); });
}

bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, NetworkBody& b) {
  ByteReader r(p, n, order);
  return r.i16(b.network);
}
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, AdapterAddressBody& b) {
  ByteReader r(p, n, order);
  return r.raw32(b.address);
}
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, NetworkAddressBody& b) {
  ByteReader r(p, n, order);
  r.i16(b.network);
  r.skip(2);
  r.raw32(b.address);
  // The single reads go unchecked and this one result covers them. On false, b may be partly
  // overwritten: a 3-byte body has room for the network but not for the address.
  return r.ok();
}
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, NetworkGraceBody& b) {
  ByteReader r(p, n, order);
  r.i16(b.network);
  r.skip(2);
  r.i32(b.seconds);
  return r.ok();
}
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, IntBody& b) {
  ByteReader r(p, n, order);
  return r.i32(b.value);
}
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, SeqBody& b) {
  ByteReader r(p, n, order);
  return r.u32(b.sequence);
}
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, SubscriptionNameBody& b) {
  ByteReader r(p, n, order);
  if (!r.bytes(b.name, sizeof b.name)) return false;
  // An unterminated name is refused, not cut as in the client packet header.
  return std::memchr(b.name, '\0', sizeof b.name) != nullptr;
}
