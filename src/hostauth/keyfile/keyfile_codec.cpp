/*
 * Copies the three header words between a byte buffer and memory and judges a decoded header
 * separately: decoding itself refuses nothing, so the check must pass before the type or length is
 * relied on.
 */
#include "hostauth/keyfile/keyfile_codec.h"

#include <cstring>

#include "hostauth/keyfile/keyfile_format.h"

namespace hostauth {

void keyfile_encode_header(unsigned char *out, std::uint32_t type, std::uint32_t length) {
  std::uint32_t magic = kKeyfileMagic;
  std::memcpy(out + kKeyfileOffMagic, &magic, 4);
  std::memcpy(out + kKeyfileOffType, &type, 4);
  std::memcpy(out + kKeyfileOffLength, &length, 4);
}

KeyfileHeader keyfile_decode_header(const unsigned char *in) {
  KeyfileHeader h{};
  std::memcpy(&h.magic, in + kKeyfileOffMagic, 4);
  std::memcpy(&h.type, in + kKeyfileOffType, 4);
  std::memcpy(&h.length, in + kKeyfileOffLength, 4);
  return h;
}

bool keyfile_header_is_valid(const KeyfileHeader &h) {
  // A header written in the opposite byte order reads as 0x0100ECC5, so its high half 0x0100 fails
  // here.
  if ((h.magic >> 16) != 0xC5ECu || (h.magic & 0xFFFFu) != 1)
    return false;
  switch (h.type) {
    case 256: case 512: case 1024: case 2048: case 4096: case 8193: case 8194:
      break;
    default:
      return false;
  }
  return h.length >= 1 && h.length <= kKeyfileMaxKey;
}

}  // namespace hostauth
