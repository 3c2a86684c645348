// The old single-purpose interfaces are used where the new ones need the
// legacy provider (single DES, RC4) or give no raw access (RSA without
// padding); they are OpenSSL's own code either way.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "crypto/support/oracle.h"

#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rc4.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace ha::crypto::test {
namespace {

// Lets a unique_ptr own a BIGNUM. The temporaries that bn() makes inside a call's argument list
// live until the whole call has returned, so OpenSSL can read them and they are still freed.
struct BnDeleter {
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Reads the bytes as a big-endian magnitude. An empty vector has length 0 and becomes the number
// zero.
Bn bn(const Bytes &b) {
  return Bn(BN_bin2bn(b.empty() ? nullptr : b.data(), static_cast<int>(b.size()), nullptr));
}

// Gives the shortest form: 00 01 00 read by bn() comes back as 01 00, and zero comes back as an
// empty vector. Expected values with leading zeros have to go through trimmed() before a
// comparison.
Bytes bytes(const BIGNUM *b) {
  Bytes out(BN_num_bytes(b));
  BN_bn2bin(b, out.data());
  return out;
}

struct Ctx {
  BN_CTX *c = BN_CTX_new();
  ~Ctx() { BN_CTX_free(c); }
};

}  // namespace

Bytes osslMd5(const Bytes &data) {
  Bytes out(16);
  MD5(data.data(), data.size(), out.data());
  return out;
}

Bytes osslSha1(const Bytes &data) {
  Bytes out(20);
  SHA1(data.data(), data.size(), out.data());
  return out;
}

// The key length picks the AES variant and an empty iv picks ECB. Another key length throws before
// a context is allocated.
Bytes osslAes(bool decrypt, const Bytes &key, const Bytes &iv, const Bytes &data) {
  const EVP_CIPHER *c = nullptr;
  const bool cbc = !iv.empty();
  switch (key.size()) {
    case 16:
      c = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
      break;
    case 24:
      c = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
      break;
    case 32:
      c = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
      break;
    default:
      throw std::invalid_argument("AES key size");
  }
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, c, nullptr, key.data(), cbc ? iv.data() : nullptr, decrypt ? 0 : 1);
  // With padding on, encrypting 16 bytes would give 32 and decrypting would try to strip a pad.
  // With it off, whole blocks keep their length.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The extra block is room EVP may ask for while it writes; the resize below cuts the result to
  // the n + m bytes produced.
  Bytes out(data.size() + 16);
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

// Expects 8, 16 or 24 key bytes and data in whole 8-byte blocks, since the ECB loop copies 8 bytes
// at each step.
Bytes osslDes(bool decrypt, const Bytes &keys, const Bytes &iv, const Bytes &data) {
  DES_key_schedule ks[3];
  const size_t count = keys.size() / 8;
  for (size_t i = 0; i < count; ++i) {
    DES_cblock k;
    std::memcpy(k, keys.data() + 8 * i, 8);
    // The unchecked call takes keys with wrong parity or known weak values, so arbitrary test keys
    // work.
    DES_set_key_unchecked(&k, &ks[i]);
  }
  // Two-key triple DES uses the first key again as the third: 16 bytes give K1, K2, K1, and 24
  // bytes give K1, K2, K3.
  DES_key_schedule &k1 = ks[0], &k2 = count > 1 ? ks[1] : ks[0], &k3 = count == 3 ? ks[2] : ks[0];
  Bytes out(data.size());
  const int enc = decrypt ? DES_DECRYPT : DES_ENCRYPT;
  if (iv.empty()) {
    for (size_t off = 0; off < data.size(); off += 8) {
      DES_cblock in, o;
      std::memcpy(in, data.data() + off, 8);
      if (count == 1)
        DES_ecb_encrypt(&in, &o, &k1, enc);
      else
        DES_ecb3_encrypt(&in, &o, &k1, &k2, &k3, enc);
      std::memcpy(out.data() + off, o, 8);
    }
  } else {
    // A local copy is needed because both CBC calls write the chaining value back into it, while
    // iv is const.
    DES_cblock v;
    std::memcpy(v, iv.data(), 8);
    if (count == 1)
      DES_ncbc_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &k1, &v, enc);
    else
      DES_ede3_cbc_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &k1, &k2, &k3,
                           &v, enc);
  }
  return out;
}

// Encrypts and decrypts alike, since RC4 XORs a keystream. The key is set up anew on each call, so
// the keystream starts from its beginning.
Bytes osslRc4(const Bytes &key, const Bytes &data) {
  RC4_KEY k;
  RC4_set_key(&k, static_cast<int>(key.size()), key.data());
  Bytes out(data.size());
  RC4(&k, data.size(), data.data(), out.data());
  return out;
}

