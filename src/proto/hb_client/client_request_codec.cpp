/*
 * Builds and parses client requests by storing and loading five header words at fixed offsets,
 * with the body behind them. Both directions share the offsets and the size limits, and the
 * decoder hands out the body as a pointer into the received bytes instead of copying it.
 */
#include "proto/hb_client/client_request_codec.h"

#include <cstring>

namespace {
constexpr std::size_t kKindAt = 8, kLenAt = 12, kPidAt = 64, kSfdAt = 68, kExtraAt = 72;
}

const char* request_error_text(RequestError e) {
  switch (e) {
    case RequestError::kNone: return "no error";
    case RequestError::kTooShort: return "shorter than a request header";
    case RequestError::kTooLong: return "longer than the largest request";
  }
  return "unknown error";
}

std::vector<std::uint8_t> encode_client_request(const ClientRequestHeader& h, const void* body,
                                                std::size_t body_length, ByteOrder order) {
  // A request without a body still gives 76 bytes, so an empty result can only mean refusal.
  if (body_length > kMaxRequestBody) return {};
  // The zero fill supplies the header bytes that no store below touches.
  std::vector<std::uint8_t> out(kRequestHeaderSize + body_length, 0);
  store_u32(&out[kKindAt], static_cast<std::uint32_t>(h.kind), order);
  store_u32(&out[kLenAt], static_cast<std::uint32_t>(h.len), order);
  store_u32(&out[kPidAt], static_cast<std::uint32_t>(h.pid), order);
  store_u32(&out[kSfdAt], static_cast<std::uint32_t>(h.sfd), order);
  store_u32(&out[kExtraAt], h.extra3, order);
  if (body_length) std::memcpy(&out[kRequestHeaderSize], body, body_length);
  return out;
}

RequestError decode_client_request(const std::uint8_t* bytes, std::size_t n, ByteOrder order,
                                   ClientRequestHeader& h, const std::uint8_t*& body,
                                   std::size_t& body_length) {
  // Both checks precede any output, so on an error h, body and body_length keep their old values.
  // The lower bound also keeps the unsigned subtraction below from wrapping.
  if (n < kRequestHeaderSize) return RequestError::kTooShort;
  if (n > kRequestHeaderSize + kMaxRequestBody) return RequestError::kTooLong;
  h.kind = static_cast<std::int32_t>(load_u32(bytes + kKindAt, order));
  h.len = static_cast<std::int32_t>(load_u32(bytes + kLenAt, order));
  h.pid = static_cast<std::int32_t>(load_u32(bytes + kPidAt, order));
  h.sfd = static_cast<std::int32_t>(load_u32(bytes + kSfdAt, order));
  h.extra3 = load_u32(bytes + kExtraAt, order);
  body = bytes + kRequestHeaderSize;
  body_length = n - kRequestHeaderSize;
  return RequestError::kNone;
}
