/*
 * Converts between RSA key blobs and the numbers the arithmetic works on. decodeRsaKey takes its
 * totals from the two size functions and hands out pointers into the blob, which must outlive
 * them; readFixed then turns such a field into a Mag, and writeFixed does the reverse. The
 * Diffie-Hellman code uses that last pair too, so a change to either reaches both formats.
 */
#include "crypto/pk/rsa_blob_codec.h"

#include <stdint.h>

#include <vector>

#include "crypto/pk/rsa_blob.h"
#include "crypto/util/wipe.h"

extern "C" const unsigned char NiBO_RSA_PUB_EXP_3[2] = {0x01, 0x03};
extern "C" const unsigned char NiBO_RSA_PUB_EXP_FERMAT4[4] = {0x03, 0x01, 0x00, 0x01};

namespace ha::crypto {

size_t rsaPrivateBlobSize(int bits, int form) {
  if (bits < 1 || bits > NiBO_RSA_MAX_BITS) return 0;
  if (form == NiBO_RSA_FORM_PRIVATE)
    return NiBO_RSA_HEADER_BYTES + 2 * size_t(NiBO_RSA_MODULUS_BYTES(bits));
  if (form == NiBO_RSA_FORM_FACTORS && bits % 2 == 0)
    return NiBO_RSA_HEADER_BYTES + 5 * size_t(NiBO_RSA_FACTOR_BYTES(bits));
  return 0;
}

size_t rsaPublicBlobSize(int bits, size_t exponentBytes) {
  if (bits < 1 || bits > NiBO_RSA_MAX_BITS || exponentBytes < 1 || exponentBytes > 255) return 0;
  return size_t(NiBO_RSA_MODULUS_BYTES(bits)) + 4 + exponentBytes;
}

bool decodeRsaKey(const unsigned char *p, size_t available, RsaKeyFields *key) {
  if (p == nullptr || available < NiBO_RSA_HEADER_BYTES) return false;
  RsaKeyFields k;
  k.form = p[0];
  k.bits = (p[1] << 8) | p[2];
  k.n = NiBO_RSA_MODULUS_BYTES(k.bits);
  k.h = NiBO_RSA_FACTOR_BYTES(k.bits);
  const unsigned char *body = p + NiBO_RSA_HEADER_BYTES;
  switch (k.form) {
    case NiBO_RSA_FORM_PRIVATE:
    case NiBO_RSA_FORM_FACTORS:
      k.total = rsaPrivateBlobSize(k.bits, k.form);
      if (k.total == 0 || k.total > available) return false;
      if (k.form == NiBO_RSA_FORM_PRIVATE) {
        k.modulus = body;
        k.privateExponent = body + k.n;
      } else {
        // For 1024 bits h is 64, so P starts at byte 3, Q at 67 and qInv at 259, and the blob is
        // 323 bytes long.
        for (int i = 0; i < 5; ++i) k.factor[i] = body + i * k.h;
      }
      break;
    case NiBO_RSA_FORM_PUBLIC: {
      // The exponent length byte sits behind the modulus and must lie within available before it
      // is read; only then can the total be worked out. A length of 0 makes that total 0, which is
      // refused below.
      if (k.bits == 0 || available < NiBO_RSA_HEADER_BYTES + k.n + 1) return false;
      k.modulus = body;
      k.publicExponentBytes = body[k.n];
      k.publicExponent = body + k.n + 1;
      k.total = rsaPublicBlobSize(k.bits, k.publicExponentBytes);
      if (k.total == 0 || k.total > available) return false;
      break;
    }
    default:
      return false;
  }
  *key = k;
  return true;
}

bool readExponent(const unsigned char *exponent, size_t *bytes, Mag *value) {
  if (exponent == nullptr || exponent[0] == 0) return false;
  *bytes = exponent[0];
  *value = readFixed(exponent + 1, exponent[0]);
  return true;
}

void writeRsaHeader(unsigned char *p, int form, int bits) {
  p[0] = static_cast<unsigned char>(form);
  p[1] = static_cast<unsigned char>(bits >> 8);
  p[2] = static_cast<unsigned char>(bits);
}

bool writeFixed(unsigned char *p, size_t width, const Mag &value) {
  if (size_t(value.bitLength()) > 8 * width) return false;
  // Here i counts from the least significant byte: 0x0102 in width 3 puts 02 in p[2], 01 in p[1]
  // and 00 in p[0].
  for (size_t i = 0; i < width; ++i)
    p[width - 1 - i] = static_cast<unsigned char>(value[i / 4] >> (8 * (i % 4)));
  return true;
}

Mag readFixed(const unsigned char *p, size_t width) {
  std::vector<uint32_t> d((width + 3) / 4, 0);
  for (size_t i = 0; i < width; ++i) d[i / 4] |= uint32_t(p[width - 1 - i]) << (8 * (i % 4));
  Mag m(d.data(), d.size());
  // These words may hold a private exponent or a factor, so they are cleared before the vector
  // gives its memory back.
  wipe(d.data(), 4 * d.size());
  return m;
}

}  // namespace ha::crypto
