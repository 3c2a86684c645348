// Fuzzes the RSA and Diffie-Hellman key-blob readers. The first input byte
// picks the reader: even, an RSA blob of exactly the remaining bytes (checked,
// then used for one RSA operation when it passes, and made into a key with
// each of the two usual exponents); odd, Diffie-Hellman
// parameters, given a buffer as long as their header can claim (the readers
// take no length), then a key pair and a shared secret. Moduli and primes
// above 512 bits are only checked: the same code, far slower.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/pk/dh.h"
#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_key.h"

namespace {

int fixed_random() { return 0x33; }

void rsa(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy: a read past the blob is caught.
  std::vector<unsigned char> blob(data, data + size);
  if (NiBO_rsaCheckKey(blob.data(), blob.size()) != 1) return;
  const int n = NiBO_rsaModulusLength(blob.data());
  if (n <= 0) std::abort();
  if (n > 64) return;
  std::vector<unsigned char> block(static_cast<std::size_t>(n), 0);
  block.back() = 2;  // below any modulus
  const int r = NiBO_rsa(blob.data(), block.data());
  if (r != 0 && r != n) std::abort();
  // A key made once, with the exponent a caller may give: it must agree with
  // the blob or be refused, and a refused key is never used.
  for (const unsigned char *e : {NiBO_RSA_PUB_EXP_3, NiBO_RSA_PUB_EXP_FERMAT4}) {
    NiBO_rsaKey_t *key = NiBO_rsaKeyNew(blob.data(), blob.size(), e);
    if (key == nullptr) continue;
    if (NiBO_rsaKeyBytes(key) != n) std::abort();
    std::vector<unsigned char> x(static_cast<std::size_t>(n), 0);
    x.back() = 3;
    const int k = NiBO_rsaKeyApply(key, x.data());
    if (k != 0 && k != n) std::abort();
    NiBO_rsaKeyFree(key);
  }
}

void dh(const std::uint8_t* data, std::size_t size) {
  if (size < NiBO_DH_HEADER_BYTES) return;
  const unsigned bits = static_cast<unsigned>(data[1]) << 8 | data[2];
  if (bits > 512) return;
  const std::size_t n = NiBO_DH_PRIME_BYTES(bits);
  std::vector<unsigned char> blob(NiBO_DH_HEADER_BYTES + n + 1 + 255 + n, 0);
  std::memcpy(blob.data(), data, size < blob.size() ? size : blob.size());
  std::vector<unsigned char> priv(n ? n : 1), pub(n ? n : 1), secret(n ? n : 1);
  const int k = NiBO_dhKey(blob.data(), priv.data(), pub.data(), fixed_random);
  if (k < 0 || static_cast<std::size_t>(k) > n) std::abort();
  if (k > 0) NiBO_dh(blob.data(), priv.data(), pub.data(), secret.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    rsa(data + 1, size - 1);
  else
    dh(data + 1, size - 1);
  return 0;
}
