// Encoding and decoding of client requests (layout in client_request.h). Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/hb_client/client_request.h"
#include "hb_common/util/byte_order.h"

enum class RequestError {
  kNone,
  kTooShort,  // fewer bytes than the 76-byte header
  kTooLong,   // more than 12420 bytes
};

const char* request_error_text(RequestError e);

// The record (header and body_length bytes of body), without the framing length;
// empty when the body is longer than 12344 bytes.
std::vector<std::uint8_t> encode_client_request(const ClientRequestHeader& h, const void* body,
                                                std::size_t body_length, ByteOrder order);

// The header fields of a received record of n bytes; body and body_length point into
// bytes (the caller keeps them alive).
RequestError decode_client_request(const std::uint8_t* bytes, std::size_t n, ByteOrder order,
                                   ClientRequestHeader& h, const std::uint8_t*& body,
                                   std::size_t& body_length);
