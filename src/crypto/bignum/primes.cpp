// Primality tests and the prime search with its small-prime sieve.
#include "crypto/bignum/primes.h"

#include "crypto/bignum/block.h"
#include "crypto/bignum/modular.h"
#include "crypto/bignum/small_primes.h"
#include "crypto/util/fail.h"

using namespace ha::crypto;

namespace {

// Draws a Miller-Rabin base gives up after this many unusable draws, so a
// broken source ends in an error instead of a loop.
constexpr int kMaxDraws = 64;

enum class Verdict { kComposite, kPrime, kError };

// Tests base^(n-1) = 1 mod n, for n of at least 1 because of the subtraction. Some composites
// pass: 341 = 11 * 31 does with base 2, since 2^10 = 1024 = 3 * 341 + 1.
bool fermat(const Mag &n, uint32_t base) {
  return compare(powerMod(Mag(base), subSmall(n, 1), n), Mag(1)) == 0;
}

Verdict millerRabin(const Mag &n, int strength, NiBO_randSource_t source) {
  // Settles 0 to 3 here and even numbers next, both without a source. What remains is odd and at
  // least 5, as Montgomery requires and so that a base from 2 to n - 2 exists.
  if (compare(n, Mag(3)) <= 0)
    return compare(n, Mag(2)) >= 0 ? Verdict::kPrime : Verdict::kComposite;
  if (!n.isOdd()) return Verdict::kComposite;
  if (source == nullptr) return Verdict::kError;
  // Two units of strength buy one round, rounded up: 5 gives 3 rounds, and anything below 2 still
  // gives one.
  const int rounds = strength < 2 ? 1 : (strength + 1) / 2;
  const Mag nMinus1 = subSmall(n, 1);
  // Splits n - 1 into d * 2^s with d odd; for n = 13 that is 3 * 2^2. The loop ends because n - 1
  // is not zero.
  long s = 0;
  while (!nMinus1.bit(s)) ++s;
  const Mag d = shiftRight(nMinus1, s);
  const Montgomery mont(n);
  const Montgomery::Limbs one = mont.enter(Mag(1)), minusOne = mont.enter(nMinus1);
  for (int round = 0; round < rounds; ++round) {
    Mag b;
    int draws = 0;
    do {
      if (++draws > kMaxDraws) return Verdict::kError;
      randomBelow(nMinus1, source, &b);
    } while (compare(b, Mag(1)) <= 0);
    // power() returns a plain number, so it enters the domain again to be compared with one and
    // minusOne, which are kept there.
    Montgomery::Limbs x = mont.enter(mont.power(b, d));
    if (x == one || x == minusOne) continue;
    bool passed = false;
    // At most s - 1 squarings follow. Reaching 1 without having met n - 1 exposes a square root of
    // 1 other than 1 and n - 1, which no prime modulus has.
    for (long i = 1; i < s && !passed; ++i) {
      mont.multiply(x, x, x);
      if (x == minusOne)
        passed = true;
      else if (x == one)
        return Verdict::kComposite;
    }
    if (!passed) return Verdict::kComposite;
  }
  return Verdict::kPrime;
}

// test > 0: Fermat with that base; otherwise Miller-Rabin of strength -test.
Verdict isPrime(const Mag &n, int test, NiBO_randSource_t source) {
  if (test > 0) {
    // Keeps 0 and 1 away from fermat(), which subtracts 1 from n.
    if (compare(n, Mag(2)) < 0) return Verdict::kComposite;
    return fermat(n, static_cast<uint32_t>(test)) ? Verdict::kPrime : Verdict::kComposite;
  }
  return millerRabin(n, -test, source);
}

bool inTable(uint32_t v) {
  if (v == 2) return true;
  for (uint16_t p : kSmallPrimes)
    if (p == v) return true;
  return false;
}

// The smallest table prime (or safe prime) not below start; 0 when the
// table has none.
uint32_t fromTable(uint32_t start, bool safe) {
  if (!safe && start <= 2) return 2;
  if (safe && start <= 5) return 5;
  // Returning the first match as the smallest relies on the table being in ascending order.
  for (uint16_t p : kSmallPrimes)
    if (p >= start && (!safe || inTable((p - 1u) / 2))) return p;
  return 0;
}

}  // namespace

extern "C" int bn_isPseudoPrime(const bn_t *n, int base) {
  if (!validBlock(n) || base < 2) return fail(NiBO_ERR_BAD_ARGUMENT);
  const Num v = numOf(n);
  if (v.sign || compare(v.mag, Mag(1)) <= 0) return fail(NiBO_ERR_BAD_ARGUMENT);
  return fermat(v.mag, static_cast<uint32_t>(base)) ? 1 : 0;
}

