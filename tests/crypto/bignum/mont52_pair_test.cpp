// The IFMA pair kernel against the 64-bit fixed-width code and OpenSSL: its
// multiplication for operands up to twice the modulus, in limbs of 52 bits
// and with 53rd bits (as its own results have them), and its
// exponentiation for both halves at once, on many pairs of moduli (random
// 512-bit primes' shapes and edge shapes), bases including 0, 1, m - 1 and
// values at or above m, and edge exponents. Skipped where the processor has
// no IFMA.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/bignum/fixed_mont.h"
#include "crypto/bignum/mont52_pair.h"
#include "crypto/pk/rsa_crt.h"
#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"

namespace ha::crypto::test {
namespace {

using fixed::u64;

struct Num {
  u64 v[8] = {};
};

Bytes bytesOf(const u64 *v, size_t limbs) {
  Bytes b(8 * limbs);
  fixed::storeBe(b.data(), b.size(), v, limbs);
  return trimmed(b);
}

Num numOf(const Bytes &b) {
  Num n;
  fixed::loadBe(n.v, 8, b.data(), b.size());
  return n;
}

Num randomNum(TestRandom &rnd) {
  const Bytes b = rnd.bytes(64);
  return numOf(b);
}

// Moduli: odd, most with the top bit set as a 512-bit prime has, some of
// other shapes the arithmetic must handle all the same.
std::vector<Num> moduli(TestRandom &rnd) {
  std::vector<Num> out;
  for (int i = 0; i < 24; ++i) {
    Num m = randomNum(rnd);
    m.v[0] |= 1;
    m.v[7] |= u64(1) << 63;
    out.push_back(m);
  }
  Num all;  // 2^512 - 1
  for (u64 &l : all.v) l = ~u64(0);
  out.push_back(all);
  Num low;  // 2^511 + 1
  low.v[0] = 1;
  low.v[7] = u64(1) << 63;
  out.push_back(low);
  Num sparse;  // 2^511 + 2^300 + 2^52 - 1: limbs of all ones beside zeros
  sparse.v[0] = (u64(1) << 52) - 1;
  sparse.v[300 / 64] |= u64(1) << (300 % 64);
  sparse.v[7] |= u64(1) << 63;
  out.push_back(sparse);
  Num shorter = randomNum(rnd);  // under 448 bits
  shorter.v[0] |= 1;
  shorter.v[7] = 0;
  out.push_back(shorter);
  return out;
}

fixed::Field<8> fieldOf(const Num &m) {
  fixed::Field<8> f{};
  fixed::setUp<8>(&f, m.v);
  return f;
}

// x mod m for x below 2^512.
Num reduced(const Num &x, const Num &m) {
  Bytes q, r;
  osslDivMod(bytesOf(x.v, 8), bytesOf(m.v, 8), &q, &r);
  return numOf(r);
}

// n (nine 64-bit limbs) into one half of the kernel's layout, in 52-bit
// limbs; with lendFrom 0 or 1, every other limb from that one on (up to
// limb 8) takes 2^52 from the limb above where that limb is not zero.
void spread(uint64_t v[3][8], const std::vector<u64> &n, int half, int lendFrom) {
  u64 limb[10];
  for (int i = 0; i < 10; ++i) {
    const int pos = 52 * i;
    unsigned __int128 w = n[pos / 64] >> (pos % 64);
    if (pos / 64 + 1 < 9) w |= static_cast<unsigned __int128>(n[pos / 64 + 1]) << (64 - pos % 64);
    limb[i] = static_cast<u64>(w) & ((u64(1) << 52) - 1);
  }
  if (lendFrom >= 0) {
    for (int i = lendFrom; i < 9; i += 2) {
      if (limb[i + 1] == 0) continue;
      limb[i + 1] -= 1;
      limb[i] += u64(1) << 52;
    }
  }
  for (int i = 0; i < 12; ++i) v[i / 4][4 * half + i % 4] = i < 10 ? limb[i] : 0;
}

// The value of one half's limbs (any width below 64 bits each).
Bytes valueOf(const uint64_t v[3][8], int half) {
  u64 sum[12] = {};
  for (int l = 0; l < 12; ++l) {
    const int pos = 52 * l;
    unsigned __int128 w = static_cast<unsigned __int128>(v[l / 4][4 * half + l % 4]) << (pos % 64);
    for (int j = pos / 64; j < 12 && w != 0; ++j) {
      const unsigned __int128 s = static_cast<unsigned __int128>(sum[j]) + static_cast<u64>(w);
      sum[j] = static_cast<u64>(s);
      w = (w >> 64) + (s >> 64);
    }
  }
  return bytesOf(sum, 12);
}

class Mont52Pair : public testing::Test {
 protected:
  void SetUp() override {
    if (!rsaCrtIfmaAvailable()) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
  }
  void TearDown() override { rsaCrtPortableOnly(false); }
};

TEST_F(Mont52Pair, MultiplicationIsMontgomerysBelowTwiceTheModulus) {
  TestRandom rnd(52);
  const std::vector<Num> ms = moduli(rnd);
  const Bytes r520 = [] {
    Bytes b(66, 0);
    b[0] = 1;  // 2^520
    return b;
  }();
  for (size_t i = 0; i < ms.size(); ++i) {
    const Num &mp = ms[i], &mq = ms[(i + 1) % ms.size()];
    const fixed::Field<8> fp = fieldOf(mp), fq = fieldOf(mq);
    fixed::Pair52 k{};
    fixed::pair52SetUp(&k, mp.v, fp.one, mq.v, fq.one);
    // Operands of each half in 64-bit limbs: nine limbs hold up to 2m - 1.
    auto operands = [&](const Num &m) {
      std::vector<std::vector<u64>> out;
      std::vector<u64> zero(9, 0), one(9, 0), mm(m.v, m.v + 8), below(mm), twiceBelow(9, 0);
      one[0] = 1;
      mm.push_back(0);
      below = mm;
      below[0] -= 1;  // m - 1 (m odd)
      u64 carry = 0;
      for (int j = 0; j < 8; ++j) {
        const unsigned __int128 s = static_cast<unsigned __int128>(m.v[j]) * 2 + carry;
        twiceBelow[j] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
      }
      twiceBelow[8] = carry;
      twiceBelow[0] -= 1;  // 2m - 1
      out = {zero, one, below, mm, twiceBelow};
      for (int t = 0; t < 6; ++t) {
        Num x = reduced(randomNum(rnd), m);
        out.emplace_back(x.v, x.v + 8);
        out.back().push_back(0);
      }
      return out;
    };
    const auto as = operands(mp), bs = operands(mq);
    for (size_t x = 0; x < as.size(); ++x) {
      for (size_t y = 0; y < as.size(); ++y) {
        // P's half: as[x] * as[y]; Q's: bs[y] * bs[x]; with limbs of 52
        // bits, and again with a 53rd bit wherever the limb above can lend
        // one (every other limb in a, the others in b).
        for (int lend = 0; lend < 2; ++lend) {
          uint64_t a[3][8] = {}, b[3][8] = {}, r[3][8];
          spread(a, as[x], 0, lend ? 1 : -1);
          spread(b, as[y], 0, lend ? 0 : -1);
          spread(a, bs[y], 1, lend ? 0 : -1);
          spread(b, bs[x], 1, lend ? 1 : -1);
          fixed::mulPairIfma(&r[0][0], &a[0][0], &b[0][0], k);
          for (int half = 0; half < 2; ++half) {
            SCOPED_TRACE(testing::Message() << "moduli " << i << " operands " << x << "," << y << " half " << half
                                            << " lent bits " << lend);
            const Num &m = half == 0 ? mp : mq;
            const std::vector<u64> &u = half == 0 ? as[x] : bs[y], &v = half == 0 ? as[y] : bs[x];
            for (int l = 0; l < 12; ++l) {
              ASSERT_LT(r[l / 4][4 * half + l % 4], u64(1) << 53);
              if (l >= 10) {
                ASSERT_EQ(r[l / 4][4 * half + l % 4], 0u);
              }
            }
            const Bytes rb = valueOf(r, half), mb = bytesOf(m.v, 8);
            Bytes q, rem;
            osslDivMod(rb, osslMul(mb, {2}), &q, &rem);
            EXPECT_EQ(trimmed(q), Bytes{}) << "below 2m";
            // r * 2^520 = u * v (mod m).
            Bytes lhs, rhs;
            osslDivMod(osslMul(rb, r520), mb, &q, &lhs);
            osslDivMod(osslMul(bytesOf(u.data(), 9), bytesOf(v.data(), 9)), mb, &q, &rhs);
            EXPECT_EQ(trimmed(lhs), trimmed(rhs));
          }
        }
      }
    }
  }
}

TEST_F(Mont52Pair, ExponentiationOfBothHalvesEqualsTheFixedWidthCode) {
  TestRandom rnd(512);
  const std::vector<Num> ms = moduli(rnd);
  for (size_t i = 0; i < ms.size(); ++i) {
    // Each modulus as P beside its neighbour, and as Q beside the other one.
    for (size_t j : {(i + 1) % ms.size(), (i + ms.size() - 1) % ms.size()}) {
      const Num &mp = ms[i], &mq = ms[j];
      const fixed::Field<8> fp = fieldOf(mp), fq = fieldOf(mq);
      fixed::Pair52 k{};
      fixed::pair52SetUp(&k, mp.v, fp.one, mq.v, fq.one);
      // Bases in the 2^512 domain: 0, 1 (its form), m - 1, m, m + 1,
      // 2^512 - 1, random below m and random of 512 bits.
      auto bases = [&](const Num &m, const fixed::Field<8> &f) {
        std::vector<Num> out(6);
        std::memcpy(out[1].v, f.one, sizeof out[1].v);
        out[2] = m;
        out[2].v[0] -= 1;
        out[3] = m;
        out[4] = m;
        out[4].v[0] += 1;  // m is odd: no carry
        for (u64 &l : out[5].v) l = ~u64(0);
        out.push_back(reduced(randomNum(rnd), m));
        out.push_back(randomNum(rnd));
        return out;
      };
      const std::vector<Num> bp = bases(mp, fp), bq = bases(mq, fq);
      std::vector<Num> es(4);
      es[1].v[0] = 1;
      for (u64 &l : es[2].v) l = ~u64(0);
      es[3].v[7] = u64(1) << 63;
      es.push_back(randomNum(rnd));
      Num pm1 = mp;  // m - 1, as an exponent
      pm1.v[0] -= 1;
      es.push_back(pm1);
      for (size_t x = 0; x < bp.size(); ++x) {
        const size_t y = (x + 3) % bp.size();
        const size_t e1 = x % es.size(), e2 = (x + 2 * i + 1) % es.size();
        Num outP, outQ;
        fixed::powerPairIfma(outP.v, outQ.v, bp[x].v, bq[y].v, es[e1].v, es[e2].v, k);
        for (bool portable : {true, false}) {
          SCOPED_TRACE(testing::Message() << "moduli " << i << "," << j << " bases " << x << "," << y << " exponents "
                                          << e1 << "," << e2 << " reference portable " << portable);
          rsaCrtPortableOnly(portable);
          Num wantP, wantQ;
          const Num baseP = reduced(bp[x], mp), baseQ = reduced(bq[y], mq);
          fixed::power<8>(wantP.v, baseP.v, es[e1].v, fp);
          fixed::power<8>(wantQ.v, baseQ.v, es[e2].v, fq);
          rsaCrtPortableOnly(false);
          EXPECT_EQ(bytesOf(outP.v, 8), bytesOf(wantP.v, 8));
          EXPECT_EQ(bytesOf(outQ.v, 8), bytesOf(wantQ.v, 8));
        }
      }
    }
  }
}

}  // namespace
}  // namespace ha::crypto::test
