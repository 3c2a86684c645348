// Encoding and decoding of the small request bodies (layouts in request_bodies.h).
// Each encoder returns the body bytes; each decoder returns false for a body shorter
// than its layout (and, for the name, one without a NUL in its 32 bytes). Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/hb_client/request_bodies.h"
#include "hb_common/util/byte_order.h"

using BodyBytes = std::vector<std::uint8_t>;

BodyBytes encode_body(const NetworkBody& b, ByteOrder order);
BodyBytes encode_body(const AdapterAddressBody& b, ByteOrder order);
BodyBytes encode_body(const NetworkAddressBody& b, ByteOrder order);
BodyBytes encode_body(const NetworkGraceBody& b, ByteOrder order);
BodyBytes encode_body(const IntBody& b, ByteOrder order);
BodyBytes encode_body(const SeqBody& b, ByteOrder order);
BodyBytes encode_body(const SubscriptionNameBody& b, ByteOrder order);

bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, NetworkBody& b);
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, AdapterAddressBody& b);
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, NetworkAddressBody& b);
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, NetworkGraceBody& b);
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, IntBody& b);
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, SeqBody& b);
bool decode_body(const std::uint8_t* p, std::size_t n, ByteOrder order, SubscriptionNameBody& b);
