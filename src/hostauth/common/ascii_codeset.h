// Text that is plain ASCII converts unchanged between UTF-8 and any local
// code set that keeps ASCII as it is, so a conversion of such text needs no
// converter (nor the converter's lock). Header only: the protocol library
// uses it too.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace hostauth {

// Whether text of the code set (as nl_langinfo names it) is ASCII in its
// bytes below 0x80, as UTF-8 is.
inline bool codeset_keeps_ascii(const char *codeset) {
  if (codeset == nullptr)
    return false;
  for (const char *name : {"UTF-8", "utf8", "ANSI_X3.4-1968", "ASCII", "US-ASCII"})
    if (std::strcmp(codeset, name) == 0)
      return true;
  return false;
}

// The copy such a conversion would give when all length bytes are below
// 0x80: true with *out a new block (the length bytes and a NUL behind them,
// freed by the caller) and *outlen = length, or true with *out null when
// memory is short. false, with nothing allocated, for an empty text or any
// other byte.
inline bool ascii_copy(const char *in, std::size_t length, char **out, std::size_t *outlen) {
  if (in == nullptr || length == 0)
    return false;
  for (std::size_t i = 0; i < length; i++)
    if (static_cast<unsigned char>(in[i]) >= 0x80)
      return false;
  *out = static_cast<char *>(std::malloc(length + 1));
  if (*out == nullptr)
    return true;
  std::memcpy(*out, in, length);
  (*out)[length] = '\0';
  *outlen = length;
  return true;
}

}  // namespace hostauth
