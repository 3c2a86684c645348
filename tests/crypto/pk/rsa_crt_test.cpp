// Guards the fast private operation with factors: for the fixed prime widths
// (keys of 512, 1024 and 2048 bits), with and without the processor's MULX/ADX
// kernel and AVX2 table reads, and for a width that takes the general path,
// the result y of every block x satisfies y^e mod N = x as OpenSSL computes
// it (so y is x^d mod N), and the library's public operation gives x back;
// edge values of x included.
#include <gtest/gtest.h>

#include <cstdlib>

#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_crt.h"
#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"
#include "crypto/util/cpu_features.h"

namespace ha::crypto::test {
namespace {

Bytes field(const unsigned char *p, size_t n) { return Bytes(p, p + n); }

struct Portable {
  explicit Portable(bool on) {
    rsaCrtPortableOnly(on);
    forcePortableCode(on);
  }
  ~Portable() {
    rsaCrtPortableOnly(false);
    forcePortableCode(false);
  }
};

TEST(RsaCrt, FixedAndGeneralWidthsAgreeWithOpenSsl) {
  for (int bits : {512, 768, 1024, 2048}) {
    for (bool portable : {false, true}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, portable " << portable);
      Portable mode(portable);
      setSourceSeed(static_cast<uint64_t>(bits));
      unsigned char *priv = NiBO_rsaKeyGen(bits, NiBO_RSA_FORM_FACTORS, NiBO_RSA_PUB_EXP_FERMAT4, nullptr, testSource);
      ASSERT_NE(priv, nullptr);
      unsigned char *pub = NiBO_rsaMakePublicKey(priv, NiBO_RSA_PUB_EXP_FERMAT4, nullptr);
      ASSERT_NE(pub, nullptr);
      const size_t n = NiBO_RSA_MODULUS_BYTES(bits);
      const Bytes N = field(pub + 3, n);
      TestRandom rnd(static_cast<uint64_t>(bits) + portable);
      std::vector<Bytes> xs = {Bytes(n, 0), Bytes(n, 0), rnd.bytes(n), rnd.bytes(n), rnd.bytes(n)};
      xs[1][n - 1] = 1;
      Bytes below = N;  // N - 1
      for (size_t i = n; i-- > 0;) {
        if (below[i]-- != 0) break;
      }
      xs.push_back(below);
      for (Bytes &x : xs) {
        if (x.size() == n && x != below) x[0] &= 0x7F;  // below N (whose top bit is set)
        Bytes y = x;
        ASSERT_EQ(NiBO_rsa(priv, y.data()), static_cast<int>(n));
        EXPECT_EQ(trimmed(osslModExp(y, {1, 0, 1}, N)), trimmed(x)) << "y^e mod N gives x back";
        Bytes z = y;
        ASSERT_EQ(NiBO_rsa(pub, z.data()), static_cast<int>(n));
        EXPECT_EQ(z, x);
      }
      free(pub);
      free(priv);
    }
  }
}

}  // namespace
}  // namespace ha::crypto::test
