// DES and triple DES: key schedule, block function and the modes.
#include "crypto/cipher/des.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

#include "crypto/cipher/des_tables.h"
#include "crypto/util/bytes.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

namespace ha::crypto {
namespace {

const DesTables &T = kDesTables;

uint64_t load64(const unsigned char *p) { return (uint64_t(loadBe32(p)) << 32) | loadBe32(p + 4); }

void store64(unsigned char *p, uint64_t v) {
  storeBe32(p, static_cast<uint32_t>(v >> 32));
  storeBe32(p + 4, static_cast<uint32_t>(v));
}

// 16 round keys of one key. Each 48-bit subkey goes into two words: groups
// 1, 3, 5, 7 in the first and 2, 4, 6, 8 in the second, one group per byte,
// matching the rotations of the right half in the round function.
void keySchedule(const unsigned char *key, uint32_t *out) {
  const uint64_t k = load64(key);
  uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) c = (c << 1) | ((k >> (64 - kDesPc1[i])) & 1);
  for (int i = 28; i < 56; ++i) d = (d << 1) | ((k >> (64 - kDesPc1[i])) & 1);
  for (int r = 0; r < 16; ++r) {
    for (int s = 0; s < kDesShifts[r]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0fffffff;
      d = ((d << 1) | (d >> 27)) & 0x0fffffff;
    }
    const uint64_t cd = (uint64_t(c) << 28) | d;  // bits 1..56 from the top of 56
    uint64_t sub = 0;
    for (int i = 0; i < 48; ++i) sub = (sub << 1) | ((cd >> (56 - kDesPc2[i])) & 1);
    uint32_t odd = 0, even = 0;
    for (int g = 0; g < 8; ++g) {
      const uint32_t group = static_cast<uint32_t>(sub >> (42 - 6 * g)) & 0x3f;
      if (g % 2 == 0)
        odd |= group << (24 - 8 * (g / 2));
      else
        even |= group << (24 - 8 * (g / 2));
    }
    out[2 * r] = odd;
    out[2 * r + 1] = even;
  }
  c = d = 0;
}

inline uint32_t feistel(uint32_t r, const uint32_t *k) {
  const uint32_t a = rotr32(r, 3) ^ k[0];  // groups 1, 3, 5, 7
  const uint32_t b = rotl32(r, 1) ^ k[1];  // groups 2, 4, 6, 8
  return T.sp[0][(a >> 24) & 0x3f] | T.sp[2][(a >> 16) & 0x3f] | T.sp[4][(a >> 8) & 0x3f] |
         T.sp[6][a & 0x3f] | T.sp[1][(b >> 24) & 0x3f] | T.sp[3][(b >> 16) & 0x3f] |
         T.sp[5][(b >> 8) & 0x3f] | T.sp[7][b & 0x3f];
}

inline uint64_t byteTable(const uint64_t table[8][256], uint64_t x) {
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r |= table[i][(x >> (56 - 8 * i)) & 0xff];
  return r;
}

// The 16 rounds on the permuted halves, forwards or backwards over the keys.
inline void rounds(uint32_t &l, uint32_t &r, const uint32_t *keys, bool backwards) {
  for (int i = 0; i < 16; ++i) {
    const uint32_t *k = keys + 2 * (backwards ? 15 - i : i);
    const uint32_t t = l ^ feistel(r, k);
    l = r;
    r = t;
  }
}

// One block through E(K1) D(K2) E(K3) (or its inverse), from the schedule's
// per-key round keys; with one key, plain DES.
uint64_t cryptBlock(bool decrypt, const uint32_t *schedule, uint64_t block) {
  const uint32_t count = schedule[0];
  const uint32_t *key[3];
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t which = count == 2 && i == 2 ? 0 : i;  // K1 K2 K1
    key[i] = schedule + 1 + 32 * which;
  }
  const uint64_t x = byteTable(T.ip, block);
  uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
  if (count == 1) {
    rounds(l, r, key[0], decrypt);
  } else if (!decrypt) {
    rounds(l, r, key[0], false);
    std::swap(l, r);
    rounds(l, r, key[1], true);
    std::swap(l, r);
    rounds(l, r, key[2], false);
  } else {
    rounds(l, r, key[2], true);
    std::swap(l, r);
    rounds(l, r, key[1], false);
    std::swap(l, r);
    rounds(l, r, key[0], true);
  }
  // The last round does not swap the halves.
  return byteTable(T.fp, (uint64_t(r) << 32) | l);
}

}  // namespace
}  // namespace ha::crypto

using namespace ha::crypto;

extern "C" uint32_t *NiBO_desKey(const unsigned char *keys, int count, uint32_t *schedule) {
  if (keys == nullptr || count < 1 || count > 3) return failNull<uint32_t>(NiBO_ERR_BAD_ARGUMENT);
  if (schedule == nullptr) {
    schedule = static_cast<uint32_t *>(malloc(NiBO_DES_SCHEDULE_BYTES(count)));
    if (schedule == nullptr) return failNull<uint32_t>(NiBO_ERR_NO_MEMORY);
  }
  schedule[0] = static_cast<uint32_t>(count);
  for (int i = 0; i < count; ++i) keySchedule(keys + 8 * i, schedule + 1 + 32 * i);
  return schedule;
}

extern "C" int NiBO_des(int decrypt, const uint32_t *schedule, unsigned char *chain,
                        const unsigned char *input, unsigned char *output, size_t length) {
  if (schedule == nullptr || schedule[0] < 1 || schedule[0] > 3 || length % 8 != 0)
    return fail(NiBO_ERR_BAD_ARGUMENT);
  if (length == 0) return 1;
  if (input == nullptr || (output == nullptr && chain == nullptr))
    return fail(NiBO_ERR_BAD_ARGUMENT);
  const bool dec = decrypt != 0;
  uint64_t iv = chain != nullptr ? load64(chain) : 0;
  for (size_t off = 0; off < length; off += 8) {
    const uint64_t in = load64(input + off);
    uint64_t out;
    if (chain == nullptr) {
      out = cryptBlock(dec, schedule, in);
    } else if (!dec) {
      out = cryptBlock(false, schedule, in ^ iv);
      iv = out;
    } else {
      out = cryptBlock(true, schedule, in) ^ iv;
      iv = in;
    }
    if (output != nullptr) store64(output + off, out);
  }
  if (chain != nullptr) store64(chain, iv);
  return 1;
}
