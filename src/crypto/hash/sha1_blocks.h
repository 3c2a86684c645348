// SHA-1 block functions: the portable one and the one on the processor's SHA
// instructions. Both update the five chaining words over whole 64-byte blocks.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ha::crypto {

void sha1BlocksPortable(uint32_t *chain, const unsigned char *data, size_t blocks);

// Only when cpuFeatures().shani is true.
void sha1BlocksShaNi(uint32_t *chain, const unsigned char *data, size_t blocks);

}  // namespace ha::crypto
