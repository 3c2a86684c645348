/*
 * Copies string arrays out of the framework's form, and builds that form in a byte block pointing
 * into the strings held beside it.
 */
#include "nodefleetd/attrs/text_array.h"

namespace nodefleet {

std::vector<std::string> texts_of(const kz_array_t* a) {
  std::vector<std::string> v;
  for (std::uint32_t i = 0; a && i < a->count; ++i) v.push_back(a->elements[i].ptr_char ? a->elements[i].ptr_char : "");
  return v;
}

void TextArray::set(std::vector<std::string> texts) {
  texts_ = std::move(texts);
  block_.assign(KZ_ARRAY_SIZE(texts_.size()), 0);
  kz_array_t* a = get();
  a->count = static_cast<std::uint32_t>(texts_.size());
  // Pointers are taken after the move, which can relocate short strings.
  for (std::size_t i = 0; i < texts_.size(); ++i) a->elements[i].ptr_char = texts_[i].data();
}

}  // namespace nodefleet
