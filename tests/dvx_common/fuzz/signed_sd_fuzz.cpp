// A node's signed request arrives as structured data of any shape and a
// signature of any length, and a frame key as hex text from an outside
// command: the bytes become elements (a type byte and eight value bytes or a
// text each), a signature and a key text, and must be checked without harm.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dvx_common/sd_signing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<kz_sd_element_t> elements;
  std::vector<std::string> texts;
  std::size_t i = 0;
  while (i < size && elements.size() < 64) {
    kz_sd_element_t e{};
    e.type = data[i++] % 24;
    if (e.type == KZ_CHAR_PTR) {
      std::size_t n = i < size ? data[i++] % 32 : 0;
      n = std::min(n, size - i);
      texts.emplace_back(reinterpret_cast<const char*>(data + i), n);
      i += n;
    } else if (i + 8 <= size) {
      std::memcpy(&e.value, data + i, 8);
      i += 8;
    }
    if (e.type == KZ_CHAR_PTR || e.type == KZ_INT32 || e.type == KZ_UINT32 || e.type == KZ_INT64 || e.type == KZ_UINT64)
      elements.push_back(e);
  }
  // Text elements point at their texts once all are in place.
  std::size_t t = 0;
  for (kz_sd_element_t& e : elements)
    if (e.type == KZ_CHAR_PTR) e.value.ptr_char = texts[t++].data();
  static const unsigned char key_bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  sec_buffer_s key{sizeof key_bytes, const_cast<unsigned char*>(key_bytes)};
  std::vector<unsigned char> sig(data, data + std::min<std::size_t>(size, 20));
  sec_buffer_s signature{static_cast<int>(sig.size()), sig.data()};
  DVX_COMMON::verifySD(elements.data(), static_cast<int>(elements.size()), &key, &signature);
  std::string hex(reinterpret_cast<const char*>(data), size);
  delete[] DVX_COMMON::SecBufferConvert::convertASCIIToKey(hex.c_str());
  return 0;
}
