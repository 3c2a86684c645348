// Writes the typed key file fuzz target's seeds: key files as the library
// encodes them (no keys, one key, several versions, the longest value) and the
// byte form of single keys, each behind the mode byte the target reads.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_seed_writer.h"
#include "platform/kz_mss/key_file_codec.h"
#include "platform/kz_mss/key_file_format.h"
#include "platform/kz_mss/key_marshal_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes key_file(std::uint32_t type, const std::vector<std::pair<std::int32_t, std::size_t>>& keys) {
  mss::KeyFileImage image;
  image.type = type;
  for (const auto& [version, length] : keys) {
    mss::KeyFileEntry e;
    e.version = version;
    e.value.allocate(length);
    for (std::size_t i = 0; i < length; ++i) e.value.data()[i] = static_cast<unsigned char>(i * 7 + version);
    image.keys.push_back(std::move(e));
  }
  mss::Secret out;
  mss::encode_key_file(&image, &out);
  Bytes b(1 + out.size());
  b[0] = 1;  // mode 1: the target keeps the digest right
  if (out.size()) std::memcpy(b.data() + 1, out.data(), out.size());
  return b;
}

Bytes marshalled(std::uint32_t type, std::int32_t version, std::size_t length) {
  Bytes value(length, 0x5A);
  Bytes b(1 + mss::marshalled_size(length));
  b[0] = 2;
  mss::encode_marshalled_key(type, version, value.data(), length, b.data() + 1);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  fuzzseed::write_seed(dir, "no_keys", key_file(0x10, {}));
  fuzzseed::write_seed(dir, "one_key", key_file(0x10, {{1, 16}}));
  fuzzseed::write_seed(dir, "three_versions", key_file(0x21, {{3, 24}, {1, 8}, {2, 32}}));
  fuzzseed::write_seed(dir, "longest_value", key_file(0x30, {{7, mss::kKeyRecordMaxValue}}));
  fuzzseed::write_seed(dir, "marshalled_key", marshalled(0x10, 5, 16));
  fuzzseed::write_seed(dir, "marshalled_empty", marshalled(0x21, 0, 0));
  return 0;
}
