// A local client's request: the daemon packet's 76-byte header, then the body.
//
//  off  width  field             use in a request                      order
//   0   8      Treceive          zero; the daemon stamps its own time   -
//   8   4      kind              Hb_Client_Request                      message order
//  12   4      len               the argument of kinds 136 to 139 and   message order
//                                144: a node number (low 16 bits) or an
//                                adapter address word as held in memory
//  16   4      vers              zero, not read                         -
//  20   32     ids               zero, not read                         -
//  52   8      requestor, rsvd   zero, not read                         -
//  60   4      status            zero, not read                         -
//  64   4      origin.pid        the client's process id                message order
//  68   4      origin.sfd        zero; not trusted by the daemon        message order
//  72   4      origin.extra3     zero                                   message order
//  76   n      message           the body (request_bodies.h, subscription_record.h,
//                                configuration_record.h), at most 12344 bytes
// The body's length is the framing length minus 76. The daemon identifies the
// sender by its connection and the kernel's credentials; origin.pid only has to
// agree with them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kRequestHeaderSize = 76;
inline constexpr std::size_t kMaxRequestBody = 12344;

struct ClientRequestHeader {
  std::int32_t kind = 0;
  std::int32_t len = 0;
  std::int32_t pid = 0;
  std::int32_t sfd = 0;
  std::uint32_t extra3 = 0;
};
