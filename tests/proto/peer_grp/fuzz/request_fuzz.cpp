// Fuzzes the request decoder: input byte 0 is the request type, bit 0 of
// byte 1 the byte order, the rest the body. A body that decodes must encode
// back into a body that decodes to the same request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "proto/peer_grp/request_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  auto type = static_cast<std::uint16_t>(data[0]);
  pgwire::Order order = (data[1] & 1) ? pgwire::Order::kBig : pgwire::Order::kLittle;
  CohortRequest req;
  if (decode_request(type, data + 2, size - 2, order, req) != WireStatus::kOk) return 0;
  if (request_type(req) != type) std::abort();
  std::vector<std::uint8_t> body = encode_request_body(req, order);
  CohortRequest again;
  if (decode_request(type, body.data(), body.size(), order, again) != WireStatus::kOk || !(again == req)) std::abort();
  return 0;
}
