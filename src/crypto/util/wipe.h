// Wiping of memory that held key material, kept from being optimised away.
#pragma once

#include <stddef.h>

namespace ha::crypto {

// Overwrites length bytes at p with zeros; p may be null when length is 0.
void wipe(void *p, size_t length);

// Wipes length bytes and frees p (null is ignored).
void wipeFree(void *p, size_t length);

}  // namespace ha::crypto
