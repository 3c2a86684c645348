// Encoding and decoding the byte form of one typed key (format in
// key_marshal_format.h). No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kz_mss/mss_key.h"
#include "platform/kz_mss/secret.h"

namespace mss {

// Size of the byte form of a key of `length` value bytes.
constexpr std::size_t marshalled_size(std::size_t length) { return 16 + length; }

// Writes the byte form of type, version and `length` bytes at value to out,
// which has marshalled_size(length) bytes.
void encode_marshalled_key(std::uint32_t type, std::int32_t version, const void *value, std::size_t length,
                           unsigned char *out);

struct MarshalledKey {
  std::uint32_t type = 0;
  std::int32_t version = 0;
  const unsigned char *value = nullptr;  // inside the decoded bytes
  std::size_t length = 0;
};

// Checks and reads a byte form of `size` bytes: false with *why naming the
// fault, else true and the parts of the key.
bool decode_marshalled_key(const unsigned char *bytes, std::size_t size, MarshalledKey *out, const char **why);

}  // namespace mss