Bytes osslModExp(const Bytes &base, const Bytes &exponent, const Bytes &modulus) {
  Ctx ctx;
  Bn r(BN_new());
  BN_mod_exp(r.get(), bn(base).get(), bn(exponent).get(), bn(modulus).get(), ctx.c);
  return bytes(r.get());
}

Bytes osslMul(const Bytes &a, const Bytes &b) {
  Ctx ctx;
  Bn r(BN_new());
  BN_mul(r.get(), bn(a).get(), bn(b).get(), ctx.c);
  return bytes(r.get());
}

// Both results are in shortest form: 7 by 2 gives 03 and 01, while 2 by 7 gives an empty quotient
// and remainder 02. q and r must not be null.
void osslDivMod(const Bytes &a, const Bytes &b, Bytes *q, Bytes *r) {
  Ctx ctx;
  Bn bq(BN_new()), br(BN_new());
  BN_div(bq.get(), br.get(), bn(a).get(), bn(b).get(), ctx.c);
  *q = bytes(bq.get());
  *r = bytes(br.get());
}

Bytes osslGcd(const Bytes &a, const Bytes &b) {
  Ctx ctx;
  Bn r(BN_new());
  BN_gcd(r.get(), bn(a).get(), bn(b).get(), ctx.c);
  return bytes(r.get());
}

Bytes osslModInverse(const Bytes &a, const Bytes &m) {
  Ctx ctx;
  Bn r(BN_new());
  if (BN_mod_inverse(r.get(), bn(a).get(), bn(m).get(), ctx.c) == nullptr) return {};
  return bytes(r.get());
}

bool osslIsPrime(const Bytes &n) {
  Ctx ctx;
  // BN_check_prime returns a negative value on error, so comparing with 1 reports an error as not
  // prime.
  return BN_check_prime(bn(n).get(), ctx.c, nullptr) == 1;
}

std::string osslHex(const Bytes &n) {
  Bn b = bn(n);
  // OpenSSL allocates the text, so it is copied into a std::string and released with OPENSSL_free.
  // Hexadecimal comes in whole bytes: 5 prints as 05 here but as 5 in osslDec.
  char *s = BN_bn2hex(b.get());
  std::string out(s);
  OPENSSL_free(s);
  return out;
}

std::string osslDec(const Bytes &n) {
  Bn b = bn(n);
  char *s = BN_bn2dec(b.get());
  std::string out(s);
  OPENSSL_free(s);
  return out;
}

namespace {

RSA *rsaKey(const Bytes &n, const Bytes &e, const Bytes *d) {
  RSA *rsa = RSA_new();
  // RSA_set0_key takes ownership of the numbers, hence release(); RSA_free in the callers then
  // frees them along with the key. A null d makes a public-only key.
  RSA_set0_key(rsa, bn(n).release(), bn(e).release(), d != nullptr ? bn(*d).release() : nullptr);
  return rsa;
}

}  // namespace

Bytes osslRsaPrivate(const Bytes &n, const Bytes &e, const Bytes &d, const Bytes &block) {
  RSA *rsa = rsaKey(n, e, &d);
  // RSA_size is the modulus length in bytes. Without padding the block must have exactly that
  // length, otherwise OpenSSL fails and the result is empty.
  Bytes out(RSA_size(rsa));
  const int len = RSA_private_encrypt(static_cast<int>(block.size()), block.data(), out.data(), rsa,
                                      RSA_NO_PADDING);
  RSA_free(rsa);
  if (len < 0) return {};
  out.resize(len);
  return out;
}

Bytes osslRsaPublic(const Bytes &n, const Bytes &e, const Bytes &block) {
  RSA *rsa = rsaKey(n, e, nullptr);
  Bytes out(RSA_size(rsa));
  const int len = RSA_public_encrypt(static_cast<int>(block.size()), block.data(), out.data(), rsa,
                                     RSA_NO_PADDING);
  RSA_free(rsa);
  if (len < 0) return {};
  // The result keeps its leading zeros up to the modulus length, unlike the output of osslModExp.
  out.resize(len);
  return out;
}

Bytes fromHex(const std::string &hex) {
  Bytes out;
  // Takes whole pairs only, so "abc" gives the single byte ab. A pair that does not start like a
  // number makes stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const Bytes &b) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    // High half first: 4f gives '4', then 'f'.
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Works on its own copy. An all-zero input becomes empty, which is how bytes() writes zero.
Bytes trimmed(Bytes b) {
  size_t i = 0;
  while (i < b.size() && b[i] == 0) ++i;
  b.erase(b.begin(), b.begin() + static_cast<long>(i));
  return b;
}

}  // namespace ha::crypto::test
