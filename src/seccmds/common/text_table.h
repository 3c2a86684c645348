// The built-in texts of a catalog: numbered entries, looked up by number.
#pragma once

#include <cstddef>

namespace seccmd {

struct NumberedText {
  int num;
  const char *text;
};

// The text numbered n in table, or nullptr.
template <std::size_t N>
constexpr const char *find_text(const NumberedText (&table)[N], int n) {
  for (const NumberedText &t : table)
    if (t.num == n)
      return t.text;
  return nullptr;
}

}  // namespace seccmd