extern "C" int bn_isProbablePrime(const bn_t *n, int strength, NiBO_randSource_t source) {
  if (!validBlock(n)) return fail(NiBO_ERR_BAD_ARGUMENT);
  const Num v = numOf(n);
  if (v.sign) return 0;
  // kError means no verdict was reached, for want of a source or of usable draws, so it becomes an
  // error code and not 0.
  switch (millerRabin(v.mag, strength, source)) {
    case Verdict::kPrime:
      return 1;
    case Verdict::kComposite:
      return 0;
    case Verdict::kError:
      break;
  }
  return fail(NiBO_ERR_BAD_ARGUMENT);
}

namespace ha::crypto {

int findPrime(const Mag &start, const Mag *limit, int test, bool safe, NiBO_randSource_t source,
              Mag *out) {
  auto belowLimit = [&](const Mag &v) { return limit == nullptr || compare(v, *limit) < 0; };

  // Small starts are answered from the table.
  if (start.size() <= 1 && start.low64() <= 8171) {
    // A result of 0 means the table has no answer from start on, and the search goes on to the
    // sieve.
    const uint32_t p = fromTable(static_cast<uint32_t>(start.low64()), safe);
    if (p != 0) {
      *out = belowLimit(Mag(p)) ? Mag(p) : Mag();
      return 0;
    }
  }

  // Sieve candidates c + d, d = 0, 2, 4, ... (in a safe search c is q with
  // 2q + 1 the prime sought), skipping those a table prime divides.
  Mag c = safe ? shiftRight(start, 1) : start;
  // Stepping by 2 needs an odd c. In a safe search from 10000, c goes from 5000 to 5001, and the
  // first p is 10003.
  if (!c.isOdd()) c = addSmall(c, 1);
  const bool small = c.size() <= 1;  // a table prime may be the candidate itself
  uint32_t rem[NiBO_SMALL_PRIME_COUNT];
  // Residues of c are taken once; each candidate then needs only (rem + d) % sp instead of a long
  // division.
  for (size_t i = 0; i < kSmallPrimes.size(); ++i) rem[i] = modSmall(c, kSmallPrimes[i]);

  for (uint64_t d = 0;; d += 2) {
    const Mag v = addSmall(c, d);
    Mag p = safe ? addSmall(shiftLeft(v, 1), 1) : v;
    // Candidates only grow, so the first one at or above the limit ends the search.
    if (!belowLimit(p)) {
      *out = Mag();
      return 0;
    }
    bool skip = false;
    for (size_t i = 0; i < kSmallPrimes.size() && !skip; ++i) {
      const uint32_t sp = kSmallPrimes[i];
      const uint32_t r = static_cast<uint32_t>((rem[i] + d) % sp);
      // A zero residue rules v out unless v is that table prime itself. The safe case also rules
      // out p = 2v + 1: with sp = 7 and r = 3, 2 * 3 + 1 = 7, so 7 divides p.
      if (r == 0 && !(small && v.low64() == sp))
        skip = true;
      else if (safe && (2 * r + 1) % sp == 0)
        skip = true;
    }
    if (skip) continue;
    Verdict verdict = isPrime(v, test, source);
    // The larger number is tested only once its half v has passed.
    if (verdict == Verdict::kPrime && safe) verdict = isPrime(p, test, source);
    if (verdict == Verdict::kError) return NiBO_ERR_BAD_ARGUMENT;
    if (verdict == Verdict::kPrime) {
      *out = std::move(p);
      return 0;
    }
  }
}

}  // namespace ha::crypto

extern "C" bn_t *bn_findPrime(const bn_t *start, const bn_t *limit, int test, int safe,
                              NiBO_randSource_t source, bn_t **result) {
  // Base 1 is refused because 1 to any power is 1, so every candidate would pass.
  if (!validBlock(start) || (limit != nullptr && !validBlock(limit)) || test == 1 ||
      (test <= 0 && source == nullptr))
    return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const Num s = numOf(start);
  Num lim;
  if (limit != nullptr) {
    lim = numOf(limit);
    if (lim.sign || compare(lim.mag, Mag(1)) <= 0) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
    if (!s.sign && compare(s.mag, lim.mag) >= 0) return failNull<bn_t>(NiBO_ERR_EMPTY_RANGE);
  }
  // A result below the limit fits the limit's digits, while an open search may carry past start's
  // top digit.
  const size_t capacity = limit != nullptr ? lim.mag.size() + 1 : s.mag.size() + 2;
  // A negative start searches from zero, which the table answers.
  Mag found;
  const int err = findPrime(s.sign ? Mag() : s.mag, limit ? &lim.mag : nullptr, test, safe != 0,
                            source, &found);
  if (err != 0) return failNull<bn_t>(err);
  return storeResult(result, found, 0, capacity);
}
