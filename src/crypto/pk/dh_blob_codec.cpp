/*
 * Checks a Diffie-Hellman blob from front to back and records where its fields lie, as pointers
 * into the caller's buffer that are valid only while it is.
 */
#include "crypto/pk/dh_blob_codec.h"

#include "crypto/pk/dh_blob.h"

namespace ha::crypto {

bool decodeDh(const unsigned char *p, size_t available, DhFields *dh) {
  if (p == nullptr || available < NiBO_DH_HEADER_BYTES) return false;
  DhFields f;
  f.form = p[0];
  if (f.form != NiBO_DH_FORM_WITH_PRIVATE && f.form != NiBO_DH_FORM_PARAMS_1 &&
      f.form != NiBO_DH_FORM_PARAMS)
    return false;
  f.bits = (p[1] << 8) | p[2];
  if (f.bits == 0) return false;
  f.n = NiBO_DH_PRIME_BYTES(f.bits);
  size_t at = NiBO_DH_HEADER_BYTES;
  // Here at never exceeds available, so the subtraction cannot wrap, even with SIZE_MAX; the extra
  // 1 is the generator length byte.
  if (available - at < f.n + 1) return false;
  f.prime = p + at;
  at += f.n;
  f.generatorBytes = p[at++];
  if (f.generatorBytes == 0 || available - at < f.generatorBytes) return false;
  f.generator = p + at;
  at += f.generatorBytes;
  if (f.form == NiBO_DH_FORM_WITH_PRIVATE) {
    if (available - at < f.n) return false;
    f.privateValue = p + at;
    at += f.n;
  }
  f.total = at;
  *dh = f;
  return true;
}

}  // namespace ha::crypto
