// Reading the Diffie-Hellman blobs of crypto/pk/dh_blob.h.
#pragma once

#include <stddef.h>

namespace ha::crypto {

struct DhFields {
  int form = 0;
  int bits = 0;
  size_t n = 0;
  const unsigned char *prime = nullptr;
  const unsigned char *generator = nullptr;
  size_t generatorBytes = 0;
  const unsigned char *privateValue = nullptr;  // form '0' only
  size_t total = 0;
};

// Locates the fields of the blob at p, of which available bytes may be read.
// False for another form, a zero bit length, an empty generator or fields
// beyond available.
bool decodeDh(const unsigned char *p, size_t available, DhFields *dh);

}  // namespace ha::crypto
