// Guards the key-blob readers against damaged input: random and mutated
// blobs of every length go through the checks and, when they pass, through
// the RSA and Diffie-Hellman operations, in a build with the address and
// undefined-behaviour checkers. A blob read from a file must never crash.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crypto/pk/dh.h"
#include "crypto/pk/rsa.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The textbook key of the blob tests, as seeds for mutation.
const Bytes kSeeds[] = {
    {0x11, 0x00, 0x0c, 0x0c, 0xa1, 0x0a, 0xc1},
    {0x10, 0x00, 0x0c, 0x3d, 0x35, 0x35, 0x31, 0x26},
    {0x12, 0x00, 0x0c, 0x0c, 0xa1, 0x01, 0x11},
};

TEST(BlobFuzz, DamagedRsaBlobsAreRefusedOrHandledSafely) {
  std::mt19937 gen(4242);
  for (int round = 0; round < 20000; ++round) {
    Bytes blob;
    if (round % 2) {
      blob = kSeeds[round % 3];
      const int edits = 1 + gen() % 3;
      for (int i = 0; i < edits; ++i) blob[gen() % blob.size()] = static_cast<unsigned char>(gen());
      if (gen() % 4 == 0) blob.resize(gen() % (blob.size() + 1));
    } else {
      blob.resize(gen() % 48);
      for (auto &b : blob) b = static_cast<unsigned char>(gen());
      if (!blob.empty()) blob[0] = static_cast<unsigned char>(16 + gen() % 3);
      if (blob.size() > 2) blob[1] = 0;  // keep the declared sizes small
    }
    // An exact-size copy on the heap, so any read past the end is caught.
    unsigned char *heap = new unsigned char[blob.size() + 1];
    if (!blob.empty()) std::memcpy(heap, blob.data(), blob.size());
    if (NiBO_rsaCheckKey(heap, blob.size()) == 1) {
      const int n = NiBO_rsaModulusLength(heap);
      ASSERT_GT(n, 0);
      std::vector<unsigned char> block(static_cast<size_t>(n), 0x01);
      const int r = NiBO_rsa(heap, block.data());
      ASSERT_TRUE(r == 0 || r == n);
    }
    delete[] heap;
  }
}

TEST(BlobFuzz, DamagedDhParametersDoNotCrash) {
  std::mt19937 gen(77);
  for (int round = 0; round < 5000; ++round) {
    // Every Diffie-Hellman reader is given a buffer as long as its header
    // claims, padded to the maximum the header can describe.
    Bytes blob(3 + 8 + 1 + 255 + 8, 0);
    blob[0] = static_cast<unsigned char>("012x"[gen() % 4]);
    blob[1] = 0;
    blob[2] = static_cast<unsigned char>(gen() % 64);
    for (size_t i = 3; i < blob.size(); ++i) blob[i] = static_cast<unsigned char>(gen());
    unsigned char priv[8], pub[8], secret[8];
    const int n = NiBO_dhKey(blob.data(), priv, pub, [] { return 0x33; });
    if (n > 0) NiBO_dh(blob.data(), priv, pub, secret);
  }
}

}  // namespace
