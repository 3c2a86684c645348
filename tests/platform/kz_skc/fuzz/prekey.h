// The pre-encryption key the cache file fuzz target and its seeds share.
#pragma once

#include <cstdint>

#include "platform/kz_skc/skc_file_codec.h"

namespace skcfuzz {

constexpr std::uint32_t kPrekeyType = 0x00010202;

inline skc::SecretBytes prekey() {
  const unsigned char k[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  return skc::SecretBytes(k, k + sizeof k);
}

}  // namespace skcfuzz
