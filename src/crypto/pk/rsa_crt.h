// The RSA private operation from the factors (form 16) for the prime sizes
// the host keys have (256, 512 and 1024 bits), on the fixed-width Montgomery
// arithmetic of crypto/bignum/fixed_mont.h, blinded and checked as rsa_key.h
// says: both halves work on x * r^e for a random r (squared from one
// operation to the next, drawn afresh every 32) and are divided by r again,
// and the recombined result is raised to e modulo each prime and compared
// with the input, read again from the caller's block, before it is written
// back. The secret exponents run in fixed windows whatever their bits. With
// factors of 512 bits and more, the half modulo Q runs on a helper thread
// while the calling thread computes the half modulo P (crt_helper.h).
#pragma once

#include <stddef.h>

namespace ha::crypto {

// Keeps the fixed-width path off the processor's MULX/ADX kernel (true) or
// lets it use the kernel where the processor has it (false, the default).
// Process-wide; for tests and the benchmark.
void rsaCrtPortableOnly(bool portable);

// Whether this processor has the instructions of that kernel.
bool rsaCrtKernelAvailable();

// Keys with 512-bit factors compute both halves together on the processor's
// AVX-512 IFMA instructions where it has them (mont52_pair.h), unless this
// keeps them off it (true; then the MULX/ADX kernel or the portable code as
// above) or rsaCrtPortableOnly(true) does. Process-wide; for tests and the
// benchmark.
void rsaCrtWithoutIfma(bool off);

// Whether this processor has the instructions of the IFMA kernel.
bool rsaCrtIfmaAvailable();

// Test seams, process-wide, null for none (the default). input sees the
// blinded value each exponentiation starts from, modulo P (h bytes); halfP
// sees, and may change, the half result modulo P before it is recombined
// (h bytes), as a fault in the arithmetic would.
struct RsaCrtProbe {
  void (*input)(const unsigned char *value, size_t h);
  void (*halfP)(unsigned char *value, size_t h);
};
void rsaCrtSetProbe(const RsaCrtProbe *probe);

// Replaces the kernel's generator as the source of the blinds (null restores
// it). For tests.
void rsaSetBlindSource(bool (*source)(unsigned char *out, size_t length));

}  // namespace ha::crypto
