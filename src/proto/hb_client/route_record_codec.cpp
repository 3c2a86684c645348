/*
 * Copies all 11 hop addresses as held, which is why no byte order is passed; unused hops are
 * written and read like used ones.
 */
#include "proto/hb_client/route_record_codec.h"

#include "hb_common/util/byte_order.h"

void encode_route(const client_route_record& r, std::uint8_t out[kRouteRecordSize]) {
  for (int i = 0; i < kMaxRouteHops; ++i) store_raw32(out + 4 * i, r.hop[i]);
}

bool decode_route(const std::uint8_t* bytes, std::size_t n, client_route_record& r) {
  if (n < kRouteRecordSize) return false;
  for (int i = 0; i < kMaxRouteHops; ++i) r.hop[i] = load_raw32(bytes + 4 * i);
  return true;
}
