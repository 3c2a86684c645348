// Fuzz target: any bytes as a class-definition image go through the reader, and
// through the byte-order conversion in both directions; nothing may crash or read
// beyond the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/cdef/cdef_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Seeds are valid files; an integrity word fixed up lets mutations reach the
  // structure checks instead of stopping at test 3.
  std::vector<std::uint8_t> img(data, data + size);
  if (img.size() >= 8 && img.size() % 4 == 0) {
    std::uint32_t len = static_cast<std::uint32_t>(img.size() - 4);
    for (int i = 0; i < 4; ++i) img[i] = static_cast<std::uint8_t>(len >> (8 * i));
    std::uint32_t x = kz::cdef::integrity_word(img.data(), img.size());
    for (int i = 0; i < 4; ++i) img[4 + i] = static_cast<std::uint8_t>(x >> (8 * i));
  }
  kz::cdef::CdefFile f;
  kz::cdef::DecodeError err;
  if (kz::cdef::decode_cdef(img.data(), img.size(), &f, &err)) kz::cdef::encode_cdef(f);
  std::vector<std::uint8_t> a = img, b = img;
  kz::cdef::swap_cdef(a.data(), a.size(), true, &err);
  kz::cdef::swap_cdef(b.data(), b.size(), false, &err);
  kz::cdef::decode_cdef(a.data(), a.size(), &f, &err);
  return 0;
}
