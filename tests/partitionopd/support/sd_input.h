// A structured-data input of a class action, built from texts, numbers and
// word lists, for the partition command tests.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace partoptest {

// A structured-data input built from texts and numbers.
class Input {
 public:
  Input& str(const std::string& s) {
    texts_.push_back(s);
    kz_sd_element_t e{};
    e.type = KZ_CHAR_PTR;
    e.value.ptr_char = texts_.back().data();
    el_.push_back(e);
    return *this;
  }
  Input& i32(std::int32_t v) {
    kz_sd_element_t e{};
    e.type = KZ_INT32;
    e.value.val_int32 = v;
    el_.push_back(e);
    return *this;
  }
  Input& u32(std::uint32_t v) {
    kz_sd_element_t e{};
    e.type = KZ_UINT32;
    e.value.val_uint32 = v;
    el_.push_back(e);
    return *this;
  }
  const kz_structured_data_t* get() {
    buf_.assign(KZ_SD_SIZE(el_.size()), 0);
    auto* sd = reinterpret_cast<kz_structured_data_t*>(buf_.data());
    sd->count = static_cast<std::uint32_t>(el_.size());
    for (std::size_t i = 0; i < el_.size(); ++i) sd->elements[i] = el_[i];
    return sd;
  }

 private:
  std::deque<std::string> texts_;
  std::vector<kz_sd_element_t> el_;
  std::vector<unsigned char> buf_;
};

}  // namespace partoptest
