/*
 * Builds and compares definition values, and decides which names may stand in a file name.
 */
#include "proto/cdef/cdef_model.h"

namespace kz::cdef {

Value Value::number(std::uint32_t type, std::uint64_t bits) {
  Value v;
  v.type = type;
  v.bits = bits;
  return v;
}

Value Value::text(const std::string& s) {
  Value v;
  v.type = KZ_CHAR_PTR;
  v.bytes = s;
  return v;
}

bool Value::operator==(const Value& o) const {
  return type == o.type && present == o.present && bits == o.bits && bytes == o.bytes && elements == o.elements;
}

bool safe_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // Bytes are tested as unsigned, so those from 0x80 up pass, while a blank (0x20) falls below
  // 0x21 and is refused.
  for (unsigned char c : name)
    if (c == '/' || c < 0x21 || c == 0x7F) return false;
  return true;
}

}  // namespace kz::cdef
