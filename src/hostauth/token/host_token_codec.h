// Encoding and checking of host token bytes (format in host_token_format.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostauth {

// Writes the 8-byte token header (big-endian) at out.
void token_encode_header(unsigned char *out, std::uint32_t type);

// Header words of token bytes (at least kTokenHeaderSize of them), in host order.
std::uint32_t token_magic(const unsigned char *token);
std::uint32_t token_type(const unsigned char *token);

// True when len bytes hold a token this library accepts: at least the header,
// magic 0xC5EC, version 1 and a type from 256 to 8194.
bool token_is_valid(const unsigned char *token, std::size_t len);

}  // namespace hostauth
