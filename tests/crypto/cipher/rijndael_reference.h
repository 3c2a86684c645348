// A slow, literal Rijndael (any block and key size of 16, 24 or 32 bytes),
// written from the round description alone, to check the library's table
// code on the block sizes OpenSSL does not offer.
#pragma once

#include "crypto/support/oracle.h"

namespace ha::crypto::test {

Bytes rijndaelEncryptReference(const Bytes &key, const Bytes &block);

}  // namespace ha::crypto::test
