// The session key cache file. All numbers unsigned 32-bit big-endian.
//
//   offset  width  field
//        0      4  magic 0x534B4331 ("SKC1")
//        4      4  format version: 1
//        8      4  read count: loads of this file so far
//       12      4  session key type (typed key type code)
//       16      4  key count N (1 to 65536)
//       20      4  flags: bit 0 the keys are encrypted with a pre-encryption key
//       24      4  key length L (8, 24 or 32: the session key type's)
//       28      4  pre-encryption key type (0 without one)
//       32     16  initialisation vector of the encryption (zero without)
//       48      B  the keys, N * L bytes padded with zeros to a multiple of 16
//                  (B bytes), AES-256-CBC encrypted when flag bit 0 is set
//   48 + B     20  check value over bytes 0 to 48 + B: HMAC-SHA1 with the
//                  derived key when flag bit 0 is set, else SHA-1
// Nothing follows; a file of another size is damaged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skc {

constexpr std::uint32_t kMagic = 0x534B4331u;
constexpr std::uint32_t kFormat = 1;
constexpr std::uint32_t kFlagPreEncrypted = 0x1u;

constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kOffMagic = 0, kOffFormat = 4, kOffReadCount = 8, kOffKeyType = 12, kOffKeyCount = 16,
                      kOffFlags = 20, kOffKeyLength = 24, kOffPreKeyType = 28, kOffIv = 32;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kCheckSize = 20;
constexpr std::size_t kBlock = 16;

}  // namespace skc
