/*
 * Produces repeatable pseudo-random bytes, either from the engine inside a TestRandom object or
 * from a per-thread engine that setSourceSeed restarts.
 */
#include "crypto/support/test_random.h"

namespace ha::crypto::test {

std::vector<unsigned char> TestRandom::bytes(size_t n) {
  std::vector<unsigned char> out(n);
  for (auto &b : out) b = static_cast<unsigned char>(gen_());
  return out;
}

namespace {
thread_local std::mt19937_64 sourceGen(1);
}

void setSourceSeed(uint64_t seed) { sourceGen.seed(seed); }

int testSource() { return static_cast<int>(sourceGen() & 0xff); }

}  // namespace ha::crypto::test
