/*
 * Carries address words, identifiers and timevals across the wire, swapping bytes for ordinary
 * numbers but not for addresses.
 */
#include "hb_common/types/id_codec.h"

#include <cstring>

bool encode_address_word(ByteWriter& w, std::uint32_t address) {
  return address == UNKNOWN_IP_ADDR ? w.u32(address) : w.raw32(address);
}

bool decode_address_word(ByteReader& r, std::uint32_t& address) {
  std::uint8_t sentinel[4];
  // The sentinel as the sender wrote it: FF FF FF FE in a big-endian message, FE FF FF FF in a
  // little-endian one.
  store_u32(sentinel, UNKNOWN_IP_ADDR, r.order());
  // Taken before raw32 advances the cursor, and compared after that read succeeds, so no byte past
  // the buffer is examined.
  const std::uint8_t* at = r.cursor();
  if (!r.raw32(address)) return false;
  if (std::memcmp(at, sentinel, 4) == 0) address = UNKNOWN_IP_ADDR;
  return true;
}

bool encode_gsid(ByteWriter& w, const GSid_t& id) { return encode_address_word(w, id.w[0]) && w.u32(id.w[1]); }

bool decode_gsid(ByteReader& r, GSid_t& id) { return decode_address_word(r, id.w[0]) && r.u32(id.w[1]); }

bool encode_timeval32(ByteWriter& w, const timeval& t) {
  return w.i32(static_cast<std::int32_t>(t.tv_sec)) && w.i32(static_cast<std::int32_t>(t.tv_usec));
}

bool decode_timeval32(ByteReader& r, timeval& t) {
  std::int32_t s = 0, us = 0;
  // Both words are read into locals first, so t stays unchanged on failure.
  if (!r.i32(s) || !r.i32(us)) return false;
  // A peer's timeval outside a second's microseconds is no time span: refused, so that
  // no deadline is computed from it.
  if (us < 0 || us > 999999) {
    r.fail();
    return false;
  }
  t.tv_sec = s;
  t.tv_usec = us;
  return true;
}
