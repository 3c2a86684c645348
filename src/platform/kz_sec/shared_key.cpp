// Signing with a secret shared by two hosts (the cluster-management server and
// the hardware frames or nodes that hold the same key): a new random key, and
// the signature of a byte string with it and its check.
#include <cstring>

#include "platform/kz_sec/hmac_sha1.h"
#include "platform/kz_sec/kz_sec.h"
#include "platform/kz_sec/sec_buffers.h"
#include "platform/kz_sec/unix_mech.h"

using kzsec::fail;

namespace {

// The tests run left to right, so a null buffer pointer is refused before it is read. An empty key
// counts as no key.
bool usable(const sec_buffer_s* b) { return b && b->length > 0 && b->value; }

// Nothing is tested here, so both pointers must have passed the callers' checks. Signing and
// checking share this function and so compute the same MAC.
void mac_of(const sec_buffer_s* key, const sec_buffer_s* data, std::uint8_t out[kzsec::kHmacSha1Size]) {
  kzsec::HmacSha1 h(static_cast<const std::uint8_t*>(key->value), static_cast<std::size_t>(key->length));
  // Empty data may come with a null value, so update is skipped and the MAC is that of the empty
  // string.
  if (data->length > 0) h.update(data->value, static_cast<std::size_t>(data->length));
  h.finish(out);
}

}  // namespace

int sec_generate_key(sec_buffer_s* key) {
  if (!key) return fail(SEC_E_BADARG, "sec_generate_key", "no key buffer");
  kzsec::Bytes k(SEC_SHARED_KEY_LENGTH);
  if (!kzsec::random_bytes(k.data(), k.size())) return fail(SEC_E_SYSTEM, "sec_generate_key", "no random bytes");
  int rc = kzsec::give_buffer(k, key);
  std::memset(k.data(), 0, k.size());
  return rc;
}

int sec_prepare_message(const sec_buffer_s* key, unsigned options, const sec_buffer_s* data, sec_buffer_s* signature) {
  // options is compared as a whole, so SEC_MSG_SHARED_KEY with a further bit set is refused too.
  if (options != SEC_MSG_SHARED_KEY || !usable(key) || !data || (data->length > 0 && !data->value) || !signature)
    return fail(SEC_E_BADARG, "sec_prepare_message", "a key, the data and a signature buffer are needed");
  std::uint8_t mac[kzsec::kHmacSha1Size];
  mac_of(key, data, mac);
  return kzsec::give_buffer(kzsec::Bytes(mac, mac + sizeof mac), signature);
}

int sec_process_message(const sec_buffer_s* key, unsigned options, const sec_buffer_s* data,
                        const sec_buffer_s* signature) {
  if (options != SEC_MSG_SHARED_KEY || !usable(key) || !data || (data->length > 0 && !data->value) || !signature)
    return fail(SEC_E_BADARG, "sec_process_message", "a key, the data and a signature are needed");
  std::uint8_t mac[kzsec::kHmacSha1Size];
  mac_of(key, data, mac);
  // The length is compared first, so a signature of 12 bytes is refused without being read past
  // its end. The constant-time comparison keeps the time taken from telling how many leading bytes
  // were right.
  if (signature->length != static_cast<int>(sizeof mac) || !signature->value ||
      !kzsec::equal_in_constant_time(mac, static_cast<const std::uint8_t*>(signature->value), sizeof mac))
    return fail(SEC_E_BADSIG, "sec_process_message", "the signature does not match");
  return 0;
}
