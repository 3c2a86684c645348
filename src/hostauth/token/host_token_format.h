// Host identifier token: how a host's public (or private) key travels, as the
// bytes of a sec_buffer_s. Both header words are 32-bit big-endian:
//
//   offset  width       field      content
//        0  4           sht_magic  0xC5EC0001 (high half magic 0xC5EC, low half version 1)
//        4  4           sht_type   key type
//        8  key length  sht_key    key bytes (an RSA key blob for the RSA types)
//
// A parsed token is a copy of the same bytes with the two words in host order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostauth {

constexpr std::uint32_t kTokenMagic = 0xC5EC0001u;
constexpr std::uint32_t kTokenMagicHigh = 0xC5ECu;
constexpr std::uint32_t kTokenVersion = 1;
constexpr std::size_t kTokenHeaderSize = 8;
constexpr std::size_t kTokenOffMagic = 0;
constexpr std::size_t kTokenOffType = 4;
constexpr std::size_t kTokenOffKey = 8;

constexpr std::uint32_t kKeyTypeRsa512 = 8193;
constexpr std::uint32_t kKeyTypeRsa1024 = 8194;
constexpr std::uint32_t kKeyTypeMin = 256;  // token functions accept 256..8194
constexpr std::uint32_t kKeyTypeMax = 8194;

}  // namespace hostauth

struct sec_host_token_s {
  std::uint32_t sht_magic;
  std::uint32_t sht_type;
  unsigned char sht_key[];
};
typedef struct sec_host_token_s sec_host_token_desc;
typedef struct sec_host_token_s *sec_host_token_t;

static_assert(offsetof(sec_host_token_s, sht_key) == hostauth::kTokenOffKey);
