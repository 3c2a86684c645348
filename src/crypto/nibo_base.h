// Conventions shared by every function of the cryptographic library: the
// error word, the release text and the random byte source callers pass in.
//
// Every function returns a length, a pointer or 1 on success and 0 or null on
// failure, with NiBO_errno set; the error word is never cleared on success.
// Output buffers passed as null are allocated with malloc() for the caller to
// free() (sizes stated with each function). All functions may be called from
// any thread; a state, key schedule or number belongs to one caller at a time.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// "NiBO 1.01 (Nov00B)".
extern const char NiBO_RELEASE[];

// Error values stored in NiBO_errno.
enum {
  NiBO_ERR_DIVIDE_BY_ZERO = -1,
  NiBO_ERR_NEGATIVE_EXPONENT = -2,
  NiBO_ERR_TOO_LARGE = -3,  // an unreduced power would exceed 0x1fffffff bits
  NiBO_ERR_EMPTY_RANGE = -4,
  NiBO_ERR_BAD_ARGUMENT = -5,
  NiBO_ERR_NO_INVERSE = -6,
  NiBO_ERR_NO_MEMORY = -7,
  NiBO_ERR_BAD_RSA_KEY = -8,
  // The three below come with the padded and checked RSA operations and the
  // kernel's random source (rsa_padding.h, rsa_key.h, random/trng.cpp): raw RSA
  // with exponent 3 is forgeable and a clock-jitter sampler is no sound source
  // of keys, and those operations fail in ways the raw ones cannot.
  NiBO_ERR_BAD_PADDING = -9,  // a padded RSA block or signature does not check out
  NiBO_ERR_FAULT = -10,       // a private-key result failed its check: nothing was released
  NiBO_ERR_NO_RANDOM = -11,   // the random source gave no bytes (a blind, an OAEP seed)
};

// The calling thread's error word; the address stays valid for the thread's
// life. Use it through NiBO_errno, which reads and assigns like a variable.
int *NiBO_errnoLocation(void);
#define NiBO_errno (*NiBO_errnoLocation())

// A random byte source: returns one byte in the low 8 bits. Called on the
// caller's thread, as often as a generator needs; it must not block forever.
typedef int (*NiBO_randSource_t)(void);

#ifdef __cplusplus
}
#endif
