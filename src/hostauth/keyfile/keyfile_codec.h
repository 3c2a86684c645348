// Encoding and checking of the key file header (format in keyfile_format.h).
#pragma once

#include <cstdint>

namespace hostauth {

struct KeyfileHeader {
  std::uint32_t magic;
  std::uint32_t type;
  std::uint32_t length;
};

// Writes the 12-byte header in host order.
void keyfile_encode_header(unsigned char *out, std::uint32_t type, std::uint32_t length);

// Reads the 12-byte header.
KeyfileHeader keyfile_decode_header(const unsigned char *in);

// True for a header this library reads: magic 0xC5EC, version 1, a key type of
// 256, 512, 1024, 2048, 4096, 8193 or 8194, and a key length from 1 to
// kKeyfileMaxKey.
bool keyfile_header_is_valid(const KeyfileHeader &h);

}  // namespace hostauth
