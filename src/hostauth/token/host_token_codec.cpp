#include "hostauth/token/host_token_codec.h"

#include "hostauth/common/byte_order.h"
#include "hostauth/token/host_token_format.h"

namespace hostauth {

void token_encode_header(unsigned char *out, std::uint32_t type) {
  store_be32(out + kTokenOffMagic, kTokenMagic);
  store_be32(out + kTokenOffType, type);
}

std::uint32_t token_magic(const unsigned char *token) { return load_be32(token + kTokenOffMagic); }

std::uint32_t token_type(const unsigned char *token) { return load_be32(token + kTokenOffType); }

bool token_is_valid(const unsigned char *token, std::size_t len) {
  if (token == nullptr || len < kTokenHeaderSize)
    return false;
  std::uint32_t magic = token_magic(token);
  std::uint32_t type = token_type(token);
  return (magic >> 16) == kTokenMagicHigh && (magic & 0xFFFFu) == kTokenVersion && type >= kKeyTypeMin &&
         type <= kKeyTypeMax;
}

}  // namespace hostauth
