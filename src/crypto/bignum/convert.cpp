// Creation of numbers and their conversion to and from integers, big-endian
// byte strings and text.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "crypto/bignum/bignum.h"
#include "crypto/bignum/block.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

using namespace ha::crypto;

namespace {

// Indexed by a remainder below the radix, hence the limit of 16.
const char kDigits[] = "0123456789ABCDEF";
// 100 / log2(radix), rounded, for radix 2 to 16.
const int kRadixConstant[17] = {0, 0, 100, 63, 50, 43, 39, 36, 33, 32, 30, 29, 28, 27, 26, 26, 25};

}  // namespace

extern "C" bn_t *bn_new(bn_t **result, int digits) {
  if (digits < 0) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  return storeResult(result, Mag(), 0, static_cast<size_t>(digits));
}

// Failure gives null without setting NiBO_errno, unlike most calls here.
extern "C" bn_t *bn_clone(const bn_t *n) {
  if (!validBlock(n)) return nullptr;
  bn_t *b = allocBlock(static_cast<size_t>(n->capacity));
  if (b == nullptr) return nullptr;
  memcpy(b, n, blockBytes(static_cast<size_t>(n->capacity > 0 ? n->capacity : 0)));
  // allocBlock gives at least one digit, but the copied header may say 0; this restores the true
  // room.
  if (b->capacity < 1) b->capacity = 1;
  return b;
}

extern "C" void bn_free(bn_t *n) {
  if (n == nullptr) return;
  // Sized by capacity rather than used, so that digits left above the current value are wiped too.
  const size_t cap = n->capacity > 0 ? static_cast<size_t>(n->capacity) : 0;
  wipeFree(n, blockBytes(cap));
}

extern "C" bn_t *bn_fromLong(bn_t *n, int32_t value, int kind) {
  if (n == nullptr || n->capacity < 1) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  uint32_t mag;
  int sign;
  if (kind == 0) {
    sign = value < 0;
    // Widened before negating, since -2147483648 has no positive counterpart in 32 bits; here it
    // gives 0x80000000.
    mag = value < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(value))
                    : static_cast<uint32_t>(value);
  } else {
    // The bits are taken as unsigned: value -1 with kind 1 becomes 4294967295.
    mag = static_cast<uint32_t>(value);
    sign = kind < 0;
  }
  if (n->used > 1) wipe(n->digits + 1, 4 * static_cast<size_t>(n->used - 1));
  n->digits[0] = mag;
  n->used = mag != 0;
  n->sign = mag != 0 ? sign : 0;
  return n;
}

extern "C" long bn_toLong(const bn_t *n) {
  if (!validBlock(n) || n->used == 0) return 0;
  // Higher digits are ignored, so 2^32 gives 0.
  const long v = static_cast<long>(n->digits[0]);
  return n->sign ? -v : v;
}

extern "C" bn_t *bn_fromData(int kind, const unsigned char *bytes, int length, bn_t **result) {
  if (length < 0 || (bytes == nullptr && length > 0)) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const size_t len = static_cast<size_t>(length);
  // Bytes rounded up to whole 32-bit digits: 5 bytes need (40 + 31) / 32 = 2.
  const size_t capacity = (8 * len + 31) / 32;
  const bool negative = kind == 0 ? (len > 0 && (bytes[0] & 0x80)) : kind < 0;
  std::vector<uint32_t> d(capacity, 0);
  for (size_t i = 0; i < len; ++i) {
    const size_t pos = len - 1 - i;  // byte i from the end
    d[pos / 4] |= uint32_t(bytes[i]) << (8 * (pos % 4));
  }
  if (kind == 0 && negative) {
    // Two's complement: the magnitude is the complement plus one, over the
    // given bytes only.
    uint64_t carry = 1;
    for (size_t w = 0; w < capacity; ++w) {
      uint32_t mask = 0xffffffffu;
      // Limits the top digit to the bytes given. FF 38 is read as 0xFF38; its complement under
      // mask 0xFFFF is 0x00C7, and adding one gives 200, so the number is -200. A full top digit
      // keeps the whole mask, as the formula would yield 0 for it.
      if (w == capacity - 1 && len % 4 != 0) mask = (1u << (8 * (len % 4))) - 1;
      carry += uint64_t(~d[w] & mask);
      d[w] = static_cast<uint32_t>(carry) & mask;
      carry >>= 32;
    }
  }
  Mag m(d.data(), d.size());
  wipe(d.data(), 4 * d.size());
  return storeResult(result, m, negative, capacity);
}

