#include "hostauth/keyfile/host_key_gen.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crypto/nibo_base.h"
#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_blob.h"
#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/keyfile/random_source.h"
#include "hostauth/token/host_token.h"
#include "hostauth/token/host_token_format.h"

using namespace hostauth;

namespace {

int key_bits(kz_int32_t type) {
  if (type == static_cast<kz_int32_t>(kKeyTypeRsa512))
    return 512;
  if (type == static_cast<kz_int32_t>(kKeyTypeRsa1024))
    return 1024;
  return 0;
}

}  // namespace

// New host keys use exponent 65537 and keep their factors (form 16), where
// older releases made exponent 3 keys of N and d alone (form 17, a public
// blob of n + 5 bytes). Exponent 3 lets anyone forge a signature for a
// padding that is checked loosely, or open a short message sealed without
// padding, by a plain cube root; 65537 closes that, and the factors let each
// private operation run on the halves and be checked and blinded with the
// exponent they carry. The public blob grows by two bytes (n + 7: the
// exponent 01 00 01 behind its length byte 03); every reader of public keys
// takes the exponent's length from the blob, so old keys of exponent 3 and
// new ones are read alike, on this node and by its peers.
kz_int32_t sec__create_rsa_private_key(kz_int32_t keybits, unsigned char **pvtkey, kz_int32_t *pvtsize) {
  static const char *kFunc = "sec__create_rsa_private_key";
  if (keybits <= 0)
    return err_param(kInternal, kFunc, 1, static_cast<std::uint32_t>(keybits));
  if (pvtkey == nullptr || *pvtkey != nullptr)
    return err_param(kInternal, kFunc, 2, reinterpret_cast<std::uintptr_t>(pvtkey));
  if (pvtsize == nullptr)
    return err_param(kInternal, kFunc, 3, 0);
  int size = NiBO_rsaSizeOfPrivateKey(keybits, NiBO_RSA_FORM_FACTORS);
  if (size <= 0)
    return err_internal(kInternal, "NiBO_rsaSizeOfPrivateKey", NiBO_errno, kFunc);
  auto *blob = static_cast<unsigned char *>(std::calloc(1, static_cast<std::size_t>(size)));
  if (blob == nullptr)
    return err_nomem(kFunc, size);
  hostauth::random_failed();
  if (NiBO_rsaKeyGen(keybits, NiBO_RSA_FORM_FACTORS, NiBO_RSA_PUB_EXP_FERMAT4, blob, sec__randnum) == nullptr) {
    sec__safe_free(blob, static_cast<std::size_t>(size));
    return err_internal(kInternal, "NiBO_rsaKeyGen", NiBO_errno, kFunc);
  }
  if (hostauth::random_failed()) {
    sec__safe_free(blob, static_cast<std::size_t>(size));
    return err_internal(kInternal, "getrandom", EIO, kFunc);
  }
  *pvtkey = blob;
  *pvtsize = size;
  return 0;
}

kz_int32_t sec__create_rsa_public_key(kz_int32_t keybits, const unsigned char *pvtkey, kz_int32_t pvtsize,
                                      unsigned char **pubkey, kz_int32_t *pubsize) {
  static const char *kFunc = "sec__create_rsa_public_key";
  if (keybits <= 0)
    return err_param(kInternal, kFunc, 1, static_cast<std::uint32_t>(keybits));
  if (pvtkey == nullptr || pvtsize <= 0)
    return err_param(kInternal, kFunc, 2, 0);
  if (pubkey == nullptr || *pubkey != nullptr)
    return err_param(kInternal, kFunc, 4, reinterpret_cast<std::uintptr_t>(pubkey));
  if (pubsize == nullptr)
    return err_param(kInternal, kFunc, 5, 0);
  int size = NiBO_rsaSizeOfPublicKey(keybits, NiBO_RSA_PUB_EXP_FERMAT4);
  if (size <= 0)
    return err_internal(kInternal, "NiBO_rsaSizeOfPublicKey", NiBO_errno, kFunc);
  auto *blob = static_cast<unsigned char *>(std::calloc(1, static_cast<std::size_t>(size)));
  if (blob == nullptr)
    return err_nomem(kFunc, size);
  if (NiBO_rsaMakePublicKey(pvtkey, NiBO_RSA_PUB_EXP_FERMAT4, blob) == nullptr) {
    std::free(blob);
    return err_internal(kInternal, "NiBO_rsaMakePublicKey", NiBO_errno, kFunc);
  }
  *pubkey = blob;
  *pubsize = size;
  return 0;
}

kz_int32_t sec__create_localhost_hostids(kz_int32_t hidtype, unsigned char **pvtkey, kz_int32_t *pvtsize,
                                         unsigned char **pubkey, kz_int32_t *pubsize) {
  int bits = key_bits(hidtype);
  if (bits == 0)
    return err_param(kInternal, "sec__create_localhost_hostids(2)", 1, static_cast<std::uint32_t>(hidtype));
  int rc = sec__create_rsa_private_key(bits, pvtkey, pvtsize);
  if (rc != 0)
    return rc;
  rc = sec__create_rsa_public_key(bits, *pvtkey, *pvtsize, pubkey, pubsize);
  if (rc != 0) {
    sec__safe_free(*pvtkey, static_cast<std::size_t>(*pvtsize));
    *pvtkey = nullptr;
    *pvtsize = 0;
  }
  return rc;
}

kz_int32_t sec_generate_rsa_localhost_token(kz_int32_t method, sec_buffer_t *pvttoken, sec_buffer_t *pubtoken) {
  static const char *kFunc = "sec_generate_rsa_localhost_token";
  if (method < static_cast<kz_int32_t>(kKeyTypeMin) || method > static_cast<kz_int32_t>(kKeyTypeMax))
    return err_param(kBadArg, kFunc, 1, static_cast<std::uint32_t>(method));
  if (pvttoken == nullptr || *pvttoken != nullptr)
    return err_param(kBadArg, kFunc, 2, reinterpret_cast<std::uintptr_t>(pvttoken));
  if (pubtoken == nullptr || *pubtoken != nullptr)
    return err_param(kBadArg, kFunc, 3, reinterpret_cast<std::uintptr_t>(pubtoken));
  unsigned char *pvt = nullptr, *pub = nullptr;
  kz_int32_t pvtlen = 0, publen = 0;
  int rc = sec__create_localhost_hostids(method, &pvt, &pvtlen, &pub, &publen);
  if (rc != 0)
    return rc;
  rc = sec__create_hostid_token(pvt, pvtlen, method, pvttoken);
  sec__safe_free(pvt, static_cast<std::size_t>(pvtlen));
  if (rc == 0) {
    rc = sec__create_hostid_token(pub, publen, method, pubtoken);
    if (rc != 0)
      sec_release_host_token(pvttoken);
  }
  sec__safe_free(pub, static_cast<std::size_t>(publen));
  return rc;
}
