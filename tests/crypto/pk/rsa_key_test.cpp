// Keys made once (rsa_key.h): the public exponent a key with factors brings
// with it, the check of every private result (a fault injected in the
// arithmetic never leaves the library), the blinding (the exponentiations
// never see the caller's block, each operation starts from another value,
// and the blinds come fresh from the blind source at a bounded interval and
// in every forked process), the fixed-width inverse the blinding relies on,
// and one key shared by several threads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "crypto/bignum/fixed_mont.h"
#include "crypto/bignum/modular.h"
#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_blob_codec.h"
#include "crypto/pk/rsa_crt.h"
#include "crypto/pk/rsa_key.h"
#include "crypto/pk/rsa_padding.h"
#include "crypto/random/kernel_random.h"
#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"

namespace ha::crypto::test {
namespace {

struct Blob {
  unsigned char *p = nullptr;
  size_t size = 0;
  ~Blob() { free(p); }
};

struct KeyPair {
  Blob priv, pub;
  size_t n = 0;
  Bytes modulus() const { return Bytes(pub.p + 3, pub.p + 3 + n); }
};

// A key of bits bits, exponent given length-prefixed, form 16 or 17.
void makePair(int bits, const unsigned char *exponent, int form, uint64_t seed, KeyPair *k) {
  setSourceSeed(seed);
  k->priv.p = NiBO_rsaKeyGen(bits, form, exponent, nullptr, testSource);
  ASSERT_NE(k->priv.p, nullptr);
  k->priv.size = static_cast<size_t>(NiBO_rsaSizeOfPrivateKey(bits, form));
  k->pub.p = NiBO_rsaMakePublicKey(k->priv.p, exponent, nullptr);
  ASSERT_NE(k->pub.p, nullptr);
  k->pub.size = static_cast<size_t>(NiBO_rsaSizeOfPublicKey(bits, exponent));
  k->n = NiBO_RSA_MODULUS_BYTES(bits);
}

struct Key {
  NiBO_rsaKey_t *k;
  explicit Key(NiBO_rsaKey_t *key) : k(key) {}
  ~Key() { NiBO_rsaKeyFree(k); }
};

Bytes below(TestRandom &rnd, size_t n) {
  Bytes x = rnd.bytes(n);
  x[0] &= 0x3F;
  return x;
}

// The probes of the tests, installed for one scope.
std::atomic<int> gFaults{0}, gInputs{0};
std::mutex gSeenMu;
std::vector<Bytes> gSeen;
void flipBit(unsigned char *v, size_t h) {
  v[h - 1] ^= 0x01;
  ++gFaults;
}
void record(const unsigned char *v, size_t h) {
  std::lock_guard<std::mutex> lock(gSeenMu);
  gSeen.emplace_back(v, v + h);
  ++gInputs;
}
struct Probe {
  RsaCrtProbe probe;
  explicit Probe(const RsaCrtProbe &p) : probe(p) { rsaCrtSetProbe(&probe); }
  ~Probe() { rsaCrtSetProbe(nullptr); }
};

struct Portable {
  explicit Portable(bool on) { rsaCrtPortableOnly(on); }
  ~Portable() { rsaCrtPortableOnly(false); }
};

TEST(RsaKey, TheExponentOfAKeyWithFactorsIsFoundAndAGivenOneMustAgree) {
  // 65537 and 3 as host keys have them, and one longer than the primes, for
  // which e mod lcm(P - 1, Q - 1) stands in.
  const unsigned char big[] = {67, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA,
                               0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76, 0x98,
                               0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76,
                               0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54,
                               0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45};
  struct Case {
    const char *what;
    const unsigned char *exponent;
  } cases[] = {{"65537", NiBO_RSA_PUB_EXP_FERMAT4}, {"3", NiBO_RSA_PUB_EXP_3}, {"67 bytes", big}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KeyPair kp;
    makePair(1024, c.exponent, NiBO_RSA_FORM_FACTORS, 7, &kp);
    Key plain(NiBO_rsaKeyNew(kp.priv.p, kp.priv.size, nullptr));
    Key given(NiBO_rsaKeyNew(kp.priv.p, kp.priv.size, c.exponent));
    Key pub(NiBO_rsaKeyNew(kp.pub.p, kp.pub.size, nullptr));
    ASSERT_NE(plain.k, nullptr);
    ASSERT_NE(given.k, nullptr);
    ASSERT_NE(pub.k, nullptr);
    EXPECT_EQ(NiBO_rsaKeyChecked(plain.k), 1);
    TestRandom rnd(11);
    for (int i = 0; i < 4; ++i) {
      const Bytes x = below(rnd, kp.n);
      for (NiBO_rsaKey_t *k : {plain.k, given.k}) {
        Bytes y = x;
        ASSERT_EQ(NiBO_rsaKeyApply(k, y.data()), static_cast<int>(kp.n));
        ASSERT_EQ(NiBO_rsaKeyApply(pub.k, y.data()), static_cast<int>(kp.n));
        EXPECT_EQ(y, x);
      }
    }
  }
  KeyPair kp;
  makePair(1024, NiBO_RSA_PUB_EXP_FERMAT4, NiBO_RSA_FORM_FACTORS, 8, &kp);
  EXPECT_EQ(NiBO_rsaKeyNew(kp.priv.p, kp.priv.size, NiBO_RSA_PUB_EXP_3), nullptr) << "an exponent of another key";
  EXPECT_EQ(NiBO_errno, NiBO_ERR_BAD_RSA_KEY);
  // A damaged qInv or a factor no key has: refused, not used for wrong results.
  for (size_t offset : {3 + 4 * size_t(64) + 10, size_t(3 + 5)}) {
    Bytes damaged(kp.priv.p, kp.priv.p + kp.priv.size);
    damaged[offset] ^= 0x40;
    EXPECT_EQ(NiBO_rsaKeyNew(damaged.data(), damaged.size(), nullptr), nullptr) << "byte " << offset;
  }
  EXPECT_EQ(NiBO_rsaKeyNew(kp.priv.p, kp.priv.size - 1, nullptr), nullptr) << "a blob one byte short";
}

TEST(RsaKey, AKeyWithoutFactorsIsCheckedOnlyWithItsExponent) {
  KeyPair kp;
  makePair(512, NiBO_RSA_PUB_EXP_3, NiBO_RSA_FORM_PRIVATE, 3, &kp);
  Key unchecked(NiBO_rsaKeyNew(kp.priv.p, kp.priv.size, nullptr));
  Key checked(NiBO_rsaKeyNew(kp.priv.p, kp.priv.size, NiBO_RSA_PUB_EXP_3));
  Key pub(NiBO_rsaKeyNew(kp.pub.p, kp.pub.size, nullptr));
  ASSERT_NE(unchecked.k, nullptr);
  ASSERT_NE(checked.k, nullptr);
  EXPECT_EQ(NiBO_rsaKeyChecked(unchecked.k), 0);
  EXPECT_EQ(NiBO_rsaKeyChecked(checked.k), 1);
  EXPECT_EQ(NiBO_rsaKeyNew(kp.priv.p, kp.priv.size, NiBO_RSA_PUB_EXP_FERMAT4), nullptr) << "not this key's exponent";
  TestRandom rnd(5);
  const Bytes x = below(rnd, kp.n);
  for (NiBO_rsaKey_t *k : {unchecked.k, checked.k}) {
    Bytes y = x;
    ASSERT_EQ(NiBO_rsaKeyApply(k, y.data()), static_cast<int>(kp.n));
    ASSERT_EQ(NiBO_rsaKeyApply(pub.k, y.data()), static_cast<int>(kp.n));
    EXPECT_EQ(y, x);
  }
}

// A fault in the half result modulo P: with the result, gcd(y^e - x, N)
// would be Q. It must never be released, by any of the ways to use a key.
TEST(RsaKey, AFaultyResultIsNeverReleased) {
  for (int bits : {512, 768, 1024, 2048}) {  // fixed widths, and 768 on the general path
    for (bool portable : {false, true}) {
      if (portable && bits != 1024) continue;
      SCOPED_TRACE(testing::Message() << bits << " bits, portable " << portable);
      Portable mode(portable);
      KeyPair kp;
      makePair(bits, NiBO_RSA_PUB_EXP_FERMAT4, NiBO_RSA_FORM_FACTORS, static_cast<uint64_t>(bits), &kp);
      Key key(NiBO_rsaKeyNew(kp.priv.p, kp.priv.size, nullptr));
      ASSERT_NE(key.k, nullptr);
      TestRandom rnd(static_cast<uint64_t>(bits));
      const Bytes x = below(rnd, kp.n);
      Bytes good = x;
      ASSERT_EQ(NiBO_rsaKeyApply(key.k, good.data()), static_cast<int>(kp.n));

      Probe fault({nullptr, flipBit});
      gFaults = 0;
      Bytes y = x;
      EXPECT_EQ(NiBO_rsaKeyApply(key.k, y.data()), 0);
      EXPECT_EQ(NiBO_errno, NiBO_ERR_FAULT);
      EXPECT_EQ(y, Bytes(kp.n, 0)) << "the block holds zeros, neither x nor the faulty result";
      EXPECT_GE(gFaults.load(), 1);

      Bytes z = x;
      EXPECT_EQ(NiBO_rsa(kp.priv.p, z.data()), 0) << "the blob function makes the same check";
      EXPECT_EQ(z, Bytes(kp.n, 0));

      const Bytes data = {'c', 'r', 'e', 'd', 's'};
      Bytes sig(kp.n, 0xA5);
      EXPECT_EQ(NiBO_rsaKeySignSha1(key.k, data.data(), data.size(), sig.data()), 0);
      EXPECT_EQ(sig, Bytes(kp.n, 0xA5)) << "no signature leaves";
      EXPECT_EQ(NiBO_rsaSignSha1(kp.priv.p, data.data(), data.size(), sig.data()), 0);
      EXPECT_EQ(sig, Bytes(kp.n, 0xA5));

      Key pub(NiBO_rsaKeyNew(kp.pub.p, kp.pub.size, nullptr));
      Bytes block(kp.n);
      const unsigned char msg[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      ASSERT_EQ(NiBO_rsaKeyOaepEncrypt(pub.k, msg, sizeof msg, block.data()), static_cast<int>(kp.n));
      unsigned char out[64];
      EXPECT_EQ(NiBO_rsaKeyOaepDecrypt(key.k, block.data(), out, sizeof out), 0);
      EXPECT_EQ(NiBO_errno, NiBO_ERR_FAULT);
    }
  }
}

std::mutex gDrawMu;
std::vector<Bytes> gDraws;
bool recordingSource(unsigned char *out, size_t length) {
  if (!kernelRandom(out, length)) return false;
  std::lock_guard<std::mutex> lock(gDrawMu);
  gDraws.emplace_back(out, out + length);
  return true;
}
bool failingSource(unsigned char *, size_t) { return false; }

struct BlindSource {
  explicit BlindSource(bool (*s)(unsigned char *, size_t)) { rsaSetBlindSource(s); }
  ~BlindSource() { rsaSetBlindSource(nullptr); }
};

// Blinds are squared from one operation to the next and drawn afresh every
// 32 operations (at most), as the standard libraries do; keys of the widths
// without fixed-width arithmetic (768 bits here) draw for every operation.
constexpr int kBlindUses = 32;

TEST(RsaKey, EveryOperationIsBlindedAndTheBlindsAreDrawnAfreshRegularly) {
  for (int bits : {1024, 768}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    const int uses = bits == 768 ? 1 : kBlindUses;
    KeyPair kp;
    makePair(bits, NiBO_RSA_PUB_EXP_FERMAT4, NiBO_RSA_FORM_FACTORS, 21, &kp);
    Key key(NiBO_rsaKeyNew(kp.priv.p, kp.priv.size, nullptr));
    ASSERT_NE(key.k, nullptr);
    TestRandom rnd(3);
    const Bytes x = below(rnd, kp.n);
    Bytes xModP;  // what the exponentiation would see unblinded
    {
      const size_t h = NiBO_RSA_FACTOR_BYTES(bits);
      Bytes p(kp.priv.p + 3, kp.priv.p + 3 + h), q;
      osslDivMod(x, p, &q, &xModP);
      xModP = trimmed(xModP);
    }
    {
      BlindSource source(failingSource);
      Bytes y = x;
      EXPECT_EQ(NiBO_rsaKeyApply(key.k, y.data()), 0) << "no random bytes, no unblinded operation";
      EXPECT_EQ(NiBO_errno, NiBO_ERR_NO_RANDOM) << "no random bytes, not no memory";
      EXPECT_EQ(y, Bytes(kp.n, 0));
    }
    const int runs = 2 * kBlindUses + 6;
    Bytes first;
    {
      BlindSource source(recordingSource);
      Probe probe({record, nullptr});
      gDraws.clear();
      gSeen.clear();
      for (int i = 0; i < runs; ++i) {
        Bytes y = x;
        ASSERT_EQ(NiBO_rsaKeyApply(key.k, y.data()), static_cast<int>(kp.n));
        if (i == 0) first = y;
        EXPECT_EQ(y, first) << "blinding leaves the result as it is";
      }
      EXPECT_EQ(gDraws.size(), size_t((runs + uses - 1) / uses))
          << "one draw from the blind source for the first operation and one for every 32 after it";
      EXPECT_EQ(std::set<Bytes>(gDraws.begin(), gDraws.end()).size(), gDraws.size()) << "never the same blind twice";
      ASSERT_EQ(gSeen.size(), size_t(runs));
      std::set<Bytes> inputs;
      for (const Bytes &v : gSeen) {
        EXPECT_NE(trimmed(v), xModP) << "the exponentiation never starts from the caller's value";
        inputs.insert(v);
      }
      EXPECT_EQ(inputs.size(), size_t(runs)) << "and from another value each time";
    }
    {
      // The blind drawn at operation 65 serves until operation 96; the 97th
      // needs a new one, and without random bytes it is refused.
      for (int i = runs; i < 3 * kBlindUses; ++i) {
        Bytes y = x;
        ASSERT_EQ(NiBO_rsaKeyApply(key.k, y.data()), static_cast<int>(kp.n));
      }
      BlindSource source(failingSource);
      Bytes y = x;
      EXPECT_EQ(NiBO_rsaKeyApply(key.k, y.data()), 0) << "a blind past its uses is never used again";
      EXPECT_EQ(NiBO_errno, NiBO_ERR_NO_RANDOM);
      EXPECT_EQ(y, Bytes(kp.n, 0));
    }
    // A forked process draws its own blinds before its first operation.
    {
      Bytes y = x;
      ASSERT_EQ(NiBO_rsaKeyApply(key.k, y.data()), static_cast<int>(kp.n));
      fflush(nullptr);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        rsaSetBlindSource(recordingSource);
        gDraws.clear();
        Bytes z = x;
        const bool ok = NiBO_rsaKeyApply(key.k, z.data()) == static_cast<int>(kp.n) && z == first;
        _exit(ok && gDraws.size() == 1 ? 0 : 1);
      }
      int st = 0;
      ASSERT_EQ(waitpid(child, &st, 0), child);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child drew a blind of its own and got the same result";
    }
  }
}

// The inverse behind the blinds, against the general code, per width.
template <int N>
void inverseAgrees(uint64_t seed) {
  using namespace fixed;
  TestRandom rnd(seed);
  for (int round = 0; round < 40; ++round) {
    Bytes mb = rnd.bytes(8 * N);
    mb[0] |= 0x80;
    mb.back() |= 1;
    if (round % 5 == 0) mb[0] &= 0x0F;  // shorter moduli too
    u64 m[N];
    loadBe(m, N, mb.data(), mb.size());
    Field<N> f;
    setUp<N>(&f, m);
    const Mag mm = readFixed(mb.data(), mb.size());
    for (int i = 0; i < 5; ++i) {
      Bytes yb = rnd.bytes(8 * N);
      if (i == 0) std::fill(yb.begin(), yb.end(), 0), yb.back() = 1;  // 1
      Mag y;
      divMod(readFixed(yb.data(), yb.size()), mm, nullptr, &y);
      if (i == 1) y = sub(mm, Mag(1));  // m - 1
      Bytes ys(8 * N);
      writeFixed(ys.data(), ys.size(), y);
      u64 yl[N], inv[N];
      loadBe(yl, N, ys.data(), ys.size());
      Mag expected;
      const bool exists = inverseMod(y, mm, &expected);
      ASSERT_EQ(inverse<N>(inv, yl, f), exists) << "round " << round << " value " << i;
      if (exists) {
        Bytes got(8 * N), want(8 * N);
        storeBe(got.data(), got.size(), inv, N);
        writeFixed(want.data(), want.size(), expected);
        EXPECT_EQ(got, want);
      }
    }
    u64 zero[N] = {};
    u64 inv[N];
    EXPECT_FALSE(inverse<N>(inv, zero, f));
  }
}

TEST(RsaKey, TheBlindsInverseAgreesWithTheGeneralCode) {
  inverseAgrees<4>(1);
  inverseAgrees<8>(2);
  inverseAgrees<16>(3);
  // A value sharing a factor with the modulus has none: 3 * k mod 3 * p.
  using namespace fixed;
  const Bytes mb = fromHex("00000000000000000000000000000000000000000000000000000000000000bd");  // 189 = 3^3 * 7
  u64 m[4], y[4] = {21}, inv[4];
  loadBe(m, 4, mb.data(), mb.size());
  Field<4> f;
  setUp<4>(&f, m);
  EXPECT_FALSE(inverse<4>(inv, y, f));
}

TEST(RsaKey, OneKeyServesManyThreadsAtOnce) {
  KeyPair kp;
  makePair(1024, NiBO_RSA_PUB_EXP_FERMAT4, NiBO_RSA_FORM_FACTORS, 99, &kp);
  Key key(NiBO_rsaKeyNew(kp.priv.p, kp.priv.size, nullptr));
  Key pub(NiBO_rsaKeyNew(kp.pub.p, kp.pub.size, nullptr));
  ASSERT_NE(key.k, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      TestRandom rnd(static_cast<uint64_t>(t) + 100);
      for (int i = 0; i < 100; ++i) {
        const Bytes x = below(rnd, kp.n);
        Bytes y = x;
        if (NiBO_rsaKeyApply(key.k, y.data()) != static_cast<int>(kp.n) ||
            NiBO_rsaKeyApply(pub.k, y.data()) != static_cast<int>(kp.n) || y != x)
          ++wrong;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ha::crypto::test
