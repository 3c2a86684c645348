// Encoding and decoding of the route (layout in route_record.h). Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/hb_client/route_record.h"

void encode_route(const client_route_record& r, std::uint8_t out[kRouteRecordSize]);
// False for fewer than 44 bytes.
bool decode_route(const std::uint8_t* bytes, std::size_t n, client_route_record& r);
