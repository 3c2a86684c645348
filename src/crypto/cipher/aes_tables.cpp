/*
 * Computes the AES tables during compilation. build() first derives both S-boxes from field
 * inverses, then fills the round tables from them; the order matters because invSbox is filled in
 * scattered order and is complete only after the first loop. The finished constant is checked
 * against known S-box entries and copied to the exported table.
 */
#include "crypto/cipher/aes_tables.h"

namespace ha::crypto {
namespace {

constexpr uint8_t xtime(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

constexpr uint32_t rotr8(uint32_t x) { return (x >> 8) | (x << 24); }

constexpr AesTables build() {
  AesTables t{};
  // Multiplicative inverses through powers of the generator 3.
  uint8_t exp[256] = {};
  uint8_t log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = static_cast<uint8_t>(x ^ xtime(x));
  }
  for (int v = 0; v < 256; ++v) {
    // Zero has no inverse and maps to itself. The outer % 255 matters for v = 1, whose log is 0:
    // index 255 was never filled, while index 0 gives 1.
    const uint8_t inv = v == 0 ? 0 : exp[(255 - log[v]) % 255];
    // Affine transformation: b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
    uint8_t s = inv;
    for (int r = 1; r <= 4; ++r)
      s = static_cast<uint8_t>(s ^ static_cast<uint8_t>((inv << r) | (inv >> (8 - r))));
    s ^= 0x63;
    t.sbox[v] = s;
    t.invSbox[s] = static_cast<uint8_t>(v);
  }
  for (int v = 0; v < 256; ++v) {
    const uint8_t s = t.sbox[v];
    const uint8_t si = t.invSbox[v];
    t.te[0][v] = word(gmul(s, 2), s, s, gmul(s, 3));
    t.td[0][v] = word(gmul(si, 14), gmul(si, 9), gmul(si, 13), gmul(si, 11));
    for (int k = 1; k < 4; ++k) {
      t.te[k][v] = rotr8(t.te[k - 1][v]);
      t.td[k][v] = rotr8(t.td[k - 1][v]);
    }
  }
  uint8_t rc = 1;
  for (int i = 1; i < 32; ++i) {
    t.rcon[i] = uint32_t(rc) << 24;
    // Doubling in the field wraps after 0x80: the next constant is 0x1b.
    rc = xtime(rc);
  }
  return t;
}

}  // namespace

constexpr AesTables kBuilt = build();
const AesTables kAesTables = kBuilt;

static_assert(kBuilt.sbox[0x00] == 0x63 && kBuilt.sbox[0x53] == 0xed && kBuilt.sbox[0xff] == 0x16,
              "S-box differs from FIPS 197");

}  // namespace ha::crypto
