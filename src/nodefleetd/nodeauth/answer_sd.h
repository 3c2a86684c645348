// Answers of the node-authentication actions: structured data that owns the
// values of its pointer elements (each one malloc'ed block), freed whole.
#pragma once

#include <cstdlib>

#include "platform/kz_cu/kz_types.h"

namespace nodefleet {

class AnswerSd {
 public:
  explicit AnswerSd(unsigned count) {
    sd_ = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(count)));
    if (sd_) sd_->count = count;
  }
  ~AnswerSd() { freeResponseSD(sd_); }
  AnswerSd(const AnswerSd&) = delete;
  AnswerSd& operator=(const AnswerSd&) = delete;
  explicit operator bool() const { return sd_ != nullptr; }
  kz_structured_data_t* get() const { return sd_; }
  kz_sd_element_t& operator[](unsigned i) const { return sd_->elements[i]; }
  void number(unsigned i, kz_data_type_t type, std::uint64_t v) {
    sd_->elements[i].type = type;
    if (type == KZ_INT32 || type == KZ_UINT32)
      sd_->elements[i].value.val_uint32 = static_cast<std::uint32_t>(v);
    else
      sd_->elements[i].value.val_uint64 = v;
  }
  // Takes the block (null stays null).
  void pointer(unsigned i, kz_data_type_t type, void* block) {
    sd_->elements[i].type = type;
    sd_->elements[i].value.ptr = block;
  }
  // An empty text array (false when memory runs out).
  bool emptyArray(unsigned i) {
    void* a = std::calloc(1, KZ_ARRAY_SIZE(0));
    pointer(i, KZ_CHAR_PTR_ARRAY, a);
    return a != nullptr;
  }
  // Frees the value of every pointer element, then the data itself.
  static void freeResponseSD(kz_structured_data_t* sd) {
    if (!sd) return;
    for (std::uint32_t i = 0; i < sd->count; ++i)
      if (sd->elements[i].type >= KZ_CHAR_PTR) std::free(sd->elements[i].value.ptr);
    std::free(sd);
  }

 private:
  kz_structured_data_t* sd_ = nullptr;
};

}  // namespace nodefleet
