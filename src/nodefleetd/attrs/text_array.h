// String arrays between the manager's classes and the framework: the texts of
// a kz_array_t value, and a kz_array_t of texts that lives as long as the
// object that made it.
#pragma once

#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace nodefleet {

// The texts of a string array (a null element as ""); none for a null array.
std::vector<std::string> texts_of(const kz_array_t* array);

class TextArray {
 public:
  TextArray() { set({}); }
  explicit TextArray(std::vector<std::string> texts) { set(std::move(texts)); }
  TextArray(const TextArray&) = delete;
  TextArray& operator=(const TextArray&) = delete;
  void set(std::vector<std::string> texts);
  const std::vector<std::string>& texts() const { return texts_; }
  kz_array_t* get() { return reinterpret_cast<kz_array_t*>(block_.data()); }
  kz_value_t value() {
    kz_value_t v{};
    v.ptr_array = get();
    return v;
  }

 private:
  std::vector<std::string> texts_;
  std::vector<unsigned char> block_;
};

}  // namespace nodefleet
