// Big signed integers of 32-bit digits, and their arithmetic.
//
// A number is one malloc'ed block: capacity (digit words held), sign (0 for
// zero and positive, 1 for negative), digits in use (0 for zero, else the top
// one is not zero), then the digits, least significant first. A block holds
// 12 + 4 * capacity bytes.
//
// Result convention: an operation takes the address of the caller's result
// pointer. A block there with room enough is reused; otherwise a new block is
// allocated, the old one freed and the pointer updated. A null address gets a
// new block that is only returned. The result may be one of the operands. The
// operation returns the result, or null with NiBO_errno set (-7 when memory
// is exhausted), leaving the caller's pointer as it was.
//
// Blocks are wiped before they are freed, since they carry key material. A
// number belongs to one caller at a time; no function blocks.
#pragma once

#include <stdint.h>

#include "crypto/nibo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bn_s {
  int32_t capacity;
  int32_t sign;
  int32_t used;
  uint32_t digits[];
} bn_t;

// Creation and conversion.

// A zero with room for digits digits (at least 1), per the result convention.
bn_t *bn_new(bn_t **result, int digits);
// A new copy of n with its capacity; null when memory is exhausted.
bn_t *bn_clone(const bn_t *n);
// Wipes and frees a block; null is ignored.
void bn_free(bn_t *n);
// Sets n (capacity at least 1, else -5 and null) from a 32-bit value: kind 0
// reads it signed, any other kind as a magnitude, negative when kind < 0.
// Returns n.
bn_t *bn_fromLong(bn_t *n, int32_t value, int kind);
// The lowest digit with the sign applied (0 for zero).
long bn_toLong(const bn_t *n);
// A number from length big-endian bytes: kind 0 two's complement, otherwise a
// magnitude, negative when kind < 0. A negative length gives -5.
bn_t *bn_fromData(int kind, const unsigned char *bytes, int length, bn_t **result);
// Writes n big-endian: for kind 0 in two's complement with room for a sign bit
// (floor((bits + 8) / 8) bytes), otherwise the magnitude (ceiling(bits / 8)
// bytes). Bytes are added in front up to length (zeros, 0xFF for a negative
// number in two's complement). buffer must hold the larger of length and that
// minimal size; a null buffer only returns the size. Returns the bytes
// written.
int bn_toData(const bn_t *n, unsigned char *buffer, int length, int kind);
// n in radix 2 to 16 (else -5 and null), upper-case digits, "-" before a
// negative number, NUL-terminated; zero is "0". A null buffer is allocated
// for the caller to free; a caller's buffer must hold bn_bitLength(n) + 3
// bytes.
char *bn_toString(const bn_t *n, int radix, char *buffer);
// Parses an optional "-", leading zeros, then digits of the radix (either
// case). An empty text, a bad radix, no non-zero digit (such as "0") or a bad
// character gives -5 and null.
bn_t *bn_fromString(const char *text, int radix, bn_t **result);

// Arithmetic.

// Negative, 0 or positive as a is below, equal to or above b.
int bn_compare(const bn_t *a, const bn_t *b);
// A copy of n with the given sign (0 or 1); zero stays non-negative.
bn_t *bn_changeSign(int sign, const bn_t *n, bn_t **result);
bn_t *bn_add(const bn_t *a, const bn_t *b, bn_t **result);
bn_t *bn_subtract(const bn_t *a, const bn_t *b, bn_t **result);
bn_t *bn_multiply(const bn_t *a, const bn_t *b, bn_t **result);
// Truncating division: the quotient's sign is the exclusive or of the signs,
// the remainder has the dividend's sign. Either output address may be null. A
// zero divisor gives -1. Returns the remainder when asked for, else the
// quotient.
bn_t *bn_divide(const bn_t *a, const bn_t *b, bn_t **quotient, bn_t **remainder);
// Shifts of the magnitude by bits >= 0 (else -5); the sign is kept unless the
// result is zero.
bn_t *bn_shiftLeft(const bn_t *n, int bits, bn_t **result);
bn_t *bn_shiftRight(const bn_t *n, int bits, bn_t **result);
// Bits of the magnitude (0 for zero).
int bn_bitLength(const bn_t *n);
// Index of the lowest 1 bit, -1 for zero.
int bn_lowestSetBit(const bn_t *n);
// Bit i of the magnitude, 0 beyond the digits in use or for i < 0.
int bn_checkBit(const bn_t *n, int i);
// Sets (value not 0) or clears bit i >= 0 of n in place, growing it into a
// new block (the old one freed) when it lacks room. Returns n or the new
// block; null (n untouched) on failure.
bn_t *bn_setBit(bn_t *n, int i, int value);
// base^exponent, reduced modulo a non-null modulus into 0 .. |modulus| - 1. A
// negative exponent gives -2, a zero modulus -1; without a modulus a result
// that would exceed 0x1fffffff bits gives -3.
bn_t *bn_power(const bn_t *base, const bn_t *exponent, const bn_t *modulus, bn_t **result);
// g = gcd(a, b) and x, y with a*x + b*y = g; any output address may be null.
// Returns g.
bn_t *bn_extendedEuclid(const bn_t *a, const bn_t *b, bn_t **x, bn_t **y, bn_t **g);
bn_t *bn_gcd(const bn_t *a, const bn_t *b, bn_t **g);
// The inverse of a modulo m in 0 .. m - 1; -6 when gcd(a, m) is not 1.
bn_t *bn_modInverse(const bn_t *a, const bn_t *m, bn_t **inverse);
// A number from 0 to |limit| - 1 with the limit's sign, drawn from source; a
// zero limit gives -4, a null source -5.
bn_t *bn_random(const bn_t *limit, NiBO_randSource_t source, bn_t **result);

#ifdef __cplusplus
}
#endif
