// Encoding and checking of serial heartbeat frames (the format is in serial_frame.h).
//
// Pure functions on their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netmon/serial/serial_frame.h"

// The byte sum of the first checksum: every byte as an unsigned value.
std::uint32_t calculateCheckSum(const void* buffer, std::size_t length);

// The trailer's 16-bit checksum: the data as little-endian 16-bit words added up,
// an odd last byte added as its value x 256, the sum folded twice into 16 bits and
// complemented.
std::uint16_t calcNewCheckSum(const void* buffer, std::size_t length);

struct serial_frame_header {
  std::int32_t packetLength;
  std::uint32_t checkSum;
};

void encode_serial_header(const serial_frame_header& h, std::uint8_t out[kSerialHeaderSize]);
serial_frame_header decode_serial_header(const std::uint8_t in[kSerialHeaderSize]);

// Why a frame is refused for sending.
enum class serial_encode_status { ok, too_big };

// Builds the stuffed frame of length data bytes into out (capacity bytes) and sets
// frame_size. too_big when the data is negative, reaches kSerialRefusedDataLength or
// exceeds kSerialMaxFrameData, or when the stuffed frame would not fit capacity.
serial_encode_status encode_serial_frame(const void* data, int length, std::uint8_t* out, std::size_t capacity,
                                         std::size_t& frame_size);

// The verdict on the packetLength bytes of a received frame.
enum class serial_payload_status {
  ok,
  first_checksum_failed,   // the byte sum differs from the header's
  second_checksum_failed,  // the trailer's word checksum differs
  magic_out_of_position,   // a trailer magic one or two bytes off its place
};

struct serial_payload_check {
  serial_payload_status status;
  int data_length;          // with ok: the daemon packet's length
  std::uint32_t computed;   // for the failure message
  std::uint32_t expected;
};

// Checks packetLength bytes (a trailer is recognised by both magic numbers in the
// last eight bytes) against the header's byte sum.
serial_payload_check check_serial_payload(const std::uint8_t* bytes, int packetLength, std::uint32_t header_sum);
