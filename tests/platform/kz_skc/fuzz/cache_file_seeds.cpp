// Writes the cache file fuzz target's seeds: files as the library encodes
// them, in the clear and under the shared pre-encryption key, for each
// session key type, behind the mode byte the target reads.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_seed_writer.h"
#include "platform/kz_skc/skc_file_codec.h"
#include "prekey.h"

namespace {

std::vector<std::uint8_t> cache(std::uint8_t mode, std::uint32_t type, std::uint32_t length, std::uint32_t count) {
  skc::CacheHeader h;
  h.format = 1;
  h.key_type = type;
  h.key_count = count;
  h.key_length = length;
  h.read_count = 2;
  h.prekey_type = skcfuzz::kPrekeyType;
  skc::SecretBytes keys(std::size_t{count} * length);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<unsigned char>(i * 13 + 1);
  const skc::SecretBytes prekey = skcfuzz::prekey();
  unsigned char iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  std::vector<unsigned char> file = skc::encode_cache(h, keys, mode == 2 ? &prekey : nullptr, iv);
  std::vector<std::uint8_t> out(1 + file.size(), mode);
  std::copy(file.begin(), file.end(), out.begin() + 1);
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  fuzzseed::write_seed(dir, "des_clear", cache(1, 0x00010202, 8, 3));
  fuzzseed::write_seed(dir, "3des_encrypted", cache(2, 0x00020203, 24, 2));
  fuzzseed::write_seed(dir, "aes_encrypted", cache(2, 0x00030204, 32, 5));
  fuzzseed::write_seed(dir, "aes_clear_as_is", cache(0, 0x00030204, 32, 1));
  return 0;
}
