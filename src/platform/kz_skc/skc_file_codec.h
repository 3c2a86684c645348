// Encoding and decoding the cache file (layout in skc_file_format.h). Pure
// functions on byte strings; any thread. Key bytes live in buffers that are
// zeroed when released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/util/wiping_allocator.h"

namespace skc {

using SecretBytes = std::vector<unsigned char, ha::crypto::WipingAllocator<unsigned char>>;

struct CacheHeader {
  std::uint32_t format = 0;
  std::uint32_t read_count = 0;
  std::uint32_t key_type = 0;
  std::uint32_t key_count = 0;
  std::uint32_t flags = 0;
  std::uint32_t key_length = 0;
  std::uint32_t prekey_type = 0;
};

// The header of a file image; false with *why when the bytes are no cache
// file of this format (magic, format, counts and lengths, size).
bool decode_header(const unsigned char *bytes, std::size_t size, CacheHeader *header, std::string *why);

// The file image of keys (key_count * key_length bytes at keys) under the
// pre-encryption key bytes (prekey null: stored in the clear). iv must hold
// 16 random bytes when prekey is given.
std::vector<unsigned char> encode_cache(const CacheHeader &header, const SecretBytes &keys,
                                        const SecretBytes *prekey, const unsigned char iv[16]);

// The keys of a file image, checked against its check value (HMAC under
// prekey when the file says it is pre-encrypted; then prekey must be given
// and of the type recorded). false with *why otherwise.
bool decode_cache(const std::vector<unsigned char> &image, const SecretBytes *prekey, std::uint32_t prekey_type,
                  CacheHeader *header, SecretBytes *keys, std::string *why);

}  // namespace skc
