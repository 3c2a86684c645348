/*
 * Builds, checks and converts the 32-byte quorum record in place, byte by byte, so the result does
 * not depend on the host's byte order. A reader validates the wire bytes first and converts a copy
 * afterwards, because the check expects big-endian fields.
 */
#include "platform/kz_quorum/kz_quorum.h"

#include <cstring>

namespace {
// Each byte is widened before its shift; a plain int would overflow for a top byte of 0x80 or
// more.
std::uint32_t be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void put_be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
}  // namespace

int KZQM_valid_group_state_value(const void* value, unsigned length) {
  if (!value || length != sizeof(kz_quorum_group_state_value)) return 0;
  const auto* p = static_cast<const unsigned char*>(value);
  if (std::memcmp(p, KZQM_FIXED_HEADER, 4) != 0) return 0;
  if (be32(p + 4) != KZQM_VERSION) return 0;
  if (be32(p + 8) > KZQM_NO_QUORUM) return 0;
  // FF FF FF FF reads as -1 and passes as no owner; FF FF FF FE reads as -2 and is refused.
  if (static_cast<std::int32_t>(be32(p + 12)) < -1) return 0;
  for (int i = 16; i < 32; ++i)
    if (p[i]) return 0;
  return 1;
}

// Run it once per copy: on a little-endian host a second call would swap the fields back.
void KZQM_convert_to_readable_group_state(kz_quorum_group_state_value* copy) {
  if (!copy) return;
  auto* p = reinterpret_cast<unsigned char*>(copy);
  std::uint32_t v = be32(p + 4), s = be32(p + 8), o = be32(p + 12);
  copy->version = v;
  copy->quorumstate = s;
  copy->ownernode = static_cast<std::int32_t>(o);
}

void KZQM_make_group_state_value(kz_quorum_state state, std::int32_t owner, kz_quorum_group_state_value* out) {
  auto* p = reinterpret_cast<unsigned char*>(out);
  std::memset(p, 0, sizeof *out);
  std::memcpy(p, KZQM_FIXED_HEADER, 4);
  put_be32(p + 4, KZQM_VERSION);
  put_be32(p + 8, static_cast<std::uint32_t>(state));
  put_be32(p + 12, static_cast<std::uint32_t>(owner));
}
