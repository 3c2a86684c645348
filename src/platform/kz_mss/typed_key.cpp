/*
 * Creates, packs, unpacks and releases typed keys. New key bytes are held in a Secret until
 * nothing more can fail; then fill_key hands the block to the caller's structure. Early returns
 * therefore wipe what was made so far, and the caller owns the value only after success.
 */
#include "platform/kz_mss/typed_key.h"

#include <cstdlib>
#include <cstring>

#include "crypto/pk/rsa.h"
#include "hostauth/keyfile/random_source.h"
#include "platform/kz_mss/key_marshal_codec.h"
#include "platform/kz_mss/mss_codes.h"
#include "platform/kz_mss/mss_error.h"
#include "platform/kz_mss/secret.h"

namespace {

using namespace mss;

// The size must be read before release(), which sets it to 0. An older value in *key is
// overwritten, not freed, so the caller must release it beforehand.
void fill_key(sec_key_t key, std::uint32_t type, std::int32_t version, Secret &value) {
  key->type = type;
  key->version = version;
  key->length = static_cast<kz_int32_t>(value.size());
  key->value = value.release();
  key->schedule = nullptr;
}

// Random bytes from the host authentication library's source, the one
// shared by every security library of the process.
bool random_bytes(unsigned char *out, std::size_t n) {
  hostauth::random_failed();  // forget marks of earlier callers
  for (std::size_t i = 0; i < n; i++)
    out[i] = static_cast<unsigned char>(sec__randnum());
  // One look after the loop covers all the bytes, so a single failed draw rejects the whole run.
  return !hostauth::random_failed();
}

// DES keys carry odd parity in the low bit of each byte.
void set_odd_parity(unsigned char *k, std::size_t n) {
  for (std::size_t i = 0; i < n; i++) {
    unsigned char b = static_cast<unsigned char>(k[i] & 0xFE);
    unsigned ones = static_cast<unsigned>(__builtin_popcount(b));
    // The low bit is set only when the other seven bits hold an even number of ones: 0x06 has two
    // and becomes 0x07, while 0x03 is first cut to 0x02, has one and stays 0x02.
    k[i] = static_cast<unsigned char>(b | ((ones % 2 == 0) ? 1 : 0));
  }
}

// Builds both blobs before it fills either structure, so a failure over the public key does not
// leave the caller with a private key alone.
int generate_rsa(const KeyTypeInfo &info, sec_key_t key, sec_key_t pubkey, const char *func) {
  // The signature is as long as the modulus, so 64 bytes mean a 512-bit key and 128 bytes a
  // 1024-bit key.
  int bits = info.signature_length * 8;
  int size = NiBO_rsaSizeOfPrivateKey(bits, NiBO_RSA_FORM_PRIVATE);
  hostauth::random_failed();  // forget marks of earlier callers
  unsigned char *blob = NiBO_rsaKeyGen(bits, NiBO_RSA_FORM_PRIVATE, NiBO_RSA_PUB_EXP_FERMAT4, nullptr, sec__randnum);
  // Read straight after key generation, so the answer belongs to these draws.
  bool random_ok = !hostauth::random_failed();
  if (blob == nullptr)
    return NiBO_errno == NiBO_ERR_NO_MEMORY ? err_no_memory(func, size) : err_internal(func, "NiBO_rsaKeyGen", NiBO_errno);
  Secret priv;
  priv.assign(blob, static_cast<std::size_t>(size));
  // The generator's block holds the private key too, so it is wiped whether or not the copy
  // succeeded.
  wipe_free(blob, static_cast<std::size_t>(size));
  // A key made from failed random draws is dropped here, and priv wipes it on return.
  if (!random_ok)
    return err_internal(func, "sec__randnum", 0);
  // assign() was not tested above; an empty secret here means that the copy found no memory.
  if (priv.empty())
    return err_no_memory(func, size);
  Secret pub;
  if (pubkey != nullptr) {
    int pubsize = NiBO_rsaSizeOfPublicKey(bits, NiBO_RSA_PUB_EXP_FERMAT4);
    unsigned char *pblob = NiBO_rsaMakePublicKey(priv.data(), NiBO_RSA_PUB_EXP_FERMAT4, nullptr);
    if (pblob == nullptr)
      return err_internal(func, "NiBO_rsaMakePublicKey", NiBO_errno);
    bool ok = pub.assign(pblob, static_cast<std::size_t>(pubsize));
    // Public key bytes need no wiping.
    std::free(pblob);
    if (!ok)
      return err_no_memory(func, pubsize);
  }
  fill_key(key, info.code, SEC_C_KEYVERSION_NONE, priv);
  if (pubkey != nullptr)
    fill_key(pubkey, info.code, SEC_C_KEYVERSION_NONE, pub);
  return kOk;
}

}  // namespace

