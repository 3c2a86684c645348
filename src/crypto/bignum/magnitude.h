// Unsigned multi-digit arithmetic on 32-bit digits (least significant
// first), the working form behind the bn_ functions. A Mag is kept
// normalised: no zero digit on top, and no digits at all for zero. Its
// storage is wiped whenever it is released, since it may carry key material.
//
// The digits live on the heap, not in stack blocks sized from the operands:
// the private and public operations of the host keys' widths never come
// here (rsa_crt.h, fixed_mont.h, all on the stack), and where these numbers
// do the work (keys of other widths, key set-up and generation, old keys
// without factors) the allocations take a few percent of the time and the
// generic multiplication the rest. Under authsvc_bench they are a tenth of a
// percent of the daemon's processor time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "crypto/util/wiping_allocator.h"

namespace ha::crypto {

class Mag {
 public:
  Mag() = default;
  explicit Mag(uint64_t v);
  Mag(const uint32_t *digits, size_t count);

  size_t size() const { return d_.size(); }
  bool isZero() const { return d_.empty(); }
  bool isOdd() const { return !d_.empty() && (d_[0] & 1); }
  uint32_t operator[](size_t i) const { return i < d_.size() ? d_[i] : 0; }
  const uint32_t *data() const { return d_.data(); }
  using Digits = std::vector<uint32_t, WipingAllocator<uint32_t>>;
  Digits &raw() { return d_; }
  // Drops zero digits on top.
  void normalize();
  int bitLength() const;
  int bit(long i) const;
  // Low 64 bits.
  uint64_t low64() const;

 private:
  Digits d_;
};

int compare(const Mag &a, const Mag &b);
Mag add(const Mag &a, const Mag &b);
// a - b with a >= b.
Mag sub(const Mag &a, const Mag &b);
Mag mul(const Mag &a, const Mag &b);
// Squares with each cross product computed once.
Mag square(const Mag &a);
// q = a / b, r = a % b for b not zero; either output may be null.
void divMod(const Mag &a, const Mag &b, Mag *q, Mag *r);
// Remainder by a small divisor (not zero).
uint32_t modSmall(const Mag &a, uint32_t m);
Mag shiftLeft(const Mag &a, long bits);
Mag shiftRight(const Mag &a, long bits);
Mag addSmall(const Mag &a, uint64_t v);
// a - v with a >= v.
Mag subSmall(const Mag &a, uint64_t v);

}  // namespace ha::crypto
