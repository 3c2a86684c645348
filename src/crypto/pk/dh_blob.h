// Diffie-Hellman blob format. Byte 0 the form, the character '0', '1' or '2';
// bytes 1 and 2 the prime's length b in bits, high byte first; then, with
// n = ceiling(b / 8), all numbers unsigned and big-endian:
//
//   prime p             n bytes
//   generator length    1 byte
//   generator g         that many bytes
//   private value x     n bytes (form '0' only)
//
// The parameter generator writes form '2': n + 5 bytes with a 1-byte
// generator.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define NiBO_DH_FORM_WITH_PRIVATE '0'
#define NiBO_DH_FORM_PARAMS_1 '1'
#define NiBO_DH_FORM_PARAMS '2'

#define NiBO_DH_HEADER_BYTES 3
#define NiBO_DH_PRIME_BYTES(bits) (((bits) + 7) / 8)
#define NiBO_DH_PARAMS_BYTES(bits) (NiBO_DH_PRIME_BYTES(bits) + 5)

#ifdef __cplusplus
}
#endif
