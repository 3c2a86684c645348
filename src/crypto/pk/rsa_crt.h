// The RSA private operation from the factors (form 16) for the prime sizes
// the host keys have (256, 512 and 1024 bits), on fixed-width Montgomery
// arithmetic: the primes' widths are known at compile time, so the loops
// unroll, squarings take their own shorter path and nothing is allocated.
// Like the general code it runs the same operations whatever the exponents'
// bits (fixed windows, every table entry read, subtractions by mask).
#pragma once

#include <stddef.h>

#include "crypto/pk/rsa_blob_codec.h"

namespace ha::crypto {

// x^d mod P*Q for the n-byte block x (read big-endian), written back as n
// bytes. False when the key's prime width is not one of the fixed widths
// (the caller then takes the general path) or a factor is even or zero.
bool rsaCrtFixed(const RsaKeyFields &key, unsigned char *block);

// Keeps the fixed-width path off the processor's MULX/ADX kernel (true) or
// lets it use the kernel where the processor has it (false, the default).
// Process-wide; for tests and the benchmark.
void rsaCrtPortableOnly(bool portable);

// Whether this processor has the instructions of that kernel.
bool rsaCrtKernelAvailable();

}  // namespace ha::crypto
