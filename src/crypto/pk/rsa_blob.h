// RSA key blob formats. All numbers unsigned, big-endian. Byte 0 is the form,
// bytes 1 and 2 the modulus length b in bits, high byte first. With
// n = ceiling(b / 8) and h = ceiling(b / 16):
//
//   form 17, private key:   N (n bytes), d (n bytes)               3 + 2n
//   form 16, with factors:  P, Q, dP, dQ, qInv (h bytes each),     3 + 5h
//                           P > Q, b even
//   form 18, public key:    N (n bytes), exponent length L (1 byte),
//                           exponent (L bytes)                     n + 4 + L
//
// Shorter values carry zero bytes in front. Public exponents are passed as
// length-prefixed byte strings (a length byte, then the exponent).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define NiBO_RSA_FORM_FACTORS 16
#define NiBO_RSA_FORM_PRIVATE 17
#define NiBO_RSA_FORM_PUBLIC 18

#define NiBO_RSA_HEADER_BYTES 3
#define NiBO_RSA_MAX_BITS 65535

// Bytes of a modulus of bits bits, and of one prime-sized value of form 16.
#define NiBO_RSA_MODULUS_BYTES(bits) (((bits) + 7) / 8)
#define NiBO_RSA_FACTOR_BYTES(bits) (((bits) + 15) / 16)

// The exponent 3 (01 03) and 65537 (03 01 00 01), length-prefixed.
extern const unsigned char NiBO_RSA_PUB_EXP_3[2];
extern const unsigned char NiBO_RSA_PUB_EXP_FERMAT4[4];

#ifdef __cplusplus
}
#endif
