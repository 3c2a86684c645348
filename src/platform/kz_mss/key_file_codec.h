// Encoding and decoding whole typed key file images (format in
// key_file_format.h). No I/O, no state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kz_mss/secret.h"

namespace mss {

struct KeyFileEntry {
  std::int32_t version = 0;
  Secret value;
};

// A file's keys in memory, highest version first.
struct KeyFileImage {
  std::uint32_t type = 0;  // meaningful only while keys is not empty
  std::vector<KeyFileEntry> keys;
};

enum class DecodeResult {
  kOk,
  kDamaged,   // *why names the fault
  kNewer,     // *format holds the file's format number
  kNoMemory,
};

// Decodes length bytes at data (a zero-length image is a file without keys).
// Every size and count is checked against the image before use. On kOk *out
// holds the keys sorted highest version first; otherwise *out is empty.
DecodeResult decode_key_file(const unsigned char *data, std::size_t length, KeyFileImage *out, const char **why,
                             int *format);

// Sorts image->keys highest version first and writes the file image into *out.
// False when memory is short. The caller keeps counts and lengths within the
// format's limits.
bool encode_key_file(KeyFileImage *image, Secret *out);

}  // namespace mss
