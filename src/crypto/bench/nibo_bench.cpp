// Prints the speed of the library's hashes, ciphers and RSA beside OpenSSL's
// on this machine. Usage: nibo_bench [--portable] [--no-ifma] [--one-thread]
// (--portable keeps the library off the processor's AES and SHA instructions
// and its RSA kernels; --no-ifma off its AVX-512 IFMA RSA kernel only;
// --one-thread keeps both halves of a private operation on the calling thread).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/nibo.h"
#include "crypto/pk/crt_helper.h"
#include "crypto/pk/rsa_crt.h"
#include "crypto/util/cpu_features.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per call of fn, over at least minSeconds and minCalls calls.
double secondsPerCall(const std::function<void()> &fn, double minSeconds = 0.3, int minCalls = 3) {
  // The first run stays outside the clock, so fn runs at least minCalls + 1 times and must be
  // repeatable.
  fn();  // warm up
  int calls = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  // Both floors have to be met: with the defaults, a call of 0.2 s passes 0.3 s on its second
  // timed run but is still run a third time.
  do {
    fn();
    ++calls;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < minSeconds || calls < minCalls);
  return elapsed / calls;
}

void throughputLine(const char *name, size_t bytes, const std::function<void()> &ours,
                    const std::function<void()> &theirs) {
  const double a = secondsPerCall(ours), b = secondsPerCall(theirs);
  // MB means 10^6 bytes, so 8388608 bytes in 0.01 s print as 838.9 MB/s. The last column divides
  // times, not speeds: below 1 means that the first function is the faster one.
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-22s %10.1f MB/s %10.1f MB/s   %5.2f\n", name, mb / a, mb / b, a / b);
}

void timeLine(const char *name, double ours, double theirs) {
  std::printf("%-22s %10.3f ms   %10.3f ms     %5.2f\n", name, ours * 1e3, theirs * 1e3,
              ours / theirs);
}

// v is a copy, so sorting leaves the caller's order alone. It must not be empty; nine values give
// the one at index 4, and an even count would give the upper of the middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Short runs of each in turn, so both see the same load of a shared machine:
// the median times and the median of the rounds' ratios.
void pairedLine(const char *name, const std::function<void()> &ours, const std::function<void()> &theirs) {
  constexpr int kRounds = 9;
  std::vector<double> a, b, r;
  for (int i = 0; i < kRounds; ++i) {
    a.push_back(secondsPerCall(ours, 0.05));
    b.push_back(secondsPerCall(theirs, 0.05));
    // The ratio is taken within a round, where both sides ran back to back. It need not equal the
    // quotient of the two printed medians: rounds of (1,1), (2,1) and (3,3) have medians 2 and 1,
    // yet their median ratio is 1.
    r.push_back(a.back() / b.back());
  }
  std::printf("%-22s %10.3f ms   %10.3f ms     %5.2f\n", name, median(a) * 1e3, median(b) * 1e3, median(r));
}

