// Fuzzes the session key cache file decoder as the library reads a file. The
// first input byte picks what the rest is: 0 a file as it stands (read
// without a pre-encryption key), 1 a file whose check value is made right
// first (so the keys behind it are reached), 2 the same under the fixed
// pre-encryption key of the seeds. A file that decodes holds exactly its
// announced keys and encodes to a file that decodes to the same keys.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kz_sec/hmac_sha1.h"
#include "platform/kz_skc/skc_file_codec.h"
#include "platform/kz_skc/skc_file_format.h"
#include "prekey.h"

namespace {

std::size_t covered(const std::vector<unsigned char> &file) {
  return file.size() < skc::kCheckSize ? 0 : file.size() - skc::kCheckSize;
}

void fix_check(std::vector<unsigned char> &file, const skc::SecretBytes *prekey) {
  const std::size_t n = covered(file);
  if (n == 0) return;
  std::uint8_t out[20];
  if (prekey != nullptr) {
    // The check key is derived as the codec derives it.
    kzsec::Sha1Stream s;
    unsigned char label = 3;
    s.update(&label, 1);
    s.update("key cache check", 15);
    s.update(prekey->data(), prekey->size());
    std::uint8_t key[20];
    s.finish(key);
    kzsec::HmacSha1 mac(key, sizeof key);
    mac.update(file.data(), n);
    mac.finish(out);
  } else {
    kzsec::Sha1Stream s;
    s.update(file.data(), n);
    s.finish(out);
  }
  std::memcpy(file.data() + n, out, sizeof out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  std::vector<unsigned char> file(data + 1, data + size);
  const skc::SecretBytes prekey = skcfuzz::prekey();
  const skc::SecretBytes *key = mode == 2 ? &prekey : nullptr;
  if (mode >= 1) fix_check(file, key);
  skc::CacheHeader h;
  std::string why;
  if (skc::decode_header(file.data(), file.size(), &h, &why) && (h.key_count < 1 || h.key_count > 65536))
    std::abort();
  skc::SecretBytes keys;
  if (!skc::decode_cache(file, key, skcfuzz::kPrekeyType, &h, &keys, &why)) return 0;
  if (keys.size() != std::size_t{h.key_count} * h.key_length) std::abort();
  unsigned char iv[16] = {1, 2, 3};
  std::vector<unsigned char> again = skc::encode_cache(h, keys, key, iv);
  skc::CacheHeader h2;
  skc::SecretBytes keys2;
  if (!skc::decode_cache(again, key, skcfuzz::kPrekeyType, &h2, &keys2, &why) || keys2 != keys) std::abort();
  return 0;
}
