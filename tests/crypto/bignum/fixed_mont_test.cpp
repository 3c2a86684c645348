// The MULX/ADX Montgomery kernels of eight and sixteen limbs against the
// portable code and OpenSSL: r * 2^(64N) = a * b mod m, fully reduced, for
// moduli of edge shapes (all ones, just above a power of two, long runs of
// zero and one limbs, shorter than the width), operands 0, 1, m - 1 and
// random ones (a up to 2^(64N) - 1, as the callers' first step has it), and
// results written over an operand. Skipped where the processor has no ADX.
#include <gtest/gtest.h>

#include "crypto/bignum/fixed_mont.h"
#include "crypto/pk/rsa_crt.h"
#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"

namespace ha::crypto::test {
namespace {

using fixed::u64;

template <int N>
struct Num {
  u64 v[N] = {};
};

template <int N>
Bytes bytesOf(const Num<N> &x) {
  Bytes b(8 * N);
  fixed::storeBe(b.data(), b.size(), x.v, N);
  return trimmed(b);
}

template <int N>
Num<N> numOf(const Bytes &b) {
  Num<N> n;
  fixed::loadBe(n.v, N, b.data(), b.size());
  return n;
}

template <int N>
std::vector<Num<N>> moduli(TestRandom &rnd) {
  std::vector<Num<N>> out;
  for (int i = 0; i < 16; ++i) {
    Num<N> m = numOf<N>(rnd.bytes(8 * N));
    m.v[0] |= 1;
    m.v[N - 1] |= u64(1) << 63;
    out.push_back(m);
  }
  Num<N> all;  // 2^(64N) - 1
  for (u64 &l : all.v) l = ~u64(0);
  out.push_back(all);
  Num<N> low;  // 2^(64N - 1) + 1
  low.v[0] = 1;
  low.v[N - 1] = u64(1) << 63;
  out.push_back(low);
  Num<N> runs;  // limbs of all ones beside zero limbs
  for (int j = 0; j < N; ++j) runs.v[j] = j % 3 == 1 ? 0 : ~u64(0);
  out.push_back(runs);
  Num<N> shorter = numOf<N>(rnd.bytes(8 * N - 9));
  shorter.v[0] |= 1;
  out.push_back(shorter);
  return out;
}

template <int N>
Num<N> reduced(const Bytes &x, const Num<N> &m) {
  Bytes q, r;
  osslDivMod(x, bytesOf(m), &q, &r);
  return numOf<N>(r);
}

template <int N>
void kernelAgrees() {
  TestRandom rnd(64 * N);
  Bytes rBytes(8 * N + 1, 0);
  rBytes[0] = 1;  // R = 2^(64N)
  for (const Num<N> &m : moduli<N>(rnd)) {
    fixed::Field<N> f{};
    fixed::setUp<N>(&f, m.v);
    Num<N> mMinus1 = m;
    mMinus1.v[0] -= 1;
    std::vector<Num<N>> bs = {Num<N>{}, numOf<N>({1}), mMinus1};
    for (int i = 0; i < 4; ++i) bs.push_back(reduced<N>(rnd.bytes(8 * N), m));
    std::vector<Num<N>> as = bs;
    Num<N> top;  // R - 1, above m
    for (u64 &l : top.v) l = ~u64(0);
    as.push_back(top);
    as.push_back(numOf<N>(rnd.bytes(8 * N)));
    for (const Num<N> &a : as) {
      for (const Num<N> &b : bs) {
        Num<N> kernel, portable;
        fixed::mulWith<N>(true, kernel.v, a.v, b.v, f);
        fixed::mulPortable<N>(portable.v, a.v, b.v, f);
        ASSERT_EQ(bytesOf(kernel), bytesOf(portable)) << "a " << osslHex(bytesOf(a)) << " b " << osslHex(bytesOf(b));
        // r * R mod m is a * b mod m, and r is below m.
        EXPECT_EQ(bytesOf(reduced<N>(osslMul(bytesOf(kernel), rBytes), m)),
                  bytesOf(reduced<N>(osslMul(bytesOf(a), bytesOf(b)), m)));
        EXPECT_LT(fixed::compare<N>(kernel.v, m.v), 0);
        // Written over its operands.
        Num<N> x = a;
        fixed::mulWith<N>(true, x.v, x.v, b.v, f);
        EXPECT_EQ(bytesOf(x), bytesOf(kernel));
        x = b;
        fixed::sqrWith<N>(true, x.v, x.v, f);
        fixed::sqrPortable<N>(portable.v, b.v, f);
        EXPECT_EQ(bytesOf(x), bytesOf(portable));
      }
    }
  }
}

class FixedMontKernel : public testing::Test {
 protected:
  void SetUp() override {
    if (!rsaCrtKernelAvailable()) GTEST_SKIP() << "no MULX/ADX on this processor";
  }
};

TEST_F(FixedMontKernel, EightLimbsAgreeWithThePortableCodeAndOpenSsl) { kernelAgrees<8>(); }

TEST_F(FixedMontKernel, SixteenLimbsAgreeWithThePortableCodeAndOpenSsl) { kernelAgrees<16>(); }

}  // namespace
}  // namespace ha::crypto::test
