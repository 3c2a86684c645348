/*
 * Packs the class list of one manager into a single byte buffer and reads such a buffer back.
 * encode_rm_cdb reserves the header and the entries, then appends names behind them while filling
 * in each entry, and completes the header once the final size is known. decode_rm_cdb checks size,
 * format and integrity word before it follows any count or offset taken from the bytes.
 */
#include "proto/cdef/rm_cdb.h"

#include <cstring>

#include "proto/cdef/cdef_codec.h"

namespace kz::cdef {
namespace {

void put16(std::vector<std::uint8_t>& b, std::size_t o, std::uint16_t v) {
  b[o] = static_cast<std::uint8_t>(v);
  b[o + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> encode_rm_cdb(const RmCdb& db) {
  std::size_t n = db.classes.size();
  std::size_t names_at = kRmCdbHeaderSize + kRmCdbEntrySize * n;
  std::vector<std::uint8_t> b(names_at, 0);
  std::uint16_t max_id = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const RmCdbClass& c = db.classes[i];
    std::size_t e = kRmCdbHeaderSize + kRmCdbEntrySize * i;
    // Taken before the name is appended, and relative to the name area: after a first name of 5
    // letters plus NUL, the second name gets offset 6.
    std::size_t name_off = b.size() - names_at;
    b.insert(b.end(), c.name.begin(), c.name.end());
    b.push_back(0);
    put16(b, e, c.class_id);
    put16(b, e + 4, static_cast<std::uint16_t>(c.name.size() + 1));
    put32(b, e + 8, c.cdef_checksum);
    put32(b, e + 12, c.dsect_size);
    put16(b, e + 16, c.flags);
    put32(b, e + 24, static_cast<std::uint32_t>(name_off));
    if (c.class_id > max_id) max_id = c.class_id;
  }
  while (b.size() % 4) b.push_back(0);
  // The stored length leaves out its own 4 bytes, so the padding has to be in place first.
  put32(b, 0, static_cast<std::uint32_t>(b.size() - 4));
  put32(b, 8, kRmCdbFormat);
  put32(b, 16, db.ts_sec);
  put32(b, 20, db.ts_usec);
  put32(b, 24, static_cast<std::uint32_t>(n));
  put16(b, 28, max_id);
  put32(b, 32, static_cast<std::uint32_t>(names_at));
  put16(b, 40, db.rm_key);
  put16(b, 42, kRmCdbEntrySize);
  // Comes last because the integrity word covers the header fields set above.
  put32(b, 4, integrity_word(b.data(), b.size()));
  return b;
}

bool decode_rm_cdb(const std::uint8_t* p, std::size_t size, RmCdb* out) {
  if (size < kRmCdbHeaderSize || size % 4 || get32(p) + 4ull != size || get32(p + 8) != kRmCdbFormat) return false;
  if (integrity_word(p, size) != get32(p + 4)) return false;
  std::uint32_t n = get32(p + 24), names = get32(p + 32);
  // Dividing first bounds n, so the product cannot wrap; a 112-byte file holds at most (112 - 48)
  // / 32 = 2 classes.
  if (n > (size - kRmCdbHeaderSize) / kRmCdbEntrySize || names != kRmCdbHeaderSize + kRmCdbEntrySize * n) return false;
  // Filled locally, so a bad entry leaves *out untouched.
  RmCdb db;
  db.ts_sec = get32(p + 16);
  db.ts_usec = get32(p + 20);
  db.rm_key = get16(p + 40);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* e = p + kRmCdbHeaderSize + kRmCdbEntrySize * i;
    RmCdbClass c;
    c.class_id = get16(e);
    std::uint16_t len = get16(e + 4);
    c.cdef_checksum = get32(e + 8);
    c.dsect_size = get32(e + 12);
    c.flags = get16(e + 16);
    std::uint64_t off = names + static_cast<std::uint64_t>(get32(e + 24));
    // The bounds test has to precede the read of the closing NUL, and len counts that NUL, so 0 is
    // invalid.
    if (len == 0 || off + len > size || p[off + len - 1] != 0) return false;
    c.name.assign(reinterpret_cast<const char*>(p + off), len - 1u);
    db.classes.push_back(std::move(c));
  }
  *out = std::move(db);
  return true;
}

}  // namespace kz::cdef
