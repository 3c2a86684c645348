// Encoding and decoding of client_packet records (layout in client_packet.h). Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/hb_client/client_framing.h"
#include "proto/hb_client/client_packet.h"
#include "hb_common/util/byte_order.h"

// Writes the 108 header bytes.
void encode_client_packet_header(const client_packet_header& h, ByteOrder order,
                                 std::uint8_t out[kClientPacketHeaderSize]);

// The whole record: header, then body_length bytes of body (body may be null when
// body_length is 0).
std::vector<std::uint8_t> encode_client_packet(const client_packet_header& h, const void* body,
                                               std::size_t body_length, ByteOrder order);

// Reads the header of a received record of n bytes; false when n is below 108. The
// subscription name is cut to 31 characters so that it is always terminated; the
// first-failure id is copied as it stands. The body is bytes + 108, n - 108 bytes.
bool decode_client_packet_header(const std::uint8_t* bytes, std::size_t n, ByteOrder order,
                                 client_packet_header& h);
