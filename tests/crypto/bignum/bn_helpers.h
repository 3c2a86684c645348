// Small conveniences for the big-number tests: owning handles and
// conversions between bn_t and unsigned big-endian bytes.
#pragma once

#include <memory>
#include <string>

#include "crypto/bignum/bignum.h"
#include "crypto/support/oracle.h"

namespace ha::crypto::test {

struct BnFree {
  void operator()(bn_t *n) const { bn_free(n); }
};
using BnPtr = std::unique_ptr<bn_t, BnFree>;

// A magnitude from bytes, negative when negative is true.
BnPtr bnOf(const Bytes &magnitude, bool negative = false);
BnPtr bnOf(const std::string &hex, bool negative = false);
// The magnitude of n as minimal big-endian bytes (empty for zero).
Bytes magnitudeOf(const bn_t *n);
std::string hexOf(const bn_t *n);  // "-1A"-style text in radix 16

}  // namespace ha::crypto::test
