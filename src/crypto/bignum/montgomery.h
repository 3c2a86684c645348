// Modular multiplication and powers for an odd modulus in Montgomery form,
// on 64-bit limbs. Powers run the same sequence of operations whatever the
// exponent's bits (fixed windows, table entries read in full, the final
// subtraction by mask), so a private exponent does not show in their timing
// beyond its length. All working storage is wiped when released.
#pragma once

#include <stdint.h>

#include <vector>

#include "crypto/bignum/magnitude.h"
#include "crypto/util/wiping_allocator.h"

namespace ha::crypto {

class Montgomery {
 public:
  // m must be odd and above 1.
  explicit Montgomery(const Mag &m);
  ~Montgomery();
  Montgomery(const Montgomery &) = delete;
  Montgomery &operator=(const Montgomery &) = delete;

  // base^exponent mod m, for any base (reduced first).
  Mag power(const Mag &base, const Mag &exponent) const;

  using Limbs = std::vector<uint64_t, WipingAllocator<uint64_t>>;
  // Conversions into and out of the Montgomery domain; x is reduced first.
  Limbs enter(const Mag &x) const;
  Mag leave(const Limbs &x) const;
  // r = a * b / R mod m; r may be a or b. Does not branch on the values.
  void multiply(Limbs &r, const Limbs &a, const Limbs &b) const;
  bool equal(const Limbs &a, const Limbs &b) const { return a == b; }

 private:
  size_t limbs_;
  Limbs m_;
  Limbs rr_;  // R^2 mod m
  Mag mod_;
  uint64_t inv_;  // -1 / m mod 2^64
  mutable Limbs t_;
};

}  // namespace ha::crypto
