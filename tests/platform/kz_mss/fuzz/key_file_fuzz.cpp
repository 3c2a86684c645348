// Fuzzes the typed key file decoder and the byte form of one typed key. The
// first input byte picks what the rest is: 0 a key file as it stands, 1 a key
// file whose digest is made right first (so the records behind it are
// reached), 2 the byte form of one key. A key file that decodes must encode to
// a file that decodes to the same keys.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/hash/md5.h"
#include "platform/kz_mss/key_file_codec.h"
#include "platform/kz_mss/key_file_format.h"
#include "platform/kz_mss/key_marshal_codec.h"

namespace {

void fix_digest(std::vector<unsigned char>& file) {
  if (file.size() < mss::kKeyFileHeaderSize) return;
  std::vector<unsigned char> covered(file.begin(), file.begin() + mss::kKeyFileOffDigest);
  covered.insert(covered.end(), file.begin() + mss::kKeyFileHeaderSize, file.end());
  NiBO_md5(nullptr, covered.data(), covered.size(), file.data() + mss::kKeyFileOffDigest);
}

bool same(const mss::KeyFileImage& a, const mss::KeyFileImage& b) {
  if (a.keys.size() != b.keys.size() || (!a.keys.empty() && a.type != b.type)) return false;
  for (std::size_t i = 0; i < a.keys.size(); ++i) {
    const auto &x = a.keys[i], &y = b.keys[i];
    if (x.version != y.version || x.value.size() != y.value.size() ||
        std::memcmp(x.value.data(), y.value.data(), x.value.size()) != 0)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  // An exact-size copy, so a read beyond the bytes is caught.
  std::vector<unsigned char> bytes(data + 1, data + size);
  const char* why = nullptr;
  if (mode == 2) {
    mss::MarshalledKey k;
    if (mss::decode_marshalled_key(bytes.data(), bytes.size(), &k, &why) &&
        (k.value < bytes.data() || k.value + k.length > bytes.data() + bytes.size()))
      std::abort();
    return 0;
  }
  if (mode == 1) fix_digest(bytes);
  mss::KeyFileImage image;
  int format = 0;
  if (mss::decode_key_file(bytes.data(), bytes.size(), &image, &why, &format) != mss::DecodeResult::kOk) {
    if (!image.keys.empty()) std::abort();  // a refused file leaves nothing behind
    return 0;
  }
  for (std::size_t i = 1; i < image.keys.size(); ++i)
    if (image.keys[i - 1].version <= image.keys[i].version) std::abort();  // highest first, each once
  mss::Secret out;
  if (!mss::encode_key_file(&image, &out)) return 0;
  mss::KeyFileImage again;
  if (mss::decode_key_file(out.data(), out.size(), &again, &why, &format) != mss::DecodeResult::kOk ||
      !same(image, again))
    std::abort();
  return 0;
}
