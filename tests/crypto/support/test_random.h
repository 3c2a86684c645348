// Reproducible random inputs for the tests; the seed is printed on failure
// by the tests that use it.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace ha::crypto::test {

class TestRandom {
 public:
  explicit TestRandom(uint64_t seed) : gen_(seed) {}
  std::vector<unsigned char> bytes(size_t n);
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen_); }

 private:
  std::mt19937_64 gen_;
};

// A byte source for the library's generators: draws from a per-thread
// TestRandom seeded with setSourceSeed.
void setSourceSeed(uint64_t seed);
int testSource();

}  // namespace ha::crypto::test
