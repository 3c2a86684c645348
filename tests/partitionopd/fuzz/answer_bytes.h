// The fuzz input of a partition's answer: one byte of flags (bit 0 an answer
// came, bit 1 it holds a record, bit 2 the connection broke during the
// command, bit 3 another error), then elements, each a type byte and its
// value: 4 bytes for numbers (little-endian), a length byte and bytes for a
// text, a count byte and 4 bytes each for an int32 array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace partopfuzz {

struct Answer {
  bool response = false, data = false;
  std::uint32_t errnum = 0;
  std::vector<unsigned char> sd;  // a kz_structured_data_t
  std::deque<std::string> texts;
  std::deque<std::vector<unsigned char>> arrays;
  const kz_structured_data_t* record() const {
    return sd.empty() ? nullptr : reinterpret_cast<const kz_structured_data_t*>(sd.data());
  }
};

inline void decode(const std::uint8_t* d, std::size_t n, Answer* a) {
  std::size_t i = 0;
  auto byte = [&]() -> std::uint8_t { return i < n ? d[i++] : 0; };
  auto u32 = [&]() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(byte()) << (8 * k);
    return v;
  };
  std::uint8_t flags = byte();
  a->response = flags & 1;
  a->data = flags & 2;
  a->errnum = flags & 4 ? 0x40007 : flags & 8 ? 0x40011 : 0;
  std::vector<kz_sd_element_t> el;
  while (i < n && el.size() < 32) {
    kz_sd_element_t e{};
    std::uint8_t t = byte() % 5;
    switch (t) {
      case 0: e.type = KZ_INT32; e.value.val_int32 = static_cast<std::int32_t>(u32()); break;
      case 1: e.type = KZ_UINT32; e.value.val_uint32 = u32(); break;
      case 2: {
        e.type = KZ_CHAR_PTR;
        std::size_t len = byte();
        std::string s;
        while (len-- && i < n) s.push_back(static_cast<char>(d[i++]));
        a->texts.push_back(s);
        e.value.ptr_char = a->texts.back().data();
        break;
      }
      case 3: {
        e.type = KZ_INT32_ARRAY;
        std::size_t count = byte() % 16;
        a->arrays.emplace_back(KZ_ARRAY_SIZE(count), 0);
        auto* arr = reinterpret_cast<kz_array_t*>(a->arrays.back().data());
        arr->count = static_cast<std::uint32_t>(count);
        for (std::size_t k = 0; k < count; ++k) arr->elements[k].val_int32 = static_cast<std::int32_t>(u32());
        e.value.ptr_array = arr;
        break;
      }
      default: e.type = KZ_UINT64; e.value.val_uint64 = static_cast<std::uint64_t>(u32()) << 32 | u32(); break;
    }
    el.push_back(e);
  }
  a->sd.assign(KZ_SD_SIZE(el.size()), 0);
  auto* sd = reinterpret_cast<kz_structured_data_t*>(a->sd.data());
  sd->count = static_cast<std::uint32_t>(el.size());
  for (std::size_t k = 0; k < el.size(); ++k) sd->elements[k] = el[k];
}

}  // namespace partopfuzz
