// Streams of the resource-manager protocol: the 16-byte header with its table of
// message offsets, and the messages it frames (rm_stream.h). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/rm_stream/rm_stream.h"
#include "proto/rm_stream/rm_view.h"

namespace rmp {

struct StreamInfo {
  std::uint32_t length = 0;
  ByteOrder order = kHostOrder;
  std::uint32_t count = 0;
};

// Results of reading a stream header (not rejection codes: what the header says).
enum : int {
  kStreamOk = 0,
  kStreamShort = 1,        // fewer bytes than the header or than its length word
  kStreamBadLength = 2,    // a length word below the header or above kMaxStreamLength
  kStreamBadCount = 6,     // more messages than the offset table can hold in the stream
};

// The length word of the first 8 bytes (the machine's order): what a socket
// reader needs before the rest arrives.
std::uint32_t stream_length_word(const std::uint8_t* first8);
// Reads the header of the complete stream [p, p + size).
int read_stream_header(const std::uint8_t* p, std::size_t size, StreamInfo* out);

// Message i of a stream whose header read_stream_header accepted: 0 with its view
// (bounded by its own length) and kind, or the rejection code 1 (it starts beyond
// the stream), 2 (it ends beyond it) or 4 (shorter than its kind's common part; kinds
// 1 and 3 only: 20 and 40 bytes). Another kind is left to the caller (3).
int stream_message(const std::uint8_t* p, const StreamInfo& info, std::uint32_t i, View* msg, std::uint8_t* kind);

inline std::uint32_t message_word(std::uint8_t kind, std::uint32_t length) {
  return (static_cast<std::uint32_t>(kind) << 24) | (length & kMaxMessageLength);
}

// The header and offset table of a stream of messages of the given lengths, the
// messages to follow it end to end (length word = 16 + 8n + the lengths).
Bytes build_stream_header(const std::vector<std::uint32_t>& lengths, ByteOrder order = kHostOrder);
// A whole stream.
Bytes build_stream(const std::vector<Bytes>& messages, ByteOrder order = kHostOrder);

}  // namespace rmp
