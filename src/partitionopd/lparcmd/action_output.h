// Building the structured-data answers of the actions: numbers, texts and
// int32 arrays in field order; the record and what it points to live as long
// as the builder (the response copies what it is given).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace partop {

class SdBuilder {
 public:
  SdBuilder& i32(std::int32_t v) {
    add(KZ_INT32).value.val_int32 = v;
    return *this;
  }
  SdBuilder& u32(std::uint32_t v) {
    add(KZ_UINT32).value.val_uint32 = v;
    return *this;
  }
  SdBuilder& str(const std::string& s) {
    texts_.push_back(s);
    add(KZ_CHAR_PTR).value.ptr_char = texts_.back().data();
    return *this;
  }
  SdBuilder& ints(const std::vector<std::int32_t>& v) {
    arrays_.emplace_back(KZ_ARRAY_SIZE(v.size()), 0);
    auto* a = reinterpret_cast<kz_array_t*>(arrays_.back().data());
    a->count = static_cast<std::uint32_t>(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) a->elements[i].val_int32 = v[i];
    add(KZ_INT32_ARRAY).value.ptr_array = a;
    return *this;
  }
  // Sets field i (already added) anew.
  kz_sd_element_t& at(std::size_t i) { return el_[i]; }
  void setStr(std::size_t i, const std::string& s) {
    texts_.push_back(s);
    el_[i].value.ptr_char = texts_.back().data();
  }
  kz_structured_data_t* get() {
    buf_.assign(KZ_SD_SIZE(el_.size()), 0);
    auto* sd = reinterpret_cast<kz_structured_data_t*>(buf_.data());
    sd->count = static_cast<std::uint32_t>(el_.size());
    for (std::size_t i = 0; i < el_.size(); ++i) sd->elements[i] = el_[i];
    return sd;
  }

 private:
  kz_sd_element_t& add(kz_data_type_t t) {
    el_.push_back(kz_sd_element_t{});
    el_.back().type = t;
    return el_.back();
  }
  std::vector<kz_sd_element_t> el_;
  std::deque<std::string> texts_;
  std::deque<std::vector<unsigned char>> arrays_;
  std::vector<unsigned char> buf_;
};

}  // namespace partop
