// Fuzzes the notification decoder: input bytes 0 and 1 are the frame type
// (little-endian), bit 0 of byte 2 the byte order, the rest the body. A body
// that decodes must encode back into one that decodes to the same notification.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "proto/peer_grp/notification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  auto type = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  pgwire::Order order = (data[2] & 1) ? pgwire::Order::kBig : pgwire::Order::kLittle;
  PeerGrpNotification n;
  if (decode_notification(type, data + 3, size - 3, order, n) != WireStatus::kOk) return 0;
  if (notification_type(n) != type) std::abort();
  std::vector<std::uint8_t> body = encode_notification_body(n, order);
  PeerGrpNotification again;
  if (decode_notification(type, body.data(), body.size(), order, again) != WireStatus::kOk || !(again == n))
    std::abort();
  return 0;
}
