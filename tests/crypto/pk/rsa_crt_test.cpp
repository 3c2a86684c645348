// Guards the fast private operation with factors: for the fixed prime widths
// (keys of 512, 1024 and 2048 bits), on the AVX-512 IFMA pair kernel, on the
// processor's MULX/ADX kernel with AVX2 table reads and on the portable
// code, and for a width that takes the general path,
// the result y of every block x satisfies y^e mod N = x as OpenSSL computes
// it (so y is x^d mod N), and the library's public operation gives x back;
// edge values of x included.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/pk/crt_helper.h"
#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_crt.h"
#include "crypto/pk/rsa_key.h"
#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"
#include "crypto/util/cpu_features.h"

namespace ha::crypto::test {
namespace {

Bytes field(const unsigned char *p, size_t n) { return Bytes(p, p + n); }

// 0: whatever the processor offers (IFMA where present), 1: without IFMA,
// 2: portable code only.
enum Mode { kBest, kNoIfma, kPortable };

struct Portable {
  explicit Portable(int mode) {
    rsaCrtWithoutIfma(mode != kBest);
    rsaCrtPortableOnly(mode == kPortable);
    forcePortableCode(mode == kPortable);
  }
  ~Portable() {
    rsaCrtWithoutIfma(false);
    rsaCrtPortableOnly(false);
    forcePortableCode(false);
  }
};

TEST(RsaCrt, FixedAndGeneralWidthsAgreeWithOpenSsl) {
  for (int bits : {512, 768, 1024, 2048}) {
    for (int portable : {kBest, kNoIfma, kPortable}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, mode " << portable);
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

// Keys of 1024 bits, the width the IFMA kernel serves: many keys, each block
// through the kernel and without it gives the same result.
TEST(RsaCrt, TheIfmaKernelAgreesWithTheOtherKernelsOnManyKeys) {
  if (!rsaCrtIfmaAvailable()) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
  constexpr size_t n = NiBO_RSA_MODULUS_BYTES(1024);
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "key seed " << seed);
    setSourceSeed(1000 + seed);
    unsigned char *priv = NiBO_rsaKeyGen(1024, NiBO_RSA_FORM_FACTORS, NiBO_RSA_PUB_EXP_FERMAT4, nullptr, testSource);
    ASSERT_NE(priv, nullptr);
    TestRandom rnd(seed);
    for (int b = 0; b < 8; ++b) {
      Bytes x = rnd.bytes(n);
      x[0] &= 0x7F;
      if (b == 0) std::fill(x.begin(), x.end(), 0);
      if (b == 1) x.assign(n, 0), x[n - 1] = 1;
      Bytes ys[3];
      for (int mode : {kBest, kNoIfma, kPortable}) {
        Portable m(mode);
        ys[mode] = x;
        ASSERT_EQ(NiBO_rsa(priv, ys[mode].data()), static_cast<int>(n));
      }
      EXPECT_EQ(ys[kBest], ys[kNoIfma]);
      EXPECT_EQ(ys[kBest], ys[kPortable]);
    }
    free(priv);
  }
}

// The halves of a private operation on two threads: with the key made once
// (the daemon's way), every block gives what one thread gives, also with
// several threads at once (all but one of them find the helper taken), and in
// a child forked after the helper started (the child has no such thread),
// and whether or not the helper was woken ahead of the operation.
// The helper takes no process signal: each thread of this process but the
// first blocks SIGTERM, SIGHUP and SIGCHLD.
struct TwoThreads {
  explicit TwoThreads(bool on) { rsaCrtTwoThreads(on); }
  ~TwoThreads() { rsaCrtTwoThreads(true); }
};

TEST(RsaCrt, HalvesOnTwoThreadsGiveWhatOneThreadGives) {
  for (int bits : {1024, 2048}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    setSourceSeed(7000 + static_cast<uint64_t>(bits));
    unsigned char *priv = NiBO_rsaKeyGen(bits, NiBO_RSA_FORM_FACTORS, NiBO_RSA_PUB_EXP_FERMAT4, nullptr, testSource);
    ASSERT_NE(priv, nullptr);
    unsigned char *pub = NiBO_rsaMakePublicKey(priv, NiBO_RSA_PUB_EXP_FERMAT4, nullptr);
    ASSERT_NE(pub, nullptr);
    const size_t n = NiBO_RSA_MODULUS_BYTES(bits);
    NiBO_rsaKey_t *key = NiBO_rsaKeyNew(
        priv, static_cast<size_t>(NiBO_rsaSizeOfPrivateKey(bits, NiBO_RSA_FORM_FACTORS)), NiBO_RSA_PUB_EXP_FERMAT4);
    NiBO_rsaKey_t *pubKey =
        NiBO_rsaKeyNew(pub, static_cast<size_t>(NiBO_rsaSizeOfPublicKey(bits, NiBO_RSA_PUB_EXP_FERMAT4)), nullptr);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(pubKey, nullptr);
    TestRandom rnd(static_cast<uint64_t>(bits));
    std::vector<Bytes> xs;
    for (int i = 0; i < 24; ++i) {
      Bytes x = rnd.bytes(n);
      x[0] &= 0x7F;
      xs.push_back(x);
    }
    std::vector<Bytes> one;
    {
      TwoThreads off(false);
      for (const Bytes &x : xs) {
        Bytes y = x;
        ASSERT_EQ(NiBO_rsaKeyApply(key, y.data()), static_cast<int>(n));
        one.push_back(y);
      }
    }
    for (size_t i = 0; i < xs.size(); ++i) {
      // The helper woken ahead: just before, long before (it has gone back
      // to sleep), or not at all.
      if (i % 3 == 1) crtHelperWakeAhead();
      if (i % 3 == 2) {
        crtHelperWakeAhead();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      Bytes y = xs[i];
      ASSERT_EQ(NiBO_rsaKeyApply(key, y.data()), static_cast<int>(n));
      EXPECT_EQ(y, one[i]) << "block " << i;
      ASSERT_EQ(NiBO_rsaKeyApply(pubKey, y.data()), static_cast<int>(n));
      EXPECT_EQ(y, xs[i]) << "block " << i << " back through the public key";
    }

    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
      pool.emplace_back([&, t] {
        for (int r = 0; r < 20; ++r) {
          const size_t i = static_cast<size_t>(t * 5 + r) % xs.size();
          if ((t + r) % 2 == 0) crtHelperWakeAhead();
          Bytes y = xs[i];
          if (NiBO_rsaKeyApply(key, y.data()) != static_cast<int>(n) || y != one[i]) ++wrong;
        }
      });
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(wrong.load(), 0) << "operations of four threads at once";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int bad = 0;
      for (size_t i = 0; i < 4; ++i) {
        Bytes y = xs[i];
        if (NiBO_rsaKeyApply(key, y.data()) != static_cast<int>(n) || y != one[i]) ++bad;
      }
      _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the forked child's operations, status " << status;
    NiBO_rsaKeyFree(key);
    NiBO_rsaKeyFree(pubKey);
    free(pub);
    free(priv);
  }

  // Signals blocked in every thread but the first: the helper's mask.
  const std::string self = std::to_string(getpid());
  int helpers = 0;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("SigBlk:", 0) == 0) {
        const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
        for (int sig : {SIGTERM, SIGHUP, SIGCHLD, SIGINT, SIGUSR1})
          EXPECT_TRUE(blocked >> (sig - 1) & 1) << "signal " << sig << " not blocked in thread " << task.path();
        ++helpers;
      }
  }
  EXPECT_EQ(helpers, 1) << "one helper thread for the process";
}

}  // namespace
}  // namespace ha::crypto::test
