// tav_trace_msg_hdr: the 32-byte header of each record of the message trace
// file, all fields 32-bit words in the daemon's own byte order, followed by
// the message bytes exactly as sent or received.
//
//   0  tmh_magic         0x54724D67 (on x86 the file shows "gMrT")
//   4  tmh_seqno         record sequence number, from 1
//   8  tmh_len           message length + 32
//   12 tmh_type          the message's kind
//   16 tmh_xcb_flags     the transmit block's flag byte
//   20 tmh_src_dst_id    where the message came from or goes to
//   24 tmh_timestamp     seconds and microseconds, 32 bits each
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kMsgTraceMagic = 0x54724D67;
inline constexpr std::size_t kMsgTraceHeaderSize = 32;

struct tav_trace_msg_hdr {
  std::uint32_t tmh_magic, tmh_seqno, tmh_len, tmh_type, tmh_xcb_flags, tmh_src_dst_id, tmh_sec, tmh_usec;
};

void encode_msgtrace_header(const tav_trace_msg_hdr& h, std::uint8_t out[kMsgTraceHeaderSize]);
