// Frame headers of the client protocol. Every message is one header followed
// by its body; the header's length counts the body only.
//
// cohort_small_msg_hdr (4): the init request, and the init reply (type 100)
//   0  2  type    u16
//   2  2  length  u16
// cohort_msg_hdr (8): every other request and notification
//   0  2  type    u16 (a cohort_msg_type, or a wire notification type)
//   2  2  pad1    u16, written 0, not read
//   4  4  length  u32
//
// Bounds: the protocol lets a header announce up to 4 GiB. Neither side holds
// more than the bounds below; a larger length ends that connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/peer_grp/wire_order.h"

inline constexpr std::size_t kSmallMsgHdrSize = 4;
inline constexpr std::size_t kMsgHdrSize = 8;

// The largest request body the daemon takes: the largest legal request (an
// init with two paths, a vote with a full state value and message) is far
// below it.
inline constexpr std::uint32_t kMaxRequestBody = 64 * 1024;
// The largest notification body the library takes (a delayed error copies
// a request back; adapter packages hold up to 500 entries; a membership of
// thousands of providers stays far below it).
inline constexpr std::uint32_t kMaxNotificationBody = 1024 * 1024;

struct cohort_msg_hdr {
  std::uint16_t type = 0;
  std::uint32_t length = 0;
  bool operator==(const cohort_msg_hdr&) const = default;
};

// Writes a header of 4 or 8 bytes into out (which holds at least that many).
// The small form needs a length below 65536.
void encode_small_msg_hdr(const cohort_msg_hdr& h, pgwire::Order order, std::uint8_t out[kSmallMsgHdrSize]);
void encode_msg_hdr(const cohort_msg_hdr& h, pgwire::Order order, std::uint8_t out[kMsgHdrSize]);
// Reads a header of 4 or 8 bytes; the small form widens its 16-bit length.
cohort_msg_hdr decode_small_msg_hdr(const std::uint8_t in[kSmallMsgHdrSize], pgwire::Order order);
cohort_msg_hdr decode_msg_hdr(const std::uint8_t in[kMsgHdrSize], pgwire::Order order);

// A whole message: the header (4 bytes when small, else 8) and the body.
std::vector<std::uint8_t> frame_message(std::uint16_t type, const std::vector<std::uint8_t>& body, bool small,
                                        pgwire::Order order);
