// Encoding and decoding of daemon packets (layout in packet.h).
//
// A receiver recognises the sender's byte order from the header itself: a kind with
// any of its upper 16 bits set, or a major version with any of its upper 8 bits set,
// means the other order. Decoding checks every length against what arrived and
// reports what was wrong, for the caller to trace and drop; whether a packet of the
// other order is taken at all (interoperability) is the caller's decision. The body
// stays in the sender's order: the handler of the kind decodes its records with the
// sender's order (id_codec.h, gsid_array_codec.h, config_array_codec.h, ...). Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pulsard/protocol/packet.h"
#include "hb_common/util/byte_order.h"

enum class PacketError {
  kNone,
  kTooShort,    // fewer bytes than a header
  kBadLength,   // len negative or beyond the largest body
  kTruncated,   // fewer body bytes arrived than len says
};

// Short text for traces.
const char* packet_error_text(PacketError e);

// The sender's byte order of a packet of n bytes (the host's own when n is shorter
// than the fields it looks at).
ByteOrder packet_byte_order(const void* bytes, std::size_t n);

// 1234 when the packet is in the host's own order, 4321 when in the other; 0 for
// fewer than 20 bytes.
int get_packet_endian(const void* bytes, std::size_t n);

// Writes the 76 header bytes of p in the given order.
void encode_packet_header(const packet_str& p, ByteOrder order, std::uint8_t out[PACKET_HEADER_SIZE]);

// Writes header and body (76 + len bytes) and returns that length; 0 when len is
// negative or beyond the largest body, or the buffer is too small.
std::size_t encode_packet(const packet_str& p, ByteOrder order, void* out, std::size_t capacity);

// Decodes the header of a packet of n received bytes into out (host order) and
// sets sender to the sender's byte order. The body is not touched.
PacketError decode_packet_header(const void* bytes, std::size_t n, packet_str& out, ByteOrder& sender);

// The header as above and the len body bytes, copied as they arrived. Bytes beyond
// 76 + len are ignored.
PacketError decode_packet(const void* bytes, std::size_t n, packet_str& out, ByteOrder& sender);

// Copies the 76 header bytes' worth of fields; nothing when either pointer is null.
void server_msg_hdr_cpy(packet_str* destination, const packet_str* source);
