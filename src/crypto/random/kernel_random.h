// Random bytes from the kernel's generator.
#pragma once

#include <stddef.h>

namespace ha::crypto {

// Fills length bytes; false when the kernel gives none (no getrandom and no
// /dev/urandom). Blocks only until the kernel generator is first seeded.
bool kernelRandom(unsigned char *out, size_t length);

}  // namespace ha::crypto