kz_int32_t sec_marshal_typed_key(sec_key_t key, sec_buffer_t buffer) {
  static const char *kFunc = "sec_marshal_typed_key";
  if (key == nullptr)
    return err_bad_arg(kFunc, 1);
  if (buffer == nullptr)
    return err_bad_arg(kFunc, 2);
  // Only the value and its length are tested, not the type, so a key of an unknown type can be
  // marshalled too. A length of 1024 passes and 1025 does not.
  if (key->value == nullptr || key->length <= 0 || key->length > kMaxKeyLength)
    return err_bad_key(key->type, key->length, kFunc, "the key has no value or one longer than 1024 bytes");
  std::size_t size = marshalled_size(static_cast<std::size_t>(key->length));
  auto *out = static_cast<unsigned char *>(std::malloc(size));
  if (out == nullptr)
    return err_no_memory(kFunc, static_cast<long>(size));
  encode_marshalled_key(key->type, key->version, key->value, static_cast<std::size_t>(key->length), out);
  buffer->length = static_cast<kz_int32_t>(size);
  buffer->value = out;
  return kOk;
}

kz_int32_t sec_unmarshal_typed_key(sec_buffer_t buffer, sec_key_t key) {
  static const char *kFunc = "sec_unmarshal_typed_key";
  // An empty buffer with a null value passes this test and is left to the decoder to judge.
  if (buffer == nullptr || buffer->length < 0 || (buffer->length > 0 && buffer->value == nullptr))
    return err_bad_arg(kFunc, 1);
  if (key == nullptr)
    return err_bad_arg(kFunc, 2);
  MarshalledKey parts;
  const char *why = nullptr;
  if (!decode_marshalled_key(static_cast<const unsigned char *>(buffer->value),
                             static_cast<std::size_t>(buffer->length), &parts, &why))
    return err_bad_marshal(buffer->length, why);
  // The key gets a block of its own, so it can be released independently of the buffer.
  Secret value;
  if (!value.assign(parts.value, parts.length))
    return err_no_memory(kFunc, static_cast<long>(parts.length));
  fill_key(key, parts.type, parts.version, value);
  return kOk;
}

kz_int32_t sec_release_typed_key(sec_key_t key) {
  if (key == nullptr)
    return kOk;
  // A length of 0 or less counts as 0, as a negative one would turn into a huge size in the cast.
  if (key->value != nullptr)
    wipe_free(key->value, key->length > 0 ? static_cast<std::size_t>(key->length) : 0);
  // With the value cleared, a second release of the same structure does nothing harmful. Type and
  // version are kept.
  key->value = nullptr;
  key->length = 0;
  key->schedule = nullptr;
  return kOk;
}

kz_int32_t sec_generate_typed_key(kz_uint32_t type, sec_key_t key, sec_key_t pubkey) {
  static const char *kFunc = "sec_generate_typed_key";
  const KeyTypeInfo *info = key_type_info(type);
  if (info == nullptr)
    return err_bad_key(type, 0, kFunc, "the key type is not known");
  if (key == nullptr)
    return err_bad_arg(kFunc, 2);
  // Gives pubkey a defined, empty state before any key is made. It stays so for symmetric types
  // and when RSA generation fails.
  if (pubkey != nullptr) {
    pubkey->type = type;
    pubkey->version = SEC_C_KEYVERSION_NONE;
    pubkey->length = 0;
    pubkey->value = nullptr;
    pubkey->schedule = nullptr;
  }
  if (info->asymmetric)
    return generate_rsa(*info, key, pubkey, kFunc);
  // AES-256 takes 32 bytes, triple DES three keys of 8, and both single DES types 8.
  std::size_t n = type == SEC_C_KEYTYPE_AES256_MD5 ? 32 : type == SEC_C_KEYTYPE_3DES_MD5 ? 24 : 8;
  Secret value;
  if (!value.allocate(n))
    return err_no_memory(kFunc, static_cast<long>(n));
  if (!random_bytes(value.data(), n))
    return err_internal(kFunc, "sec__randnum", 0);
  if (type != SEC_C_KEYTYPE_AES256_MD5)
    set_odd_parity(value.data(), n);
  fill_key(key, type, SEC_C_KEYVERSION_NONE, value);
  return kOk;
}
