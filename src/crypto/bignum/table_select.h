// Reading one entry of a table of numbers without the position of the read
// depending on which: every entry is loaded and all but the wanted one
// masked away. The exponentiations with secret exponents pick their window
// entries this way. Internal to the library.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ha::crypto {

// out = table[index] for a table of `entries` entries of `limbs` limbs each
// (limbs a multiple of 4), on the processor's AVX2 instructions; call only
// where useAvx2() says so.
void tableSelectAvx2(uint64_t *out, const uint64_t *table, size_t entries, size_t limbs, size_t index);

}  // namespace ha::crypto