// Generator state shared by prngByte and main, since the callback handed to the key generation
// takes no argument. main has to seed it before the first RSA key is made.
NiBO_prng_t gPrng{};
int prngByte() {
  unsigned char b;
  NiBO_prng(&gPrng, &b, 1);
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  bool portable = false, noIfma = false, oneThread = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--portable") == 0) {
      portable = true;
    } else if (std::strcmp(argv[i], "--no-ifma") == 0) {
      noIfma = true;
    } else if (std::strcmp(argv[i], "--one-thread") == 0) {
      oneThread = true;
    } else {
      std::fprintf(stderr, "usage: %s [--portable] [--no-ifma] [--one-thread]\n", argv[0]);
      return 2;
    }
  }
  // These switches choose the code that gets timed, so they are set before the first measurement.
  ha::crypto::forcePortableCode(portable);
  ha::crypto::rsaCrtPortableOnly(portable);
  ha::crypto::rsaCrtWithoutIfma(noIfma);
  ha::crypto::rsaCrtTwoThreads(!oneThread);
  const auto &cpu = ha::crypto::cpuFeatures();
  std::printf("%s beside %s on this machine\n", NiBO_RELEASE, OpenSSL_version(OPENSSL_VERSION));
  // When both options are given, the note at the end names --portable alone.
  std::printf("processor AES instructions %s, SHA instructions %s, MULX/ADX %s, AVX-512 IFMA %s%s\n\n",
              cpu.aesni ? "yes" : "no", cpu.shani ? "yes" : "no", ha::crypto::rsaCrtKernelAvailable() ? "yes" : "no",
              ha::crypto::rsaCrtIfmaAvailable() ? "yes" : "no",
              portable ? " (not used: --portable)" : noIfma ? " (IFMA not used: --no-ifma)" : "");
  std::printf("%-22s %15s %15s   %s\n", "", "NiBO", "OpenSSL", "time ratio NiBO/OpenSSL");

  const size_t size = 8 << 20;
  std::vector<unsigned char> data(size), out(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  unsigned char digest[64];
  unsigned int dlen;

  throughputLine(
      "MD5", size, [&] { NiBO_md5(nullptr, data.data(), size, digest); },
      [&] { EVP_Digest(data.data(), size, digest, &dlen, EVP_md5(), nullptr); });
  throughputLine(
      "SHA-1", size, [&] { NiBO_sha(nullptr, data.data(), size, digest); },
      [&] { EVP_Digest(data.data(), size, digest, &dlen, EVP_sha1(), nullptr); });

  unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char iv[16] = {};
  uint32_t aes[NiBO_AES_MAX_SCHEDULE_BYTES / 4];
  // One schedule serves both directions below, and its setup is not timed. The OpenSSL side sets
  // its key inside every call, a small cost spread over 8 MiB.
  NiBO_aesKey(key, 16, aes, 16);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // Starts afresh from key and iv on each call; enc is 1 to encrypt and 0 to decrypt. Padding is
  // switched off after the init, once the cipher is set: the input is whole 16-byte blocks, so the
  // update alone writes exactly size bytes, and decryption does not hold back a last block.
  auto evp = [&](int enc) {
    int n = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, enc);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(size));
  };
  throughputLine(
      "AES-128-CBC encrypt", size, [&] { NiBO_aes(0, aes, iv, data.data(), out.data(), size); },
      [&] { evp(1); });
  throughputLine(
      "AES-128-CBC decrypt", size, [&] { NiBO_aes(1, aes, iv, data.data(), out.data(), size); },
      [&] { evp(0); });
  // evp refers to ctx, so it must not be called after this.
  EVP_CIPHER_CTX_free(ctx);

  uint32_t des[NiBO_DES_SCHEDULE_BYTES(1) / 4];
  NiBO_desKey(key, 1, des);
  DES_key_schedule ks;
  DES_cblock k8;
  std::memcpy(k8, key, 8);
  // The unchecked variant is needed because the key bytes lack DES's odd parity: 3, for one, has
  // two bits set, and a checking call would refuse the key.
  DES_set_key_unchecked(&k8, &ks);
  // 2097152 bytes, still whole 8-byte blocks. The same count goes to throughputLine, or the MB/s
  // would be wrong.
  const size_t desSize = size / 4;
  throughputLine(
      "DES-CBC encrypt", desSize, [&] { NiBO_des(0, des, iv, data.data(), out.data(), desSize); },
      [&] {
        // A new vector for each call, because DES_ncbc_encrypt writes the last cipher block back
        // into it.
        DES_cblock v = {};
        DES_ncbc_encrypt(data.data(), out.data(), static_cast<long>(desSize), &ks, &v, DES_ENCRYPT);
      });

  unsigned char rc4[NiBO_RC4_STATE_BYTES];
  NiBO_rc4Key(key, 16, rc4);
  RC4_KEY rk;
  // The key is set once, outside the timing; later RC4 calls carry on from the position kept in
  // rk.
  RC4_set_key(&rk, 16, key);
  throughputLine(
      "RC4", size, [&] { NiBO_rc4(rc4, data.data(), out.data(), size); },
      [&] { RC4(&rk, size, data.data(), out.data()); });

  // RSA, 1024 bits, exponent 65537 as new host keys have it.
  NiBO_seedPrng(&gPrng, nullptr, 32);
  unsigned char blob17[259], blob16[323];
  // The search for primes takes a varying number of tries, so each side averages at least 20 key
  // pairs and at least one second.
  const int keyRuns = 20;
  // Besides the timing, this leaves the last key made in blob17, which the first private-operation
  // line below uses.
  const double ourGen = secondsPerCall(
      [&] { NiBO_rsaKeyGen(1024, NiBO_RSA_FORM_PRIVATE, NiBO_RSA_PUB_EXP_FERMAT4, blob17, prngByte); },
      1.0, keyRuns);
  BIGNUM *e = BN_new();
  BN_set_word(e, 65537);
  RSA *rsa = nullptr;
  const double theirGen = secondsPerCall(
      [&] {
        // Frees the key of the run before; the first run passes null, which RSA_free accepts. The
        // key of the last run stays in rsa for theirOp and theirPub and is freed at the end of
        // main.
        RSA_free(rsa);
        rsa = RSA_new();
        RSA_generate_key_ex(rsa, 1024, e, nullptr);
      },
      1.0, keyRuns);
  timeLine("RSA-1024 key pair", ourGen, theirGen);

  NiBO_rsaKeyGen(1024, NiBO_RSA_FORM_FACTORS, NiBO_RSA_PUB_EXP_FERMAT4, blob16, prngByte);
  unsigned char pub16[NiBO_RSA_MODULUS_BYTES(1024) + 4 + 3];
  NiBO_rsaMakePublicKey(blob16, NiBO_RSA_PUB_EXP_FERMAT4, pub16);
  // Both key objects are made here, outside the timing, so the lines that use them measure the
  // operation alone.
  NiBO_rsaKey_t *key16 = NiBO_rsaKeyNew(blob16, sizeof blob16, nullptr);
  NiBO_rsaKey_t *keyPub = NiBO_rsaKeyNew(pub16, sizeof pub16, nullptr);
  unsigned char block[128] = {0, 0x55, 0x66};
  unsigned char sig[128];
  // OpenSSL's private operation blinds and checks its result with e as the
  // library's does; both keep the key made once.
  auto theirOp = [&] { RSA_private_encrypt(128, block, sig, rsa, RSA_NO_PADDING); };
  // RSA_NO_PADDING wants an input as long as the modulus: 1024 / 8 = 128 bytes.
  auto theirPub = [&] { RSA_public_encrypt(128, block, sig, rsa, RSA_NO_PADDING); };
  pairedLine("RSA-1024 private op", [&] { NiBO_rsa(blob17, block); }, theirOp);
  pairedLine("  with factors", [&] { NiBO_rsa(blob16, block); }, theirOp);
  pairedLine("  key made once", [&] { NiBO_rsaKeyApply(key16, block); }, theirOp);
  pairedLine("RSA-1024 public op", [&] { NiBO_rsaKeyApply(keyPub, block); }, theirPub);
  std::printf("\nPrivate operations with factors are blinded and checked (rsa_key.h); without factors\n"
              "(form 17, no exponent known) they are neither. \"with factors\" reads the blob on every\n"
              "call (NiBO_rsa); \"key made once\" uses a key from NiBO_rsaKeyNew, as OpenSSL's RSA object.\n");
  NiBO_rsaKeyFree(key16);
  NiBO_rsaKeyFree(keyPub);
  RSA_free(rsa);
  BN_free(e);
  return 0;
}