extern "C" int bn_toData(const bn_t *n, unsigned char *buffer, int length, int kind) {
  if (!validBlock(n)) return fail(NiBO_ERR_BAD_ARGUMENT);
  const Num v = numOf(n);
  const size_t bits = static_cast<size_t>(v.mag.bitLength());
  // Two's complement needs a sign bit on top: 127 fits one byte, while 128 and -128 take two. Zero
  // takes one byte for kind 0 and none otherwise.
  const size_t minimal = kind == 0 ? (bits + 8) / 8 : (bits + 7) / 8;
  const size_t total =
      length > 0 && static_cast<size_t>(length) > minimal ? static_cast<size_t>(length) : minimal;
  if (total > 0x7fffffff) return fail(NiBO_ERR_BAD_ARGUMENT);
  if (buffer == nullptr) return static_cast<int>(total);
  const bool twos = kind == 0 && v.sign;
  // Magnitude bytes, least significant first, negated in two's complement.
  unsigned carry = 1;
  for (size_t i = 0; i < total; ++i) {
    unsigned b = (v.mag[i / 4] >> (8 * (i % 4))) & 0xff;
    if (twos) {
      // Complement plus one, carried from the lowest byte up: for -200, 0xC8 becomes 0x38 and the
      // next byte 0xFF, giving FF 38.
      b = (~b & 0xff) + carry;
      carry = b >> 8;
      b &= 0xff;
    }
    buffer[total - 1 - i] = static_cast<unsigned char>(b);
  }
  return static_cast<int>(total);
}

extern "C" char *bn_toString(const bn_t *n, int radix, char *buffer) {
  if (!validBlock(n) || radix < 2 || radix > 16) return failNull<char>(NiBO_ERR_BAD_ARGUMENT);
  Num v = numOf(n);
  std::string digits;
  // Peel off as many digits as fit in one 32-bit chunk per division.
  uint32_t chunk = static_cast<uint32_t>(radix);
  int perChunk = 1;
  // Stops at the largest power that fits 32 bits: 10^9 with 9 digits for radix 10, 16^7 with 7
  // digits for radix 16.
  while (uint64_t(chunk) * radix <= 0xffffffffu) {
    chunk *= static_cast<uint32_t>(radix);
    ++perChunk;
  }
  Mag m = v.mag;
  const Mag divisor(chunk);
  while (!m.isZero()) {
    Mag q, r;
    divMod(m, divisor, &q, &r);
    uint32_t rem = static_cast<uint32_t>(r.low64());
    m = std::move(q);
    // While higher chunks remain, every digit is written, zeros included; in the last chunk,
    // writing stops when rem reaches 0, so no leading zeros appear. 1000000005 gives 5 and eight
    // zeros, then 1. Digits collect lowest first and are reversed when copied out.
    for (int k = 0; k < perChunk && (rem != 0 || !m.isZero()); ++k) {
      digits += kDigits[rem % radix];
      rem /= radix;
    }
  }
  if (digits.empty()) digits.push_back('0');
  if (v.sign) digits += '-';
  const size_t len = digits.size();
  if (buffer == nullptr) {
    // Room as the text form needs it: bits * c(radix) / 100 digits, a sign,
    // the terminator and a margin for the rounding of c.
    const size_t bits = static_cast<size_t>(v.mag.bitLength());
    size_t room = bits * static_cast<size_t>(kRadixConstant[radix]) / 100 + 4;
    // The estimate can fall short for long numbers, as the constants are rounded: 10000 bits in
    // radix 10 give 3004, but such a number has at least 3010 digits.
    if (room < len + 1) room = len + 1;
    buffer = static_cast<char *>(malloc(room));
    if (buffer == nullptr) return failNull<char>(NiBO_ERR_NO_MEMORY);
  }
  for (size_t i = 0; i < len; ++i) buffer[i] = digits[len - 1 - i];
  buffer[len] = '\0';
  // The text spells out the number, so the working copy is wiped before it is released.
  wipe(digits.data(), digits.size());
  return buffer;
}

extern "C" bn_t *bn_fromString(const char *text, int radix, bn_t **result) {
  if (text == nullptr || radix < 2 || radix > 16 || *text == '\0')
    return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const char *p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  while (*p == '0') ++p;
  std::vector<uint32_t> values;
  for (; *p; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else
      return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
    if (d >= radix) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
    values.push_back(static_cast<uint32_t>(d));
  }
  // bn_toString writes zero as "0", which is refused here, so a caller that reads such text back
  // must handle zero itself.
  if (values.empty()) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);  // no non-zero digit
  // Accumulate in one-digit steps of the largest radix power below 2^32.
  Mag m;
  size_t i = 0;
  while (i < values.size()) {
    uint32_t mult = 1, acc = 0;
    // mult grows with acc, so a shorter last group is scaled correctly: "12345678901" first gives
    // 123456789, then mult = 100 and acc = 1, and m becomes 123456789 * 100 + 1.
    while (i < values.size() && uint64_t(mult) * radix <= 0xffffffffu) {
      mult *= static_cast<uint32_t>(radix);
      acc = acc * static_cast<uint32_t>(radix) + values[i++];
    }
    m = add(mul(m, Mag(mult)), Mag(acc));
  }
  // An estimate in digits of 32 bits: ten decimal characters give 1000 / 30 = 33 bits, hence 33 /
  // 32 + 1 = 2. It matters only for a new block, and storeResult raises it if the value needs
  // more.
  const size_t capacity =
      (values.size() * 100 / static_cast<size_t>(kRadixConstant[radix])) / 32 + 1;
  return storeResult(result, m, negative, capacity);
}
